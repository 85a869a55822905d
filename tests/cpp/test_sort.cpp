// Ordering rows by one column, and the two comparison callbacks.
#include <cmath>
#include <limits>
#include <vector>

#include "shape/sort_internal.h"
#include "support.h"

using torvex::compare_key;
using torvex_test::failure_code;
using torvex_test::kNaN;
using torvex_test::mat;
using torvex_test::same_bits;

TEST(MsortOnCol, OrdersWholeRows) {
  // The last case catches a comparison that returns the difference as an int: 1e-300 against -0.5
  // would truncate to 0 and look like a tie, leaving those two rows in their original order.
  struct Case {
    matrix m;
    int k;
    matrix expected;
  } const cases[] = {
      {mat(3, 2, {3, 30, 1, 10, 2, 20}), 0, mat(3, 2, {1, 10, 2, 20, 3, 30})},
      {mat(3, 2, {3, 30, 1, 10, 2, 20}), 1, mat(3, 2, {1, 10, 2, 20, 3, 30})},
      {mat(3, 2, {1, 9, 2, 7, 3, 8}), 1, mat(3, 2, {2, 7, 3, 8, 1, 9})},
      {mat(4, 1, {0, -2, 5, -1}), 0, mat(4, 1, {-2, -1, 0, 5})},
      {mat(3, 3, {1, 4, 7, 2, 5, 8, 3, 6, 9}), 2,
       mat(3, 3, {1, 4, 7, 2, 5, 8, 3, 6, 9})},
      {mat(1, 3, {5, -1, 2}), 1, mat(1, 3, {5, -1, 2})},
      {mat(3, 3, {0, -1e300, 1, 1, 1e-300, 2, 2, -0.5, 3}), 1,
       mat(3, 3, {0, -1e300, 1, 2, -0.5, 3, 1, 1e-300, 2})},
  };
  for (auto const& c : cases) {
    matrix m = c.m;
    EXPECT_TRUE(same_bits(Msort_on_col(m, c.k), c.expected)) << "k " << c.k;
    EXPECT_TRUE(same_bits(m, c.m));
  }
}

TEST(MsortOnCol, KeyColumnOutOfRange) {
  matrix m = mat(3, 2, {3, 30, 1, 10, 2, 20});
  // With two columns there are three outcomes: k equal to ncol fails with 44, a larger k returns
  // an empty 0 x 0 matrix without failing, and a negative k fails with 60.
  EXPECT_EQ(failure_code([&] { Msort_on_col(m, 2); }), 44);
  EXPECT_TRUE(same_bits(Msort_on_col(m, 3), newmat(0, 0)));
  EXPECT_TRUE(same_bits(Msort_on_col(m, 100), newmat(0, 0)));
  EXPECT_EQ(failure_code([&] { Msort_on_col(m, -1); }), 60);
  EXPECT_TRUE(same_bits(m, mat(3, 2, {3, 30, 1, 10, 2, 20})));
  matrix no_cols = newmat(2, 0);
  // With no columns even k = 0 equals ncol, so it falls under the same rule.
  EXPECT_EQ(failure_code([&] { Msort_on_col(no_cols, 0); }), 44);
}

TEST(MsortOnCol, NoRows) {
  matrix m = newmat(0, 3);
  EXPECT_TRUE(same_bits(Msort_on_col(m, 0), newmat(0, 3)));
  EXPECT_TRUE(same_bits(Msort_on_col(m, 2), newmat(0, 3)));
  // The key column is judged before the lack of rows matters, so k = 3 still fails on a 0 x 3
  // matrix.
  EXPECT_EQ(failure_code([&] { Msort_on_col(m, 3); }), 44);
  EXPECT_TRUE(same_bits(Msort_on_col(m, 4), newmat(0, 0)));
  EXPECT_EQ(failure_code([&] { Msort_on_col(m, -2); }), 60);
  matrix empty;
  EXPECT_EQ(failure_code([&] { Msort_on_col(empty, 0); }), 44);
}

// Column 0 the key, column 1 the row's original position, column 2 a check
// value tied to both; many ties, and NaN keys scattered through.
TEST(MsortOnCol, EveryRowOnceWithTiesAndNaNKeys) {
  int const n = 301;
  matrix m = newmat(n, 3);
  unsigned state = 12345;
  for (int i = 0; i < n; ++i) {
    // Unsigned arithmetic wraps by definition, and the start value is fixed, so every run sorts
    // the same rows.
    state = state * 1103515245u + 12345u;
    int draw = static_cast<int>((state >> 16) % 9);
    // Draws 0 to 7 become keys -4 to 3 and draw 8 becomes NaN. Nine possible keys over 301 rows
    // make ties certain.
    double key = draw == 8 ? kNaN : draw - 4.0;
    m.data[i * 3] = key;
    m.data[i * 3 + 1] = i;
    // The check value ties position and key together: row 7 with key -2 holds 6998.
    m.data[i * 3 + 2] = 1000.0 * i + (std::isnan(key) ? 99 : key);
  }
  matrix m0 = m;
  matrix s = Msort_on_col(m, 0);
  ASSERT_EQ(s.nrow, n);
  ASSERT_EQ(s.ncol, 3);
  EXPECT_TRUE(same_bits(m, m0));

  std::vector<int> seen(n, 0);
  int nan_rows = 0;
  int last_nan_origin = -1;
  for (int i = 0; i < n; ++i) {
    double key = s.data[i * 3];
    int origin = static_cast<int>(s.data[i * 3 + 1]);
    // The origin is used as an index into seen, so a value out of range has to stop the test
    // before the increment.
    ASSERT_GE(origin, 0);
    ASSERT_LT(origin, n);
    ++seen[origin];
    // The row is whole: all three elements are those of row `origin`.
    EXPECT_TRUE(
        same_bits(mat(1, 3, {key, s.data[i * 3 + 1], s.data[i * 3 + 2]}),
                  mat(1, 3,
                      {m.data[origin * 3], m.data[origin * 3 + 1],
                       m.data[origin * 3 + 2]})));
    if (std::isnan(key)) {
      // NaN keys follow all the others, in their original order.
      ++nan_rows;
      // Starting from -1 lets the first NaN row pass, even if it was row 0.
      EXPECT_GT(origin, last_nan_origin);
      last_nan_origin = origin;
    } else {
      // Because no NaN row may come earlier, the key compared in the next check is an ordinary
      // number. That check allows equality and asks nothing about the order of tied rows.
      EXPECT_EQ(nan_rows, 0) << "a keyed row after a NaN row at " << i;
      if (i > 0) EXPECT_LE(s.data[(i - 1) * 3], key);
    }
  }
  // A count of one for every origin means that no row was dropped or duplicated.
  for (int i = 0; i < n; ++i) EXPECT_EQ(seen[i], 1) << "row " << i;
  // Without a NaN key in the data the NaN checks in the loop would pass without having run.
  EXPECT_GT(nan_rows, 0);
}

TEST(MsortOnCol, AllKeysNaN) {
  matrix m = mat(3, 2, {kNaN, 1, kNaN, 2, kNaN, 3});
  matrix s = Msort_on_col(m, 0);
  // With nothing but NaN keys the rows keep their original order.
  EXPECT_TRUE(same_bits(s, m));
}

TEST(Compare, ComparesAddressesNotValues) {
  // All pointers go into one array, which is what gives their order a defined meaning.
  double values[3] = {9, 1, 5};
  EXPECT_EQ(compare(&values[0], &values[2]), -1);
  EXPECT_EQ(compare(&values[2], &values[0]), 1);
  EXPECT_EQ(compare(&values[1], &values[1]), 0);
  EXPECT_EQ(compare(&values[0], &values[1]), -1);  // although 9 > 1
}

TEST(CompareKey, ThreeWayOnTheDoubles) {
  // NaN is neither less nor greater, so it compares as 0 with everything. That is not a consistent
  // order: 1 and 2 both tie with NaN but not with each other. A sort cannot rely on this callback
  // alone when NaN keys are present.
  struct Case {
    double a, b;
    int result;
  } const cases[] = {
      {1.0, 2.0, -1},
      {2.0, 1.0, 1},
      {2.0, 2.0, 0},
      {-0.0, 0.0, 0},
      {kNaN, 1.0, 0},
      {1.0, kNaN, 0},
      {kNaN, kNaN, 0},
      {-1e300, 1e-300, -1},
      {std::numeric_limits<double>::infinity(), 1e308, 1},
  };
  for (auto const& c : cases)
    EXPECT_EQ(compare_key(&c.a, &c.b), c.result) << c.a << " vs " << c.b;
}
