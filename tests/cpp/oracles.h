// The literal forms of the restructured kernels, kept as oracles: each runs
// its algorithm step by step, exactly as written, so a faster form must give
// the same bits.
#ifndef TORVEX_TEST_ORACLES_H
#define TORVEX_TEST_ORACLES_H

#include <cmath>

#include "core/matrix.h"

// Each form is kept out of line, compiled on its own as the library's code
// is (so that the compiler's choices of operand order, which decide only
// NaN payloads, are those of a function of its own).
#if defined(__GNUC__) || defined(__clang__)
#define TORVEX_ORACLE __attribute__((noinline)) inline
#else
#define TORVEX_ORACLE inline
#endif

namespace torvex_oracle {

// The regression in fifteen steps, each over every row before the next,
// every intermediate a matrix of its own.
TORVEX_ORACLE void mreg(int G, int N, double* resp, double* pred, double* slope,
                        double* slope_se) {
  matrix X = from_S(pred, G, N);
  matrix y = from_S(resp, N, 1);
  matrix B = from_S(slope, G, 1);
  matrix S = from_S(slope_se, G, 1);
  double n = static_cast<double>(N);
  double df = n - 2.0;
  matrix xbar = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += X.data[i * N + j];
    xbar.data[i] = sum / n;
  }
  matrix Xc = newmat(G, N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j)
      Xc.data[i * N + j] = X.data[i * N + j] - xbar.data[i];
  double ysum = 0.0;
  for (int j = 0; j < N; ++j) ysum += y.data[j];
  double ybar = ysum / n;
  matrix yc = newmat(N, 1);
  for (int j = 0; j < N; ++j) yc.data[j] = y.data[j] - ybar;
  matrix SS = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += Xc.data[i * N + j] * Xc.data[i * N + j];
    SS.data[i] = sum;
  }
  for (int i = 0; i < G; ++i) {
    double sum = B.data[i];
    for (int j = 0; j < N; ++j) sum += Xc.data[i * N + j] * yc.data[j];
    B.data[i] = sum / SS.data[i];
  }
  to_S(B, slope);
  matrix a = newmat(G, 1);
  for (int i = 0; i < G; ++i) a.data[i] = ybar - B.data[i] * xbar.data[i];
  matrix r = newmat(G, N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j)
      r.data[i * N + j] =
          y.data[j] - (B.data[i] * X.data[i * N + j] + a.data[i]);
  matrix RSS = newmat(G, 1);
  for (int i = 0; i < G; ++i) {
    double sum = 0.0;
    for (int j = 0; j < N; ++j) sum += r.data[i * N + j] * r.data[i * N + j];
    RSS.data[i] = sum;
  }
  matrix s2 = newmat(G, 1);
  for (int i = 0; i < G; ++i) s2.data[i] = RSS.data[i] / df;
  for (int i = 0; i < G; ++i) S.data[i] = std::sqrt(s2.data[i] / SS.data[i]);
  to_S(S, slope_se);
}

// The product as written: R(i, j) from the zero of newmat, adding
// A(i, k) B(k, j) for k = 0, 1, ... in turn.
TORVEX_ORACLE matrix product(matrix const& A, matrix const& B) {
  matrix R = newmat(A.nrow, B.ncol);
  for (int i = 0; i < A.nrow; ++i)
    for (int j = 0; j < B.ncol; ++j) {
      double sum = R.data[i * R.ncol + j];
      for (int k = 0; k < B.nrow; ++k)
        sum += A.data[i * A.ncol + k] * B.data[k * B.ncol + j];
      R.data[i * R.ncol + j] = sum;
    }
  return R;
}

// One sweep step on pivot k of the square matrix x, in place: divide the
// pivot row, update every other row and overwrite its pivot-column element,
// then the pivot.
TORVEX_ORACLE void sweep_step(matrix& a, int k) {
  int n = a.nrow;
  double* x = a.data;
  double d = x[k * n + k];
  for (int j = 0; j < n; ++j) x[k * n + j] = x[k * n + j] / d;
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double b = x[i * n + k];
    for (int j = 0; j < n; ++j) x[i * n + j] = x[i * n + j] - x[k * n + j] * b;
    x[i * n + k] = -b / d;
  }
  x[k * n + k] = 1.0 / d;
}

inline matrix sweep(matrix A) {
  for (int k = 0; k < A.nrow; ++k) sweep_step(A, k);
  return A;
}

// The product of the pivots, each as the steps before it left it.
inline double symdet(matrix A) {
  int n = A.nrow;
  double p = A.data[0];
  for (int k = 0; k < n; ++k) {
    sweep_step(A, k);
    if (k < n - 1) p = p * A.data[(k + 1) * n + (k + 1)];
  }
  return p;
}

// chol row by row of U; the failure code it would take, or 0.
TORVEX_ORACLE int chol(matrix A, matrix& U) {
  int n = A.nrow;
  double* r = A.data;
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += r[k * n + j] * r[k * n + j];
    double t = r[j * n + j] - s;
    if (t < 0.0 || std::isnan(t)) return 3;
    r[j * n + j] = std::sqrt(t);
    for (int i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < j; ++k) s += r[k * n + j] * r[k * n + i];
      if (!(r[j * n + j] > 0.0)) return 4;
      r[j * n + i] = (r[j * n + i] - s) / r[j * n + j];
      r[i * n + j] = 0.0;
    }
  }
  U = A;
  return 0;
}

// LDLt column by column of L, with the work column v(k) = d(k) L(j, k).
TORVEX_ORACLE void ldlt_columns(matrix& A, double* v) {
  int n = A.nrow;
  double* a = A.data;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) v[k] = a[k * n + k] * a[j * n + k];
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += a[j * n + k] * v[k];
    a[j * n + j] = a[j * n + j] - s;
    for (int i = j + 1; i < n; ++i) {
      double si = 0.0;
      for (int k = 0; k < j; ++k) si += a[i * n + k] * v[k];
      a[i * n + j] = (a[i * n + j] - si) / a[j * n + j];
    }
  }
}

inline matrix LDLt(matrix A) {
  if (A.nrow == 0) return A;
  matrix v = newmat(A.nrow - 1, 1);
  ldlt_columns(A, v.data);
  return A;
}

}  // namespace torvex_oracle

#endif
