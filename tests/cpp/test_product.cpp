// The matrix product and the column-wise scaling by a vector.
#include <cmath>
#include <cstdint>

#include "support.h"

using torvex_test::bits;
using torvex_test::failure_code;
using torvex_test::from_bits;
using torvex_test::mat;
using torvex_test::same_bits;

TEST(Product, HandWorked) {
  matrix A = mat(2, 3, {1, 2, 3, 4, 5, 6});
  matrix B = mat(3, 4, {1, 0, 2, -1, 0, 1, 3, 2, 1, 1, 0, 4});
  matrix R = A * B;
  EXPECT_TRUE(same_bits(R, mat(2, 4, {4, 5, 8, 15, 10, 11, 23, 30})));
  EXPECT_TRUE(same_bits(A, mat(2, 3, {1, 2, 3, 4, 5, 6})));
  EXPECT_TRUE(same_bits(B, mat(3, 4, {1, 0, 2, -1, 0, 1, 3, 2, 1, 1, 0, 4})));
}

TEST(Product, InnerAndOuter) {
  matrix row = mat(1, 3, {1, 2, 3});
  matrix col = mat(3, 1, {4, 5, 6});
  EXPECT_TRUE(same_bits(row * col, mat(1, 1, {32})));
  EXPECT_TRUE(
      same_bits(col * row, mat(3, 3, {4, 8, 12, 5, 10, 15, 6, 12, 18})));
}

TEST(Product, EmptyShapes) {
  struct Case {
    int ar, ac, br, bc;
  } const cases[] = {{3, 0, 0, 2}, {0, 3, 3, 2}, {2, 3, 3, 0}, {0, 0, 0, 0}};
  for (auto const& c : cases) {
    matrix R = newmat(c.ar, c.ac) * newmat(c.br, c.bc);
    EXPECT_TRUE(same_bits(R, newmat(c.ar, c.bc)));
  }
}

// Each sum starts from +0 and adds its terms in ascending k, one at a time,
// with no fused multiply-add.
TEST(Product, SummationOrder) {
  // 2^53 + 1 rounds back to 2^53, so the ascending order gives 0 where the
  // descending one gives 1.
  double big = std::ldexp(1.0, 53);
  EXPECT_TRUE(same_bits(mat(1, 3, {big, 1, -big}) * mat(3, 1, {1, 1, 1}),
                        mat(1, 1, {0.0})));
  // A single term -0 added to the starting +0 gives +0.
  EXPECT_TRUE(same_bits(mat(1, 1, {-1}) * mat(1, 1, {0}), mat(1, 1, {0.0})));
  // x * x is rounded before -1 is added to it: a fused form keeps 2^-60.
  double x = 1.0 + std::ldexp(1.0, -30);
  matrix R = mat(1, 2, {-1, x}) * mat(2, 1, {1, x});
  EXPECT_TRUE(same_bits(R, mat(1, 1, {std::ldexp(1.0, -29)})));
}

TEST(Product, NonConformingFails) {
  matrix A = mat(2, 3, {1, 2, 3, 4, 5, 6});
  matrix B = mat(2, 3, {6, 5, 4, 3, 2, 1});
  EXPECT_EQ(failure_code([&] { (void)(A * B); }), 30);
  matrix E;
  EXPECT_EQ(failure_code([&] { (void)(A * E); }), 30);
  EXPECT_EQ(failure_code([&] { (void)(newmat(3, 0) * newmat(1, 2)); }), 30);
  EXPECT_TRUE(same_bits(A, mat(2, 3, {1, 2, 3, 4, 5, 6})));
  EXPECT_TRUE(same_bits(B, mat(2, 3, {6, 5, 4, 3, 2, 1})));
}

TEST(MultLikeS, ScalesEachColumnByTheVector) {
  matrix v = mat(3, 1, {1, 2, 3});
  matrix M = mat(3, 2, {1, 1, 1, 1, 1, 1});
  matrix expected = mat(3, 2, {1, 1, 2, 2, 3, 3});
  EXPECT_TRUE(same_bits(mult_like_S(v, M), expected));
  EXPECT_TRUE(same_bits(mult_like_S(M, v), expected));
  EXPECT_TRUE(same_bits(mult_like_S(v, mat(3, 1, {4, -5, 0.5})),
                        mat(3, 1, {4, -10, 1.5})));
  matrix wide = mat(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_TRUE(same_bits(mult_like_S(wide, mat(2, 1, {10, -1})),
                        mat(2, 3, {10, 20, 30, -4, -5, -6})));
  matrix E = mult_like_S(newmat(0, 1), newmat(0, 4));
  EXPECT_EQ(E.nrow, 0);
  EXPECT_EQ(E.ncol, 4);
  EXPECT_TRUE(same_bits(v, mat(3, 1, {1, 2, 3})));
  EXPECT_TRUE(same_bits(M, mat(3, 2, {1, 1, 1, 1, 1, 1})));
}

namespace {

// One multiplication, a * b as written, out of line so that the compiler's
// choice of operand order is that of a function of its own. Where a and b
// are NaNs of different payloads, the payload that comes out says which
// factor came first (x86's SSE arithmetic passes on the first operand's).
__attribute__((noinline)) double times(double a, double b) {
  return a * b;
}

}  // namespace

// Element (i, j) is M(i, j) * v(i, 0), the matrix operand's element first;
// with two one-column operands A is the vector. Each case puts NaNs of two
// payloads at the same places of A and B, so that every product of two NaNs
// shows which operand was its first factor; a product with an ordinary
// number shows where the NaN came from.
TEST(MultLikeS, TheMatrixOperandIsTheFirstFactorOfEachProduct) {
  double const p1 = from_bits(0x7FF8000000000A01ull);
  double const p2 = from_bits(0x7FF8000000000B02ull);
  if (bits(times(p1, p2)) == bits(times(p2, p1)))
    GTEST_SKIP() << "this machine's multiplication of two NaNs does not show "
                    "the order of its operands";
  struct Case {
    char const* what;
    matrix A, B;
    bool a_is_vector;
  } const cases[] = {
      {"two columns of one column each: A is the vector",
       mat(3, 1, {p1, 2, p1}), mat(3, 1, {p2, p2, 3}), true},
      {"a column with a matrix of two columns", mat(2, 1, {p1, p1}),
       mat(2, 2, {p2, 1, 5, p2}), true},
      {"a matrix of two columns with a column", mat(2, 2, {p1, 4, p1, p1}),
       mat(2, 1, {p2, 7}), false},
  };
  for (auto const& c : cases) {
    matrix const& v = c.a_is_vector ? c.A : c.B;
    matrix const& M = c.a_is_vector ? c.B : c.A;
    matrix expected = newmat(M.nrow, M.ncol);
    for (int i = 0; i < M.nrow; ++i)
      for (int j = 0; j < M.ncol; ++j)
        expected.data[i * M.ncol + j] =
            times(M.data[i * M.ncol + j], v.data[i]);
    EXPECT_TRUE(same_bits(mult_like_S(c.A, c.B), expected)) << c.what;
  }
}

TEST(MultLikeS, RejectedShapes) {
  struct Case {
    int ar, ac, br, bc;
  } const cases[] = {
      {3, 2, 3, 2},  // two matrices
      {3, 1, 2, 1},  // row counts differ
      {2, 1, 3, 4},  // row counts differ, tested before the vector
      {3, 1, 3, 0},  // vector first, matrix without columns
      {3, 0, 3, 1},  // vector second, matrix without columns
      {3, 0, 3, 0},  // no vector
  };
  for (auto const& c : cases) {
    matrix A = newmat(c.ar, c.ac);
    matrix B = newmat(c.br, c.bc);
    for (int k = 0; k < c.ar * c.ac; ++k) A.data[k] = k + 1;
    matrix A0 = A;
    matrix B0 = B;
    EXPECT_EQ(failure_code([&] { mult_like_S(A, B); }), 30)
        << c.ar << "x" << c.ac << " with " << c.br << "x" << c.bc;
    EXPECT_TRUE(same_bits(A, A0));
    EXPECT_TRUE(same_bits(B, B0));
  }
}
