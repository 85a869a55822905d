// Factorisations of symmetric matrices, none of them pivoting: the Cholesky
// factor, the packed L D L' factors and the determinant from the sweep.
#include "core/exact_fp.h"

#include <cmath>
#include <memory>
#include <new>

#include "core/matrix.h"
#include "linalg/sweep_internal.h"

matrix chol(matrix A) {
  if (A.nrow != A.ncol) matrix_fail(2);
  int n = A.nrow;
  matrix R = A;
  double* r = R.data;
  // Row j of U from the rows above it; the lower triangle is only zeroed.
  for (int j = 0; j < n; ++j) {
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += r[k * n + j] * r[k * n + j];
    double t = r[j * n + j] - s;
    if (t < 0.0 || std::isnan(t)) matrix_fail(3);
    r[j * n + j] = std::sqrt(t);
    for (int i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (int k = 0; k < j; ++k) s += r[k * n + j] * r[k * n + i];
      if (!(r[j * n + j] > 0.0)) matrix_fail(4);
      r[j * n + i] = (r[j * n + i] - s) / r[j * n + j];
      r[i * n + j] = 0.0;
    }
  }
  return R;
}

matrix LDLt(matrix A) {
  int n = A.nrow;
  if (n == 0) return A;
  if (A.nrow != A.ncol) matrix_fail(57);
  double* a = A.data;
  // v(k) = d(k) L(j, k) for the column j being factored.
  matrix v = newmat(n - 1, 1);
  for (int j = 0; j < n; ++j) {
    for (int k = 0; k < j; ++k) v.data[k] = a[k * n + k] * a[j * n + k];
    double s = 0.0;
    for (int k = 0; k < j; ++k) s += a[j * n + k] * v.data[k];
    a[j * n + j] = a[j * n + j] - s;
    for (int i = j + 1; i < n; ++i) {
      double si = 0.0;
      for (int k = 0; k < j; ++k) si += a[i * n + k] * v.data[k];
      a[i * n + j] = (a[i * n + j] - si) / a[j * n + j];
    }
  }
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
