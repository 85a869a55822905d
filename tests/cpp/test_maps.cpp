// Elementwise maps and reductions.
#include <cmath>
#include <limits>

#include "alloc_count.h"
#include "support.h"

using torvex_test::allocations_in;
using torvex_test::bits;
using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::kInf;
using torvex_test::kNaN;
using torvex_test::mat;
using torvex_test::same_bits;
using torvex_test::same_values;
using V = std::vector<double>;

namespace {

// Records every call of the mapped functions, in order.
std::vector<double> seen;
// Entry k of both logs comes from the same call, since minus_noting pushes one value onto each.
std::vector<double> seen_second;

// A plain function has no place of its own to record calls, so it writes to the file-level log.
// The log outlives a test, and every check therefore clears it first.
double square_noting(double x) {
  seen.push_back(x);
  return x * x;
}

double minus_noting(double x, double y) {
  seen.push_back(x);
  seen_second.push_back(y);
  return x - y;
}

}  // namespace

TEST(Maps, ApplyCallsOncePerElementInStorageOrder) {
  seen.clear();
  matrix row = mat(1, 3, {1, -2, 3});
  EXPECT_TRUE(
      same_bits(apply_elwise(row, square_noting), mat(1, 3, {1, 4, 9})));
  EXPECT_EQ(seen, (V{1, -2, 3}));

  seen.clear();
  matrix m = mat(2, 3, {1, 2, 3, 4, 5, 6});
  matrix r = apply_elwise(m, square_noting);
  EXPECT_EQ(seen, (V{1, 2, 3, 4, 5, 6}));
  EXPECT_TRUE(same_bits(r, mat(2, 3, {1, 4, 9, 16, 25, 36})));
  // The argument is compared again to show that the map writes into a new matrix and not over its
  // operand.
  EXPECT_TRUE(same_bits(m, mat(2, 3, {1, 2, 3, 4, 5, 6})));

  // With no elements f is not called at all, yet the shape survives: 0 x 3 stays 0 x 3 and does
  // not collapse to 0 x 0.
  for (matrix empty : {matrix(), newmat(0, 3), newmat(3, 0)}) {
    seen.clear();
    matrix e = apply_elwise(empty, square_noting);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(e.nrow, empty.nrow);
    EXPECT_EQ(e.ncol, empty.ncol);
  }
}

TEST(Maps, DapplyReadsSecondAtFirstsPositions) {
  struct Case {
    matrix a, b, expected;
    V first_args, second_args;
  } const cases[] = {
      {mat(1, 2, {5, 6}), mat(1, 2, {1, 2}), mat(1, 2, {4, 4}), {5, 6}, {1, 2}},
      // A larger b is read by its own ncol: only its top-left block.
      {mat(1, 2, {5, 6}),
       mat(2, 3, {1, 2, 3, 4, 5, 6}),
       mat(1, 2, {4, 4}),
       {5, 6},
       {1, 2}},
      {mat(2, 2, {10, 20, 30, 40}),
       mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
       mat(2, 2, {9, 18, 26, 35}),
       {10, 20, 30, 40},
       {1, 2, 4, 5}},
      {newmat(0, 2), newmat(0, 2), newmat(0, 2), {}, {}},
      {newmat(2, 0), newmat(3, 1), newmat(2, 0), {}, {}},
  };
  // In the 2 x 2 with 3 x 3 case element (1, 0) pairs a.data[2] = 30 with b.data[1 * 3 + 0] = 4
  // and gives 26. Stepping through b with a's two columns would read b.data[2] = 3 and give 27.
  for (auto const& c : cases) {
    seen.clear();
    seen_second.clear();
    matrix r;
    // Code 0 is what a call that succeeds reports. The ASSERT stops the test before r, still empty
    // after a failure, is compared.
    ASSERT_EQ(failure_code([&] { r = dapply_elwise(c.a, c.b, minus_noting); }),
              0);
    EXPECT_TRUE(same_bits(r, c.expected));
    EXPECT_EQ(seen, c.first_args);
    EXPECT_EQ(seen_second, c.second_args);
  }
}

// A second operand short of rows or columns would be read outside its
// storage, so it is refused before f is ever called.
TEST(Maps, DapplyShortSecondOperandFails) {
  // The rule is on each dimension and not on the element count: 1 x 3 lacks a row, 3 x 1 lacks a
  // column, and 1 x 0 is refused for a 2 x 0 first operand although no element would be read.
  struct Case {
    matrix a, b;
  } const cases[] = {
      {mat(2, 2, {1, 2, 3, 4}), mat(1, 3, {1, 2, 3})},
      {mat(2, 2, {1, 2, 3, 4}), mat(3, 1, {1, 2, 3})},
      {mat(1, 2, {1, 2}), matrix()},
      {newmat(2, 0), newmat(1, 0)},
  };
  for (auto const& c : cases) {
    seen.clear();
    EXPECT_EQ(failure_code([&] { dapply_elwise(c.a, c.b, minus_noting); }), 48);
    EXPECT_TRUE(seen.empty());
  }
}

TEST(Maps, FixedMaps) {
  matrix a = mat(1, 4, {-2, 0, 3.5, -0.0});
  // The last element must come out as +0. A map written as x < 0 ? -x : x would keep -0, because
  // -0 < 0 is false.
  EXPECT_TRUE(same_bits(matabs(a), mat(1, 4, {2, 0, 3.5, 0.0})));
  matrix n = mat(1, 2, {kNaN, -kInf});
  matrix an = matabs(n);
  EXPECT_TRUE(std::isnan(an.data[0]));
  EXPECT_EQ(an.data[1], kInf);

  matrix s = mat(1, 4, {4, -1, 0, 2});
  // A negative element is no failure here, unlike in matlog; it yields NaN. The sign and payload
  // of that NaN are not fixed, so this check goes by value and not by bits.
  EXPECT_TRUE(same_values(matsqrt(s), mat(1, 4, {2, kNaN, 0, std::sqrt(2.0)})));
  matrix e = mat(1, 3, {0, 1, -kInf});
  EXPECT_TRUE(same_bits(matexp(e), mat(1, 3, {1, std::exp(1.0), 0})));
  matrix l = mat(2, 2, {1, std::exp(1.0), 10, kInf});
  EXPECT_TRUE(same_bits(matlog(l), mat(2, 2, {0, 1, std::log(10.0), kInf})));

  // Operands by reference are left alone; empty ones map to their shape.
  EXPECT_TRUE(same_bits(a, mat(1, 4, {-2, 0, 3.5, -0.0})));
  EXPECT_TRUE(same_bits(s, mat(1, 4, {4, -1, 0, 2})));
  matrix empty = newmat(0, 4);
  for (matrix r :
       {matabs(empty), matsqrt(empty), matexp(empty), matlog(empty)}) {
    EXPECT_EQ(r.nrow, 0);
    EXPECT_EQ(r.ncol, 4);
  }
}

TEST(Maps, MatlogNotPositiveFails) {
  // The bad element stands first, last or alone, so the whole matrix has to be examined. NaN must
  // be refused too, which takes a condition like !(x > 0): x <= 0 is false for NaN and would let
  // it through.
  matrix const cases[] = {mat(1, 2, {1, 0}),     mat(1, 2, {2, -1}),
                          mat(1, 1, {kNaN}),     mat(1, 1, {-0.0}),
                          mat(2, 1, {3, -kInf}), mat(1, 3, {-1, 2, 3})};
  for (auto const& c : cases) {
    matrix m = c;
    EXPECT_EQ(failure_code([&] { matlog(m); }), 24);
    // A failing call leaves its operand as it was: {2, -1} still holds 2, not log 2, after the -1
    // is met.
    EXPECT_TRUE(same_bits(m, c));
  }
}

TEST(Maps, MaxAndMin) {
  struct Case {
    matrix m;
    double max, min;
  } const cases[] = {
      {mat(1, 3, {-3, -1, -2}), -1, -3},   // no start from zero
      {mat(1, 3, {1, kNaN, 2}), 2, 1},     // NaN passed over
      {mat(1, 2, {kNaN, 5}), kNaN, kNaN},  // ... unless it comes first
      {mat(2, 2, {4, 9, -7, 9}), 9, -7},
      {mat(1, 1, {2.5}), 2.5, 2.5},
      {mat(1, 2, {-kInf, kInf}), kInf, -kInf},
      // Ties keep the earlier element: -0 and +0 compare equal.
      {mat(1, 2, {-0.0, 0.0}), -0.0, -0.0},
      {mat(1, 2, {0.0, -0.0}), 0.0, 0.0},
  };
  for (auto const& c : cases) {
    matrix m = c.m;
    // Both reductions start from the first element and replace it only on a strict comparison. For
    // {1, NaN, 2} max finds NaN > 1 false and 2 > 1 true, giving 2. For {NaN, 5} the test 5 > NaN
    // is false, so NaN stays.
    double hi = max(m), lo = min(m);
    if (std::isnan(c.max))
      EXPECT_TRUE(std::isnan(hi));
    else
      EXPECT_EQ(bits(hi), bits(c.max));
    if (std::isnan(c.min))
      EXPECT_TRUE(std::isnan(lo));
    else
      EXPECT_EQ(bits(lo), bits(c.min));
    EXPECT_TRUE(same_bits(m, c.m));
  }
}

// A matrix without elements has no largest or smallest element.
TEST(Maps, ReductionsOfNothingFail) {
  for (matrix const& c : {matrix(), newmat(0, 3), newmat(3, 0)}) {
    matrix m = c;
    EXPECT_EQ(failure_code([&] { max(m); }), 46);
    EXPECT_EQ(failure_code([&] { min(m); }), 46);
    EXPECT_EQ(failure_code([&] { matmaxabs(m); }), 46);
    // The inner failure_code absorbs the failure so that the counting call can finish. The refusal
    // itself must not allocate.
    EXPECT_EQ(allocations_in([&] { failure_code([&] { max(m); }); }), 0);
  }
}

TEST(Maps, Elsum) {
  EXPECT_EQ(elsum(matrix()), 0);
  EXPECT_EQ(elsum(newmat(0, 5)), 0);
  EXPECT_EQ(elsum(mat(2, 2, {1, 2, 3, 4})), 10);
  // One term at a time in storage order: 1e16 + 1 rounds back to 1e16.
  EXPECT_EQ(elsum(mat(1, 3, {1e16, 1, -1e16})), 0);
  // Here the 1 is lost in the first addition, while in the next check the large terms cancel
  // before it arrives. Together the three sums pin the left-to-right order, since any reordering
  // changes one of them.
  EXPECT_EQ(elsum(mat(3, 1, {1, 1e16, -1e16})), 0);
  EXPECT_EQ(elsum(mat(1, 3, {1e16, -1e16, 1})), 1);
  // From zero: 0 + -0 is +0.
  EXPECT_EQ(bits(elsum(mat(1, 1, {-0.0}))), bits(0.0));
}

TEST(Maps, Trace) {
  EXPECT_EQ(trace(mat(2, 2, {1, 2, 3, 4})), 5);
  // A wide matrix is allowed: the diagonal ends with the rows, so the sum is data[0] + data[1 * 3
  // + 1] = 1 + 5.
  EXPECT_EQ(trace(mat(2, 3, {1, 2, 3, 4, 5, 6})), 6);
  EXPECT_EQ(trace(matrix()), 0);
  EXPECT_EQ(trace(newmat(0, 4)), 0);
  EXPECT_EQ(trace(mat(3, 3, {1e16, 0, 0, 0, 1, 0, 0, 0, -1e16})), 0);
  EXPECT_EQ(bits(trace(mat(1, 1, {-0.0}))), bits(0.0));
}

// (i, i) past the last column does not exist.
TEST(Maps, TraceOfTallMatrixFails) {
  // Even the single row of a 1 x 0 matrix needs an element (0, 0), so it fails, while 0 x 4 has no
  // rows and sums to 0.
  for (matrix const& c :
       {mat(3, 2, {1, 2, 3, 4, 5, 6}), newmat(1, 0), mat(2, 1, {1, 2})})
    EXPECT_EQ(failure_code([&] { trace(c); }), 47);
}

TEST(Maps, Matmaxabs) {
  EXPECT_EQ(matmaxabs(mat(1, 2, {-5, 3})), 5);
  EXPECT_EQ(matmaxabs(mat(2, 2, {1, -kInf, 3, 4})), kInf);
  EXPECT_EQ(matmaxabs(mat(1, 3, {1, kNaN, -3})), 3);
  EXPECT_TRUE(std::isnan(matmaxabs(mat(1, 2, {kNaN, -3}))));
  // The absolute value is taken before the comparison, so the first element is already +0 when the
  // tie keeps it. Plain max returns -0 for the same matrix.
  EXPECT_EQ(bits(matmaxabs(mat(1, 2, {-0.0, 0.0}))), bits(0.0));
}
