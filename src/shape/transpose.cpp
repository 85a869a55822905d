// Transposition, and joining two matrices side by side or one above the other.
#include "core/exact_fp.h"

#include <climits>
#include <cstdint>
#include <new>

#include "core/matrix.h"

namespace {

// The sum of two counts, which must fit in int; a sum past INT_MAX names a
// shape no block can hold, and fails like any other such allocation.
int joined_count(int a, int b) {
  std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > INT_MAX) throw std::bad_alloc();
  return static_cast<int>(sum);
}

}  // namespace

matrix transp(matrix m) {
  matrix t = newmat(m.ncol, m.nrow);
  for (int i = 0; i < m.ncol; ++i)
    for (int j = 0; j < m.nrow; ++j)
      t.data[i * m.nrow + j] = m.data[j * m.ncol + i];
  return t;
}

matrix operator++(matrix m) {
  return transp(m);
}

matrix operator||(matrix left, matrix right) {
  if (left.nrow == 0) return right;
  if (left.nrow != right.nrow) matrix_fail(8);
  matrix out = newmat(left.nrow, joined_count(left.ncol, right.ncol));
  double* to = out.data;
  for (int i = 0; i < left.nrow; ++i) {
    for (int j = 0; j < left.ncol; ++j) *to++ = left.data[i * left.ncol + j];
    for (int j = 0; j < right.ncol; ++j) *to++ = right.data[i * right.ncol + j];
  }
  return out;
}

matrix operator/(matrix& top, matrix& bottom) {
  if (top.ncol == 0) return bottom;
  if (top.ncol != bottom.ncol) matrix_fail(9);
  matrix out = newmat(joined_count(top.nrow, bottom.nrow), top.ncol);
  int ntop = top.nrow * top.ncol;
  int nbottom = bottom.nrow * bottom.ncol;
  for (int k = 0; k < ntop; ++k) out.data[k] = top.data[k];
  for (int k = 0; k < nbottom; ++k) out.data[ntop + k] = bottom.data[k];
  return out;
}
