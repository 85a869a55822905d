// Diagonals, bands, unit lower triangles and block Toeplitz matrices.
#include <string>

#include "support.h"

using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;

namespace {

matrix diag123() {
  return mat(3, 3, {1, 0, 0, 0, 2, 0, 0, 0, 3});
}

// Element (i, j) is 4 * i + j + 1, so each value in an expected matrix tells which position it
// came from.
matrix four_by_four() {
  return mat(4, 4, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
}

}  // namespace

TEST(ExtractDiag, Values) {
  EXPECT_TRUE(
      same_bits(extract_diag(mat(2, 2, {1, 2, 3, 4})), mat(2, 1, {1, 4})));
  EXPECT_TRUE(
      same_bits(extract_diag(four_by_four()), mat(4, 1, {1, 6, 11, 16})));
  // The result is a column even when nothing is extracted: n x n gives n x 1, so 0 x 0 gives 0 x
  // 1.
  EXPECT_TRUE(same_bits(extract_diag(newmat(0, 0)), newmat(0, 1)));
}

// Having no elements does not excuse the shape: 0 x 1 is refused because the dimensions differ.
TEST(ExtractDiag, NonSquareFails) {
  for (matrix const& A : {newmat(2, 3), newmat(3, 2), newmat(0, 1)})
    EXPECT_EQ(failure_code([&] { extract_diag(A); }), 14);
}

TEST(FormDiag, Values) {
  EXPECT_TRUE(same_bits(form_diag(mat(1, 3, {1, 2, 3})), diag123()));
  EXPECT_TRUE(same_bits(form_diag(mat(3, 1, {1, 2, 3})), diag123()));
  EXPECT_TRUE(same_bits(form_diag(mat(1, 1, {5})), mat(1, 1, {5})));
  // A matrix without elements is accepted whatever its shape, so 0 x 4 and 3 x 0 give 0 x 0
  // although neither has a dimension of 1. Code 15 is left for operands with elements and more
  // than one row and column.
  for (matrix const& empty : {newmat(0, 4), newmat(3, 0), newmat(0, 0)})
    EXPECT_TRUE(same_bits(form_diag(empty), newmat(0, 0)));
}

TEST(FormDiag, MatrixFails) {
  for (matrix const& A : {newmat(2, 2), newmat(2, 3)})
    EXPECT_EQ(failure_code([&] { form_diag(A); }), 15);
}

TEST(Vec2diag, RowIsReplacedByItsColumn) {
  matrix row = mat(1, 3, {1, 2, 3});
  EXPECT_TRUE(same_bits(vec2diag(row), diag123()));
  // vec2diag changes its argument: the 1 x 3 row has become a 3 x 1 column with the same elements.
  // Callers must not count on the old shape after the call.
  EXPECT_TRUE(same_bits(row, mat(3, 1, {1, 2, 3})));

  matrix col = mat(3, 1, {1, 2, 3});
  EXPECT_TRUE(same_bits(vec2diag(col), diag123()));
  EXPECT_TRUE(same_bits(col, mat(3, 1, {1, 2, 3})));

  matrix one = mat(1, 1, {7});
  EXPECT_TRUE(same_bits(vec2diag(one), mat(1, 1, {7})));
  EXPECT_TRUE(same_bits(one, mat(1, 1, {7})));
}

TEST(Vec2diag, EmptyVectorsNeedNoDiagnostic) {
  matrix row = newmat(1, 0);
  matrix col = newmat(0, 1);
  // Capturing stderr is what shows the silence; the shapes alone would not reveal a stray message.
  testing::internal::CaptureStderr();
  matrix from_row = vec2diag(row);
  matrix from_col = vec2diag(col);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(same_bits(from_row, newmat(0, 0)));
  EXPECT_TRUE(same_bits(row, newmat(0, 1)));
  EXPECT_TRUE(same_bits(from_col, newmat(0, 0)));
  EXPECT_TRUE(same_bits(col, newmat(0, 1)));
}

TEST(Vec2diag, OtherShapesWriteTheDiagnostic) {
  // These calls do not stop with a failure code. They write the message, return 0 x 0 and leave
  // the argument alone. 0 x 0 and 3 x 0 belong here since neither dimension is 1, while form_diag
  // takes both without complaint.
  for (matrix const& shape :
       {mat(2, 2, {1, 2, 3, 4}), newmat(0, 0), newmat(2, 3), newmat(3, 0)}) {
    matrix v = shape;
    testing::internal::CaptureStderr();
    matrix R = vec2diag(v);
    // Reading the text also ends the capture, which must happen before the next pass starts
    // another one.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("Torvex: vec2diag: need arg with 1 row or 1 col\n"));
    EXPECT_TRUE(same_bits(R, newmat(0, 0)));
    EXPECT_TRUE(same_bits(v, shape));
  }
}

TEST(Band, SquareWidths) {
  // Element (i, j) stays when |i - j| < w. Width 1 keeps the diagonal and width 3 drops only the
  // corners 4 and 13. A width of 0 or less keeps nothing, and from 4 on everything stays because
  // the largest distance is 3.
  struct Case {
    int w;
    matrix expected;
  } const cases[] = {
      {2, mat(4, 4, {1, 2, 0, 0, 5, 6, 7, 0, 0, 10, 11, 12, 0, 0, 15, 16})},
      {1, mat(4, 4, {1, 0, 0, 0, 0, 6, 0, 0, 0, 0, 11, 0, 0, 0, 0, 16})},
      {3, mat(4, 4, {1, 2, 3, 0, 5, 6, 7, 8, 9, 10, 11, 12, 0, 14, 15, 16})},
      {0, newmat(4, 4)},
      {-1, newmat(4, 4)},
      {4, four_by_four()},
      {1000, four_by_four()},
  };
  for (auto const& c : cases) {
    matrix A = four_by_four();
    EXPECT_TRUE(same_bits(band(A, c.w), c.expected)) << "w = " << c.w;
    EXPECT_TRUE(same_bits(A, four_by_four()));
  }
}

// Every element with |i - j| >= w is zeroed, also in the rows of a tall
// matrix past its last column.
TEST(Band, NonSquare) {
  matrix tall = mat(4, 2, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(same_bits(band(tall, 1), mat(4, 2, {1, 0, 0, 4, 0, 0, 0, 0})));
  // In column 1 the 6 of row 2 is at distance 1 and stays, while the 8 of row 3 is at distance 2
  // and goes.
  EXPECT_TRUE(same_bits(band(tall, 2), mat(4, 2, {1, 2, 3, 4, 0, 6, 0, 0})));
  matrix wide = mat(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(same_bits(band(wide, 2), mat(2, 4, {1, 2, 0, 0, 5, 6, 7, 0})));
  matrix empty = newmat(0, 3);
  EXPECT_TRUE(same_bits(band(empty, 1), newmat(0, 3)));
}

TEST(Lowutri, Values) {
  // The result is nrow x nrow: elements below the diagonal come from A, the diagonal is 1 and the
  // rest 0. The last column read is n - 2, hence the need for n - 1 columns. In the 3 x 2 case
  // only 4, 7 and 8 are used, and the 9s on and above the diagonal never reach the result.
  struct Case {
    matrix A, expected;
  } const cases[] = {
      {mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
       mat(3, 3, {1, 0, 0, 4, 1, 0, 7, 8, 1})},
      {mat(1, 1, {5}), mat(1, 1, {1})},
      {newmat(0, 0), newmat(0, 0)},
      // n - 1 columns are enough; so are none for one row.
      {mat(3, 2, {9, 9, 4, 9, 7, 8}), mat(3, 3, {1, 0, 0, 4, 1, 0, 7, 8, 1})},
      {newmat(1, 0), mat(1, 1, {1})},
      {mat(2, 4, {0, 0, 0, 0, 3, 0, 0, 0}), mat(2, 2, {1, 0, 3, 1})},
  };
  for (auto const& c : cases) EXPECT_TRUE(same_bits(lowutri(c.A), c.expected));
}

// Each shape is exactly one column short: 3 rows need 2, 2 rows need 1 and 5 rows need 4.
TEST(Lowutri, TooFewColumnsFails) {
  for (matrix const& A : {newmat(3, 1), newmat(2, 0), newmat(5, 3)})
    EXPECT_EQ(failure_code([&] { lowutri(A); }), 59);
}

TEST(Toeplitz, Values) {
  matrix sym3 = mat(3, 3, {1, 2, 3, 2, 1, 2, 3, 2, 1});
  // The smaller dimension is the block size and the larger one must be a multiple of it. For the 4
  // x 2 operand the blocks are {1, 2, 3, 4} and {5, 6, 7, 8}; the second is transposed above the
  // diagonal, so the first row reads 1 2 5 7. A square operand is a single block and comes back
  // unchanged. Block size 0 needs its own answer, since a remainder by 0 is undefined.
  struct Case {
    matrix M, expected;
  } const cases[] = {
      {mat(3, 1, {1, 2, 3}), sym3},
      {mat(1, 3, {1, 2, 3}), sym3},
      {mat(1, 1, {4}), mat(1, 1, {4})},
      {mat(2, 2, {1, 2, 3, 4}), mat(2, 2, {1, 2, 3, 4})},
      // First block column: A(i - j) below, A(j - i)' above.
      {mat(4, 2, {1, 2, 3, 4, 5, 6, 7, 8}),
       mat(4, 4, {1, 2, 5, 7, 3, 4, 6, 8, 5, 6, 1, 2, 7, 8, 3, 4})},
      // First block row: A(i - j)' below, A(j - i) above.
      {mat(2, 4, {1, 2, 5, 6, 3, 4, 7, 8}),
       mat(4, 4, {1, 2, 5, 6, 3, 4, 7, 8, 5, 7, 1, 2, 6, 8, 3, 4})},
      {mat(6, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       mat(6, 6, {1, 2, 5, 7, 9, 11, 3, 4,  6, 8, 10, 12, 5,  6,  1, 2, 5, 7,
                  7, 8, 3, 4, 6, 8,  9, 10, 5, 6, 1,  2,  11, 12, 7, 8, 3, 4})},
      // Blocks of size 0.
      {newmat(0, 0), newmat(0, 0)},
      {newmat(3, 0), newmat(0, 0)},
      {newmat(0, 3), newmat(0, 0)},
  };
  for (auto const& c : cases) EXPECT_TRUE(same_bits(toeplitz(c.M), c.expected));
}

TEST(Toeplitz, VectorGivesSymmetricToeplitz) {
  matrix v = mat(1, 5, {3, -1, 4, 1, -5});
  matrix T = toeplitz(v);
  // The loop below indexes 25 elements, so a wrong shape has to end the test here.
  ASSERT_EQ(T.nrow, 5);
  ASSERT_EQ(T.ncol, 5);
  // Each element depends only on its distance from the diagonal: T(1, 4) and T(4, 1) are both
  // v.data[3] = 1.
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j)
      EXPECT_EQ(T.data[i * 5 + j], v.data[i > j ? i - j : j - i]);
}

TEST(Toeplitz, NotAMultipleFails) {
  // The larger dimension leaves a remainder: 3 over 2 leaves 1, and 5 over 3 leaves 2.
  for (matrix const& M : {newmat(3, 2), newmat(2, 3), newmat(5, 3)})
    EXPECT_EQ(failure_code([&] { toeplitz(M); }), 45);
}
