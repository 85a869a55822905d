// Scalar functions applied to every element, and reductions to one number.
#include "core/exact_fp.h"

#include <cmath>

#include "core/matrix.h"

matrix apply_elwise(matrix m, double (*f)(double)) {
  matrix out = m;
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = f(m.data[k]);
  return out;
}

matrix dapply_elwise(matrix a, matrix b, double (*f)(double, double)) {
  // b must cover a's shape; a smaller b would be read outside its storage.
  if (b.nrow < a.nrow || b.ncol < a.ncol) matrix_fail(48);
  matrix out = a;
  for (int i = 0; i < a.nrow; ++i)
    for (int j = 0; j < a.ncol; ++j)
      out.data[i * a.ncol + j] =
          f(a.data[i * a.ncol + j], b.data[i * b.ncol + j]);
  return out;
}

namespace {

// A new matrix of m's shape holding f of each element, in storage order.
template <typename F>
matrix map_elements(matrix& m, F f) {
  matrix out = newmat(m.nrow, m.ncol);
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = f(m.data[k]);
  return out;
}

}  // namespace

matrix matabs(matrix& m) {
  return map_elements(m, [](double x) { return std::fabs(x); });
}

matrix matsqrt(matrix& m) {
  return map_elements(m, [](double x) { return std::sqrt(x); });
}

matrix matexp(matrix& m) {
  return map_elements(m, [](double x) { return std::exp(x); });
}

matrix matlog(matrix& m) {
  matrix out = newmat(m.nrow, m.ncol);
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) {
    if (!(m.data[k] > 0.0)) matrix_fail(24);
    out.data[k] = std::log(m.data[k]);
  }
  return out;
}

double max(matrix& m) {
  int n = m.nrow * m.ncol;
  if (n == 0) matrix_fail(46);
  double best = m.data[0];
  for (int k = 0; k < n; ++k)
    if (m.data[k] > best) best = m.data[k];
  return best;
}

double min(matrix& m) {
  int n = m.nrow * m.ncol;
  if (n == 0) matrix_fail(46);
  double best = m.data[0];
  for (int k = 0; k < n; ++k)
    if (best > m.data[k]) best = m.data[k];
  return best;
}

double elsum(matrix m) {
  double sum = 0.0;
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) sum += m.data[k];
  return sum;
}

double trace(matrix m) {
  // Positions (i, i) past the last column do not exist.
  if (m.nrow > m.ncol) matrix_fail(47);
  double sum = 0.0;
  for (int i = 0; i < m.nrow; ++i) sum += m.data[i * m.ncol + i];
  return sum;
}

double matmaxabs(matrix m) {
  matrix a = apply_elwise(m, static_cast<double (*)(double)>(std::fabs));
  return max(a);
}
