// Cholesky and packed L D L' factors, and the determinant from the sweep.
#include <cmath>
#include <limits>

#include "support.h"

using torvex_test::failure_code;
using torvex_test::kInf;
using torvex_test::kNaN;
using torvex_test::mat;
using torvex_test::near;
using torvex_test::same_bits;

namespace {

// A 4 x 4 symmetric positive-definite matrix, B'B + I.
matrix positive_definite() {
  matrix B = mat(4, 4, {2, -1, 0, 3, 1, 3, -2, 0, 0, 1, 4, 1, -1, 2, 1, 2});
  return transp(B) * B + ident(4);
}

}  // namespace

TEST(Chol, HandWorked) {
  struct Case {
    matrix A, expected;
  } const cases[] = {
      {mat(2, 2, {4, 2, 2, 5}), mat(2, 2, {2, 1, 0, 2})},
      // A zero at the last pivot passes and stays in the factor.
      {mat(2, 2, {1, 1, 1, 1}), mat(2, 2, {1, 1, 0, 0})},
      {mat(1, 1, {0}), mat(1, 1, {0})},
      {mat(1, 1, {9}), mat(1, 1, {3})},
      {mat(3, 3, {4, 2, -2, 2, 10, 5, -2, 5, 9}),
       mat(3, 3, {2, 1, -1, 0, 3, 2, 0, 0, 2})},
      {newmat(0, 0), newmat(0, 0)},
  };
  for (auto const& c : cases) {
    matrix A = c.A;
    EXPECT_TRUE(same_bits(chol(A), c.expected));
    EXPECT_TRUE(same_bits(A, c.A));
  }
}

TEST(Chol, ReadsOnlyTheUpperTriangle) {
  matrix A = mat(3, 3, {4, 2, -2, 99, 10, 5, kNaN, -kInf, 9});
  EXPECT_TRUE(same_bits(chol(A), mat(3, 3, {2, 1, -1, 0, 3, 2, 0, 0, 2})));
}

TEST(Chol, FactorsPositiveDefinite) {
  matrix A = positive_definite();
  matrix U = chol(A);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < i; ++j) EXPECT_EQ(U.data[i * 4 + j], 0.0);
  EXPECT_TRUE(near(transp(U) * U, A, 1e-12));
}

TEST(Chol, Failures) {
  struct Case {
    matrix A;
    int code;
  } const cases[] = {
      {newmat(2, 3), 2},
      {newmat(0, 3), 2},
      {mat(1, 1, {-1}), 3},
      {mat(2, 2, {1, 2, 2, 1}), 3},  // t = 1 - 4 at row 1
      {mat(2, 2, {kNaN, 0, 0, 1}), 3},
      {mat(2, 2, {1, kNaN, kNaN, 1}), 3},  // t is NaN at row 1
      {mat(2, 2, {0, 0, 0, 1}), 4},
      // Row 0 has t = 0 with a column to its right: 4 before row 1's 3.
      {mat(2, 2, {0, 1, 1, -1}), 4},
      {mat(3, 3, {1, 1, 0, 1, 1, 0, 0, 0, 1}), 4},  // t = 0 at row 1
  };
  for (auto const& c : cases) {
    matrix A = c.A;
    EXPECT_EQ(failure_code([&] { chol(A); }), c.code);
    EXPECT_TRUE(same_bits(A, c.A));
  }
}

TEST(LDLt, HandWorked) {
  struct Case {
    matrix A, expected;
  } const cases[] = {
      {mat(2, 2, {4, 2, 2, 5}), mat(2, 2, {4, 2, 0.5, 4})},
      // The upper triangle is carried over; the lower one is factored.
      {mat(2, 2, {4, 7, 2, 5}), mat(2, 2, {4, 7, 0.5, 4})},
      {mat(3, 3, {4, -8, 8, 2, 5, 9, -2, 5, 11}),
       mat(3, 3, {4, -8, 8, 0.5, 4, 9, -0.5, 1.5, 1})},
      {mat(1, 1, {-3}), mat(1, 1, {-3})},
      {newmat(0, 0), newmat(0, 0)},
      {newmat(0, 3), newmat(0, 3)},
  };
  for (auto const& c : cases) {
    matrix A = c.A;
    EXPECT_TRUE(same_bits(LDLt(A), c.expected));
    EXPECT_TRUE(same_bits(A, c.A));
  }
}

TEST(LDLt, ZeroPivotIsDividedBy) {
  matrix R = LDLt(mat(2, 2, {0, 1, 1, 0}));
  EXPECT_EQ(R.data[0], 0.0);
  EXPECT_EQ(R.data[1], 1.0);
  EXPECT_EQ(R.data[2], kInf);
  EXPECT_TRUE(std::isnan(R.data[3]));
}

TEST(LDLt, RebuildsPositiveDefinite) {
  matrix A = positive_definite();
  matrix P = LDLt(A);
  matrix L = lowutri(P);
  matrix D = form_diag(extract_diag(P));
  EXPECT_TRUE(near(L * D * transp(L), A, 1e-12));
}

TEST(LDLt, NonSquareFails) {
  for (matrix const& shape : {newmat(2, 3), newmat(3, 2)}) {
    matrix A = shape;
    for (int k = 0; k < A.nrow * A.ncol; ++k) A.data[k] = k + 1;
    matrix A0 = A;
    EXPECT_EQ(failure_code([&] { LDLt(A); }), 57);
    EXPECT_TRUE(same_bits(A, A0));
  }
}

TEST(Symdet, Values) {
  struct Case {
    matrix A;
    double det;
  } const cases[] = {
      {mat(1, 1, {-2.5}), -2.5},
      {mat(2, 2, {2, 1, 4, 3}), 2},
      {mat(2, 2, {4, 3, 2, 5}), 14},
      {mat(3, 3, {4, 2, 0, 2, 5, 2, 0, 2, 5}), 64},
      // Diagonal and triangular: the product of the diagonal.
      {mat(3, 3, {2, 0, 0, 0, -3, 0, 0, 0, 0.5}), -3},
      {mat(3, 3, {2, 7, -1, 0, 3, 5, 0, 0, 0.25}), 1.5},
      {mat(3, 3, {-4, 0, 0, 6, 0.5, 0, 1, 9, 3}), -6},
      {mat(2, 2, {1, 1, 1, 1}), 0},
      {newmat(0, 0), 1},  // the empty product
  };
  for (auto const& c : cases) {
    matrix A = c.A;
    matrix d = symdet(A);
    EXPECT_TRUE(same_bits(d, mat(1, 1, {c.det})));
    EXPECT_TRUE(same_bits(A, c.A));
  }
}

TEST(Symdet, GeneralTwoByTwo) {
  // 7/3 rounds, so a e - b c = 13 holds up to rounding only.
  matrix A = mat(2, 2, {3, 7, -1, 2});
  EXPECT_NEAR(symdet(A).data[0], 13.0, 1e-14);
}

TEST(Symdet, AgreesWithCholesky) {
  matrix A = positive_definite();
  matrix U = chol(A);
  double product = 1.0;
  for (int k = 0; k < 4; ++k) product *= U.data[k * 4 + k];
  EXPECT_NEAR(symdet(A).data[0], product * product, 1e-9 * product * product);
}

TEST(Symdet, ZeroPivotBeforeTheLast) {
  // The determinant is -1, but the first pivot is 0.
  matrix K = mat(2, 2, {0, 1, 1, 0});
  EXPECT_TRUE(std::isnan(symdet(K).data[0]));
  EXPECT_TRUE(same_bits(K, mat(2, 2, {0, 1, 1, 0})));
}

TEST(Symdet, NonSquareFails) {
  for (matrix const& shape : {newmat(2, 3), newmat(3, 2), newmat(0, 2)}) {
    matrix A = shape;
    for (int k = 0; k < A.nrow * A.ncol; ++k) A.data[k] = k + 1;
    matrix A0 = A;
    EXPECT_EQ(failure_code([&] { symdet(A); }), 58);
    EXPECT_TRUE(same_bits(A, A0));
  }
}
