// Factorisations of symmetric matrices, none of them pivoting: the Cholesky
// factor, the packed L D L' factors and the determinant from the sweep.
#include "core/exact_fp.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/matrix.h"
#include "linalg/kernels.h"
#include "linalg/sweep_internal.h"

namespace {

// The packed factors as written, column by column of L, in a. Kept out of
// line, compiled on its own as the form it stands for.
#if defined(__GNUC__) || defined(__clang__)
__attribute__((noinline))
#endif
void ldlt_in_order(matrix& A, double* v) {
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

// The same, with the sums of eight rows below the diagonal carried side by
// side: each is still its own running sum over k in ascending order.
void ldlt_rows_side_by_side(matrix& A, double* v) {
  int n = A.nrow;
  double* a = A.data;
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) v[k] = a[k * n + k] * a[j * n + k];
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += a[j * n + k] * v[k];
    a[j * n + j] = a[j * n + j] - s;
    double dj = a[j * n + j];
    int i = j + 1;
    for (; i + 8 <= n; i += 8) {
      double const* r = a + static_cast<long>(i) * n;
      double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0,
             s6 = 0.0, s7 = 0.0;
      for (int k = 0; k < j; ++k) {
        double vk = v[k];
        s0 += r[k] * vk;
        s1 += r[n + k] * vk;
        s2 += r[2 * n + k] * vk;
        s3 += r[3 * n + k] * vk;
        s4 += r[4 * n + k] * vk;
        s5 += r[5 * n + k] * vk;
        s6 += r[6 * n + k] * vk;
        s7 += r[7 * n + k] * vk;
      }
      double const sums[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
      for (int l = 0; l < 8; ++l)
        a[(i + l) * n + j] = (a[(i + l) * n + j] - sums[l]) / dj;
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
  // Row j of U from the rows above it. The sums of row j's elements right of
  // the diagonal are carried side by side, row k of U at a time (each still
  // its own sum over k in ascending order, from 0), in the part of the last
  // row below the diagonal, which is never read; the lower triangle is set
  // to 0 at the end.
  double* w = n > 1 ? r + static_cast<long>(n - 1) * n : nullptr;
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
      torvex::add_scaled(w, r[k * n + j], r + static_cast<long>(k) * n + j + 1,
                         m);
    double* u = r + static_cast<long>(j) * n + j + 1;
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
  // v(k) = d(k) L(j, k) for the column j being factored. A result with a
  // NaN is made again as written, since only its payload could differ.
  matrix v = newmat(n - 1, 1);
  matrix R = A;
  ldlt_rows_side_by_side(R, v.data);
  if (!torvex::any_nan(R.data, static_cast<long>(n) * n)) return R;
  ldlt_in_order(A, v.data);
  return A;
}

matrix symdet(matrix& A) {
  if (A.nrow != A.ncol) matrix_fail(58);
  int n = A.nrow;
  matrix W = newmat(A.nrow, A.ncol);
  long count = static_cast<long>(A.nrow) * A.ncol;
  for (long k = 0; k < count; ++k) W.data[k] = A.data[k];
  matrix R = newmat(1, 1);
  if (n == 0) {
    R.data[0] = 1.0;
    return R;
  }
  // The product of the pivots, each taken as the previous steps left it. A
  // NaN product is made again one step at a time, since only its payload
  // could differ.
  std::unique_ptr<double[]> pivots(new (std::nothrow) double[n]);
  if (pivots && torvex::sweep_blocked(W.data, n, pivots.get(), 1)) {
    double p = pivots[0];
    for (int k = 0; k < n - 1; ++k) p = p * pivots[k + 1];
    if (p == p) {
      R.data[0] = p;
      return R;
    }
    for (long k = 0; k < count; ++k) W.data[k] = A.data[k];
  }
  double p = W.data[0];
  for (int k = 0; k < n; ++k) {
    torvex::sweep_step(W, k);
    if (k < n - 1) p = p * W.data[(k + 1) * n + (k + 1)];
  }
  R.data[0] = p;
  return R;
}
