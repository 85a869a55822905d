// Inverses of one cluster's working correlation: independence, exchangeable
// in closed form, and first-order autoregressive through the sweep.
#include "core/exact_fp.h"

#include <cmath>

#include "core/matrix.h"
#include "gee/kernels.h"

matrix mident(matrix, int n, matrix) {
  return ident(n);
}

matrix exinv(matrix a, int n, matrix) {
  if (a.nrow * a.ncol == 0) matrix_fail(69);
  double alpha = a.data[0];
  matrix inv = newmat(n, n);
  if (n == 0) return inv;
  double diag = 0.0, off = 0.0;
  torvex::gee::exchangeable_inverse(alpha, n, diag, off);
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
  double const* times = t.data;
  int stride = t.ncol;
  torvex::gee::ar1_correlation(R.data, n, [=](int i, int j) {
    return std::pow(rho, std::fabs(times[i * stride] - times[j * stride]));
  });
  return sweep(R);
}
