// Builders of small and standard matrices.
#include "core/exact_fp.h"

#include <climits>
#include <cstdint>
#include <new>

#include "core/matrix.h"

matrix mat11(double x) {
  matrix m = newmat(1, 1);
  m.data[0] = x;
  return m;
}

// The cast selects the double overload. Passing k as an int would match this overload again and
// recurse without end.
matrix mat11(int k) {
  return mat11(static_cast<double>(k));
}

// Rows of up to seven values are filled directly.

matrix make_row(double a1) {
  // newmat fixes the shape and zeroes the block. The shape passed here has to match the number of
  // values stored, since nothing checks the index of a write to data.
  matrix m = newmat(1, 1);
  m.data[0] = a1;
  return m;
}

matrix make_row(double a1, double a2) {
  matrix m = newmat(1, 2);
  m.data[0] = a1;
  m.data[1] = a2;
  return m;
}

matrix make_row(double a1, double a2, double a3) {
  matrix m = newmat(1, 3);
  m.data[0] = a1;
  m.data[1] = a2;
  m.data[2] = a3;
  return m;
}

matrix make_row(double a1, double a2, double a3, double a4) {
  matrix m = newmat(1, 4);
  m.data[0] = a1;
  m.data[1] = a2;
  m.data[2] = a3;
  m.data[3] = a4;
  return m;
}

matrix make_row(double a1, double a2, double a3, double a4, double a5) {
  matrix m = newmat(1, 5);
  m.data[0] = a1;
  m.data[1] = a2;
  m.data[2] = a3;
  m.data[3] = a4;
  m.data[4] = a5;
  return m;
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6) {
  matrix m = newmat(1, 6);
  m.data[0] = a1;
  m.data[1] = a2;
  m.data[2] = a3;
  m.data[3] = a4;
  m.data[4] = a5;
  m.data[5] = a6;
  return m;
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7) {
  // Argument a(k + 1) goes to data[k]; with a single row, the storage index is the column itself,
  // here 0 to 6.
  matrix m = newmat(1, 7);
  m.data[0] = a1;
  m.data[1] = a2;
  m.data[2] = a3;
  m.data[3] = a4;
  m.data[4] = a5;
  m.data[5] = a6;
  m.data[6] = a7;
  return m;
}

// Longer rows join a row of the first six values with the rest.

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8) {
  // This is the matrix operator|| and not the logical one, so both operands are always built. Each
  // has one row, so the row-count test behind code 8 cannot fail, and the columns add up: 6 + 2 =
  // 8.
  return make_row(a1, a2, a3, a4, a5, a6) || make_row(a7, a8);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9) {
  return make_row(a1, a2, a3, a4, a5, a6) || make_row(a7, a8, a9);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10) {
  return make_row(a1, a2, a3, a4, a5, a6) || make_row(a7, a8, a9, a10);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11) {
  return make_row(a1, a2, a3, a4, a5, a6) || make_row(a7, a8, a9, a10, a11);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11, double a12) {
  return make_row(a1, a2, a3, a4, a5, a6) ||
         make_row(a7, a8, a9, a10, a11, a12);
}

// From thirteen values on, two rows of six and then the rest.

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11, double a12, double a13) {
  // The inner join gives a 1 x 12 row, to which the last value is added as column 12. Each join
  // returns a new matrix, so the first twelve values are copied again by the second one.
  return (make_row(a1, a2, a3, a4, a5, a6) ||
          make_row(a7, a8, a9, a10, a11, a12)) ||
         make_row(a13);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11, double a12, double a13, double a14) {
  return (make_row(a1, a2, a3, a4, a5, a6) ||
          make_row(a7, a8, a9, a10, a11, a12)) ||
         make_row(a13, a14);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11, double a12, double a13, double a14, double a15) {
  return (make_row(a1, a2, a3, a4, a5, a6) ||
          make_row(a7, a8, a9, a10, a11, a12)) ||
         make_row(a13, a14, a15);
}

matrix make_row(double a1, double a2, double a3, double a4, double a5,
                double a6, double a7, double a8, double a9, double a10,
                double a11, double a12, double a13, double a14, double a15,
                double a16) {
  return (make_row(a1, a2, a3, a4, a5, a6) ||
          make_row(a7, a8, a9, a10, a11, a12)) ||
         make_row(a13, a14, a15, a16);
}

// The length is worked out first, then each term is computed from its index. For seq(1, 10, 4) the
// span is 9 and n = 9 / 4 + 1 = 3, giving 1, 5, 9; 10 is not reached. For seq(5, 1, -2) the span
// is 4 and the row is 5, 3, 1.
matrix seq(int from, int to, int by) {
  // A step of 0 satisfies both halves, so it is refused whenever the ends differ. The exit is
  // taken while no local matrix exists, so the jump loses no storage of this function.
  if ((by <= 0 && from < to) || (by >= 0 && from > to)) matrix_fail(37);
  // The step may be 0 here, so this case is settled before any division.
  if (from == to) return mat11(to);
  // Spans and terms in 64 bits: |to - from| reaches 2^32 - 1 and |by| 2^31.
  std::int64_t span = static_cast<std::int64_t>(to) - from;
  // Widened before the sign is dropped, because the negation of INT_MIN does not fit in an int.
  std::int64_t step = by;
  if (span < 0) span = -span;
  if (step < 0) step = -step;
  // The division drops an incomplete last step, and the 1 counts from itself.
  std::int64_t n = span / step + 1;
  // Only a step of 1 over nearly the whole int range gets here; no block
  // that long can be had.
  if (n > INT_MAX) throw std::bad_alloc();
  // The narrowing is exact, as n is at most INT_MAX here.
  matrix m = newmat(1, static_cast<int>(n));
  // The 64-bit k makes k * by a 64-bit product. The signed by is used, not step, so falling rows
  // fall. Every term lies between from and to and is therefore exact as a double.
  for (std::int64_t k = 0; k < n; ++k)
    m.data[k] = static_cast<double>(from + k * by);
  return m;
}

// newmat has already written the zeros, so only the diagonal is set: for n = 3, positions 0, 4 and
// 8. A negative n throws std::bad_alloc there, and n = 0 gives an empty matrix whose null data is
// not touched.
matrix ident(int n) {
  matrix m = newmat(n, n);
  for (int k = 0; k < n; ++k) m.data[k * n + k] = 1.0;
  return m;
}

matrix Kmat(int n) {
  matrix m = newmat(n, n);
  // Row k has its one in column n - 1 - k: for n = 3, positions 2, 4 and 6. The index stays below
  // n * n, which newmat has checked to fit in an int.
  for (int k = 0; k < n; ++k) m.data[k * n + (n - 1 - k)] = 1.0;
  return m;
}

matrix col_1s(int n) {
  matrix m = newmat(n, 1);
  // With one column, the storage index is the row number.
  for (int k = 0; k < n; ++k) m.data[k] = 1.0;
  return m;
}
