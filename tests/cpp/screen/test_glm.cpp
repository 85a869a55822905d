// The row-wise generalized linear models' kernels: the fixed exponential
// against std::exp and across lanes, the fixed logarithm against std::log; the
// vector forms of the weighted cross-products and of the means' pass, bit for
// bit against plain loops kept as their oracles; and the fits of a source's
// rows for every thread count, storage type and layout.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/lanes.h"
#include "screen/fixed_exp.h"
#include "screen/fixed_log.h"
#include "screen/glm.h"
#include "screen/source.h"

namespace {

using torvex::isa_best;
using torvex::isa_portable;
using torvex::screen::glm_family;
using torvex::screen::padded;

std::int64_t ordinal(double v) {
  std::int64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b < 0 ? INT64_MIN - b : b;
}

// The distance in units of the last place between two doubles of one sign.
std::int64_t ulps(double a, double b) {
  std::int64_t d = ordinal(a) - ordinal(b);
  return d < 0 ? -d : d;
}

bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

double fixed(double x) {
  double e;
  torvex::screen::fixed_exp(e, x);
  return e;
}

TEST(FixedExp, WithinOneUlpOfStdExpOverTheWholeRange) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> wide(-746.0, 710.0);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::int64_t worst = 0;
  for (int i = 0; i < 2000000; ++i) {
    // The whole range, and small arguments at every scale down to 2^-60.
    double x = i % 2 ? wide(gen) : std::ldexp(unit(gen), -(i % 61));
    worst = std::max(worst, ulps(fixed(x), std::exp(x)));
  }
  // Every step of 1/64 across the range, which meets each reduction's k.
  for (double x = -745.0; x < 709.7; x += 1.0 / 64)
    worst = std::max(worst, ulps(fixed(x), std::exp(x)));
  EXPECT_LE(worst, 1);
}

TEST(FixedExp, EndsOfTheRangeAndSpecialValues) {
  EXPECT_EQ(fixed(0.0), 1.0);
  EXPECT_EQ(fixed(-0.0), 1.0);
  EXPECT_LE(ulps(fixed(1.0), std::exp(1.0)), 1);
  EXPECT_TRUE(std::isinf(fixed(709.79)));
  EXPECT_TRUE(std::isinf(fixed(HUGE_VAL)));
  EXPECT_EQ(fixed(-HUGE_VAL), 0.0);
  EXPECT_EQ(fixed(-745.2), 0.0);
  EXPECT_TRUE(std::isnan(fixed(NAN)));
  // The largest finite result and the subnormal ones, rounded once.
  EXPECT_LE(ulps(fixed(709.78), std::exp(709.78)), 1);
  EXPECT_TRUE(std::isfinite(fixed(709.78)));
  EXPECT_EQ(fixed(-745.13), std::exp(-745.13));  // the smallest subnormal
  for (double x : {-708.5, -710.0, -720.25, -730.0, -740.0})
    EXPECT_LE(ulps(fixed(x), std::exp(x)), 1) << x;
}

TEST(FixedLog, WithinOneUlpOfStdLogOverTheWholeRange) {
  using torvex::screen::fixed_log;
  std::mt19937_64 gen(13);
  std::uniform_real_distribution<double> unit(0.5, 2.0);
  std::uniform_int_distribution<int> scale(-1074, 1023);
  std::int64_t worst = 0;
  for (int i = 0; i < 2000000; ++i) {
    // Every binary scale, subnormals too, and arguments near 1 (where the
    // result is smallest) at every distance down to 2^-60.
    double x = i % 3 ? std::ldexp(unit(gen), scale(gen))
                     : 1.0 + std::ldexp(unit(gen) - 1.25, -(i % 61));
    if (x == 0.0 || std::isinf(x)) continue;
    worst = std::max(worst, ulps(fixed_log(x), std::log(x)));
  }
  // Each step of 2^-12 across [1/2, 2), which meets every branch.
  for (double x = 0.5; x < 2.0; x += 1.0 / 4096)
    worst = std::max(worst, ulps(fixed_log(x), std::log(x)));
  EXPECT_LE(worst, 1);
}

TEST(FixedLog, SpecialValues) {
  using torvex::screen::fixed_log;
  EXPECT_TRUE(same_bits(fixed_log(1.0), 0.0));
  EXPECT_EQ(fixed_log(0.0), -HUGE_VAL);
  EXPECT_EQ(fixed_log(-0.0), -HUGE_VAL);
  EXPECT_TRUE(std::isnan(fixed_log(-1.0)));
  EXPECT_TRUE(std::isnan(fixed_log(-HUGE_VAL)));
  EXPECT_TRUE(std::isnan(fixed_log(NAN)));
  EXPECT_EQ(fixed_log(HUGE_VAL), HUGE_VAL);
  EXPECT_EQ(fixed_log(2.0), std::log(2.0));
  EXPECT_LE(ulps(fixed_log(DBL_MAX), std::log(DBL_MAX)), 1);
  EXPECT_LE(ulps(fixed_log(DBL_MIN), std::log(DBL_MIN)), 1);
  EXPECT_LE(ulps(fixed_log(4.9406564584124654e-324),
                 std::log(4.9406564584124654e-324)),
            1);
  // The exponential and the logarithm undo each other to rounding.
  for (double x : {-700.0, -1.0, 0.5, 30.0, 700.0})
    EXPECT_NEAR(fixed_log(fixed(x)), x, 4 * DBL_EPSILON * std::fabs(x)) << x;
}

TEST(FixedExp, FourLanesGiveEachLanesScalarBits) {
  std::mt19937_64 gen(12);
  std::uniform_real_distribution<double> wide(-800.0, 800.0);
  for (int i = 0; i < 100000; ++i) {
    torvex::lanes4 x = {wide(gen), wide(gen) * 1e-3, wide(gen) * 1e-9,
                        i % 3 ? wide(gen) : NAN};
    torvex::lanes4 e;
    torvex::screen::fixed_exp(e, x);
    for (int l = 0; l < 4; ++l)
      ASSERT_TRUE(same_bits(e[l], fixed(x[l])) ||
                  (std::isnan(e[l]) && std::isnan(x[l])))
          << x[l];
  }
}

std::vector<double> normals(std::size_t n, unsigned seed, double sd = 1.0) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> d(0.0, sd);
  std::vector<double> v(n);
  for (double& e : v) e = d(gen);
  return v;
}

// A design of n observations and p columns (stride padded(n), 0 past n).
std::vector<double> design_of(int n, int p, unsigned seed) {
  std::ptrdiff_t stride = padded(n);
  std::vector<double> a(static_cast<std::size_t>(stride) * p, 0.0);
  std::vector<double> v = normals(static_cast<std::size_t>(n) * p, seed);
  for (int j = 0; j < p; ++j)
    for (int t = 0; t < n; ++t)
      a[j * stride + t] = j == 0 ? 1.0 : v[static_cast<std::size_t>(j) * n + t];
  return a;
}

// The weighted cross-products as their definition says: four partial sums
// of the observations modulo 4, in ascending order, (s0 + s1) + (s2 + s3).
double plain_sum(std::ptrdiff_t stride, double const* w, double const* u,
                 double const* v) {
  double s[4] = {0.0, 0.0, 0.0, 0.0};
  for (std::ptrdiff_t i = 0; i < stride; ++i) s[i % 4] += (w[i] * u[i]) * v[i];
  return (s[0] + s[1]) + (s[2] + s[3]);
}

TEST(WeightedCross, EveryVersionGivesThePlainLoopsBits) {
  for (int p : {1, 2, 3, 7, 8, 9, 12}) {
    for (int n : {1, 6, 33, 250}) {
      std::ptrdiff_t stride = padded(n);
      std::vector<double> a = design_of(n, p, 100 + p + n);
      std::vector<double> w = normals(stride, 3), z = normals(stride, 4);
      for (std::ptrdiff_t i = n; i < stride; ++i) w[i] = z[i] = 0.0;
      for (double& e : w) e = std::fabs(e);
      std::vector<double> cross0(p * p, 0.0), rhs0(p);
      for (int j = 0; j < p; ++j) {
        for (int l = j; l < p; ++l)
          cross0[j * p + l] =
              plain_sum(stride, w.data(), &a[j * stride], &a[l * stride]);
        rhs0[j] = plain_sum(stride, w.data(), &a[j * stride], z.data());
      }
      for (int isa : {isa_portable, isa_best}) {
        std::vector<double> cross(p * p, 0.0), rhs(p), wa(stride);
        torvex::screen::weighted_cross(a.data(), stride, p, w.data(), z.data(),
                                       wa.data(), cross.data(), rhs.data(),
                                       isa);
        EXPECT_TRUE(same_bits(cross, cross0)) << p << " " << n << " " << isa;
        EXPECT_TRUE(same_bits(rhs, rhs0)) << p << " " << n << " " << isa;
        // The sums of the last column alone, from the others' weighted
        // columns, are the same elements.
        std::vector<double> wa_cols(static_cast<std::size_t>(stride) * p);
        std::vector<double const*> cols(p);
        for (int j = 0; j < p; ++j) {
          for (std::ptrdiff_t i = 0; i < stride; ++i)
            wa_cols[j * stride + i] = w[i] * a[j * stride + i];
          cols[j] = &wa_cols[j * stride];
        }
        std::vector<double> last(p * p, -1.0), last_rhs(p, -1.0);
        torvex::screen::weighted_cross_last(a.data(), stride, p, w.data(),
                                            z.data(), cols.data(), wa.data(),
                                            last.data(), last_rhs.data(), isa);
        for (int j = 0; j < p; ++j)
          EXPECT_TRUE(same_bits(last[j * p + p - 1], cross0[j * p + p - 1]));
        EXPECT_TRUE(same_bits(last_rhs[p - 1], rhs0[p - 1]));
        EXPECT_EQ(last_rhs[0] == -1.0, p > 1);  // nothing else written
      }
    }
  }
}

// The means' pass as its definition says, one observation at a time.
bool plain_means(glm_family f, int n, int p, double const* a,
                 double const* beta, double const* y, double const* logy,
                 std::vector<double>& eta, std::vector<double>& mu,
                 std::vector<double>& w, std::vector<double>& zw, double& dev) {
  std::ptrdiff_t stride = padded(n);
  double product[4] = {1, 1, 1, 1}, count[4] = {0, 0, 0, 0},
         sum[4] = {0, 0, 0, 0};
  bool valid = true;
  for (std::ptrdiff_t t = 0; t < stride; ++t) {
    double e = 0.0;
    for (int j = 0; j < p; ++j) e += a[j * stride + t] * beta[j];
    eta[t] = e;
    mu[t] = torvex::screen::inverse_link(f, e);
    bool live = t < n;
    double g = torvex::screen::variance(f, mu[t]);
    w[t] = live ? g : 0.0;
    zw[t] = live ? e + (y[t] - mu[t]) / g : 0.0;
    if (!live) continue;
    valid = valid && torvex::screen::valid_mean(f, mu[t]);
    int l = static_cast<int>(t % 4);
    if (f == glm_family::binomial) {
      double like = y[t] > 0.0 ? mu[t] : 1.0 - mu[t];
      if (like < 0x1p-500) {
        like *= 0x1p600;
        count[l] += 600.0;
      }
      product[l] *= like;
      if (product[l] < 0x1p-500) {
        product[l] *= 0x1p500;
        count[l] += 500.0;
      }
    } else {
      sum[l] += y[t] > 0.0 ? y[t] * (logy[t] - e) - (y[t] - mu[t]) : mu[t];
    }
  }
  if (!valid) return false;
  double d;
  if (f == glm_family::binomial) {
    double logs = (std::log(product[0]) + std::log(product[1])) +
                  (std::log(product[2]) + std::log(product[3]));
    d = -2.0 * (logs - ((count[0] + count[1]) + (count[2] + count[3])) *
                           0.6931471805599453094);
  } else {
    d = 2.0 * ((sum[0] + sum[1]) + (sum[2] + sum[3]));
  }
  if (!std::isfinite(d)) return false;
  dev = d;
  return true;
}

TEST(FittedMeans, EveryVersionGivesThePlainLoopsBits) {
  int p = 4;
  // scale 6 takes the means near the ends of their ranges; 800 leaves the
  // valid means.
  for (glm_family f : {glm_family::binomial, glm_family::poisson}) {
    for (double scale : {0.3, 6.0, 800.0}) {
      for (int n : {3, 17, 400}) {
        std::ptrdiff_t stride = padded(n);
        std::vector<double> a = design_of(n, p, 200 + n);
        std::vector<double> beta = normals(p, 5, scale / (n > 100 ? 1 : 2));
        if (f == glm_family::poisson) beta[0] = 0.5;
        std::vector<double> y(stride, 0.0), logy(stride, 0.0);
        std::mt19937_64 gen(6);
        for (int t = 0; t < n; ++t) {
          y[t] = f == glm_family::binomial ? static_cast<double>(gen() % 2)
                                           : static_cast<double>(gen() % 7);
          logy[t] = y[t] > 0 ? std::log(y[t]) : 0.0;
        }
        std::vector<double> eta0(stride), mu0(stride), w0(stride), zw0(stride);
        double dev0 = -1.0;
        bool valid0 = plain_means(f, n, p, a.data(), beta.data(), y.data(),
                                  logy.data(), eta0, mu0, w0, zw0, dev0);
        if (scale > 500) EXPECT_FALSE(valid0);
        if (scale < 1) EXPECT_TRUE(valid0);
        for (int isa : {isa_portable, isa_best}) {
          std::vector<double> eta(stride), mu(stride), w(stride), zw(stride);
          double dev = -1.0;
          bool valid = torvex::screen::fitted_means(
              f, n, p, a.data(), beta.data(), y.data(), logy.data(),
              {eta.data(), mu.data(), w.data(), zw.data()}, dev, isa);
          ASSERT_EQ(valid, valid0) << scale << " " << n;
          if (!valid) continue;
          EXPECT_TRUE(same_bits(dev, dev0)) << scale << " " << n << " " << isa;
          EXPECT_TRUE(same_bits(eta, eta0));
          EXPECT_TRUE(same_bits(mu, mu0));
          EXPECT_TRUE(same_bits(w, w0));
          EXPECT_TRUE(same_bits(zw, zw0));
        }
      }
    }
  }
}

TEST(FittedMeans, TheBinomialDevianceIsTheSumOfItsTerms) {
  // Likelihoods of every size, down to subnormal ones, which the product
  // scales exactly: the deviance is that of the terms summed one by one.
  int n = 203, p = 2;
  std::ptrdiff_t stride = padded(n);
  std::vector<double> a(stride * p, 0.0), y(stride, 0.0), beta = {0.0, 1.0};
  double terms = 0.0;
  for (int t = 0; t < n; ++t) {
    a[t] = 1.0;
    a[stride + t] = -720.0 + 7.1 * t;  // from exp(-720) up to mu = 1 - 1e-15
    y[t] = t % 3 == 0 ? 1.0 : 0.0;
    if (a[stride + t] > 34.0) a[stride + t] = 34.0 - t * 1e-3;
    double mu =
        torvex::screen::inverse_link(glm_family::binomial, a[stride + t]);
    terms += -2.0 * std::log(y[t] > 0 ? mu : 1.0 - mu);
  }
  std::vector<double> eta(stride), mu(stride), w(stride), zw(stride);
  double dev = 0.0;
  ASSERT_TRUE(torvex::screen::fitted_means(
      glm_family::binomial, n, p, a.data(), beta.data(), y.data(), nullptr,
      {eta.data(), mu.data(), w.data(), zw.data()}, dev));
  EXPECT_NEAR(dev / terms, 1.0, 1e-13);
}

// A screen of G rows of a small logistic model, X a column-major G x N
// array (one predictor per row) with a few missing values.
struct screen_fixture {
  int G = 75, N = 60;
  torvex::screen::glm_model m;
  std::vector<double> x;
  screen_fixture(glm_family f) {
    m.family = f;
    m.nobs = N;
    m.k = 1;
    std::mt19937_64 gen(9);
    m.z = normals(N, 10);
    for (int i = 0; i < N; ++i) {
      m.y.push_back(
          static_cast<double>(gen() % (f == glm_family::binomial ? 2 : 5)));
      m.obs.push_back(i);
    }
    EXPECT_TRUE(torvex::screen::fit_null(m));
    x.resize(static_cast<std::size_t>(G) * N);
    for (double& v : x) v = static_cast<double>(gen() % 3);
    x[5] = NAN;  // row 5 misses observation 0
    x[7 + 3 * G] = NAN;
  }
};

struct fits {
  std::vector<double> slope, se, n;
  std::vector<int> status;
  explicit fits(int G) : slope(G), se(G), n(G), status(G) {}
  torvex::screen::glm_results results() {
    return {slope.data(), se.data(), n.data(), status.data()};
  }
  bool operator==(fits const& o) const {
    return same_bits(slope, o.slope) && same_bits(se, o.se) &&
           same_bits(n, o.n) && status == o.status;
  }
};

TEST(GlmSource, ThreadsStorageAndLayoutChangeNoBit) {
  for (glm_family f : {glm_family::binomial, glm_family::poisson}) {
    screen_fixture s(f);
    int G = s.G, N = s.N;
    fits direct(G);
    torvex::screen::fit_glm_rows(s.x.data(), G, s.m, true, direct.results());
    int converged = 0;
    for (int st : direct.status)
      converged += st == torvex::screen::glm_converged;
    EXPECT_GT(converged, G / 2);
    EXPECT_EQ(direct.n[5], N - 1);
    // The same values as 32-bit integers (INT_MIN missing), and one
    // predictor per column.
    std::vector<std::int32_t> ints(s.x.size());
    std::vector<double> columns(s.x.size());
    for (int g = 0; g < G; ++g)
      for (int o = 0; o < N; ++o) {
        double v = s.x[static_cast<std::size_t>(o) * G + g];
        ints[static_cast<std::size_t>(o) * G + g] =
            std::isnan(v) ? INT32_MIN : static_cast<std::int32_t>(v);
        columns[static_cast<std::size_t>(g) * N + o] = v;
      }
    torvex::screen::matrix_source rows_double, rows_int, by_columns;
    rows_double.data = s.x.data();
    rows_double.predictors = G;
    rows_double.observations = N;
    rows_double.ld = G;
    rows_int = rows_double;
    rows_int.data = ints.data();
    rows_int.type = torvex::screen::element_type::int32;
    by_columns = rows_double;
    by_columns.data = columns.data();
    by_columns.order = torvex::screen::layout::predictor_columns;
    by_columns.ld = N;
    for (auto const* source : {&rows_double, &rows_int, &by_columns}) {
      for (int threads : {1, 2, 5}) {
        fits threaded(G);
        torvex::screen::fit_glm_source(*source, 0, G, s.m, true,
                                       threaded.results(), threads);
        EXPECT_TRUE(threaded == direct) << threads;
      }
    }
    // A range of the rows gives those rows' results.
    fits part(40);
    torvex::screen::fit_glm_source(rows_double, 20, 40, s.m, true,
                                   part.results(), 3);
    for (int g = 0; g < 40; ++g) {
      EXPECT_TRUE(same_bits(part.slope[g], direct.slope[20 + g]));
      EXPECT_TRUE(same_bits(part.se[g], direct.se[20 + g]));
    }
  }
}

// Rows that separate y, with a covariate beside them, have no maximum:
// they fail, while rows of random values converge.
TEST(GlmRows, SeparationFailsWithACovariate) {
  int const N = 40, G = 6;
  for (glm_family f : {glm_family::binomial, glm_family::poisson}) {
    torvex::screen::glm_model m;
    m.family = f;
    m.nobs = N;
    m.k = 1;
    std::mt19937_64 gen(17);
    std::normal_distribution<double> normal;
    for (int i = 0; i < N; ++i) {
      m.z.push_back(normal(gen));
      // binomial: 0 for the first half, 1 after; Poisson: 0 for the first
      // quarter, counts of 1 to 4 after.
      m.y.push_back(f == glm_family::binomial
                        ? (i < N / 2 ? 0.0 : 1.0)
                        : (i < N / 4 ? 0.0 : static_cast<double>(1 + i % 4)));
      m.obs.push_back(i);
    }
    ASSERT_TRUE(torvex::screen::fit_null(m));
    std::vector<double> x(static_cast<std::size_t>(G) * N);
    for (int i = 0; i < N; ++i) {
      bool low = f == glm_family::binomial ? i < N / 2 : i < N / 4;
      double u = 0.5 + std::fabs(normal(gen));
      double* at = &x[static_cast<std::size_t>(i) * G];
      if (f == glm_family::binomial) {
        at[0] = low ? -u : u;                 // complete
        at[1] = low ? -1.0 : 1.0;             // two values
        at[2] = low || i % 3 == 0 ? 0.0 : u;  // quasi-complete: 0 on
                                              // both sides
      } else {
        // A Poisson fit has no maximum where x is one value wherever the
        // count is above 0 and below it where the count is 0 (or at it,
        // for some of them: quasi-complete).
        at[0] = low ? -u : 1.0;
        at[1] = low ? 0.0 : 1.0;
        at[2] = low && i % 2 == 0 ? -u : 1.0;
      }
      for (int g = 3; g < G; ++g) at[g] = normal(gen);
    }
    fits out(G);
    torvex::screen::fit_glm_rows(x.data(), G, m, true, out.results());
    for (int g = 0; g < 3; ++g) {
      EXPECT_EQ(out.status[g], torvex::screen::glm_failed) << g;
      EXPECT_TRUE(std::isnan(out.slope[g]) && std::isnan(out.se[g])) << g;
    }
    for (int g = 3; g < G; ++g)
      EXPECT_EQ(out.status[g], torvex::screen::glm_converged) << g;
  }
}

TEST(GeeSource, ThreadsChangeNoBit) {
  screen_fixture s(glm_family::binomial);
  int G = s.G, N = s.N;
  s.m.corstr = torvex::screen::corr_structure::exchangeable;
  for (int i = 0; i < N; ++i) {
    s.m.id.push_back(i / 3);
    s.m.times.push_back(i % 3);
  }
  s.m.occasions = 3;
  auto run = [&](int threads) {
    fits f(G);
    std::vector<double> alpha(G);
    torvex::screen::gee_results r{f.slope.data(), f.se.data(), f.n.data(),
                                  f.status.data(), alpha.data()};
    torvex::screen::matrix_source src;
    src.data = s.x.data();
    src.predictors = G;
    src.observations = N;
    src.ld = G;
    torvex::screen::fit_gee_source(src, 0, G, s.m, true, r, threads);
    f.n.insert(f.n.end(), alpha.begin(), alpha.end());
    return f;
  };
  fits one = run(1);
  int converged = 0;
  for (int st : one.status) converged += st == torvex::screen::glm_converged;
  EXPECT_GT(converged, G / 2);
  EXPECT_TRUE(run(4) == one);
}

// The ar1 and unstructured fits sweep their inverses on the worker threads:
// for a cluster of 70 observations in blocks of pivots, with work rows each
// sweep makes for itself, and for every cluster with a gap in its times
// anew. The same bits for every thread count (three blocks of rows, so that
// several threads fit at once).
TEST(GeeSource, ThreadsChangeNoBitWhereTheWorkersSweep) {
  using torvex::screen::corr_structure;
  for (corr_structure cs :
       {corr_structure::ar1, corr_structure::unstructured}) {
    SCOPED_TRACE(static_cast<int>(cs));
    bool ar1 = cs == corr_structure::ar1;
    int G = 96, N = 150;
    torvex::screen::glm_model m;
    m.family = glm_family::binomial;
    m.nobs = N;
    m.k = 1;
    m.corstr = cs;
    m.z = normals(N, 12);
    // ar1: one cluster of 70 at the times 0 ... 69, then clusters of 4;
    // unstructured: clusters of 5 at the times 0 ... 4. Every third small
    // cluster skips a time.
    int first = ar1 ? 70 : 0, size = ar1 ? 4 : 5;
    for (int i = 0; i < N; ++i) {
      bool big = i < first;
      int k = big ? 0 : 1 + (i - first) / size,
          a = big ? i : (i - first) % size;
      m.id.push_back(k);
      m.times.push_back(a + (!big && k % 3 == 0 && a >= 2 ? 1 : 0));
    }
    m.occasions = ar1 ? 70 : size + 1;
    std::mt19937_64 gen(13);
    std::vector<double> subject = normals(N, 14);
    for (int i = 0; i < N; ++i) {
      double p = 1.0 / (1.0 + std::exp(-(subject[static_cast<int>(m.id[i])] +
                                         0.5 * m.z[i])));
      m.y.push_back(std::uniform_real_distribution<double>()(gen) < p ? 1.0
                                                                      : 0.0);
      m.obs.push_back(i);
    }
    ASSERT_TRUE(torvex::screen::fit_null(m));
    std::vector<double> x(static_cast<std::size_t>(G) * N);
    for (double& v : x) v = static_cast<double>(gen() % 3);
    x[2] = x[9 + 80 * G] = NAN;  // rows 2 and 9 miss an observation
    int q = torvex::screen::correlation_parameters(cs, m.occasions);
    auto run = [&](int threads) {
      fits f(G);
      std::vector<double> alpha(static_cast<std::size_t>(G) * q);
      torvex::screen::gee_results r{f.slope.data(), f.se.data(), f.n.data(),
                                    f.status.data(), alpha.data()};
      torvex::screen::matrix_source src;
      src.data = x.data();
      src.predictors = G;
      src.observations = N;
      src.ld = G;
      torvex::screen::fit_gee_source(src, 0, G, m, true, r, threads);
      f.n.insert(f.n.end(), alpha.begin(), alpha.end());
      return f;
    };
    fits one = run(1);
    int converged = 0;
    for (int st : one.status) converged += st == torvex::screen::glm_converged;
    EXPECT_GT(converged, G / 2);
    for (int threads : {3, 5}) EXPECT_TRUE(run(threads) == one) << threads;
  }
}

}  // namespace
