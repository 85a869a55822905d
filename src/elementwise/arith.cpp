// Elementwise arithmetic: sums and differences of matrices of one shape, the
// two compound assignments, and a scalar combined with every element.
#include "core/exact_fp.h"

#include "core/matrix.h"
#include "core/platform.h"

namespace {

bool same_shape(matrix const& a, matrix const& b) {
  return a.nrow == b.nrow && a.ncol == b.ncol;
}

char const minus_assign_message[] =
    "Torvex: -= encounters improp dimensioned args. Die.\n";

}  // namespace

matrix operator+(matrix left, matrix right) {
  if (!same_shape(left, right)) matrix_fail(32);
  matrix out = newmat(left.nrow, left.ncol);
  for (int i = 0; i < left.nrow; ++i)
    for (int j = 0; j < left.ncol; ++j)
      out.data[i * out.ncol + j] =
          left.data[i * left.ncol + j] + right.data[i * right.ncol + j];
  return out;
}

matrix operator-(matrix& left, matrix& right) {
  if (!same_shape(left, right)) matrix_fail(28);
  matrix out = newmat(left.nrow, left.ncol);
  for (int i = 0; i < left.nrow; ++i)
    for (int j = 0; j < left.ncol; ++j)
      out.data[i * out.ncol + j] =
          left.data[i * left.ncol + j] - right.data[i * right.ncol + j];
  return out;
}

void operator+=(matrix& left, matrix& right) {
  // A left operand without rows starts an accumulation.
  if (left.nrow == 0) {
    left = right;
    return;
  }
  if (!same_shape(left, right)) matrix_fail(33);
  int n = left.nrow * left.ncol;
  for (int k = 0; k < n; ++k) left.data[k] = left.data[k] + right.data[k];
}

void operator-=(matrix& left, matrix& right) {
  if (!same_shape(left, right)) {
    torvex::write_diagnostic(minus_assign_message,
                             sizeof minus_assign_message - 1);
    return;
  }
  int n = left.nrow * left.ncol;
  for (int k = 0; k < n; ++k) left.data[k] = left.data[k] - right.data[k];
}

matrix operator+(double s, matrix& m) {
  matrix out = newmat(m.nrow, m.ncol);
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = s + m.data[k];
  return out;
}

matrix operator-(double s, matrix& m) {
  matrix out = newmat(m.nrow, m.ncol);
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = s - m.data[k];
  return out;
}

matrix operator*(double s, matrix m) {
  matrix out = newmat(m.nrow, m.ncol);
  int n = m.nrow * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = s * m.data[k];
  return out;
}

// Hands a copy of m to the (double, matrix) form, so both orders give the
// same bits.
matrix operator*(matrix m, double s) {
  return s * m;
}
