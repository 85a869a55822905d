// The row-wise regression engine, called as R's .C calls it.
#include <cmath>
#include <limits>

#include "support.h"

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
  // 65536 x 65536 elements cannot be held in one matrix: the engine's
  // allocation fails before it reads the predictor array.
  int G = 65536, N = 65536;
  double y[1] = {0}, pred[1] = {0};
  std::vector<double> slope(G, 1.0), se(G, 1.0);
  mreg_engine(&G, &N, y, pred, slope.data(), se.data());
  for (int i = 0; i < G; ++i) {
    ASSERT_TRUE(std::isnan(slope[i])) << i;
    ASSERT_TRUE(std::isnan(se[i])) << i;
  }
}
