// Factorisations of symmetric matrices, none of them pivoting: the Cholesky
// factor, the packed L D L' factors and the determinant from the sweep.
#include "core/exact_fp.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <new>

#include "core/lanes.h"
#include "core/matrix.h"
#include "linalg/kernels.h"
#include "linalg/sweep_internal.h"

namespace {

// d(j) of the packed factors, from column j's row of L: the work column
// v(k) = d(k) L(j, k) for k < j, then a(j, j) minus the sum of
// a(j, k) v(k) in ascending k.
TORVEX_INLINE double ldlt_pivot(double* a, int n, int j, double* v) {
  double const* rj = a + static_cast<std::ptrdiff_t>(j) * n;
  for (int k = 0; k < j; ++k) v[k] = a[k * n + k] * rj[k];
  double s = 0.0;
  for (int k = 0; k < j; ++k) s += rj[k] * v[k];
  return rj[j] - s;
}

// The packed factors as written, column by column of L, in a. Kept out of
// line, compiled on its own as the form it stands for.
TORVEX_NOINLINE void ldlt_in_order(matrix& A, double* v) {
  int n = A.nrow;
  double* a = A.data;
  for (int j = 0; j < n; ++j) {
    a[j * n + j] = ldlt_pivot(a, n, j, v);
    for (int i = j + 1; i < n; ++i) {
      double si = 0.0;
      for (int k = 0; k < j; ++k) si += a[i * n + k] * v[k];
      a[i * n + j] = (a[i * n + j] - si) / a[j * n + j];
    }
  }
}

// Rows of L whose sums run side by side: each is still its own running sum
// over k in ascending order, from 0.
constexpr int ldlt_rows = 8;

// ldlt_in_order with the sums of ldlt_rows rows below the diagonal carried
// side by side. Tested against the oracle's LDLt.
void ldlt_rows_side_by_side(matrix& A, double* v) {
  int n = A.nrow;
  double* a = A.data;
  for (int j = 0; j < n; ++j) {
    double dj = a[j * n + j] = ldlt_pivot(a, n, j, v);
    int i = j + 1;
    for (; i + ldlt_rows <= n; i += ldlt_rows) {
      double const* r = a + static_cast<std::ptrdiff_t>(i) * n;
      double s[ldlt_rows] = {};
      for (int k = 0; k < j; ++k) {
        double vk = v[k];
        TORVEX_UNROLL
        for (int l = 0; l < ldlt_rows; ++l) s[l] += r[l * n + k] * vk;
      }
      for (int l = 0; l < ldlt_rows; ++l)
        a[(i + l) * n + j] = (a[(i + l) * n + j] - s[l]) / dj;
    }
    for (; i < n; ++i) {
      double si = 0.0;
      for (int k = 0; k < j; ++k) si += a[i * n + k] * v[k];
      a[i * n + j] = (a[i * n + j] - si) / dj;
    }
  }
}

}  // namespace

matrix chol(matrix A) {
  if (A.nrow != A.ncol) matrix_fail(2);
  int n = A.nrow;
  matrix R = A;
  double* r = R.data;
  // Row j of U from the rows above it (tested against the oracle's chol).
  // The sums of row j's elements right of the diagonal are carried side by
  // side, row k of U at a time (each still its own sum over k in ascending
  // order, from 0), in the part of the last row below the diagonal, which
  // is never read; the lower triangle is set to 0 at the end.
  double* w = n > 1 ? r + static_cast<std::ptrdiff_t>(n - 1) * n : nullptr;
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += r[k * n + j] * r[k * n + j];
    double t = r[j * n + j] - s;
    if (t < 0.0 || std::isnan(t)) matrix_fail(3);
    r[j * n + j] = std::sqrt(t);
    int m = n - j - 1;
    if (m == 0) break;
    if (!(r[j * n + j] > 0.0)) matrix_fail(4);
    for (int q = 0; q < m; ++q) w[q] = 0.0;
    for (int k = 0; k < j; ++k)
      torvex::add_scaled(w, r[k * n + j],
                         r + static_cast<std::ptrdiff_t>(k) * n + j + 1, m);
    double* u = r + static_cast<std::ptrdiff_t>(j) * n + j + 1;
    for (int q = 0; q < m; ++q) u[q] = (u[q] - w[q]) / r[j * n + j];
  }
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) r[i * n + j] = 0.0;
  return R;
}

matrix LDLt(matrix A) {
  int n = A.nrow;
  if (n == 0) return A;
  if (A.nrow != A.ncol) matrix_fail(57);
  // v(k) = d(k) L(j, k) for the column j being factored.
  matrix v = newmat(n - 1, 1);
  matrix R = A;
  torvex::redo_if_nan(
      R.data, static_cast<std::ptrdiff_t>(n) * n,
      [&] {
        ldlt_rows_side_by_side(R, v.data);
        return true;
      },
      [&] {
        R = A;
        ldlt_in_order(R, v.data);
      });
  return R;
}

matrix symdet(matrix& A) {
  if (A.nrow != A.ncol) matrix_fail(58);
  int n = A.nrow;
  matrix W = newmat(A.nrow, A.ncol);
  std::ptrdiff_t count = static_cast<std::ptrdiff_t>(A.nrow) * A.ncol;
  torvex::copy_doubles(W.data, A.data, count);
  matrix R = newmat(1, 1);
  if (n == 0) {
    R.data[0] = 1.0;
    return R;
  }
  // The product of the pivots, each taken as the previous steps left it.
  std::unique_ptr<double[]> pivots(new (std::nothrow) double[n]);
  torvex::redo_if_nan(
      R.data, 1,
      [&] {
        if (!pivots ||
            !torvex::sweep_blocked(W.data, n, pivots.get(), torvex::isa_best,
                                   torvex::sweep_block))
          return false;
        double p = pivots[0];
        for (int k = 0; k < n - 1; ++k) p = p * pivots[k + 1];
        R.data[0] = p;
        return true;
      },
      [&] {
        torvex::copy_doubles(W.data, A.data, count);
        double p = W.data[0];
        for (int k = 0; k < n; ++k) {
          torvex::sweep_step(W, k);
          if (k < n - 1) p = p * W.data[(k + 1) * n + (k + 1)];
        }
        R.data[0] = p;
      });
  return R;
}
