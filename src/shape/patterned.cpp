// Diagonals, bands, unit lower triangles and block Toeplitz matrices.
#include "core/exact_fp.h"

#include "core/matrix.h"
#include "core/platform.h"

matrix extract_diag(matrix A) {
  if (!is_square(A)) matrix_fail(14);
  int n = A.nrow;
  matrix R = newmat(n, 1);
  for (int k = 0; k < n; ++k) R.data[k] = A.data[k * A.ncol + k];
  return R;
}

matrix form_diag(matrix v) {
  if (v.nrow > 1 && v.ncol > 1) matrix_fail(15);
  int m = v.nrow * v.ncol;
  matrix R = newmat(m, m);
  for (int k = 0; k < m; ++k) R.data[k * m + k] = v.data[k];
  return R;
}

matrix vec2diag(matrix& v) {
  if (v.ncol == 1 && v.nrow != 1) {
    // A column: used as it is.
  } else if (v.nrow == 1) {
    v = transp(v);
  } else {
    static char const message[] =
        "Torvex: vec2diag: need arg with 1 row or 1 col\n";
    torvex::write_diagnostic(message, sizeof message - 1);
    return newmat(0, 0);
  }
  int n = v.nrow;
  matrix R = newmat(n, n);
  for (int k = 0; k < n; ++k) R.data[k * n + k] = v.data[k];
  return R;
}

matrix band(matrix& A, int w) {
  matrix R = A;
  // Every element with |i - j| >= w becomes 0: for a square operand the same
  // zeros as zeroing (i, k) and (k, i) for each row i and each k >= i + w.
  for (int i = 0; i < R.nrow; ++i)
    for (int j = 0; j < R.ncol; ++j)
      if (i - j >= w || j - i >= w) R.data[i * R.ncol + j] = 0.0;
  return R;
}

matrix lowutri(matrix A) {
  int n = A.nrow;
  if (n > 1 && A.ncol < n - 1) matrix_fail(59);
  matrix R = newmat(n, n);
  for (int i = 0; i < n; ++i) {
    R.data[i * n + i] = 1.0;
    for (int j = i + 1; j < n; ++j) R.data[j * n + i] = A.data[j * A.ncol + i];
  }
  return R;
}

matrix toeplitz(matrix M) {
  int r = M.nrow;
  int c = M.ncol;
  // Blocks of size 0: whatever their count, the result has no elements.
  if (r == 0 || c == 0) return newmat(0, 0);
  bool column = r > c;
  if (column ? r % c != 0 : c % r != 0) matrix_fail(45);
  int b = column ? c : r;
  int q = column ? r / c : c / r;
  matrix W = column ? M : transp(M);
  matrix R = newmat(q * b, q * b);
  for (int p = 0; p < q; ++p) {
    matrix S = rowseg(W, p * b, b);
    if (p == 0) {
      for (int h = 0; h < q; ++h) plug(column ? S : transp(S), R, h * b, h * b);
    } else {
      for (int h = 0; h < q - p; ++h) {
        plug(transp(S), R, h * b, (p + h) * b);
        plug(S, R, (p + h) * b, h * b);
      }
    }
  }
  return R;
}
