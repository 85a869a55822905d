// The clusters that split cuts, and the arithmetic of the working-correlation
// estimators (LZ_scalefun, LZ_exchalp, Heidel_unstr) and inverses (exinv,
// fominv), on pointers and strides: the library's operations wrap these
// kernels, and the GEE screen calls them on a row's residuals in place, for
// every cluster of every iteration, without the library's matrices per cluster.
// One home for each formula: the operations' bits are the kernels' bits.
// Internal to the library: not installed, not exported.
//
// Every function here is safe from any thread: it never takes the failure
// exit (it tests nothing; the operations test their operands before calling
// it) and touches no shared state, only the storage it is handed (and what
// the caller's function argument, run or at or power, touches).
#ifndef TORVEX_GEE_KERNELS_H
#define TORVEX_GEE_KERNELS_H

#include "core/exact_fp.h"

#include <cstddef>

#include "core/lanes.h"

namespace torvex {
namespace gee {

// The clusters of the identifiers id[0 ... n - 1] (stacked, one column):
// each a maximal run of identifiers equal, as doubles, to the first of the
// run, handed to run(start, rows) in order; the runs split cuts. Returns
// their count.
template <typename Run>
TORVEX_INLINE int identifier_runs(double const* id, int n, Run run) {
  if (n <= 0) return 0;
  int start = 0;
  double key = id[0];
  int count = 0;
  for (int i = 1; i <= n; ++i) {
    if (i == n || !(id[i] == key)) {
      run(start, i - start);
      ++count;
      if (i < n) {
        start = i;
        key = id[i];
      }
    }
  }
  return count;
}

// The sum of the squares of x[0 ... count - 1], from 0 in ascending order,
// over nrow - p: LZ_scalefun of a matrix of nrow rows holding count
// elements.
TORVEX_INLINE double scale_estimate(double const* x, std::ptrdiff_t count,
                                    int nrow, int p) {
  double s = 0.0;
  for (std::ptrdiff_t k = 0; k < count; ++k) s += x[k] * x[k];
  return s / (static_cast<double>(nrow) - p);
}

// For one cluster of n rows and w columns of residuals, at(a, c) the
// element of row a and column c: the sum of the elements of R R' (each
// element (a, b) its own sum over the columns from 0, the elements added in
// storage order) less element (0, 0) of R' R, the sum of the squares of
// column 0; twice the sum of the products of the pairs a < b for one
// column. zero is T's zero: T is double, or a vector of doubles for several
// clusters of one size side by side, each lane the bits of its cluster
// alone.
template <typename T, typename At>
TORVEX_INLINE T exchangeable_products(int n, int w, T zero, At at) {
  T all = zero;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b) {
      T e = zero;
      for (int c = 0; c < w; ++c) e += at(a, c) * at(b, c);
      all += e;
    }
  T first = zero;
  for (int a = 0; a < n; ++a) first += at(a, 0) * at(a, 0);
  return all - first;
}

// The pairs of a cluster of n rows, (n 0.5) (n - 1).
TORVEX_INLINE double exchangeable_pairs(int n) {
  double nd = static_cast<double>(n);
  return (nd * 0.5) * (nd - 1.0);
}

// LZ_exchalp's alpha from S, the sum over the clusters of two or more rows
// of 0.5 exchangeable_products, and D, that of their exchangeable_pairs.
TORVEX_INLINE double exchangeable_alpha(double S, double D, int p, double phi) {
  return S / ((D - p) * phi);
}

// Adds one cluster of n rows to Heidel_unstr's sums U and counts C (m x m,
// row-major): for every pair of rows a <= b, with s and u their times
// (column 0 of t, truncated; every one below m), U(s, u) grows by the
// product of their residuals (column 0 of r) and C(s, u) by 1. r's rows are
// r_stride apart, t's t_stride.
TORVEX_INLINE void unstructured_add(double const* r, std::ptrdiff_t r_stride,
                                    double const* t, std::ptrdiff_t t_stride,
                                    int n, double* U, double* C, int m) {
  for (int a = 0; a < n; ++a)
    for (int b = a; b < n; ++b) {
      int s = static_cast<int>(t[a * t_stride]);
      int u = static_cast<int>(t[b * t_stride]);
      U[s * m + u] += r[a * r_stride] * r[b * r_stride];
      C[s * m + u] += 1.0;
    }
}

// Heidel_unstr's estimate from the sums U and counts C of its K clusters,
// in U's storage (C is work): U = U + U' and C = C + C' (element (i, j) of
// each the sum of (i, j) and (j, i) in that order; C's diagonal is not
// needed), C(i, i) = K and U(i, i) = U(i, i) 0.5, then every
// U(i, j) / (C(i, j) - p), row by row.
TORVEX_INLINE void unstructured_finish(double* U, double* C, int m, int K,
                                       int p) {
  for (int i = 0; i < m; ++i) {
    U[i * m + i] = U[i * m + i] + U[i * m + i];
    for (int j = i + 1; j < m; ++j) {
      double uij = U[i * m + j], uji = U[j * m + i];
      U[i * m + j] = uij + uji;
      U[j * m + i] = uji + uij;
      double cij = C[i * m + j], cji = C[j * m + i];
      C[i * m + j] = cij + cji;
      C[j * m + i] = cji + cij;
    }
  }
  for (int i = 0; i < m; ++i) {
    C[i * m + i] = static_cast<double>(K);
    U[i * m + i] = U[i * m + i] * 0.5;
  }
  std::ptrdiff_t mm = static_cast<std::ptrdiff_t>(m) * m;
  for (std::ptrdiff_t e = 0; e < mm; ++e) U[e] = U[e] / (C[e] - p);
}

// The diagonal and off-diagonal elements of exinv's n x n inverse (n > 0)
// of the exchangeable correlation alpha.
TORVEX_INLINE void exchangeable_inverse(double alpha, int n, double& diag,
                                        double& off) {
  double nd = static_cast<double>(n);
  double d = (nd - 2.0) * alpha;
  double e = ((nd - 1.0) * alpha) * alpha - d - 1.0;
  diag = -(d + 1.0) / e;
  off = alpha / e;
}

// The n x n first-order autoregressive correlation at R (row-major), the
// matrix that fominv sweeps: 1 on the diagonal and, for i < j, power(i, j)
// at (i, j) and (j, i), made row by row; power(i, j) is rho to the
// absolute difference of the times of rows i and j.
template <typename Power>
TORVEX_INLINE void ar1_correlation(double* R, int n, Power power) {
  for (int i = 0; i < n; ++i) {
    R[i * n + i] = 1.0;
    for (int j = i + 1; j < n; ++j) {
      double v = power(i, j);
      R[i * n + j] = v;
      R[j * n + i] = v;
    }
  }
}

}  // namespace gee
}  // namespace torvex

#endif
