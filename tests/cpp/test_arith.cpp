// Elementwise arithmetic operators.
#include <cmath>
#include <limits>
#include <string>

#include "alloc_count.h"
#include "support.h"

using torvex_test::allocations_in;
using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::kInf;
using torvex_test::kNaN;
using torvex_test::mat;
using torvex_test::same_bits;
using torvex_test::same_values;
using V = std::vector<double>;

namespace {

char const minus_assign_line[] =
    "Torvex: -= encounters improp dimensioned args. Die.\n";

}  // namespace

// Sums and differences of equal shapes, each element one IEEE operation.
TEST(Arith, SumAndDifference) {
  struct Case {
    matrix a, b, sum, difference;
  } const cases[] = {
      {matrix(), matrix(), matrix(), matrix()},
      {newmat(0, 3), newmat(0, 3), newmat(0, 3), newmat(0, 3)},
      {newmat(2, 0), newmat(2, 0), newmat(2, 0), newmat(2, 0)},
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(2, 3, {10, 20, 30, 40, 50, 60}),
       mat(2, 3, {11, 22, 33, 44, 55, 66}),
       mat(2, 3, {-9, -18, -27, -36, -45, -54})},
      {mat(1, 4, {0.1, kInf, kNaN, -0.0}), mat(1, 4, {0.2, -kInf, 1, -0.0}),
       mat(1, 4, {0.30000000000000004, kNaN, kNaN, -0.0}),
       mat(1, 4, {-0.1, kInf, kNaN, 0.0})},
      {mat(3, 1, {1e308, -1e308, 5}), mat(3, 1, {1e308, 1e308, 5}),
       mat(3, 1, {kInf, 0, 10}), mat(3, 1, {0, -kInf, 0})},
  };
  for (auto const& c : cases) {
    matrix a = c.a, b = c.b;
    EXPECT_TRUE(same_values(a + b, c.sum));
    EXPECT_TRUE(same_values(a - b, c.difference));
    EXPECT_TRUE(same_bits(a, c.a));
    EXPECT_TRUE(same_bits(b, c.b));
  }
}

// Shapes that differ in rows, in columns or in both, equal element counts
// included: the result is never built and the operands stay as they were.
TEST(Arith, ShapeMismatchFails) {
  struct Case {
    matrix a, b;
  } const cases[] = {
      {mat(2, 3, {1, 2, 3, 4, 5, 6}), mat(3, 2, {1, 2, 3, 4, 5, 6})},
      {mat(1, 2, {1, 2}), mat(2, 1, {1, 2})},
      {mat(2, 2, {1, 2, 3, 4}), mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {mat(2, 2, {1, 2, 3, 4}), mat(3, 2, {1, 2, 3, 4, 5, 6})},
      {matrix(), newmat(0, 3)},
      {newmat(2, 0), newmat(3, 0)},
  };
  for (auto const& c : cases) {
    matrix a = c.a, b = c.b;
    int code = 0;
    // The two by-value operands of + are copied; nothing more is made.
    long copies = (a.data != nullptr) + (b.data != nullptr);
    EXPECT_EQ(allocations_in([&] { code = failure_code([&] { a + b; }); }),
              copies);
    EXPECT_EQ(code, 32);
    EXPECT_EQ(allocations_in([&] { code = failure_code([&] { a - b; }); }), 0);
    EXPECT_EQ(code, 28);
    EXPECT_TRUE(same_bits(a, c.a));
    EXPECT_TRUE(same_bits(b, c.b));
  }
}

TEST(Arith, PlusAssignAccumulates) {
  matrix acc = mat(2, 2, {1, 2, 3, 4});
  matrix step = mat(2, 2, {0.5, -2, 1e16, 0.25});
  acc += step;
  EXPECT_TRUE(same_bits(acc, mat(2, 2, {1.5, 0, 1e16 + 3, 4.25})));
  EXPECT_TRUE(same_bits(step, mat(2, 2, {0.5, -2, 1e16, 0.25})));
  acc += acc;  // the same matrix on both sides
  EXPECT_TRUE(same_bits(acc, mat(2, 2, {3, 0, 2e16 + 6, 8.5})));
}

// A left operand without rows, whatever its columns, becomes a copy of the
// right operand, whatever that one's shape.
TEST(Arith, PlusAssignIntoNoRowsCopies) {
  struct Case {
    matrix left, right;
  } const cases[] = {
      {matrix(), mat(3, 2, {1, 2, 3, 4, 5, 6})},
      {newmat(0, 4), mat(1, 1, {7})},
      {matrix(), matrix()},
      {newmat(0, 2), newmat(0, 5)},
      {newmat(0, 1), newmat(4, 0)},
  };
  for (auto const& c : cases) {
    matrix left = c.left, right = c.right;
    EXPECT_EQ(failure_code([&] { left += right; }), 0);
    EXPECT_TRUE(same_bits(left, c.right));
    EXPECT_TRUE(same_bits(right, c.right));
  }
  matrix left, right = mat(1, 2, {1, 2});
  left += right;
  EXPECT_NE(left.data, right.data);
  left.data[0] = 99;  // the copy is deep
  EXPECT_EQ(right.data[0], 1);
}

// On equal shapes += and -= work in left's own storage and allocate
// nothing, also when right is left itself.
TEST(Arith, CompoundAssignmentsWorkInPlace) {
  matrix left = mat(2, 2, {1, 2, 3, 4}), right = mat(2, 2, {0.5, -1, 2, 8});
  double* storage = left.data;
  EXPECT_EQ(allocations_in([&] { left += right; }), 0);
  EXPECT_EQ(allocations_in([&] {
              left -= right;
              left += left;
            }),
            0);
  EXPECT_EQ(left.data, storage);
  EXPECT_TRUE(same_bits(left, mat(2, 2, {2, 4, 6, 8})));
  EXPECT_TRUE(same_bits(right, mat(2, 2, {0.5, -1, 2, 8})));
}

TEST(Arith, PlusAssignMismatchFails) {
  struct Case {
    matrix left, right;
  } const cases[] = {
      {mat(2, 2, {1, 2, 3, 4}), matrix()},
      {mat(2, 2, {1, 2, 3, 4}), mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {mat(1, 3, {1, 2, 3}), mat(3, 1, {1, 2, 3})},
      {newmat(3, 0), newmat(0, 0)},
  };
  for (auto const& c : cases) {
    matrix left = c.left, right = c.right;
    int code = 0;
    EXPECT_EQ(
        allocations_in([&] { code = failure_code([&] { left += right; }); }),
        0);
    EXPECT_EQ(code, 33);
    EXPECT_TRUE(same_bits(left, c.left));
    EXPECT_TRUE(same_bits(right, c.right));
  }
}

TEST(Arith, MinusAssignSubtractsInPlace) {
  matrix left = mat(2, 3, {1, 2, 3, 4, 5, 6});
  matrix right = mat(2, 3, {0.5, 2, -3, 0.1, 0, 6});
  testing::internal::CaptureStderr();
  left -= right;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(same_bits(left, mat(2, 3, {0.5, 0, 6, 3.9, 5, 0})));
  EXPECT_TRUE(same_bits(right, mat(2, 3, {0.5, 2, -3, 0.1, 0, 6})));

  matrix e1, e2;  // equal empty shapes: nothing to do, nothing said
  testing::internal::CaptureStderr();
  e1 -= e2;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(e1.nrow, 0);
}

// A shape mismatch writes exactly one line, takes no failure exit, and
// leaves both operands as they were; an empty left operand gets no special
// treatment.
TEST(Arith, MinusAssignMismatchWritesDiagnostic) {
  struct Case {
    matrix left, right;
  } const cases[] = {
      {mat(2, 2, {1, 2, 3, 4}), mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9})},
      {matrix(), mat(2, 2, {1, 2, 3, 4})},
      {mat(1, 2, {1, 2}), mat(2, 1, {1, 2})},
      {mat(2, 1, {1, 2}), mat(2, 2, {1, 2, 3, 4})},
      {newmat(0, 3), matrix()},
  };
  for (auto const& c : cases) {
    matrix left = c.left, right = c.right;
    bool went_on = false;
    testing::internal::CaptureStderr();
    int code = failure_code([&] {
      left -= right;
      went_on = true;
    });
    std::string written = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(went_on);
    EXPECT_EQ(written,
              std::string(minus_assign_line, sizeof minus_assign_line - 1));
    EXPECT_TRUE(same_bits(left, c.left));
    EXPECT_TRUE(same_bits(right, c.right));
  }
}

TEST(Arith, ScalarOperators) {
  matrix m = mat(2, 3, {1, 2, -0.0, 0.25, kInf, kNaN});
  matrix const original = m;
  EXPECT_TRUE(same_values(5.0 + m, mat(2, 3, {6, 7, 5, 5.25, kInf, kNaN})));
  EXPECT_TRUE(same_values(5.0 - m, mat(2, 3, {4, 3, 5, 4.75, -kInf, kNaN})));
  EXPECT_TRUE(
      same_values(-2.0 * m, mat(2, 3, {-2, -4, 0.0, -0.5, -kInf, kNaN})));
  EXPECT_TRUE(same_values(0.0 * m, mat(2, 3, {0, 0, -0.0, 0, kNaN, kNaN})));
  EXPECT_TRUE(same_bits(m, original));
  // Scalar minus element, not the other way round.
  matrix row = mat(1, 2, {1, 2});
  EXPECT_EQ(elements(5.0 - row), (V{4, 3}));
  // -0 as the scalar: -0 + 0 is +0 and -0 - 0 is -0.
  matrix zero = mat(1, 1, {0.0});
  EXPECT_TRUE(same_bits(-0.0 + zero, mat(1, 1, {0.0})));
  EXPECT_TRUE(same_bits(-0.0 - zero, mat(1, 1, {-0.0})));
}

TEST(Arith, ScalarTimesEitherOrder) {
  matrix const cases[] = {mat(2, 2, {0.1, -3, 1e300, 7}),
                          mat(1, 3, {kNaN, -0.0, kInf}), matrix(), newmat(0, 3),
                          newmat(2, 0)};
  double const scalars[] = {3.0, -0.5, 1e10, 0.0};
  for (auto const& c : cases)
    for (double s : scalars) {
      matrix left = s * c, right = c * s;
      EXPECT_TRUE(same_bits(left, right));
      EXPECT_EQ(left.nrow, c.nrow);
      EXPECT_EQ(left.ncol, c.ncol);
      for (int k = 0; k < c.nrow * c.ncol; ++k)
        EXPECT_TRUE(
            same_values(mat(1, 1, {left.data[k]}), mat(1, 1, {s * c.data[k]})));
    }
  matrix empty = newmat(0, 3);
  for (matrix r : {2.0 + empty, 2.0 - empty}) {
    EXPECT_EQ(r.nrow, 0);
    EXPECT_EQ(r.ncol, 3);
  }
}
