// Working-correlation estimators and the scale estimator.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "calloc_hook.h"
#include "support.h"

using torvex_test::bits;
using torvex_test::callocs_in;
using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;

using torvex_test::column;
using torvex_test::largest_block;
using torvex_test::largest_block_watch;
using torvex_test::live_blocks;

namespace {

using estimator = matrix (*)(matrix, matrix, matrix, double, int, matrix,
                             double, int);

double const NaN = torvex_test::kNaN;
double const Inf = torvex_test::kInf;

matrix const none;

// alpha in its literal form: the n x n product R R' of every cluster, whose
// elements elsum adds, and the product R' R for its element (0, 0).
double literal_alpha(matrix& r, matrix& id, double phi, int p) {
  int k = cluscount(id);
  matrix* clusters = split(r, id);
  double S = 0.0;
  double D = 0.0;
  for (int j = 0; j < k; ++j) {
    matrix& R = clusters[j];
    int n = R.nrow;
    if (n < 2) continue;
    S += 0.5 * (elsum(R * transp(R)) - (transp(R) * R).data[0]);
    D += (n * 0.5) * (n - 1);
  }
  for (int j = 0; j < k; ++j) kill(clusters[j]);
  std::free(clusters);
  return S / ((D - p) * phi);
}

// Residuals of every magnitude; awkward ones are now and then a signed zero,
// a subnormal or the negative of the previous one, and huge ones now and
// then overflow a product.
double residual(std::mt19937_64& gen, double previous, bool awkward,
                bool huge) {
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> exponent(-6.0, 6.0);
  switch (awkward ? gen() % 8 : 7) {
    case 0:
      return -0.0;
    case 1:
      return 4.9e-324 * static_cast<double>(gen() % 7);
    case 2:
      return -previous;
    case 3:
      if (huge) return (gen() % 2 ? 1.0 : -1.0) * 1e300;
      break;
    default:
      break;
  }
  return normal(gen) * std::pow(10.0, exponent(gen));
}

// Takes its arguments as the estimators do and fails at once: what it leaves
// behind is what a failure exit of an estimator may leave, the by-value
// copies of its arguments.
matrix fails_at_once(matrix, matrix, matrix, double, int, matrix, double, int) {
  matrix_fail(68);
}

}  // namespace

TEST(Estimators, OneFunctionPointerTypeHoldsTheFamily) {
  matrix r = column({1, 2, 3, 4});
  matrix id = column({1, 1, 2, 2});
  matrix t = column({0, 1, 0, 1});
  struct {
    estimator f;
    matrix expected;
  } const family[] = {
      {zeralp, mat(1, 1, {0})},
      {LZ_exchalp, mat(1, 1, {7})},  // (1 * 2 + 3 * 4) / 2
      {Heidel_unstr, mat(2, 2, {5, 7, 7, 10})},
  };
  for (auto const& e : family)
    EXPECT_TRUE(same_bits(e.f(r, id, t, 1.0, 0, none, 0.0, 0), e.expected));
  EXPECT_TRUE(same_bits(r, column({1, 2, 3, 4})));
}

TEST(Estimators, ZeralpReadsNothing) {
  EXPECT_TRUE(same_bits(zeralp(none, none, none, NaN, -3, none, NaN, 7),
                        mat(1, 1, {0})));
}

TEST(Estimators, ExchangeableWorkedValues) {
  matrix r = column({1, 2, 3, 4, 5});
  matrix id = column({1, 1, 2, 2, 2});
  // S = 2 + 12 + 15 + 20 = 49 over D = 1 + 3 = 4 pairs.
  EXPECT_EQ(LZ_exchalp(r, id, none, 1.0, 0, none, 0, 0).data[0], 12.25);
  EXPECT_EQ(LZ_exchalp(r, id, none, 1.0, 1, none, 0, 0).data[0], 49.0 / 3.0);
  EXPECT_EQ(LZ_exchalp(r, id, none, 2.0, 0, none, 0, 0).data[0], 6.125);

  // No pairs: 0 / (-p * phi), signed, or NaN for p = 0.
  matrix single = column({1, 2, 3});
  matrix apart = column({1, 2, 3});
  EXPECT_EQ(bits(LZ_exchalp(single, apart, none, 1.0, 1, none, 0, 0).data[0]),
            bits(-0.0));
  EXPECT_EQ(bits(LZ_exchalp(single, apart, none, -2.0, 1, none, 0, 0).data[0]),
            bits(0.0));
  EXPECT_TRUE(
      std::isnan(LZ_exchalp(single, apart, none, 1.0, 0, none, 0, 0).data[0]));
  matrix empty_r = newmat(0, 1);
  matrix empty_id = newmat(0, 1);
  EXPECT_EQ(
      bits(LZ_exchalp(empty_r, empty_id, none, 1.0, 1, none, 0, 0).data[0]),
      bits(-0.0));
  // Clusters of one row need no residual column.
  matrix bare = newmat(3, 0);
  EXPECT_EQ(bits(LZ_exchalp(bare, apart, none, 1.0, 1, none, 0, 0).data[0]),
            bits(-0.0));
}

// The estimate without the n x n products has the bits of the literal form,
// for one and for several residual columns.
TEST(Estimators, ExchangeableMatchesTheLiteralProducts) {
  std::mt19937_64 gen(20240611);
  for (int trial = 0; trial < 60; ++trial) {
    int width = trial % 3 == 0 ? 3 : 1;
    bool awkward = trial % 2 == 1;
    bool huge = trial % 10 == 9;
    std::vector<double> ids;
    double next = -4.0;
    while (ids.size() < 40) {
      int n = 1 + static_cast<int>(gen() % 9);
      // Now and then an identifier seen before comes back: a new cluster.
      double label = gen() % 5 == 0 && next > 0 ? next - 2 : next++;
      for (int a = 0; a < n; ++a) ids.push_back(label);
    }
    matrix id = column(ids);
    matrix r = newmat(id.nrow, width);
    double previous = 1.0;
    for (int k = 0; k < id.nrow * width; ++k)
      previous = r.data[k] = residual(gen, previous, awkward, huge);
    double phi = 0.5 + trial * 0.25;
    int p = trial % 4;
    matrix alpha = LZ_exchalp(r, id, none, phi, p, none, 0, 0);
    EXPECT_EQ(bits(alpha.data[0]), bits(literal_alpha(r, id, phi, p)))
        << "trial " << trial << ": " << alpha.data[0];
  }
}

// A cluster of n rows needs no block beyond the n doubles of its residuals;
// the product R R' alone would need n * n.
TEST(Estimators, ExchangeableNeedsNoClusterSquare) {
  int n = 3000;
  matrix r = newmat(n, 1);
  for (int a = 0; a < n; ++a) r.data[a] = std::sin(a + 1.0);
  matrix id = newmat(n, 1);
  largest_block = 0;
  largest_block_watch = true;
  matrix alpha = LZ_exchalp(r, id, none, 1.0, 0, none, 0, 0);
  largest_block_watch = false;
  if (largest_block == 0) GTEST_SKIP() << "operator new[] replaced";
  EXPECT_LE(largest_block, n * sizeof(double));
  EXPECT_TRUE(std::isfinite(alpha.data[0]));
}

TEST(Estimators, UnstructuredWorkedValues) {
  matrix r = column({1, 2, 3, 4});
  matrix id = column({1, 1, 2, 2});
  matrix t = column({0, 1, 0, 1});
  EXPECT_TRUE(same_bits(Heidel_unstr(r, id, t, 1.0, 0, none, 0, 0),
                        mat(2, 2, {5, 7, 7, 10})));
  EXPECT_TRUE(same_bits(Heidel_unstr(r, id, t, 1.0, 1, none, 0, 0),
                        mat(2, 2, {10, 14, 14, 20})));
  // phi is not read; neither is any column of r or t after the first.
  matrix r2 = mat(4, 2, {1, NaN, 2, NaN, 3, NaN, 4, NaN});
  matrix t2 = mat(4, 3, {0, 9, 9, 1, 9, 9, 0, 9, 9, 1, 9, 9});
  EXPECT_TRUE(same_bits(Heidel_unstr(r2, id, t2, NaN, 0, none, 0, 0),
                        mat(2, 2, {5, 7, 7, 10})));

  // A cluster of one row adds nothing but counts in K = 2.
  matrix r3 = column({1, 2, 3});
  matrix id3 = column({1, 1, 2});
  matrix t3 = column({0, 1, 0});
  EXPECT_TRUE(same_bits(Heidel_unstr(r3, id3, t3, 1.0, 0, none, 0, 0),
                        mat(2, 2, {0.5, 2, 2, 2})));

  // No clusters: m = 1 and 0 / (0 - p).
  matrix e = newmat(0, 1);
  EXPECT_TRUE(
      same_bits(Heidel_unstr(e, e, e, 1.0, 1, none, 0, 0), mat(1, 1, {-0.0})));
}

TEST(Estimators, UnstructuredOccasionsNoClusterShares) {
  matrix r = column({1, 2, 3, 4, 5});
  matrix id = column({1, 1, 1, 2, 2});
  matrix t = column({0, 1, 2, 0, 5});
  // Pairs seen: (0, 1), (0, 2), (1, 2) in the first cluster, (0, 5) in the
  // second; the diagonal holds the squares over K - p.
  matrix expected = newmat(6, 6);
  double const diag[] = {17, 4, 9, 0, 0, 25};
  for (int p = 0; p <= 1; ++p) {
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        expected.data[i * 6 + j] =
            i == j ? diag[i] / (2.0 - p) : 0.0 / (0.0 - p);
    auto pair = [&](int s, int u, double sum) {
      expected.data[s * 6 + u] = expected.data[u * 6 + s] = sum / (1.0 - p);
    };
    pair(0, 1, 2);
    pair(0, 2, 3);
    pair(1, 2, 6);
    pair(0, 5, 20);
    matrix U = Heidel_unstr(r, id, t, 1.0, p, none, 0, 0);
    ASSERT_EQ(U.nrow, 6);
    ASSERT_EQ(U.ncol, 6);
    for (int k = 0; k < 36; ++k) {
      if (std::isnan(expected.data[k]))
        EXPECT_TRUE(std::isnan(U.data[k])) << "p " << p << ", element " << k;
      else
        EXPECT_EQ(bits(U.data[k]), bits(expected.data[k]))
            << "p " << p << ", element " << k;
    }
  }
  EXPECT_EQ(bits(Heidel_unstr(r, id, t, 1.0, 1, none, 0, 0).data[1]),
            bits(Inf));
}

// Occasions that stay inside the m x m estimate are used as they come: -0.5
// truncates to 0, and times out of order within a cluster still pair up.
TEST(Estimators, UnstructuredOccasionsInsideTheEstimate) {
  matrix r = column({1, 2, 3, 4});
  matrix id = column({1, 1, 2, 2});
  EXPECT_TRUE(same_bits(
      Heidel_unstr(r, id, column({-0.5, 1, 0, 1.9}), 1.0, 0, none, 0, 0),
      mat(2, 2, {5, 7, 7, 10})));
  EXPECT_TRUE(
      same_bits(Heidel_unstr(r, id, column({1, 0, 0, 1}), 1.0, 0, none, 0, 0),
                mat(2, 2, {(4 + 9) / 2.0, 7, 7, (1 + 16) / 2.0})));
}

// An occasion so large that the m x m estimate cannot be held: the
// allocation failure reaches the caller and both cluster arrays are gone.
TEST(Estimators, UnstructuredTooLargeToHold) {
  matrix r = column({1, 2, 3});
  matrix id = column({1, 1, 2});
  matrix t = column({0, 1, 1e6});
  long before = live_blocks;
  EXPECT_THROW(Heidel_unstr(r, id, t, 1.0, 0, none, 0, 0), std::bad_alloc);
  EXPECT_EQ(live_blocks, before);
}

TEST(Estimators, ScaleOverTheRows) {
  EXPECT_EQ(LZ_scalefun(column({1, 2, 3}), none, none, 1), 7.0);
  EXPECT_EQ(LZ_scalefun(mat(3, 2, {1, 2, 3, 4, 5, 6}), none, none, 1), 45.5);
  EXPECT_EQ(LZ_scalefun(column({3}), column({1, 2}), none, 0), 9.0);
}

TEST(EstimatorFailures, CodesBeforeAnyArray) {
  matrix r4 = column({1, 2, 3, 4});
  matrix id4 = column({1, 1, 2, 2});
  matrix t4 = column({0, 1, 0, 1});
  matrix id_wide = mat(4, 2, {1, 1, 1, 1, 2, 2, 2, 2});
  matrix id3 = column({1, 1, 2});
  matrix r3 = column({1, 2, 3});
  matrix bare_r = newmat(4, 0);
  matrix bare_t = newmat(4, 0);
  matrix id_frac = column({1, 1.5, 1.5, 2});
  struct {
    char const* what;
    estimator f;
    matrix r, id, t;
    int code;
  } const cases[] = {
      {"two id columns, rows differ", LZ_exchalp, r3, id_wide, t4, 5},
      {"r against id", LZ_exchalp, r3, id4, t4, 39},
      {"no residual column", LZ_exchalp, bare_r, id4, t4, 67},
      {"non-integral ids", LZ_exchalp, r4, id_frac, t4, 66},
      {"two id columns, rows differ", Heidel_unstr, r3, id_wide, r3, 5},
      {"r against id", Heidel_unstr, r3, id4, t4, 39},
      {"t against id", Heidel_unstr, r4, id4, r3, 39},
      {"no time column", Heidel_unstr, r4, id4, bare_t, 67},
      {"no residual column", Heidel_unstr, bare_r, id4, t4, 67},
      {"non-integral ids", Heidel_unstr, r4, id_frac, t4, 66},
  };
  for (auto const& c : cases) {
    int code = 0;
    long requests = callocs_in([&] {
      code = failure_code([&] { c.f(c.r, c.id, c.t, 1.0, 0, none, 0, 0); });
    });
    EXPECT_EQ(code, c.code) << c.what;
    EXPECT_EQ(requests, 0) << c.what;
  }
  // The operands are the caller's own, unchanged.
  EXPECT_TRUE(same_bits(id_frac, column({1, 1.5, 1.5, 2})));
}

// Code 40 for either array leaves no element block beyond the copies of the
// arguments; when the times' array cannot be had, the residuals' is released.
TEST(EstimatorFailures, ClusterArrayNotAllocated) {
  if (!torvex_test::calloc_hook_active()) GTEST_SKIP() << "calloc replaced";
  matrix r = column({1, 2, 3, 4});
  matrix id = column({1, 1, 2, 2});
  matrix t = column({0, 1, 0, 1});
  long before = live_blocks;
  failure_code([&] { fails_at_once(r, id, t, 1.0, 0, none, 0, 0); });
  long copies = live_blocks - before;
  struct {
    estimator f;
    long request;
  } const cases[] = {{LZ_exchalp, 1}, {Heidel_unstr, 1}, {Heidel_unstr, 2}};
  for (auto const& c : cases) {
    torvex_test::fail_calloc_request(c.request);
    before = live_blocks;
    EXPECT_EQ(failure_code([&] { c.f(r, id, t, 1.0, 0, none, 0, 0); }), 40);
    EXPECT_EQ(torvex_test::failing_calloc, 0);
    EXPECT_EQ(live_blocks - before, copies) << "request " << c.request;
  }
}

// Occasions that would address outside the estimate fail once both arrays
// are released: the failure leaves only the copies of the arguments.
TEST(EstimatorFailures, OccasionsOutsideTheEstimate) {
  matrix r = column({1, 2, 3, 4, 5});
  matrix id = column({1, 1, 2, 2, 3});
  struct {
    char const* what;
    std::vector<double> times;
  } const cases[] = {
      {"negative", {-1, 1, 0, 1, 0}},
      {"NaN in a last row", {0, 1, 0, NaN, 0}},
      {"NaN in a single row", {0, 1, 0, 1, NaN}},
      {"NaN before a last row", {NaN, 1, 0, 1, 0}},
      {"past the largest last-row occasion", {3, 1, 0, 1, 0}},
      {"INT_MAX", {0, 1, 0, 1, 2147483647.0}},
      {"past the int range", {0, 3e9, 0, 1, 0}},
  };
  for (auto const& c : cases) {
    matrix t = column(c.times);
    long before = live_blocks;
    failure_code([&] { fails_at_once(r, id, t, 1.0, 0, none, 0, 0); });
    long copies = live_blocks - before;
    before = live_blocks;
    EXPECT_EQ(failure_code([&] { Heidel_unstr(r, id, t, 1.0, 0, none, 0, 0); }),
              68)
        << c.what;
    EXPECT_EQ(live_blocks - before, copies) << c.what;
  }
  // A single row's occasion sets m like any other last row.
  EXPECT_EQ(
      Heidel_unstr(r, id, column({0, 1, 0, 1, 3}), 1.0, 0, none, 0, 0).nrow, 4);
}
