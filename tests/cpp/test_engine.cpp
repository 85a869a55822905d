// The row-wise regression engine, called as R's .C calls it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>

#include "engine/mreg_internal.h"
#include "oracles.h"
#include "support.h"

namespace {

// While set, every array allocation fails.
bool arrays_fail = false;

}  // namespace

void* operator new[](std::size_t n) {
  if (arrays_fail) throw std::bad_alloc();
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace {

struct Fit {
  std::vector<double> slope, se;
};

// Runs the engine on a G x N predictor array given row by row, with the
// given start values in slope (zeros when empty).
Fit run(int G, int N, std::vector<double> const& y,
        std::vector<double> const& rows, std::vector<double> start = {}) {
  std::vector<double> pred(static_cast<size_t>(G) * N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j) pred[j * G + i] = rows[i * N + j];
  Fit fit{start.empty() ? std::vector<double>(G, 0.0) : start,
          std::vector<double>(G, -7.0)};
  std::vector<double> resp(y);
  mreg_engine(&G, &N, resp.data(), pred.data(), fit.slope.data(),
              fit.se.data());
  return fit;
}

}  // namespace

TEST(Engine, WorkedExamples) {
  Fit exact = run(1, 3, {1, 2, 3}, {1, 2, 3});
  EXPECT_EQ(exact.slope[0], 1.0);
  EXPECT_EQ(exact.se[0], 0.0);

  Fit fit = run(1, 4, {1, 3, 2, 5}, {0, 1, 2, 3});
  EXPECT_NEAR(fit.slope[0], 1.1, 1e-15);
  EXPECT_NEAR(fit.se[0], std::sqrt(0.27), 1e-15);
}

TEST(Engine, ReadsThePredictorArrayColumnMajor) {
  int G = 2, N = 3;
  double pred[] = {1, 10, 2, 20, 3, 30};
  double y[] = {1, 2, 3};
  double slope[2] = {0, 0}, se[2];
  mreg_engine(&G, &N, y, pred, slope, se);
  EXPECT_EQ(slope[0], 1.0);
  EXPECT_NEAR(slope[1], 0.1, 1e-16);
}

TEST(Engine, RowsAreIndependent) {
  std::vector<double> y = {2.0, -1.0, 4.5, 3.0, 0.5};
  std::vector<double> row = {0.3, 1.7, -2.2, 4.1, 0.9};
  std::vector<double> shifted, constant(5, 2.0);
  for (double v : row) shifted.push_back(v + 10.0);
  std::vector<double> rows = row;
  rows.insert(rows.end(), row.begin(), row.end());
  rows.insert(rows.end(), constant.begin(), constant.end());
  rows.insert(rows.end(), shifted.begin(), shifted.end());
  Fit fit = run(4, 5, y, rows);
  Fit alone = run(1, 5, y, row);
  EXPECT_EQ(fit.slope[0], alone.slope[0]);
  EXPECT_EQ(fit.se[0], alone.se[0]);
  EXPECT_EQ(fit.slope[1], fit.slope[0]);
  EXPECT_EQ(fit.se[1], fit.se[0]);
  EXPECT_TRUE(std::isnan(fit.slope[2]));
  EXPECT_TRUE(std::isnan(fit.se[2]));
  EXPECT_NEAR(fit.slope[3], fit.slope[0], 1e-12);
  EXPECT_NEAR(fit.se[3], fit.se[0], 1e-12);
}

TEST(Engine, StartValuesShiftTheCrossProductSum) {
  // Sxx = 5, Sxy = 5.5; a start value v gives (v + 5.5) / 5.
  std::vector<double> y = {1, 3, 2, 5}, x = {0, 1, 2, 3};
  Fit fit = run(1, 4, y, x, {2.0});
  EXPECT_NEAR(fit.slope[0], 7.5 / 5.0, 1e-15);
  // The standard error follows the shifted slope: residuals of the line
  // through the means with slope 1.5.
  double b = fit.slope[0], a = 2.75 - b * 1.5, rss = 0;
  for (int j = 0; j < 4; ++j) {
    double r = y[j] - (b * x[j] + a);
    rss += r * r;
  }
  EXPECT_NEAR(fit.se[0], std::sqrt(rss / 2.0 / 5.0), 1e-15);

  Fit constant = run(2, 3, {1, 2, 3}, {2, 2, 2, 2, 2, 2}, {3.0, -3.0});
  EXPECT_EQ(constant.slope[0], std::numeric_limits<double>::infinity());
  EXPECT_EQ(constant.slope[1], -std::numeric_limits<double>::infinity());
}

TEST(Engine, DegenerateCountsFollowIeee) {
  Fit two = run(1, 2, {1, 3}, {0, 1});
  EXPECT_EQ(two.slope[0], 2.0);
  EXPECT_TRUE(std::isnan(two.se[0]));  // RSS exactly 0 over df 0

  Fit one = run(1, 1, {4}, {2});
  EXPECT_TRUE(std::isnan(one.slope[0]));
  EXPECT_TRUE(std::isnan(one.se[0]));

  Fit none = run(2, 0, {}, {});
  EXPECT_TRUE(std::isnan(none.slope[0]) && std::isnan(none.slope[1]));
  EXPECT_TRUE(std::isnan(none.se[0]) && std::isnan(none.se[1]));
}

TEST(Engine, NoRowsLeavesTheOutputsUntouched) {
  int G = 0, N = 3;
  double y[] = {1, 2, 3}, pred[1] = {0}, slope[1] = {5}, se[1] = {6};
  mreg_engine(&G, &N, y, pred, slope, se);
  EXPECT_EQ(slope[0], 5);
  EXPECT_EQ(se[0], 6);
}

TEST(Engine, OutOfMemoryWritesNaNAndReturns) {
  int G = 3, N = 4;
  double y[] = {1, 3, 2, 5}, pred[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
  double slope[] = {1, 1, 1}, se[] = {1, 1, 1};
  arrays_fail = true;
  mreg_engine(&G, &N, y, pred, slope, se);
  arrays_fail = false;
  for (int i = 0; i < G; ++i) {
    EXPECT_TRUE(std::isnan(slope[i])) << i;
    EXPECT_TRUE(std::isnan(se[i])) << i;
  }
}

namespace {

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// A G x N column-major predictor array of moderate random values, with
// R's NA, NaN, infinities, huge values, -0 and constant rows mixed in, a
// response of random values, and random start values on some rows.
struct Problem {
  int G, N;
  std::vector<double> y, pred, start;
};

Problem random_problem(int G, int N, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> value(-3.0, 5.0);
  std::uniform_int_distribution<int> pick(0, 199);
  double const special[] = {from_bits(0x7FF00000000007A2ull),  // NA
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            1e300,
                            -0.0};
  Problem p{G, N, {}, std::vector<double>(static_cast<size_t>(G) * N), {}};
  for (int j = 0; j < N; ++j) p.y.push_back(value(rng));
  for (int i = 0; i < G; ++i) {
    int kind = pick(rng);
    double level = value(rng);
    for (int j = 0; j < N; ++j) {
      double x = value(rng);
      if (kind < 10)
        x = level;  // a constant row
      else if (pick(rng) < 2)
        x = special[pick(rng) % 6];
      p.pred[static_cast<size_t>(j) * G + i] = x;
    }
    p.start.push_back(pick(rng) < 40 ? value(rng) : 0.0);
  }
  return p;
}

// Both outputs of both forms, bit for bit.
void expect_same_as_literal(Problem const& p, int chunk) {
  std::vector<double> y = p.y, pred = p.pred;
  std::vector<double> s1 = p.start, e1(p.G, -1.0), s2 = p.start, e2(p.G, -2.0);
  torvex_oracle::mreg(p.G, p.N, y.data(), pred.data(), s1.data(), e1.data());
  if (chunk == 0) {
    int G = p.G, N = p.N;
    mreg_engine(&G, &N, y.data(), pred.data(), s2.data(), e2.data());
  } else {
    torvex::mreg_stream(p.G, p.N, y.data(), pred.data(), s2.data(), e2.data(),
                        chunk);
  }
  ASSERT_EQ(0, std::memcmp(s1.data(), s2.data(), p.G * sizeof(double)))
      << p.G << " x " << p.N << ", chunk " << chunk;
  ASSERT_EQ(0, std::memcmp(e1.data(), e2.data(), p.G * sizeof(double)))
      << p.G << " x " << p.N << ", chunk " << chunk;
  EXPECT_EQ(0, std::memcmp(y.data(), p.y.data(), p.N * sizeof(double)));
  EXPECT_EQ(
      0, std::memcmp(pred.data(), p.pred.data(), pred.size() * sizeof(double)));
}

}  // namespace

TEST(Engine, SameBitsAsTheLiteralStepsAroundEveryChunk) {
  unsigned seed = 1;
  for (int chunk : {0, 16, 8, 4})
    for (int G : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33, 50})
      for (int N : {0, 1, 2, 3, 4, 7, 16, 33})
        expect_same_as_literal(random_problem(G, N, seed++), chunk);
}

TEST(Engine, SameBitsAsTheLiteralStepsOnLongerRows) {
  expect_same_as_literal(random_problem(37, 1001, 7), 0);
  expect_same_as_literal(random_problem(301, 129, 8), 0);
  expect_same_as_literal(random_problem(19, 2500, 9), 8);
}

TEST(Engine, SpecialValuesInTheResponseReachEveryRow) {
  Problem p = random_problem(21, 9, 3);
  p.y[4] = from_bits(0x7FF00000000007A2ull);
  expect_same_as_literal(p, 0);
  p.y[4] = std::numeric_limits<double>::infinity();
  expect_same_as_literal(p, 16);
}
