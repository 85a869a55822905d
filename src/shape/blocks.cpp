// Selecting rows and columns by index vectors, runs of rows, top-left blocks,
// placing a block, and deleting one row or column.
#include "core/exact_fp.h"

#include <cmath>
#include <cstdint>

#include "core/matrix.h"

namespace {

// An index vector as one row: itself when it has one row, its transpose when
// it has one column; code when it is neither.
matrix as_index_row(matrix v, int code) {
  if (v.nrow == 1) return v;
  if (v.ncol == 1) return transp(v);
  matrix_fail(code);
}

// Checks the one-row index vector v against count positions 0 ... count - 1:
// empty_code when v has no elements, bad_code when a position truncates below
// 0 or is not finite, range_code when the largest position, truncated, is past
// count - 1. After it every element converts to an int in range.
void check_index_row(matrix& v, int count, int empty_code, int bad_code,
                     int range_code) {
  if (v.ncol == 0) matrix_fail(empty_code);
  for (int k = 0; k < v.ncol; ++k)
    if (!(v.data[k] > -1.0) || !std::isfinite(v.data[k])) matrix_fail(bad_code);
  // The largest position is finite here; compare it as a double, so that one
  // past the range of int is never converted.
  if (std::trunc(max(v)) > static_cast<double>(count) - 1.0)
    matrix_fail(range_code);
}

// The 1 x n row 0, 1, ..., n - 1.
matrix all_positions(int n) {
  matrix v = newmat(1, n);
  for (int k = 0; k < n; ++k) v.data[k] = static_cast<double>(k);
  return v;
}

}  // namespace

matrix matrix::submat(matrix rows, matrix cols) {
  matrix r = as_index_row(rows, 41);
  matrix c = as_index_row(cols, 42);
  check_index_row(r, nrow, 49, 51, 43);
  check_index_row(c, ncol, 50, 52, 44);
  matrix out = newmat(r.ncol, c.ncol);
  for (int i = 0; i < r.ncol; ++i) {
    int src = static_cast<int>(r.data[i]);
    for (int j = 0; j < c.ncol; ++j)
      out.data[i * c.ncol + j] = data[src * ncol + static_cast<int>(c.data[j])];
  }
  return out;
}

matrix matrix::submat(int, matrix cols) {
  return submat(all_positions(nrow), cols);
}

matrix matrix::submat(matrix rows, int) {
  return submat(rows, all_positions(ncol));
}

matrix rowseg(matrix& m, int first, int count) {
  std::int64_t end = static_cast<std::int64_t>(first) + count;
  if (end > m.nrow || first > m.nrow) matrix_fail(36);
  if (first < 0 || count < 0) matrix_fail(53);
  matrix out = newmat(count, m.ncol);
  int n = count * m.ncol;
  double const* from = m.data + first * m.ncol;
  for (int k = 0; k < n; ++k) out.data[k] = from[k];
  return out;
}

matrix corner(matrix& m, int r, int c) {
  if (r < 0 || c < 0 || r > m.nrow || c > m.ncol) matrix_fail(54);
  matrix out = newmat(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) out.data[i * c + j] = m.data[i * m.ncol + j];
  return out;
}

void plug(matrix block, matrix& dest, int row, int col) {
  if (static_cast<std::int64_t>(col) + block.ncol > dest.ncol) matrix_fail(31);
  if (static_cast<std::int64_t>(row) + block.nrow > dest.nrow) matrix_fail(31);
  if (row < 0 || col < 0) matrix_fail(55);
  for (int i = 0; i < block.nrow; ++i)
    for (int j = 0; j < block.ncol; ++j)
      dest.data[(row + i) * dest.ncol + (col + j)] =
          block.data[i * block.ncol + j];
}

matrix delete_row(matrix m, int r) {
  if (m.nrow <= 1) matrix_fail(12);
  // A position outside the rows removes the last one.
  if (r < 0 || r >= m.nrow) r = m.nrow - 1;
  matrix out = newmat(m.nrow - 1, m.ncol);
  int n = out.nrow * out.ncol;
  int skip_at = r * m.ncol;
  for (int k = 0; k < n; ++k)
    out.data[k] = m.data[k < skip_at ? k : k + m.ncol];
  return out;
}

matrix delete_col(matrix m, int c) {
  if (m.ncol <= 1) matrix_fail(11);
  return transp(delete_row(transp(m), c));
}
