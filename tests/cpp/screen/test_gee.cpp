// The GEE screen: its walks over a row's clusters as runs (the cuts, the
// estimates four clusters at a time, the order of the unstructured estimate,
// the inverses made from a table of powers in storage reused across sizes)
// against the library's split, LZ_exchalp, Heidel_unstr, fominv and sweep,
// bit for bit, on clusters of every size from 1 to 6, unequal and
// irregular; and its fits of rows, whose work arrays are reused from row to
// row, against the same rows fitted one at a time.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "screen/gee.h"
#include "screen/glm.h"
#include "support.h"

using torvex_test::bits;
using torvex_test::column;
using torvex_test::same_bits;

using torvex::screen::cluster_runs;
using torvex::screen::corr_structure;

namespace {

matrix const none;

// A set of clusters: the identifiers and the times (0-based occasions,
// ascending within each cluster) of its observations.
struct layout {
  char const* name;
  std::vector<double> id, t;
};

// Clusters of the given sizes, identifiers 1, 2, ... (or repeated ones for
// runs apart), times 0, 1, ... within each, or with every gap-th step
// skipped.
layout clusters_of(char const* name, std::vector<int> const& sizes, int gap = 0,
                   bool repeat_ids = false) {
  layout l{name, {}, {}};
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    double t = 0;
    for (int a = 0; a < sizes[k]; ++a) {
      l.id.push_back(repeat_ids ? static_cast<double>(k % 2) : k + 1.0);
      l.t.push_back(t);
      t += gap > 0 && (a + 1) % gap == 0 ? 2 : 1;
    }
  }
  return l;
}

std::vector<layout> layouts() {
  return {
      clusters_of("fours", std::vector<int>(25, 4)),
      clusters_of("runs of one size", {3, 3, 3, 3, 3, 2, 2, 2, 2, 5, 5,
                                       5, 5, 5, 1, 1, 1, 1, 4, 4, 4}),
      clusters_of("one to six", {1, 2, 3, 4, 5, 6, 6, 5, 4, 3, 2, 1}),
      clusters_of("unequal", {3, 1, 1, 6, 2, 2, 5, 1, 4, 4, 6, 1, 3}),
      clusters_of("irregular times", {3, 1, 6, 2, 5, 4, 6}, 2),
      clusters_of("alternating identifiers", {2, 3, 1, 4, 2}, 0, true),
      clusters_of("all singletons", std::vector<int>(9, 1)),
      clusters_of("one cluster", {6}),
  };
}

// Residuals of every magnitude; with awkward ones, now and then a signed
// zero, a subnormal or the negative of the previous one.
std::vector<double> residuals(std::size_t n, unsigned seed, bool awkward) {
  std::mt19937_64 gen(seed);
  std::normal_distribution<double> normal;
  std::uniform_real_distribution<double> exponent(-3.0, 3.0);
  std::vector<double> r(n);
  for (std::size_t i = 0; i < n; ++i) {
    switch (awkward ? gen() % 6 : 5) {
      case 0:
        r[i] = -0.0;
        break;
      case 1:
        r[i] = 4.9e-324 * static_cast<double>(gen() % 5);
        break;
      case 2:
        r[i] = i > 0 ? -r[i - 1] : 1.0;
        break;
      default:
        r[i] = normal(gen) * std::pow(10.0, exponent(gen));
    }
  }
  return r;
}

::testing::AssertionResult same_bits(double a, double b) {
  if (bits(a) == bits(b)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << a << " vs " << b;
}

// The square matrix of m * m row-major values.
matrix square_of(std::vector<double> const& v, int m) {
  matrix s = newmat(m, m);
  for (int e = 0; e < m * m; ++e) s.data[e] = v[e];
  return s;
}

TEST(GeeKernels, ClustersAreTheRunsSplitCuts) {
  for (layout const& l : layouts()) {
    SCOPED_TRACE(l.name);
    int n = static_cast<int>(l.id.size());
    cluster_runs c;
    c.start = {7};  // left over from another row
    torvex::screen::cut_clusters(l.id.data(), n, c);
    matrix id = column(l.id);
    matrix positions = newmat(n, 1);
    for (int i = 0; i < n; ++i) positions.data[i] = i;
    int k = cluscount(id);
    matrix* pieces = split(positions, id);
    ASSERT_EQ(c.count(), k);
    ASSERT_EQ(c.size.size(), c.start.size());
    for (int j = 0; j < k; ++j) {
      EXPECT_EQ(c.start[j], static_cast<int>(pieces[j].data[0]));
      EXPECT_EQ(c.size[j], pieces[j].nrow);
    }
    for (int j = 0; j < k; ++j) kill(pieces[j]);
    std::free(pieces);
  }
  cluster_runs none_left;
  torvex::screen::cut_clusters(nullptr, 0, none_left);
  EXPECT_EQ(none_left.count(), 0);
}

TEST(GeeKernels, MeanAndVarianceAreThoseOfTheLinkAndVarianceFunctions) {
  using torvex::screen::glm_family;
  std::vector<double> etas = {0.0,   -0.0,   1e-300, -1e-300,  36.7,
                              37.0,  -745.2, -746,   709.7,    710.0,
                              800.0, -800.0, NAN,    INFINITY, -INFINITY};
  std::mt19937_64 gen(3);
  std::uniform_real_distribution<double> u(-40.0, 40.0);
  for (int k = 0; k < 2000; ++k) etas.push_back(u(gen));
  for (glm_family f :
       {glm_family::binomial, glm_family::poisson, glm_family::gaussian})
    for (double eta : etas) {
      SCOPED_TRACE(testing::Message()
                   << "family " << static_cast<int>(f) << ", eta " << eta);
      double mu = 0.0, v = 0.0;
      bool valid = torvex::screen::mean_and_variance(f, eta, mu, v);
      double expected = torvex::screen::inverse_link(f, eta);
      ASSERT_EQ(valid, torvex::screen::valid_mean(f, expected));
      if (!valid) continue;
      EXPECT_TRUE(same_bits(mu, expected));
      EXPECT_TRUE(same_bits(v, torvex::screen::variance(f, expected)));
    }
}

TEST(GeeKernels, ClusterTotalsAreTheSumsInOrder) {
  unsigned seed = 40;
  for (layout const& l : layouts()) {
    SCOPED_TRACE(l.name);
    int n = static_cast<int>(l.id.size());
    cluster_runs c;
    torvex::screen::cut_clusters(l.id.data(), n, c);
    std::vector<double> x = residuals(n, seed++, true);
    std::vector<double> out(c.count());
    torvex::screen::cluster_totals(x.data(), c, out.data());
    for (int k = 0; k < c.count(); ++k) {
      double t = 0.0;
      for (int a = c.start[k]; a < c.start[k] + c.size[k]; ++a) t += x[a];
      EXPECT_TRUE(same_bits(out[k], t)) << "cluster " << k;
    }
  }
}

TEST(GeeKernels, EstimatesAreTheLibrarysBits) {
  unsigned seed = 1;
  for (layout const& l : layouts()) {
    SCOPED_TRACE(l.name);
    int n = static_cast<int>(l.id.size());
    cluster_runs c;
    torvex::screen::cut_clusters(l.id.data(), n, c);
    matrix id = column(l.id), t = column(l.t);
    for (bool awkward : {false, true})
      for (int p : {0, 1, 3}) {
        SCOPED_TRACE(testing::Message()
                     << "awkward " << awkward << ", p " << p);
        std::vector<double> r = residuals(n, seed++, awkward);
        matrix rm = column(r);
        double phi = LZ_scalefun(rm, id, t, p);
        for (double scale : {phi, 0.7, 0.0}) {
          matrix a = LZ_exchalp(rm, id, t, scale, p, none, 0.0, 0);
          EXPECT_TRUE(same_bits(
              torvex::screen::exchangeable_estimate(r.data(), c, scale, p),
              a.data[0]));
        }
        matrix U = Heidel_unstr(rm, id, t, phi, p, none, 0.0, 0);
        std::vector<double> u(3, 5.0), count;  // stale work is overwritten
        int m = torvex::screen::unstructured_estimate(r.data(), l.t.data(), c,
                                                      p, u, count);
        ASSERT_EQ(m, U.nrow);
        EXPECT_TRUE(same_bits(square_of(u, m), U));
      }
  }
}

// Times 0 ... m - 1, or with gaps and a start past 0.
std::vector<double> times_of(int m, bool gaps) {
  std::vector<double> t(m);
  for (int i = 0; i < m; ++i) t[i] = gaps ? 3.0 + i + i / 2 : i;
  return t;
}

TEST(GeeKernels, Ar1InverseIsFominvs) {
  // One matrix reused for every size, larger and smaller, as a fit does.
  std::vector<double> into;
  for (int m : {0, 1, 2, 3, 4, 5, 6, 3, 40, 70, 2})
    for (bool gaps : {false, true})
      for (double rho : {0.0, 0.4, -0.6, 0.95, 1.0}) {
        SCOPED_TRACE(testing::Message()
                     << "m " << m << ", gaps " << gaps << ", rho " << rho);
        std::vector<double> t = times_of(m, gaps);
        matrix tm = column(t);
        // The table of powers as fominv takes them, from pow.
        std::vector<double> powers(m > 0 ? static_cast<int>(t[m - 1]) + 1 : 0);
        for (std::size_t k = 0; k < powers.size(); ++k)
          powers[k] = std::pow(rho, static_cast<double>(k));
        torvex::screen::ar1_inverse(powers.data(), m, t.data(), into);
        ASSERT_EQ(into.size(), static_cast<std::size_t>(m) * m);
        EXPECT_TRUE(same_bits(square_of(into, m), fominv(mat11(rho), m, tm)));
      }
}

// The powers of the ar1 correlation, by repeated squaring: exact where the
// powers are exact, within k ulps of pow elsewhere, for lags of any size
// (and in a time that does not grow with the lag), with the same bits for a
// power made alone and in the table.
TEST(GeeKernels, WholePowersAreExactOrNearPow) {
  using torvex::screen::whole_power;
  EXPECT_EQ(whole_power(0.0, 0), 1.0);  // as pow(0, 0)
  EXPECT_EQ(whole_power(0.0, 3), 0.0);
  EXPECT_EQ(whole_power(-1.0, 7), -1.0);
  EXPECT_EQ(whole_power(-1.0, 1000000000000LL), 1.0);
  EXPECT_EQ(whole_power(1.0, (1LL << 62) + 12345), 1.0);
  EXPECT_EQ(whole_power(0.5, 1074), 4.9e-324);
  EXPECT_EQ(whole_power(0.5, 1075), 0.0);
  EXPECT_EQ(whole_power(-2.0, 11), -2048.0);
  EXPECT_EQ(whole_power(0.9, 3000000000LL), 0.0);
  EXPECT_EQ(whole_power(1.5, 5), 7.59375);
  std::mt19937_64 gen(8);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 4000; ++trial) {
    double rho = u(gen);
    long long k = trial < 2000 ? trial % 40 : 1 + gen() % 2000;
    double p = std::pow(rho, static_cast<double>(k));
    double w = whole_power(rho, k);
    SCOPED_TRACE(testing::Message() << "rho " << rho << ", k " << k);
    if (p == 0.0 || std::fabs(p) < 1e-290) {
      EXPECT_LT(std::fabs(w), 1e-280);
      continue;
    }
    // Each squaring doubles the relative error of its operand: at most
    // about k roundings of half an ulp, as k products one at a time.
    EXPECT_LE(std::fabs(w - p),
              (static_cast<double>(k) + 1.0) * DBL_EPSILON * std::fabs(p));
  }
  std::vector<double> powers(5, 9.0);
  torvex::screen::ar1_powers(-0.3, 70, powers);
  ASSERT_EQ(powers.size(), 70u);
  for (int k = 0; k < 70; ++k)
    EXPECT_TRUE(same_bits(powers[k], whole_power(-0.3, k)));
}

TEST(GeeKernels, UnstructuredInverseIsTheSweepOfTheCorrelation) {
  int occasions = 8;
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-0.3, 0.6);
  std::vector<double> full(occasions * occasions);
  for (int a = 0; a < occasions; ++a)
    for (int b = a; b < occasions; ++b)
      full[a * occasions + b] = full[b * occasions + a] = a == b ? 1.0 : u(gen);
  std::vector<double> into;
  for (int m : {1, 2, 4, 5, 3})
    for (bool gaps : {false, true}) {
      SCOPED_TRACE(testing::Message() << "m " << m << ", gaps " << gaps);
      std::vector<double> t = times_of(m, gaps);
      for (double& v : t) v -= gaps ? 3.0 : 0.0;
      matrix R = newmat(m, m);
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b)
          R.data[a * m + b] = a == b ? 1.0
                                     : full[static_cast<int>(t[a]) * occasions +
                                            static_cast<int>(t[b])];
      torvex::screen::unstructured_inverse(full.data(), occasions, t.data(), m,
                                           into);
      ASSERT_EQ(into.size(), static_cast<std::size_t>(m) * m);
      EXPECT_TRUE(same_bits(square_of(into, m), sweep(R)));
    }
}

// A screen of G rows over the clusters of l (binomial, two covariates, some
// missing values), fitted once for all rows and once row by row: a row's
// results must not depend on the rows fitted before it with the same work.
TEST(GeeFit, RowsFittedTogetherGiveTheBitsOfEachAlone) {
  std::vector<int> sizes;
  for (int k = 0; k < 120; ++k) sizes.push_back(1 + (k * 7 + k / 5) % 6);
  layout l = clusters_of("one to six", sizes);
  int N = static_cast<int>(l.id.size());
  int G = 12;
  std::mt19937_64 gen(5);
  std::normal_distribution<double> normal;
  torvex::screen::glm_model m;
  m.family = torvex::screen::glm_family::binomial;
  m.nobs = N;
  m.k = 2;
  m.z.resize(2 * N);
  for (double& v : m.z) v = normal(gen);
  std::vector<double> subject(l.id.back() + 1);
  for (double& v : subject) v = normal(gen);
  for (int i = 0; i < N; ++i) {
    double eta = 0.3 + subject[static_cast<int>(l.id[i])] + 0.4 * m.z[i];
    m.y.push_back(std::uniform_real_distribution<double>()(gen) <
                          1.0 / (1.0 + std::exp(-eta))
                      ? 1.0
                      : 0.0);
    if (i != 17) m.obs.push_back(i);  // one unusable observation
  }
  m.id = l.id;
  m.times = l.t;
  m.occasions = 6;
  ASSERT_TRUE(torvex::screen::fit_null(m));
  // Rows of dosages, whose missing values shrink and grow the clusters
  // from row to row; row 3 constant (no slope).
  std::vector<double> x(static_cast<std::size_t>(G) * N);
  for (int g = 0; g < G; ++g)
    for (int i = 0; i < N; ++i) {
      double v = static_cast<double>(gen() % 3);
      if (g == 3) v = 1.0;
      if (g % 4 == 1 && gen() % 5 == 0) v = NAN;
      x[static_cast<std::size_t>(i) * G + g] = v;
    }
  for (corr_structure s :
       {corr_structure::independence, corr_structure::exchangeable,
        corr_structure::ar1, corr_structure::unstructured}) {
    SCOPED_TRACE(static_cast<int>(s));
    m.corstr = s;
    int q = torvex::screen::correlation_parameters(s, m.occasions);
    std::vector<double> slope(G), se(G), n(G), alpha(G * q);
    std::vector<int> status(G);
    torvex::screen::fit_gee_rows(
        x.data(), G, m, true,
        {slope.data(), se.data(), n.data(), status.data(), alpha.data()});
    int converged = 0;
    for (int g = 0; g < G; ++g) {
      SCOPED_TRACE(g);
      std::vector<double> row(N), a1(q > 0 ? q : 1);
      for (int i = 0; i < N; ++i)
        row[i] = x[static_cast<std::size_t>(i) * G + g];
      double s1 = 0, se1 = 0, n1 = 0;
      int status1 = -1;
      torvex::screen::fit_gee_rows(row.data(), 1, m, true,
                                   {&s1, &se1, &n1, &status1, a1.data()});
      EXPECT_EQ(status[g], status1);
      EXPECT_TRUE(same_bits(slope[g], s1));
      EXPECT_TRUE(same_bits(se[g], se1));
      EXPECT_EQ(n[g], n1);
      for (int j = 0; j < q; ++j)
        EXPECT_TRUE(same_bits(alpha[j * G + g], a1[j]));
      converged += status[g] == torvex::screen::glm_converged;
    }
    EXPECT_EQ(status[3], torvex::screen::glm_no_slope);
    EXPECT_GE(converged, G / 2);  // the comparison is of fitted rows
  }
}

}  // namespace
