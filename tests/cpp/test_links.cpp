// Inverse links, their derivatives, variance functions and quasi-likelihoods.
#include <cmath>
#include <limits>

#include "support.h"

using torvex_test::bits;
using torvex_test::mat;
using torvex_test::same_bits;

namespace {

double const NaN = torvex_test::kNaN;
double const Inf = torvex_test::kInf;

struct unary_case {
  char const* name;
  double (*f)(double);
  double x;
  double expected;
};

struct binary_case {
  char const* name;
  double (*f)(double, double);
  double y;
  double mu;
  double expected;
};

}  // namespace

TEST(Links, WorkedValues) {
  unary_case const cases[] = {
      {"dident", dident, -2.5, -2.5},
      {"const1", const1, 7.0, 1.0},
      {"const1 of NaN", const1, NaN, 1.0},
      {"alogit", alogit, 0.0, 0.5},
      {"alogitxcomp", alogitxcomp, 0.0, 0.25},
      {"recip", recip, 4.0, 0.25},
      {"nqrecip", nqrecip, 2.0, -0.25},
      {"muxcomp", muxcomp, 0.5, 0.25},
      {"square", square, -3.0, 9.0},
      {"qrecip", qrecip, 2.0, 0.25},
      {"reciproot", reciproot, 4.0, 0.5},
      // Outside a formula's domain IEEE arithmetic decides.
      {"recip of +0", recip, 0.0, Inf},
      {"recip of -0", recip, -0.0, -Inf},
      {"qrecip of 0", qrecip, 0.0, Inf},
      {"alogit of -800", alogit, -800.0, 0.0},
  };
  for (auto const& c : cases)
    EXPECT_EQ(bits(c.f(c.x)), bits(c.expected)) << c.name;

  binary_case const ql[] = {
      {"ql_constv", ql_constv, 3.0, 1.0, -2.0},
      {"ql_identv", ql_identv, 2.0, 1.0, -1.0},
      {"ql_bincomplv", ql_bincomplv, 0.0, 0.5, std::log(0.5)},
      {"ql_quadrv", ql_quadrv, 2.0, 1.0, -2.0},
      // d * (-d) * 0.5 with d = 0 is -0.
      {"ql_constv at y == mu", ql_constv, 1.5, 1.5, -0.0},
  };
  for (auto const& c : ql)
    EXPECT_EQ(bits(c.f(c.y, c.mu)), bits(c.expected)) << c.name;
}

TEST(Links, NotANumberOutsideTheDomain) {
  EXPECT_TRUE(std::isnan(reciproot(-1.0)));
  EXPECT_TRUE(std::isnan(ql_identv(1.0, -1.0)));
  EXPECT_TRUE(std::isnan(ql_bincomplv(1.0, 1.5)));
  // exp(800) overflows and inf / (1 + inf) is NaN: the quotient is not
  // rewritten as 1 / (1 + exp(-x)).
  EXPECT_TRUE(std::isnan(alogit(800.0)));
  EXPECT_TRUE(std::isnan(alogitxcomp(800.0)));
}

// Arguments at which the written form and an algebraically equal one round
// differently, so that each check tells the two apart.
TEST(Links, EvaluationForms) {
  double x = 2.0;
  double e = std::exp(x);
  ASSERT_NE(bits(e / (1.0 + e)), bits(1.0 / (1.0 + std::exp(-x))));
  EXPECT_EQ(bits(alogit(x)), bits(e / (1.0 + e)));
  double p = alogit(-1.5);
  EXPECT_EQ(bits(alogitxcomp(-1.5)), bits(muxcomp(p)));

  // 25 is exact, so square-then-divide is the correctly rounded 1/25.
  ASSERT_NE(bits(1.0 / 25.0), bits((1.0 / 5.0) * (1.0 / 5.0)));
  EXPECT_EQ(bits(qrecip(5.0)), bits(1.0 / 25.0));
  EXPECT_EQ(bits(nqrecip(5.0)), bits(-1.0 / 25.0));

  ASSERT_NE(bits(1.0 / std::sqrt(3.0)), bits(std::sqrt(1.0 / 3.0)));
  EXPECT_EQ(bits(reciproot(3.0)), bits(1.0 / std::sqrt(3.0)));

  ASSERT_NE(bits(0.1 * (1.0 - 0.1)), bits(0.1 - 0.1 * 0.1));
  EXPECT_EQ(bits(muxcomp(0.1)), bits(0.1 * (1.0 - 0.1)));

  double y = 2.0, mu = 0.3;
  double one_log = std::log(mu / (1.0 - mu)) * y + std::log(1.0 - mu);
  ASSERT_NE(bits(one_log),
            bits(y * (std::log(mu) - std::log(1.0 - mu)) + std::log(1.0 - mu)));
  EXPECT_EQ(bits(ql_bincomplv(y, mu)), bits(one_log));
}

// Each function has the shape the elementwise maps take; dapply_elwise hands
// the element of its first matrix over as the observation.
TEST(Links, ThroughTheElementwiseMaps) {
  double (*unary[])(double) = {dident, const1,   alogit,  alogitxcomp,
                               recip,  nqrecip,  muxcomp, square,
                               qrecip, reciproot};
  matrix x = mat(1, 3, {0.25, 2.0, 9.0});
  for (auto f : unary) {
    matrix m = apply_elwise(x, f);
    EXPECT_TRUE(same_bits(m, mat(1, 3, {f(0.25), f(2.0), f(9.0)})));
  }

  double (*binary[])(double, double) = {ql_constv, ql_identv, ql_bincomplv,
                                        ql_quadrv};
  matrix y = mat(2, 2, {2.0, 0.0, 1.0, 3.0});
  matrix m = mat(2, 2, {1.0, 0.5, 0.25, 0.75});
  EXPECT_TRUE(
      same_bits(dapply_elwise(y, m, ql_identv),
                mat(2, 2,
                    {2.0 * std::log(1.0) - 1.0, -0.5, std::log(0.25) - 0.25,
                     3.0 * std::log(0.75) - 0.75})));
  for (auto f : binary) {
    matrix q = dapply_elwise(y, m, f);
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(bits(q.data[k]), bits(f(y.data[k], m.data[k])));
  }
}
