// Transposition and the two joins.
#include "alloc_count.h"
#include "support.h"

using torvex_test::allocations_in;
using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;
using V = std::vector<double>;

// Transposition goes through both spellings, transp and prefix ++, on the same cases. Comparing
// bits rather than values means the -0.0 in the 1 x 4 case must keep its sign. The 3 x 0 case must
// come back as 0 x 3, so the shape swaps even when there are no elements.
TEST(Transpose, Transp) {
  struct Case {
    matrix m, t;
  } const cases[] = {
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(3, 2, {1, 4, 2, 5, 3, 6})},
      {mat(1, 4, {1, -0.0, 3, 4}), mat(4, 1, {1, -0.0, 3, 4})},
      {mat(3, 1, {7, 8, 9}), mat(1, 3, {7, 8, 9})},
      {mat(1, 1, {5}), mat(1, 1, {5})},
      {newmat(3, 0), newmat(0, 3)},
      {matrix(), matrix()},
  };
  for (auto const& c : cases) {
    matrix m = c.m;
    EXPECT_TRUE(same_bits(transp(m), c.t));
    EXPECT_TRUE(same_bits(transp(transp(m)), c.m));
    EXPECT_TRUE(same_bits(++m, c.t));  // prefix ++ is the transpose ...
    EXPECT_TRUE(same_bits(m, c.m));    // ... and leaves its operand alone
  }
  // A non-square case large enough that row and column slips would show.
  matrix big = newmat(3, 5);
  // Row-major storage puts r * 5 + c in row r, column c. Element (i, j) of the 5 x 3 transpose
  // sits at i * 3 + j and must hold j * 5 + i: for i = 1, j = 2, t.data[5] is 11.
  for (int k = 0; k < 15; ++k) big.data[k] = k;
  matrix t = transp(big);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(t.data[i * 3 + j], j * 5 + i);
}

// Joining by columns has to interleave the rows in storage: (1, 2; 3, 4) beside (5; 6) is stored
// as 1, 2, 5, 3, 4, 6.
TEST(Transpose, SideBySide) {
  struct Case {
    matrix left, right, joined;
  } const cases[] = {
      {mat(1, 2, {1, 2}), mat(1, 1, {3}), mat(1, 3, {1, 2, 3})},
      {mat(2, 2, {1, 2, 3, 4}), mat(2, 1, {5, 6}),
       mat(2, 3, {1, 2, 5, 3, 4, 6})},
      {mat(2, 1, {1, 2}), mat(2, 2, {3, 4, 5, 6}),
       mat(2, 3, {1, 3, 4, 2, 5, 6})},
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), newmat(2, 0),
       mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {newmat(2, 0), mat(2, 1, {1, 2}), mat(2, 1, {1, 2})},
      // A left operand without rows gives a copy of the right, whatever
      // either's columns.
      {matrix(), mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {newmat(0, 5), mat(2, 1, {7, 8}), mat(2, 1, {7, 8})},
      {matrix(), matrix(), matrix()},
      {newmat(0, 2), newmat(0, 3), newmat(0, 3)},
      {matrix(), newmat(4, 0), newmat(4, 0)},
  };
  for (auto const& c : cases) {
    matrix joined;
    // Code 0 means the join did not fail. The assertion stops the test here otherwise, since
    // joined would hold no result to compare.
    ASSERT_EQ(failure_code([&] { joined = c.left || c.right; }), 0);
    EXPECT_TRUE(same_bits(joined, c.joined));
  }
}

// Only the left operand gets the empty treatment.
TEST(Transpose, SideBySideRowMismatchFails) {
  struct Case {
    matrix left, right;
  } const cases[] = {
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), matrix()},
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {mat(1, 2, {1, 2}), newmat(0, 2)},
      {newmat(2, 0), newmat(1, 0)},
  };
  for (auto const& c : cases) {
    matrix left = c.left, right = c.right;
    int code = 0;
    // One allocation is expected for each operand that has storage, and none for a null one. An
    // exact match shows that a mismatch is found before a block for the result is made.
    long copies = (left.data != nullptr) + (right.data != nullptr);
    EXPECT_EQ(
        allocations_in([&] { code = failure_code([&] { left || right; }); }),
        copies);
    EXPECT_EQ(code, 8);
    EXPECT_TRUE(same_bits(left, c.left));
    EXPECT_TRUE(same_bits(right, c.right));
  }
}

// Here the special case depends on the top's columns, not its rows. A 0 x 2 top is therefore an
// ordinary operand whose column count must still match the bottom's.
TEST(Transpose, Stack) {
  struct Case {
    matrix top, bottom, stacked;
  } const cases[] = {
      {mat(1, 3, {1, 2, 3}), mat(1, 3, {4, 5, 6}),
       mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {mat(2, 2, {1, 2, 3, 4}), mat(1, 2, {5, 6}),
       mat(3, 2, {1, 2, 3, 4, 5, 6})},
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), newmat(0, 3),
       mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {newmat(0, 2), mat(1, 2, {1, 2}), mat(1, 2, {1, 2})},
      // A top operand without columns gives a copy of the bottom, whatever
      // either's rows.
      {newmat(4, 0), mat(2, 3, {1, 2, 3, 4, 5, 6}),
       mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {matrix(), mat(1, 2, {7, 8}), mat(1, 2, {7, 8})},
      {matrix(), matrix(), matrix()},
      {newmat(3, 0), newmat(0, 4), newmat(0, 4)},
      {newmat(2, 0), newmat(5, 0), newmat(5, 0)},
  };
  for (auto const& c : cases) {
    matrix top = c.top, bottom = c.bottom, stacked;
    ASSERT_EQ(failure_code([&] { stacked = top / bottom; }), 0);
    EXPECT_TRUE(same_bits(stacked, c.stacked));
    EXPECT_TRUE(same_bits(top, c.top));
    EXPECT_TRUE(same_bits(bottom, c.bottom));
  }
}

TEST(Transpose, StackColumnMismatchFails) {
  struct Case {
    matrix top, bottom;
  } const cases[] = {
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(2, 2, {1, 2, 3, 4})},
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), matrix()},
      {newmat(0, 2), newmat(3, 0)},
      {mat(1, 1, {1}), mat(1, 2, {1, 2})},
  };
  for (auto const& c : cases) {
    matrix top = c.top, bottom = c.bottom;
    int code = 0;
    // Unlike the side-by-side join, a failing stack allocates nothing at all, not even for its
    // operands.
    EXPECT_EQ(
        allocations_in([&] { code = failure_code([&] { top / bottom; }); }), 0);
    EXPECT_EQ(code, 9);
    EXPECT_TRUE(same_bits(top, c.top));
    EXPECT_TRUE(same_bits(bottom, c.bottom));
  }
}

// Growing from an empty start, a row or a column at a time.
TEST(Transpose, GrowFromEmpty) {
  // Both start as 0 x 0, so the first pass relies on the empty-operand rules: each join returns a
  // copy of its right operand, which sets the shape for later passes.
  matrix rows, cols;
  for (int k = 0; k < 4; ++k) {
    // For k = 2 the row is 2, 2.5, -3, the third row of expected.
    matrix row = mat(1, 3, {k + 0.0, k + 0.5, -k - 1.0});
    rows = rows / row;
    cols = cols || transp(row);
  }
  matrix expected = mat(4, 3, {0, 0.5, -1, 1, 1.5, -2, 2, 2.5, -3, 3, 3.5, -4});
  EXPECT_TRUE(same_bits(rows, expected));
  // Adding each row as a column must build the transpose of the stacked matrix, which ties the two
  // joins together.
  EXPECT_TRUE(same_bits(cols, transp(expected)));
}
