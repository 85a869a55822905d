// Inverses of one cluster's working correlation: independence, exchangeable
// in closed form, and first-order autoregressive through the sweep.
#include "core/exact_fp.h"

#include <cmath>

#include "core/matrix.h"

matrix mident(matrix, int n, matrix) {
  return ident(n);
}

matrix exinv(matrix a, int n, matrix) {
  if (a.nrow * a.ncol == 0) matrix_fail(69);
  double alpha = a.data[0];
  matrix inv = newmat(n, n);
  if (n == 0) return inv;
  double nd = static_cast<double>(n);
  double d = (nd - 2.0) * alpha;
  double e = ((nd - 1.0) * alpha) * alpha - d - 1.0;
  double diag = -(d + 1.0) / e;
  double off = alpha / e;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) inv.data[i * n + j] = i == j ? diag : off;
  return inv;
}

matrix fominv(matrix a, int n, matrix t) {
  if (a.nrow * a.ncol == 0) matrix_fail(69);
  // Only pairs of rows read the times: n >= 2 needs n rows and a column.
  if (n >= 2 && (t.nrow < n || t.ncol < 1)) matrix_fail(70);
  matrix R = newmat(n, n);
  double rho = a.data[0];
  for (int i = 0; i < n; ++i) {
    R.data[i * n + i] = 1.0;
    for (int j = i + 1; j < n; ++j) {
      double v =
          std::pow(rho, std::fabs(t.data[i * t.ncol] - t.data[j * t.ncol]));
      R.data[i * n + j] = v;
      R.data[j * n + i] = v;
    }
  }
  return sweep(R);
}
