// The sweep operator: Gauss-Jordan elimination in place, pivot by pivot down
// the diagonal, without pivot search. The full sweep leaves the inverse.
#include "core/exact_fp.h"

#include "core/matrix.h"
#include "linalg/sweep_internal.h"

namespace torvex {

void sweep_step(matrix& a, int k) {
  int n = a.nrow;
  double* x = a.data;
  double d = x[k * a.ncol + k];
  for (int j = 0; j < n; ++j) x[k * a.ncol + j] = x[k * a.ncol + j] / d;
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double b = x[i * a.ncol + k];
    for (int j = 0; j < n; ++j)
      x[i * a.ncol + j] = x[i * a.ncol + j] - x[k * a.ncol + j] * b;
    x[i * a.ncol + k] = -b / d;
  }
  x[k * a.ncol + k] = 1.0 / d;
}

}  // namespace torvex

namespace {

// Every pivot once, in ascending order.
void sweep_all(matrix& a) {
  for (int k = 0; k < a.nrow; ++k) torvex::sweep_step(a, k);
}

}  // namespace

matrix sweep(matrix A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  matrix R = newmat(A.nrow, A.ncol);
  for (int k = 0; k < A.nrow * A.ncol; ++k) R.data[k] = A.data[k];
  sweep_all(R);
  return R;
}

void isweep(matrix& A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  sweep_all(A);
}

matrix operator^(matrix& A, int p) {
  if (p != -1) matrix_fail(26);
  return sweep(A);
}
