// The two products between matrices: the matrix product and the column-wise
// scaling of a matrix by a vector.
#include "core/exact_fp.h"

#include "core/matrix.h"

matrix operator*(matrix A, matrix B) {
  if (A.ncol != B.nrow) matrix_fail(30);
  matrix R = newmat(A.nrow, B.ncol);
  // Each element is its own running sum over k, one term at a time; B is
  // read down column j.
  for (int i = 0; i < A.nrow; ++i)
    for (int j = 0; j < B.ncol; ++j) {
      double sum = R.data[i * R.ncol + j];
      for (int k = 0; k < B.nrow; ++k)
        sum += A.data[i * A.ncol + k] * B.data[k * B.ncol + j];
      R.data[i * R.ncol + j] = sum;
    }
  return R;
}

matrix mult_like_S(matrix A, matrix B) {
  if (A.nrow != B.nrow) matrix_fail(30);
  matrix* v;
  matrix* M;
  if (A.ncol == 1) {
    if (B.ncol < 1) matrix_fail(30);
    v = &A;
    M = &B;
  } else if (B.ncol == 1) {
    if (A.ncol < 1) matrix_fail(30);
    v = &B;
    M = &A;
  } else {
    matrix_fail(30);
  }
  matrix R = newmat(M->nrow, M->ncol);
  for (int i = 0; i < R.nrow; ++i)
    for (int j = 0; j < R.ncol; ++j)
      R.data[i * R.ncol + j] = M->data[i * M->ncol + j] * v->data[i];
  return R;
}
