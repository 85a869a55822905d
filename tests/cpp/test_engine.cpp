// The row-wise regression engine, called as R's .C calls it.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "engine/mreg_internal.h"
#include "oracles.h"
#include "support.h"

using torvex_test::arrays_fail;

namespace {

// memcmp over n doubles; the vectors of an empty problem hold null pointers,
// which memcmp must not be given.
int compare_doubles(double const* a, double const* b, std::size_t n) {
  return n == 0 ? 0 : std::memcmp(a, b, n * sizeof(double));
}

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

TEST(Engine, NeedsNoHeapMemory) {
  // The engine reads the host's arrays in place: with every array
  // allocation failing it still computes, so it never has to give up.
  int G = 3, N = 4;
  double y[] = {1, 3, 2, 5}, pred[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 2};
  double slope[] = {0, 0, 0}, se[] = {0, 0, 0};
  arrays_fail = true;
  mreg_engine(&G, &N, y, pred, slope, se);
  arrays_fail = false;
  double slope1[] = {0, 0, 0}, se1[] = {0, 0, 0};
  torvex_oracle::mreg(G, N, y, pred, slope1, se1);
  EXPECT_EQ(0, std::memcmp(slope, slope1, sizeof slope));
  EXPECT_EQ(0, std::memcmp(se, se1, sizeof se));
}

TEST(Engine, NegativeObservationCountGivesNaN) {
  int G = 2, N = -1;
  double y[1] = {0}, pred[1] = {0}, slope[] = {1, 1}, se[] = {1, 1};
  mreg_engine(&G, &N, y, pred, slope, se);
  EXPECT_TRUE(std::isnan(slope[0]) && std::isnan(slope[1]));
  EXPECT_TRUE(std::isnan(se[0]) && std::isnan(se[1]));
}

namespace {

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
  double const special[] = {torvex_test::kNA,
                            torvex_test::kNaN,
                            torvex_test::kInf,
                            -torvex_test::kInf,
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
    if (kind >= 10 && kind < 30 && N > 1) {
      // NA and another NaN in one row: the first one met must win.
      int at = pick(rng) % N, other = (at + 1 + pick(rng) % (N - 1)) % N;
      p.pred[static_cast<size_t>(at) * G + i] = special[0];
      p.pred[static_cast<size_t>(other) * G + i] = -special[1];
    }
    p.start.push_back(pick(rng) < 40 ? value(rng) : 0.0);
  }
  return p;
}

using torvex::engine_form;
using torvex::engine_layout;

std::string describe(Problem const& p, engine_form form, int isa) {
  return std::to_string(p.G) + " x " + std::to_string(p.N) +
         (form.layout == engine_layout::across ? ", across " : ", chunks ") +
         std::to_string(form.rows) + (form.copy ? " copied" : "") +
         (form.copy_rows ? " in blocks of " + std::to_string(form.copy_rows)
                         : "") +
         ", kernel " + std::to_string(isa);
}

// Both outputs of both forms, bit for bit.
void expect_same_as_literal(Problem const& p, engine_form form, int isa = 1) {
  std::vector<double> y = p.y, pred = p.pred;
  std::vector<double> s1 = p.start, e1(p.G, -1.0), s2 = p.start, e2(p.G, -2.0);
  torvex_oracle::mreg(p.G, p.N, y.data(), pred.data(), s1.data(), e1.data());
  torvex::mreg_stream(p.G, p.N, y.data(), pred.data(), s2.data(), e2.data(),
                      form, isa);
  ASSERT_EQ(0, compare_doubles(s1.data(), s2.data(), p.G))
      << describe(p, form, isa);
  ASSERT_EQ(0, compare_doubles(e1.data(), e2.data(), p.G))
      << describe(p, form, isa);
  EXPECT_EQ(0, compare_doubles(y.data(), p.y.data(), p.N));
  EXPECT_EQ(0, compare_doubles(pred.data(), p.pred.data(), pred.size()));
}

}  // namespace

TEST(Engine, SameBitsAsTheLiteralStepsInEveryForm) {
  unsigned seed = 1;
  auto const across = engine_layout::across, chunks = engine_layout::chunks;
  engine_form const forms[] = {{across, 64, false, 0}, {across, 32, false, 0},
                               {across, 7, false, 0},  {chunks, 16, false, 0},
                               {chunks, 16, true, 0},  {chunks, 16, true, 16},
                               {chunks, 16, true, 48}, {chunks, 8, true, 0},
                               {chunks, 8, false, 0},  {chunks, 4, false, 0}};
  for (engine_form form : forms)
    for (int isa : {0, 1})
      for (int G :
           {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 23, 31, 33, 50, 63, 64, 65, 83})
        for (int N : {0, 1, 2, 3, 4, 7, 16, 33})
          expect_same_as_literal(random_problem(G, N, seed++), form, isa);
}

// Through the entry point, on shapes that reach each of its choices.
void expect_engine_same_as_literal(int G, int N, unsigned seed) {
  Problem p = random_problem(G, N, seed);
  std::vector<double> y = p.y, pred = p.pred;
  std::vector<double> s1 = p.start, e1(G), s2 = p.start, e2(G);
  torvex_oracle::mreg(G, N, y.data(), pred.data(), s1.data(), e1.data());
  mreg_engine(&G, &N, y.data(), pred.data(), s2.data(), e2.data());
  EXPECT_EQ(0, compare_doubles(s1.data(), s2.data(), G)) << G << " x " << N;
  EXPECT_EQ(0, compare_doubles(e1.data(), e2.data(), G)) << G << " x " << N;
}

TEST(Engine, SameBitsAsTheLiteralStepsThroughTheEntryPoint) {
  expect_engine_same_as_literal(37, 1001, 7);   // all rows at once
  expect_engine_same_as_literal(301, 129, 8);   // short rows, 32 at a time
  expect_engine_same_as_literal(1703, 301, 9);  // chunks, copied
  expect_engine_same_as_literal(83, 2500, 10);  // chunks, read in place
  ASSERT_TRUE(torvex::engine_choice(1703, 301).copy);
  ASSERT_EQ(64, torvex::engine_choice(6421, 270).copy_rows);
  ASSERT_FALSE(torvex::engine_choice(83, 2500).copy);
}

TEST(Engine, CopyBufferMissingFallsBackToReadingInPlace) {
  Problem p = random_problem(41, 300, 11);
  std::vector<double> s1 = p.start, e1(p.G), s2 = p.start, e2(p.G);
  torvex_oracle::mreg(p.G, p.N, p.y.data(), p.pred.data(), s1.data(),
                      e1.data());
  arrays_fail = true;
  torvex::mreg_stream(p.G, p.N, p.y.data(), p.pred.data(), s2.data(), e2.data(),
                      {engine_layout::chunks, 16, true, 0});
  arrays_fail = false;
  EXPECT_EQ(0, compare_doubles(s1.data(), s2.data(), p.G));
  EXPECT_EQ(0, compare_doubles(e1.data(), e2.data(), p.G));
}

TEST(Engine, SpecialValuesInTheResponseReachEveryRow) {
  Problem p = random_problem(21, 9, 3);
  p.y[4] = torvex_test::kNA;
  expect_same_as_literal(p, {engine_layout::across, 64, false, 0});
  p.y[4] = torvex_test::kInf;
  expect_same_as_literal(p, {engine_layout::chunks, 16, true, 16});
}

namespace {

// The four arrays of one call laid out in one buffer, at offsets in doubles.
struct Layout {
  char const* what;
  std::size_t resp, pred, slope, slope_se;
};

}  // namespace

// The literal road copies all four arrays before it writes, so arrays that
// share storage give its results: every pair of an output with an input or
// with the other output, sharing all or part of their elements, on shapes
// that reach each layout.
TEST(Engine, OverlappingArraysGiveTheLiteralRoadsResults) {
  struct Shape {
    int G, N;
  } const shapes[] = {{65, 100}, {100, 68}, {300, 284}, {1703, 301}, {37, 7}};
  unsigned seed = 20;
  for (Shape sh : shapes) {
    std::size_t G = sh.G, N = sh.N, GN = G * N;
    // Apart, the arrays follow one another: pred, resp, slope, slope_se.
    std::size_t pred = 0, resp = GN, slope = GN + N, se = GN + N + G;
    Layout const layouts[] = {
        {"resp as slope", resp, pred, resp, se},
        {"resp as slope_se", resp, pred, slope, resp},
        {"resp inside slope_se", resp + G / 3, pred, slope, resp},
        {"slope as slope_se", resp, pred, slope, slope},
        {"slope_se one after slope", resp, pred, slope, slope + 1},
        {"slope one after slope_se", resp, pred, se + 1, se},
        {"pred holds slope", resp, pred, pred + N, se},
        {"pred holds slope_se", resp, pred, slope, pred + GN - G},
        {"pred holds both", resp, pred, pred + 3, pred + GN / 2},
        {"resp and slope_se in pred", pred + GN / 3, pred, slope, pred + 5},
    };
    for (Layout const& at : layouts) {
      Problem p = random_problem(sh.G, sh.N, seed++);
      std::vector<double> literal(GN + N + 3 * G, 0.0);
      // The inputs first, then the start values over them where they share
      // storage, as a caller writing the arrays in that order would leave
      // them; slope_se holds garbage.
      for (std::size_t k = 0; k < GN; ++k) literal[at.pred + k] = p.pred[k];
      for (std::size_t k = 0; k < N; ++k) literal[at.resp + k] = p.y[k];
      for (std::size_t k = 0; k < G; ++k) literal[at.slope_se + k] = -3.5;
      for (std::size_t k = 0; k < G; ++k) literal[at.slope + k] = p.start[k];
      std::vector<double> engine = literal;
      torvex_oracle::mreg(sh.G, sh.N, literal.data() + at.resp,
                          literal.data() + at.pred, literal.data() + at.slope,
                          literal.data() + at.slope_se);
      int Gv = sh.G, Nv = sh.N;
      mreg_engine(&Gv, &Nv, engine.data() + at.resp, engine.data() + at.pred,
                  engine.data() + at.slope, engine.data() + at.slope_se);
      EXPECT_EQ(0,
                compare_doubles(literal.data(), engine.data(), literal.size()))
          << at.what << ", " << G << " x " << N;
    }
  }
}

TEST(Engine, OverlapIsSeenInEveryForm) {
  auto const across = engine_layout::across, chunks = engine_layout::chunks;
  engine_form const forms[] = {{across, 64, false, 0}, {across, 32, false, 0},
                               {chunks, 16, false, 0}, {chunks, 16, true, 0},
                               {chunks, 16, true, 16}, {chunks, 8, false, 0}};
  for (engine_form form : forms)
    for (int isa : {0, 1}) {
      Problem p = random_problem(83, 40, 99);
      // resp shares its storage with slope.
      std::vector<double> a(p.pred.size() + p.N + 2 * p.G);
      std::copy(p.pred.begin(), p.pred.end(), a.begin());
      double* y = a.data() + p.pred.size();
      std::copy(p.y.begin(), p.y.end(), y);
      std::copy(p.start.begin(), p.start.end(), y);
      std::vector<double> b = a;
      double* se_a = y + p.N + p.G;
      double* se_b = b.data() + (se_a - a.data());
      double* y_b = b.data() + (y - a.data());
      torvex_oracle::mreg(p.G, p.N, y, a.data(), y, se_a);
      torvex::mreg_stream(p.G, p.N, y_b, b.data(), y_b, se_b, form, isa);
      EXPECT_EQ(0, compare_doubles(a.data(), b.data(), a.size()))
          << describe(p, form, isa);
    }
}
