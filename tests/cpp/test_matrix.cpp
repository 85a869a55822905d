// The value type: construction, copies, assignment, kill and the queries.
#include <climits>
#include <new>

#include "support.h"

using torvex_test::elements;
using torvex_test::mat;

// Zero rows equal zero columns, so the empty matrix counts as square.
TEST(Matrix, DefaultIsEmptyAndSquare) {
  matrix m;
  EXPECT_EQ(m.nrow, 0);
  EXPECT_EQ(m.ncol, 0);
  EXPECT_EQ(m.data, nullptr);
  EXPECT_EQ(length(m), 0);
  EXPECT_EQ(is_square(m), 1);
}

TEST(Matrix, NewmatShapesAndZeros) {
  struct Case {
    int nrow, ncol, length, square;
  } const cases[] = {{2, 3, 6, 0}, {0, 5, 0, 0},  {3, 0, 0, 0},
                     {3, 3, 9, 1}, {3, 4, 12, 0}, {1, 1, 1, 1}};
  for (auto const& c : cases) {
    matrix m = newmat(c.nrow, c.ncol);
    EXPECT_EQ(m.nrow, c.nrow);
    EXPECT_EQ(m.ncol, c.ncol);
    EXPECT_EQ(length(m), c.length);
    EXPECT_EQ(is_square(m), c.square);
    // The data pointer is null exactly when there are no elements, even if one dimension is
    // nonzero, as in 0 x 5.
    EXPECT_EQ(m.data == nullptr, c.length == 0);
    for (double v : elements(m)) EXPECT_EQ(v, 0.0);
  }
  matrix m = newmat(2, 3);
  // Storage is row by row: element (i, j) lies at i * ncol + j, here 1 * 3 + 2 = 5.
  m.data[5] = 7.0;  // element (1, 2)
  EXPECT_EQ(m.data[1 * m.ncol + 2], 7.0);
}

TEST(Matrix, CopyIsDeep) {
  matrix a = mat(2, 2, {1, 2, 3, 4});
  matrix b(a);
  EXPECT_NE(a.data, b.data);
  b.data[0] = 99;
  EXPECT_EQ(elements(a), (std::vector<double>{1, 2, 3, 4}));
  EXPECT_EQ(elements(b), (std::vector<double>{99, 2, 3, 4}));
  matrix empty;
  matrix c(empty);
  EXPECT_EQ(c.data, nullptr);
  EXPECT_EQ(c.nrow, 0);
}

TEST(Matrix, AssignmentTakesAnyShape) {
  matrix m = newmat(4, 4);
  m = mat(1, 1, {2.5});
  EXPECT_EQ(m.nrow, 1);
  EXPECT_EQ(m.ncol, 1);
  EXPECT_EQ(m.data[0], 2.5);

  matrix big = newmat(4, 4);
  big = matrix();
  EXPECT_EQ(big.nrow, 0);
  EXPECT_EQ(big.ncol, 0);
  EXPECT_EQ(big.data, nullptr);

  matrix self = mat(2, 3, {1, 2, 3, 4, 5, 6});
  // The right-hand side is copied into the by-value parameter before the left operand gives up its
  // storage, so assigning a matrix to itself loses nothing.
  self = self;
  EXPECT_EQ(self.nrow, 2);
  EXPECT_EQ(elements(self), (std::vector<double>{1, 2, 3, 4, 5, 6}));

  matrix src = mat(1, 2, {1, 2});
  matrix dst;
  dst = src;
  dst.data[0] = 5;
  EXPECT_EQ(src.data[0], 1);
}

TEST(Matrix, KillReleasesOnce) {
  matrix m = newmat(3, 3);
  kill(m);
  EXPECT_EQ(m.nrow, 0);
  EXPECT_EQ(m.ncol, 0);
  EXPECT_EQ(m.data, nullptr);
  // The first kill left a null pointer and a 0 x 0 shape, so a second one has nothing to release.
  kill(m);
  EXPECT_EQ(m.data, nullptr);
  m = mat(1, 2, {1, 2});  // still a valid value afterwards
  EXPECT_EQ(m.data[1], 2);
}

TEST(Matrix, UnrepresentableCountsThrow) {
  // Checking only the product is not enough: -2 * -2 is a positive 4, and 65536 * 65536 is 2^32,
  // which wraps to 0 in 32 bits. INT_MAX * 2 exceeds the int range.
  struct Case {
    int nrow, ncol;
  } const cases[] = {{-1, 3},      {3, -1},        {-2, -2},
                     {INT_MAX, 2}, {65536, 65536}, {INT_MIN, 1}};
  for (auto const& c : cases) {
    EXPECT_THROW(newmat(c.nrow, c.ncol), std::bad_alloc)
        << c.nrow << " x " << c.ncol;
    matrix shaped;
    shaped.nrow = c.nrow;
    shaped.ncol = c.ncol;  // a forged shape: copying it must not allocate
    EXPECT_THROW(matrix copy(shaped), std::bad_alloc);
    // The forged shape has no storage behind it, so it is reset before the destructor runs.
    shaped.nrow = shaped.ncol = 0;
  }
}

TEST(Matrix, FailedAssignmentLeavesLeftOperandValid) {
  matrix left = mat(1, 2, {1, 2});
  matrix forged;
  forged.nrow = INT_MAX;
  forged.ncol = 2;
  // The by-value parameter's copy is what throws; the left operand keeps its
  // value and can still be destroyed and reassigned.
  EXPECT_THROW(left = forged, std::bad_alloc);
  EXPECT_EQ(left.nrow, 1);
  EXPECT_EQ(elements(left), (std::vector<double>{1, 2}));
  // As above, the matrix goes back to a consistent empty state before it is destroyed.
  forged.nrow = forged.ncol = 0;
}
