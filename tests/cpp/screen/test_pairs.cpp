// The pair screen: its blocked product against the plain loop, bit for bit;
// its results for every block size and thread count; its kept pairs against
// the regression engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <vector>

#include "core/matrix.h"
#include "screen/pairs.h"

namespace {

using torvex::pairs::cis_positions;
using torvex::pairs::covariate_basis;
using torvex::pairs::pair_hit;
using torvex::pairs::rows_view;
using torvex::pairs::screen_result;
using torvex::pairs::screen_settings;

std::vector<double> normals(std::size_t n, unsigned seed, double mean = 0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d(mean, 1.0);
  std::vector<double> v(n);
  for (double& e : v) e = d(gen);
  return v;
}

bool same_bits(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() &&
         (a.empty() ||
          std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// |t| bin edges: 0, then every 0.25 up to 8.
std::vector<double> edges() {
  std::vector<double> e;
  for (int k = 0; k <= 32; ++k) e.push_back(0.25 * k);
  return e;
}

screen_result run(rows_view x, rows_view y, int block_x, int block_y,
                  int threads, double t_keep, cis_positions const& cis = {},
                  covariate_basis const& basis = {}) {
  screen_settings s;
  s.t_trans = t_keep;
  s.t_cis = t_keep / 2;
  s.edges = edges();
  s.block_x = block_x;
  s.block_y = block_y;
  s.threads = threads;
  return torvex::pairs::screen(x, y, basis, cis, s);
}

// Settings that fit each pair on its own usable observations and keep every
// pair, for pairs of df_low to N - 2 degrees of freedom.
screen_settings omitting(int block_x, int block_y, int threads, int df_low,
                         int N) {
  screen_settings s;
  s.edges = edges();
  s.block_x = block_x;
  s.block_y = block_y;
  s.threads = threads;
  s.omit = true;
  s.df_low = df_low;
  for (int df = df_low; df <= N - 2; ++df) {
    s.edges_by_df.insert(s.edges_by_df.end(), s.edges.begin(), s.edges.end());
    s.t_trans_by_df.push_back(0.0);
    s.t_cis_by_df.push_back(0.0);
  }
  return s;
}

void expect_same(screen_result const& a, screen_result const& b) {
  ASSERT_EQ(a.hits.size(), b.hits.size());
  for (std::size_t h = 0; h < a.hits.size(); ++h) {
    pair_hit const& u = a.hits[h];
    pair_hit const& v = b.hits[h];
    EXPECT_EQ(u.predictor, v.predictor);
    EXPECT_EQ(u.response, v.response);
    EXPECT_EQ(std::memcmp(&u.slope, &v.slope, sizeof u.slope), 0);
    EXPECT_EQ(std::memcmp(&u.se, &v.se, sizeof u.se), 0);
    EXPECT_EQ(std::memcmp(&u.t, &v.t, sizeof u.t), 0);
    EXPECT_EQ(u.cis, v.cis);
  }
  EXPECT_EQ(a.trans_bins, b.trans_bins);
  EXPECT_EQ(a.cis_bins, b.cis_bins);
  EXPECT_EQ(a.trans_tested, b.trans_tested);
  EXPECT_EQ(a.cis_tested, b.cis_tested);
}

}  // namespace

// Shapes around the tile (6 x 8) and the chunk of 256 observations, blocks
// that cut tiles and blocks larger than the problem.
TEST(Pairs, BlockedProductIsThePlainLoopBitForBit) {
  struct shape {
    int nx, ny, nobs;
  };
  for (shape s : {shape{1, 1, 1}, shape{5, 7, 3}, shape{6, 8, 256},
                  shape{13, 17, 257}, shape{31, 9, 513}, shape{7, 33, 600}}) {
    // Values of mixed magnitudes, so that the order of the sums shows.
    std::vector<double> a = normals(std::size_t(s.nx) * s.nobs, 1);
    std::vector<double> b = normals(std::size_t(s.ny) * s.nobs, 2);
    for (std::size_t k = 0; k < a.size(); k += 3) a[k] *= 1e8;
    for (std::size_t k = 0; k < b.size(); k += 5) b[k] *= 1e-8;
    std::vector<double> want(std::size_t(s.nx) * s.ny);
    torvex::pairs::cross_products_simple(a.data(), s.nx, b.data(), s.ny, s.nobs,
                                         want.data());
    for (int bx : {1, 5, 6, 64}) {
      for (int by : {1, 8, 9, 256}) {
        std::vector<double> got(want.size(), -1.0);
        torvex::pairs::cross_products(a.data(), s.nx, b.data(), s.ny, s.nobs,
                                      got.data(), bx, by);
        EXPECT_TRUE(same_bits(got, want))
            << s.nx << "x" << s.ny << "x" << s.nobs << " blocks " << bx << ","
            << by;
      }
    }
  }
}

TEST(Pairs, ResultsAreTheSameForEveryBlockAndThreadCount) {
  int G = 41, M = 29, N = 300;
  std::vector<double> x = normals(std::size_t(G) * N, 3, 2.0);
  std::vector<double> y = normals(std::size_t(M) * N, 4, -1.0);
  for (int t = 0; t < N; ++t) y[5 + M * t] += 0.3 * x[11 + G * t];
  rows_view xv{x.data(), G, N}, yv{y.data(), M, N};
  std::vector<int> xc(G, 1), yc(M, 1);
  std::vector<double> xp(G), ys(M), ye(M);
  for (int i = 0; i < G; ++i) xp[i] = 1000.0 * i;
  for (int j = 0; j < M; ++j) {
    ys[j] = 1500.0 * j;
    ye[j] = ys[j] + 200;
  }
  cis_positions cis;
  cis.x_chr = xc.data();
  cis.x_pos = xp.data();
  cis.y_chr = yc.data();
  cis.y_start = ys.data();
  cis.y_end = ye.data();
  cis.window = 5000;
  screen_result one = run(xv, yv, 128, 256, 1, 1.5, cis);
  ASSERT_GT(one.hits.size(), 10u);
  EXPECT_GT(one.cis_tested, 0);
  EXPECT_EQ(one.trans_tested + one.cis_tested, double(G) * M);
  for (int bx : {1, 7, 40}) {
    for (int by : {3, 8, 100}) {
      for (int threads : {1, 3, 8}) {
        SCOPED_TRACE(testing::Message()
                     << bx << " " << by << " " << threads << " threads");
        expect_same(run(xv, yv, bx, by, threads, 1.5, cis), one);
      }
    }
  }
}

// The kept pair (i, j) is fitted as the engine fits response j on row i.
TEST(Pairs, KeptPairsAreTheEnginesFits) {
  int G = 9, M = 7, N = 50;
  std::vector<double> x = normals(std::size_t(G) * N, 5, 3.0);
  std::vector<double> y = normals(std::size_t(M) * N, 6);
  screen_result r =
      run(rows_view{x.data(), G, N}, rows_view{y.data(), M, N}, 4, 8, 2, 0.0);
  ASSERT_EQ(r.hits.size(), std::size_t(G) * M);
  for (pair_hit const& h : r.hits) {
    std::vector<double> row(N), resp(N);
    for (int t = 0; t < N; ++t) {
      row[t] = x[h.predictor + std::size_t(G) * t];
      resp[t] = y[h.response + std::size_t(M) * t];
    }
    int one = 1, n = N;
    double slope = 0, se = 0;
    mreg_engine(&one, &n, resp.data(), row.data(), &slope, &se);
    EXPECT_EQ(h.slope, slope);
    EXPECT_EQ(h.se, se);
  }
}

// Constant rows, exact in binary or not, are not tested; the others are.
TEST(Pairs, ConstantRowsAreNotTested) {
  int G = 3, M = 2, N = 20;
  std::vector<double> x = normals(std::size_t(G) * N, 7);
  std::vector<double> y = normals(std::size_t(M) * N, 8);
  for (int t = 0; t < N; ++t) {
    x[0 + G * t] = 0.1;
    y[1 + M * t] = M_PI;
  }
  screen_result r = run(rows_view{x.data(), G, N}, rows_view{y.data(), M, N},
                        128, 256, 1, 0.0);
  EXPECT_EQ(r.trans_tested, 2.0);
  ASSERT_EQ(r.hits.size(), 2u);
  for (pair_hit const& h : r.hits) {
    EXPECT_NE(h.predictor, 0);
    EXPECT_EQ(h.response, 0);
  }
}

// With a basis of the intercept and one covariate, the slope is that of the
// fit on both: here the response is exactly 2 x + 3 z + 1.
TEST(Pairs, CovariatesAreProjectedOff) {
  int N = 30;
  std::vector<double> x = normals(N, 9), z = normals(N, 10), y(N);
  for (int t = 0; t < N; ++t) y[t] = 2 * x[t] + 3 * z[t] + 1;
  // Orthonormal basis of (1, z) by Gram-Schmidt.
  std::vector<double> q(2 * N);
  double mean = 0;
  for (double v : z) mean += v;
  mean /= N;
  double norm = 0;
  for (int t = 0; t < N; ++t) {
    q[t] = 1 / std::sqrt(double(N));
    q[N + t] = z[t] - mean;
    norm += q[N + t] * q[N + t];
  }
  for (int t = 0; t < N; ++t) q[N + t] /= std::sqrt(norm);
  covariate_basis basis{q.data(), 2};
  screen_result r = run(rows_view{x.data(), 1, N}, rows_view{y.data(), 1, N},
                        128, 256, 1, 0.0, {}, basis);
  ASSERT_EQ(r.hits.size(), 1u);
  EXPECT_NEAR(r.hits[0].slope, 2.0, 1e-13);
  EXPECT_LT(r.hits[0].se, 1e-13);
}

TEST(Pairs, DistanceToAResponse) {
  EXPECT_EQ(torvex::pairs::distance(5, 10, 20), 5);
  EXPECT_EQ(torvex::pairs::distance(15, 10, 20), 0);
  EXPECT_EQ(torvex::pairs::distance(26, 10, 20), 6);
}

// Pairs with missing values, fitted on the observations where both rows are
// finite: the same for every block and thread count, and the slope of the
// fit on those observations.
TEST(Pairs, PairsWithMissingValuesUseTheirCompleteObservations) {
  int G = 13, M = 11, N = 40;
  std::vector<double> x = normals(std::size_t(G) * N, 11, 1.0);
  std::vector<double> y = normals(std::size_t(M) * N, 12);
  double const nan = std::nan("");
  for (int t = 0; t < N; t += 7) x[2 + G * t] = nan;
  x[5 + G * 3] = HUGE_VAL;
  for (int t = 1; t < N; t += 9) y[4 + M * t] = nan;
  rows_view xv{x.data(), G, N}, yv{y.data(), M, N};
  auto settings = [&](int bx, int by, int threads) {
    return omitting(bx, by, threads, N - 6 - 5 - 2, N);
  };
  screen_result one =
      torvex::pairs::screen(xv, yv, {}, {}, settings(128, 256, 1));
  ASSERT_EQ(one.hits.size(), std::size_t(G) * M);
  EXPECT_EQ(one.x_incomplete, 2.0);
  EXPECT_EQ(one.y_incomplete, 1.0);
  for (int bx : {1, 5}) {
    for (int threads : {1, 4}) {
      expect_same(
          torvex::pairs::screen(xv, yv, {}, {}, settings(bx, 3, threads)), one);
    }
  }
  for (pair_hit const& h : one.hits) {
    std::vector<double> row, resp;
    for (int t = 0; t < N; ++t) {
      double a = x[h.predictor + std::size_t(G) * t];
      double b = y[h.response + std::size_t(M) * t];
      if (std::isfinite(a) && std::isfinite(b)) {
        row.push_back(a);
        resp.push_back(b);
      }
    }
    ASSERT_EQ(h.n, double(row.size()));
    int one_row = 1, n = static_cast<int>(row.size());
    double slope = 0, se = 0;
    mreg_engine(&one_row, &n, resp.data(), row.data(), &slope, &se);
    EXPECT_NEAR(h.slope, slope, 1e-13 * std::fabs(slope));
    EXPECT_NEAR(h.se, se, 1e-13 * se);
  }
  // Below df_low, the screen refuses.
  screen_settings low = settings(128, 256, 1);
  low.df_low = N - 4;
  low.edges_by_df.resize(3 * low.edges.size());
  low.t_trans_by_df.resize(3);
  low.t_cis_by_df.resize(3);
  EXPECT_THROW(torvex::pairs::screen(xv, yv, {}, {}, low),
               std::invalid_argument);
}

// With covariates and missing values in both sides: every pair tested, its
// statistic from the pair's sums in the bin of its refitted one (edges every
// 0.25, none within rounding of a t here), n and df those of its usable
// observations, and the same for every block and thread count.
TEST(Pairs, PairsWithMissingValuesAndCovariates) {
  int G = 13, M = 11, N = 60;
  std::vector<double> x = normals(std::size_t(G) * N, 13, 1.0);
  std::vector<double> y = normals(std::size_t(M) * N, 14);
  std::vector<double> z1 = normals(N, 15), z2 = normals(N, 16);
  for (int t = 0; t < N; ++t) {
    y[0 + M * t] += 20 * z1[t];  // the covariates explain most of it
    y[3 + M * t] += 0.5 * x[2 + G * t];
  }
  double const nan = std::nan("");
  for (int t = 0; t < N; t += 11) x[2 + G * t] = nan;
  x[5 + G * 3] = HUGE_VAL;
  x[5 + G * 4] = nan;
  for (int t = 1; t < N; t += 13) y[4 + M * t] = nan;
  y[0 + M * 4] = nan;
  // Most of row 7's variation at an observation response 4 misses: that
  // pair's sums would cancel, and it is refitted.
  x[7 + G * 1] = 1e4;
  // Orthonormal basis of (1, z1, z2) by Gram-Schmidt, twice.
  std::vector<double> q(3 * N);
  std::vector<double> const* columns[] = {nullptr, &z1, &z2};
  for (int c = 0; c < 3; ++c) {
    for (int t = 0; t < N; ++t) q[c * N + t] = c == 0 ? 1.0 : (*columns[c])[t];
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < c; ++k) {
        double r = 0;
        for (int t = 0; t < N; ++t) r += q[k * N + t] * q[c * N + t];
        for (int t = 0; t < N; ++t) q[c * N + t] -= r * q[k * N + t];
      }
    double norm = 0;
    for (int t = 0; t < N; ++t) norm += q[c * N + t] * q[c * N + t];
    for (int t = 0; t < N; ++t) q[c * N + t] /= std::sqrt(norm);
  }
  covariate_basis basis{q.data(), 3};
  rows_view xv{x.data(), G, N}, yv{y.data(), M, N};
  auto settings = [&](int bx, int by, int threads) {
    return omitting(bx, by, threads, 1, N);
  };
  screen_result one =
      torvex::pairs::screen(xv, yv, basis, {}, settings(128, 256, 1));
  ASSERT_EQ(one.hits.size(), std::size_t(G) * M);
  EXPECT_EQ(one.x_incomplete, 2.0);
  EXPECT_EQ(one.y_incomplete, 2.0);
  std::vector<double> counts(edges().size(), 0.0);
  for (pair_hit const& h : one.hits) {
    int used = 0;
    for (int t = 0; t < N; ++t)
      used += std::isfinite(x[h.predictor + std::size_t(G) * t]) &&
              std::isfinite(y[h.response + std::size_t(M) * t]);
    EXPECT_EQ(h.n, used);
    EXPECT_EQ(h.df, used - 4);
    counts[std::min<std::size_t>(std::floor(std::fabs(h.t) / 0.25),
                                 counts.size() - 1)] += 1;
  }
  EXPECT_EQ(counts, one.trans_bins);
  for (int bx : {1, 5}) {
    for (int threads : {1, 4}) {
      expect_same(
          torvex::pairs::screen(xv, yv, basis, {}, settings(bx, 3, threads)),
          one);
    }
  }
  // Only the observations listed: the same as the rows without the others.
  screen_settings some = settings(4, 5, 2);
  for (int t = 0; t < N; t += 2) some.obs.push_back(t);
  some.edges_by_df.resize((N / 2 - 2) * some.edges.size());
  some.t_trans_by_df.resize(N / 2 - 2);
  some.t_cis_by_df.resize(N / 2 - 2);
  std::vector<double> xe, ye, qe;
  for (int t : some.obs) {
    for (int i = 0; i < G; ++i) xe.push_back(x[i + std::size_t(G) * t]);
    for (int j = 0; j < M; ++j) ye.push_back(y[j + std::size_t(M) * t]);
  }
  // A basis of (1, z1) on the even observations.
  int n = N / 2;
  qe.assign(2 * n, 1 / std::sqrt(double(n)));
  double mean = 0, norm = 0;
  for (int t = 0; t < n; ++t) mean += z1[2 * t] / n;
  for (int t = 0; t < n; ++t) {
    qe[n + t] = z1[2 * t] - mean;
    norm += qe[n + t] * qe[n + t];
  }
  for (int t = 0; t < n; ++t) qe[n + t] /= std::sqrt(norm);
  covariate_basis even{qe.data(), 2};
  screen_settings all_of = some;
  all_of.obs.clear();
  expect_same(
      torvex::pairs::screen(xv, yv, even, {}, some),
      torvex::pairs::screen(rows_view{xe.data(), G, n},
                            rows_view{ye.data(), M, n}, even, {}, all_of));
}

// The kept pairs are held in runs: read as one sequence, in the order the
// runs were appended, empty runs and all, by index and by iteration alike.
TEST(Pairs, KeptPairsReadAsOneSequenceAcrossRuns) {
  auto run = [](std::ptrdiff_t first, std::ptrdiff_t count) {
    std::vector<pair_hit> r;
    for (std::ptrdiff_t k = 0; k < count; ++k)
      r.push_back(pair_hit{first + k, 7, 0.5, 0.25, 2.0, 10, 8, k % 2 == 0});
    return r;
  };
  torvex::pairs::kept_pairs kept, more;
  EXPECT_TRUE(kept.empty());
  EXPECT_TRUE(kept.begin() == kept.end());
  kept.append(run(0, 3));
  kept.append(run(3, 0));
  kept.append(run(3, 1));
  more.append(run(4, 0));
  more.append(run(4, 5));
  kept.append(std::move(more));
  EXPECT_TRUE(more.empty());
  ASSERT_EQ(kept.size(), 9u);
  EXPECT_EQ(kept.runs().size(), 3u);
  std::ptrdiff_t want = 0;
  for (pair_hit const& h : kept) {
    EXPECT_EQ(h.predictor, want);
    EXPECT_EQ(&h, &kept[static_cast<std::size_t>(want)]);
    ++want;
  }
  EXPECT_EQ(want, 9);
  EXPECT_EQ(kept[8].predictor, 8);
  EXPECT_EQ(kept[3].predictor, 3);
}
