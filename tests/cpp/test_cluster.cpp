// Counting clusters and cutting a matrix into one matrix per cluster.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "calloc_hook.h"
#include "support.h"

using torvex_test::callocs_in;
using torvex_test::column;
using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;

namespace {

double const NaN = torvex_test::kNaN;
double const Inf = torvex_test::kInf;

// An n x 3 matrix of distinct values, so that a misplaced row shows.
matrix data_rows(int n) {
  std::mt19937_64 gen(n);
  std::uniform_real_distribution<double> u(-10.0, 10.0);
  matrix x = newmat(n, 3);
  for (int k = 0; k < n * 3; ++k) x.data[k] = u(gen);
  return x;
}

void release(matrix* block, int k) {
  for (int c = 0; c < k; ++c) kill(block[c]);
  std::free(block);
}

}  // namespace

TEST(Cluster, CountsRuns) {
  struct {
    std::vector<double> ids;
    int count;
  } const cases[] = {
      {{7, 7, 3, 3, 3, 7}, 3},
      {{5}, 1},
      {{2, 2, 2, 2}, 1},
      {{1, 2, 3, 4}, 4},
      {{-1, -1, 0}, 2},
      {{1, 2, 1}, 3},
      {{}, 0},
      {{-2147483648.0, -2147483648.0, 2147483647.0}, 2},
      // Each identifier meets the truncated key of its run: 1.5 never
      // matches its own, 1 matches the key of 1.5.
      {{1.5, 1.5}, 2},
      {{1.5, 1.0}, 1},
      // Every later key is truncated as the first is: 1.5 starts a run
      // whose key is 1, which the next 1.5 does not match either.
      {{1, 1.5, 1.5}, 3},
      // Truncation is toward zero: the key of -1.5 is -1, not -2.
      {{-1.5, -1}, 1},
      // No int key exists for these, so they match nothing.
      {{NaN, NaN}, 2},
      {{1, NaN, 1}, 3},
      {{3e9, 3e9}, 2},
      {{-Inf, -Inf}, 2},
  };
  for (auto const& c : cases) {
    matrix id = column(c.ids);
    EXPECT_EQ(cluscount(id), c.count) << "ids of length " << c.ids.size();
  }
}

TEST(Cluster, SplitCutsRowsInOrder) {
  matrix x = mat(6, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  matrix id = column({7, 7, 3, 3, 3, 7});
  matrix expected[] = {mat(2, 2, {0, 1, 2, 3}), mat(3, 2, {4, 5, 6, 7, 8, 9}),
                       mat(1, 2, {10, 11})};

  matrix* block = split(x, id);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(block[c], expected[c]));
  release(block, 3);

  matrix out[3];
  EXPECT_EQ(split(x, id, out), 3);
  for (int c = 0; c < 3; ++c) EXPECT_TRUE(same_bits(out[c], expected[c]));

  // Columns are carried whatever their number, none included.
  matrix bare = newmat(6, 0);
  EXPECT_EQ(split(bare, id, out), 3);
  EXPECT_EQ(out[1].nrow, 3);
  EXPECT_EQ(out[1].ncol, 0);
}

// calloc gives storage, not matrices: split begins each slot's life itself.
// With a block that holds other bytes than zeros, a slot taken as it is
// would hand its assignment a wild pointer to release.
TEST(Cluster, SplitConstructsEverySlot) {
  if (!torvex_test::calloc_hook_active()) GTEST_SKIP() << "calloc not hooked";
  matrix x = data_rows(5);
  matrix id = column({4, 4, 1, 9, 9});
  torvex_test::scribbling_calloc = true;
  matrix* block = split(x, id);
  torvex_test::scribbling_calloc = false;
  EXPECT_TRUE(same_bits(block[0], rowseg(x, 0, 2)));
  EXPECT_TRUE(same_bits(block[1], rowseg(x, 2, 1)));
  EXPECT_TRUE(same_bits(block[2], rowseg(x, 3, 2)));
  release(block, 3);
}

TEST(Cluster, ClustersStackBackToTheInput) {
  std::vector<std::vector<double>> const patterns = {
      {4},
      {9, 9, 9, 9, 9},
      {1, 2, 3, 4, 5},
      {-3, -3, 0, 0, 0, -3, 2147483647.0},
      {1, 2, 1, 2, 1, 1},
  };
  for (auto const& ids : patterns) {
    matrix id = column(ids);
    matrix x = data_rows(id.nrow);
    int k = cluscount(id);
    matrix* block = split(x, id);
    std::vector<matrix> out(k);
    ASSERT_EQ(split(x, id, out.data()), k);
    matrix stacked;
    matrix stacked3;
    for (int c = 0; c < k; ++c) {
      EXPECT_GT(block[c].nrow, 0);
      EXPECT_TRUE(same_bits(out[c], block[c]));
      stacked = stacked / block[c];
      stacked3 = stacked3 / out[c];
    }
    EXPECT_TRUE(same_bits(stacked, x));
    EXPECT_TRUE(same_bits(stacked3, x));
    release(block, k);
  }
}

TEST(Cluster, ThreeArgumentFormWritesOnlyItsClusters) {
  matrix x = mat(3, 1, {1, 2, 3});
  matrix id = column({4, 4, 5});
  matrix out[3] = {mat(2, 2, {9, 9, 9, 9}), newmat(0, 0), mat(1, 1, {8})};
  EXPECT_EQ(split(x, id, out), 2);
  EXPECT_TRUE(same_bits(out[0], mat(2, 1, {1, 2})));
  EXPECT_TRUE(same_bits(out[1], mat(1, 1, {3})));
  EXPECT_TRUE(same_bits(out[2], mat(1, 1, {8})));

  matrix none = newmat(0, 1);
  matrix empty_id = newmat(0, 1);
  EXPECT_EQ(split(none, empty_id, out), 0);
  EXPECT_TRUE(same_bits(out[0], mat(2, 1, {1, 2})));
}

TEST(Cluster, EmptyColumnGivesTheZeroLengthBlock) {
  if (!torvex_test::calloc_hook_active()) GTEST_SKIP() << "calloc replaced";
  matrix x = newmat(0, 3);
  matrix id = newmat(0, 1);
  matrix* block = nullptr;
  EXPECT_EQ(callocs_in([&] { block = split(x, id); }), 1);
  EXPECT_NE(block, nullptr);  // glibc gives a unique pointer for 0 bytes
  std::free(block);
}

TEST(ClusterFailures, CodesInOrderBeforeAnyAllocation) {
  matrix x4 = data_rows(4);
  matrix two_columns = mat(5, 2, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3});
  matrix no_column = newmat(4, 0);
  matrix id5 = column({1, 1, 2, 2, 3});
  struct {
    char const* what;
    matrix x;
    matrix id;
    int code;
  } const cases[] = {
      {"two columns, rows differ too", x4, two_columns, 38},
      {"no column", x4, no_column, 38},
      {"rows differ", x4, id5, 39},
      {"non-integral", x4, column({1, 1.5, 1.5, 2}), 66},
      {"non-integral after a match", x4, column({1.5, 1, 1, 1}), 66},
      {"NaN", x4, column({1, 1, NaN, 2}), 66},
      {"past INT_MAX", x4, column({2147483648.0, 1, 1, 1}), 66},
      {"below INT_MIN", x4, column({1, 1, 1, -2147483649.0}), 66},
      {"infinite", x4, column({1, -Inf, 2, 2}), 66},
  };
  for (auto const& c : cases) {
    matrix x = c.x;
    matrix id = c.id;
    int code = 0;
    EXPECT_EQ(callocs_in([&] { code = failure_code([&] { split(x, id); }); }),
              0)
        << c.what;
    EXPECT_EQ(code, c.code) << c.what;

    matrix out[4] = {mat(1, 1, {-1}), mat(1, 1, {-2}), mat(1, 1, {-3}),
                     mat(1, 1, {-4})};
    EXPECT_EQ(failure_code([&] { split(x, id, out); }), c.code) << c.what;
    for (int s = 0; s < 4; ++s)
      EXPECT_TRUE(same_bits(out[s], mat(1, 1, {-1.0 - s}))) << c.what;
    EXPECT_TRUE(same_bits(x, c.x)) << c.what;
    EXPECT_TRUE(same_bits(id, c.id)) << c.what;
  }

  EXPECT_EQ(failure_code([&] { cluscount(two_columns); }), 5);
  EXPECT_EQ(failure_code([&] { cluscount(no_column); }), 5);
}

TEST(ClusterFailures, CallocReturningNull) {
  if (!torvex_test::calloc_hook_active()) GTEST_SKIP() << "calloc replaced";
  matrix x = data_rows(4);
  matrix id = column({1, 1, 2, 3});
  torvex_test::fail_calloc_request(1);
  EXPECT_EQ(failure_code([&] { split(x, id); }), 40);
  EXPECT_EQ(torvex_test::failing_calloc, 0);
  EXPECT_TRUE(same_bits(x, data_rows(4)));
  EXPECT_TRUE(same_bits(id, column({1, 1, 2, 3})));
}
