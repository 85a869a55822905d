// Inverses of the independence, exchangeable and first-order working
// correlations.
#include <cmath>
#include <vector>

#include "support.h"

using torvex_test::column;
using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::near;
using torvex_test::same_bits;

namespace {

using inverse = matrix (*)(matrix, int, matrix);

matrix const none;

// The n x n exchangeable correlation: 1 on the diagonal, alpha elsewhere.
matrix exchangeable(double alpha, int n) {
  matrix m = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m.data[i * n + j] = i == j ? 1.0 : alpha;
  return m;
}

// 1 on the diagonal and rho^|t_i - t_j| elsewhere.
matrix continuous_ar1(double rho, std::vector<double> const& t) {
  int n = static_cast<int>(t.size());
  matrix m = newmat(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      m.data[i * n + j] = i == j ? 1.0 : std::pow(rho, std::fabs(t[i] - t[j]));
  return m;
}

bool all_finite(matrix const& m) {
  for (double v : elements(m))
    if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

TEST(Inverses, OneFunctionPointerTypeHoldsTheFamily) {
  matrix a = mat(1, 1, {0.5});
  matrix t = column({0, 1});
  matrix inverse_of_r = mat(2, 2, {4 / 3.0, -2 / 3.0, -2 / 3.0, 4 / 3.0});
  struct {
    inverse f;
    matrix expected;
  } const family[] = {
      {mident, ident(2)}, {exinv, inverse_of_r}, {fominv, inverse_of_r}};
  for (auto const& e : family)
    EXPECT_TRUE(near(e.f(a, 2, t), e.expected, 1e-15));
}

TEST(Inverses, IdentityWhateverItIsGiven) {
  EXPECT_TRUE(same_bits(mident(none, 3, mat(1, 2, {7, 8})), ident(3)));
  EXPECT_TRUE(same_bits(mident(mat(1, 1, {0.9}), 0, none), newmat(0, 0)));
}

TEST(Inverses, ExchangeableWorkedValues) {
  // d = 0 and e = -0.75: both quotients are the rounded 4/3 and -2/3.
  EXPECT_TRUE(same_bits(exinv(mat(1, 1, {0.5}), 2, none),
                        mat(2, 2, {4 / 3.0, -2 / 3.0, -2 / 3.0, 4 / 3.0})));
  for (double alpha : {0.5, -0.3, 0.9, 2.5, -7.0})
    EXPECT_TRUE(same_bits(exinv(mat(1, 1, {alpha}), 1, none), mat(1, 1, {1})))
        << alpha;
  // alpha = 0: the identity, with -0 off the diagonal (0 / -1).
  EXPECT_EQ(elements(exinv(mat(1, 1, {0}), 3, none)), elements(ident(3)));
  EXPECT_TRUE(same_bits(exinv(mat(1, 1, {0.5}), 0, none), newmat(0, 0)));
  // Only the first element of a is the parameter.
  EXPECT_TRUE(same_bits(exinv(mat(1, 2, {0.25, 9}), 4, none),
                        exinv(mat(1, 1, {0.25}), 4, none)));
  // Singular at alpha = 1 and at -1 / (n - 1): e is 0, so infinities.
  EXPECT_FALSE(all_finite(exinv(mat(1, 1, {1}), 3, none)));
  EXPECT_FALSE(all_finite(exinv(mat(1, 1, {-0.5}), 3, none)));
}

// The exchangeable estimate feeds its inverse: the inverse times the
// correlation it stands for is the identity.
TEST(Inverses, ExchangeableEstimateAndItsInverse) {
  matrix r = column({0.3, -1.2, 0.8, 1.1, 0.9, 1.4, -0.2, 0.5});
  matrix id = column({1, 1, 1, 2, 2, 2, 2, 3});
  matrix alpha = LZ_exchalp(r, id, none, 1.0, 0, none, 0, 0);
  ASSERT_EQ(alpha.nrow, 1);
  ASSERT_EQ(alpha.ncol, 1);
  for (double a : {alpha.data[0], -0.15, 0.3, 0.95})
    for (int n = 1; n <= 6; ++n) {
      matrix product = exinv(mat(1, 1, {a}), n, none) * exchangeable(a, n);
      EXPECT_TRUE(near(product, ident(n), 1e-12))
          << "alpha " << a << ", n " << n;
    }
}

TEST(Inverses, FirstOrderIsTridiagonalOnUnitTimes) {
  EXPECT_TRUE(near(fominv(mat(1, 1, {0.5}), 3, column({0, 1, 2})),
                   mat(3, 3,
                       {4 / 3.0, -2 / 3.0, 0, -2 / 3.0, 5 / 3.0, -2 / 3.0, 0,
                        -2 / 3.0, 4 / 3.0}),
                   1e-15));
  // (1 - rho^2)^-1 times the tridiagonal matrix with 1, 1 + rho^2, ...,
  // 1 + rho^2, 1 on the diagonal and -rho beside it.
  int n = 6;
  for (double rho : {0.3, -0.6, 0.85}) {
    matrix expected = newmat(n, n);
    double scale = 1.0 / (1.0 - rho * rho);
    for (int i = 0; i < n; ++i) {
      bool end = i == 0 || i == n - 1;
      expected.data[i * n + i] = (end ? 1.0 : 1.0 + rho * rho) * scale;
      if (i + 1 < n)
        expected.data[i * n + i + 1] = expected.data[(i + 1) * n + i] =
            -rho * scale;
    }
    EXPECT_TRUE(near(fominv(mat(1, 1, {rho}), n, column({0, 1, 2, 3, 4, 5})),
                     expected, 1e-12))
        << rho;
  }
}

TEST(Inverses, FirstOrderOverIrregularTimes) {
  // Times 0 and 2 give rho^2 off the diagonal, whichever comes first.
  double rho = 0.6;
  matrix forward = fominv(mat(1, 1, {rho}), 2, column({0, 2}));
  EXPECT_TRUE(same_bits(forward, fominv(mat(1, 1, {rho}), 2, column({2, 0}))));
  EXPECT_TRUE(near(forward, exinv(mat(1, 1, {rho * rho}), 2, none), 1e-15));

  std::vector<double> times = {0, 1.5, 4, 4.5, 7.25};
  // Only the first column of rows 0 ... n - 1 is read.
  matrix t = mat(6, 2, {0, 9, 1.5, 9, 4, 9, 4.5, 9, 7.25, 9, -3, 9});
  matrix inv = fominv(mat(1, 1, {0.7}), 5, t);
  EXPECT_TRUE(near(continuous_ar1(0.7, times) * inv, ident(5), 1e-12));

  EXPECT_TRUE(same_bits(fominv(mat(1, 1, {0.7}), 0, none), newmat(0, 0)));
  EXPECT_TRUE(same_bits(fominv(mat(1, 1, {0.7}), 1, none), mat(1, 1, {1})));
  // Singular for rho = 1: no failure, non-finite elements.
  matrix singular = fominv(mat(1, 1, {1}), 3, column({0, 1, 2}));
  EXPECT_FALSE(all_finite(singular));
}

TEST(InverseFailures, ParameterAndTimesMissing) {
  matrix short_t = newmat(2, 1);
  matrix bare_t = newmat(3, 0);
  matrix a = mat(1, 1, {0.5});
  struct {
    char const* what;
    inverse f;
    matrix a;
    int n;
    matrix t;
    int code;
  } const cases[] = {
      {"exinv without a parameter", exinv, newmat(0, 0), 3, none, 69},
      {"exinv, 1 x 0 parameter", exinv, newmat(1, 0), 0, none, 69},
      {"fominv without a parameter, before the times", fominv, newmat(0, 1), 3,
       short_t, 69},
      {"fominv, too few times", fominv, a, 3, short_t, 70},
      {"fominv, no time column", fominv, a, 3, bare_t, 70},
      {"fominv, no times for two", fominv, a, 2, none, 70},
  };
  for (auto const& c : cases)
    EXPECT_EQ(failure_code([&] { c.f(c.a, c.n, c.t); }), c.code) << c.what;
}
