// Builders: 1 x 1 matrices, rows, sequences, identity, exchange, ones.
#include <climits>
#include <new>

#include "alloc_count.h"
#include "support.h"

using torvex_test::allocations_in;
using torvex_test::bits;
using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;
using V = std::vector<double>;

// Checks the functions that build small matrices, comparing each result with values written out by
// hand. Shape is read from nrow and ncol, and contents either through elements, which gives a
// plain vector of doubles, or through same_bits against a matrix made by mat. Calls expected to
// fail run inside failure_code, which yields the code, or under EXPECT_THROW. Wrapping those in
// allocations_in also shows that the refusal came before any counted allocation. The tests share
// no state and can run in any order.
TEST(Builders, Mat11) {
  matrix a = mat11(2.5);
  EXPECT_EQ(a.nrow, 1);
  EXPECT_EQ(a.ncol, 1);
  EXPECT_EQ(elements(a), V{2.5});
  // Negative zero equals zero under ==, so only a comparison of bits can show that the sign
  // survives.
  EXPECT_TRUE(same_bits(mat11(-0.0), mat(1, 1, {-0.0})));
  EXPECT_TRUE(same_bits(mat11(3), mat(1, 1, {3.0})));
  // Both ends of the int range are exact in a double, so no rounding is allowed for here or at
  // INT_MAX.
  EXPECT_TRUE(same_bits(mat11(INT_MIN), mat(1, 1, {-2147483648.0})));
  EXPECT_TRUE(same_bits(mat11(INT_MAX), mat(1, 1, {2147483647.0})));
}

// Every overload, with values whose order and signs show any slip.
TEST(Builders, MakeRowEveryCount) {
  double const v[] = {-1.5, 2,  3.25, -4,  5,  6e10, -7, 8,
                      9.5,  10, 11,   -12, 13, 14,   15, -0.0};
  // The row at index n - 1 is built from the first n values of v, which lets the loop below derive
  // every expected length and element from n.
  matrix const rows[] = {
      make_row(v[0]),
      make_row(v[0], v[1]),
      make_row(v[0], v[1], v[2]),
      make_row(v[0], v[1], v[2], v[3]),
      make_row(v[0], v[1], v[2], v[3], v[4]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11], v[12]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11], v[12], v[13]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11], v[12], v[13], v[14]),
      make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], v[9],
               v[10], v[11], v[12], v[13], v[14], v[15]),
  };
  for (int n = 1; n <= 16; ++n) {
    matrix const& row = rows[n - 1];
    // The shape checks are fatal because the loop after them reads n elements from row.data; a
    // shorter row would be read past its end.
    ASSERT_EQ(row.nrow, 1) << n;
    ASSERT_EQ(row.ncol, n) << n;
    // Bits are compared because v ends in -0.0, which reaches only the row of sixteen and would
    // pass as 0.0 under ==.
    for (int k = 0; k < n; ++k)
      EXPECT_EQ(bits(row.data[k]), bits(v[k])) << "n " << n << " k " << k;
  }
  EXPECT_TRUE(same_bits(make_row(7.5), mat11(7.5)));
}

TEST(Builders, MakeRowSpecimens) {
  // The parentheses around V{1, 2, 3} keep the preprocessor from splitting the macro argument at
  // the commas inside the braces.
  EXPECT_EQ(elements(make_row(1, 2, 3)), (V{1, 2, 3}));
  EXPECT_EQ(elements(make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13)),
            (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(
      elements(make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)),
      (V{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST(Builders, SeqRows) {
  // The end value appears only when a step lands on it: 1 to 6 by 2 gives 1, 3, 5, since 7 would
  // pass 6. When from equals to, the step's sign and size do not matter.
  struct Case {
    int from, to, by;
    V expected;
  } const cases[] = {
      {1, 5, 1, {1, 2, 3, 4, 5}},
      {1, 6, 2, {1, 3, 5}},
      {5, 1, -2, {5, 3, 1}},
      {10, 1, -4, {10, 6, 2}},
      {-2, 2, 1, {-2, -1, 0, 1, 2}},
      {0, 3, 10, {0}},  // the step overshoots: only the start
      {3, 3, 7, {3}},
      {3, 3, -1, {3}},
      {3, 3, 0, {3}},  // no division by a zero step
      {INT_MAX, INT_MAX, 0, {2147483647.0}},
      {INT_MIN, INT_MIN, INT_MIN, {-2147483648.0}},
      // Spans of the whole int range, which overflow int.
      {INT_MIN, INT_MAX, INT_MAX, {-2147483648.0, -1, 2147483646.0}},
      {INT_MAX, INT_MIN, INT_MIN, {2147483647.0, -1}},
      {0, INT_MIN, INT_MIN, {0, -2147483648.0}},
      {INT_MIN,
       INT_MAX,
       INT_MAX / 2 + 1,
       {-2147483648.0, -1073741824.0, 0, 1073741824.0}},
  };
  for (auto const& c : cases) {
    // Declared outside the lambda so that the result outlives the guarded call; the fatal check on
    // code stops the test before an unassigned m is examined.
    matrix m;
    int code = failure_code([&] { m = seq(c.from, c.to, c.by); });
    ASSERT_EQ(code, 0) << c.from << " " << c.to << " " << c.by;
    EXPECT_EQ(m.nrow, 1);
    EXPECT_EQ(elements(m), c.expected) << c.from << " " << c.to << " " << c.by;
  }
}

TEST(Builders, SeqWrongStepFailsBeforeAllocating) {
  // A step must point from the start towards the end, and zero is refused once the two differ,
  // unlike 3 to 3 by 0 above.
  struct Case {
    int from, to, by;
  } const cases[] = {{1, 5, -1},
                     {5, 1, 1},
                     {1, 5, 0},
                     {5, 1, 0},
                     {INT_MIN, INT_MAX, 0},
                     {INT_MAX, INT_MIN, INT_MAX},
                     {-1, 0, INT_MIN}};
  for (auto const& c : cases) {
    int code = 0;
    // The counter encloses failure_code, so the count covers the whole failing call while code
    // carries the result out by reference.
    long built = allocations_in(
        [&] { code = failure_code([&] { seq(c.from, c.to, c.by); }); });
    EXPECT_EQ(code, 37) << c.from << " " << c.to << " " << c.by;
    EXPECT_EQ(built, 0) << c.from << " " << c.to << " " << c.by;
  }
  // The counter does see the block of a sequence that is made.
  EXPECT_GE(allocations_in([] { seq(1, 3, 1); }), 1);
}

// 2^32 elements cannot be a matrix: the row is refused like any block that
// cannot be had, before anything is allocated.
TEST(Builders, SeqLongerThanAnIntThrows) {
  long built = allocations_in([] {
    // EXPECT_THROW catches the exception inside the lambda, so allocations_in returns normally and
    // one count covers both directions.
    EXPECT_THROW(seq(INT_MIN, INT_MAX, 1), std::bad_alloc);
    EXPECT_THROW(seq(INT_MAX, INT_MIN, -1), std::bad_alloc);
  });
  EXPECT_EQ(built, 0);
}

TEST(Builders, IdentKmatOnes) {
  EXPECT_TRUE(same_bits(ident(3), mat(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1})));
  EXPECT_TRUE(same_bits(Kmat(3), mat(3, 3, {0, 0, 1, 0, 1, 0, 1, 0, 0})));
  EXPECT_TRUE(same_bits(Kmat(2), mat(2, 2, {0, 1, 1, 0})));
  EXPECT_TRUE(same_bits(ident(1), mat(1, 1, {1})));
  EXPECT_TRUE(same_bits(Kmat(1), mat(1, 1, {1})));
  EXPECT_TRUE(same_bits(col_1s(3), mat(3, 1, {1, 1, 1})));
  struct Case {
    matrix m;
    // An empty column of ones keeps its single column, while the square builders give 0 x 0; all
    // three hold a null data pointer.
    int nrow, ncol;
  } const empties[] = {{ident(0), 0, 0}, {Kmat(0), 0, 0}, {col_1s(0), 0, 1}};
  for (auto const& c : empties) {
    EXPECT_EQ(c.m.nrow, c.nrow);
    EXPECT_EQ(c.m.ncol, c.ncol);
    EXPECT_EQ(c.m.data, nullptr);
  }
  // A larger size: ones exactly on the diagonal or the anti-diagonal.
  matrix I = ident(6), K = Kmat(6);
  // In row 1 of K the one sits at column 4, index 1 * 6 + 4 = 10. Both matrices are symmetric, so
  // these checks do not depend on the storage order.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      EXPECT_EQ(I.data[i * 6 + j], i == j ? 1.0 : 0.0);
      EXPECT_EQ(K.data[i * 6 + j], i + j == 5 ? 1.0 : 0.0);
    }
}
