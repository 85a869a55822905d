// Row-wise generalized linear models: for each row x of a predictor matrix,
// the coefficient of x in the logistic or Poisson regression of y on an
// intercept, the covariates and x, fitted by iteratively reweighted least
// squares on the observations where x, y and every covariate are finite.
// Called by the R package's glue only; the library does not include it.
//
// The iterations follow glm()'s rule: they start from the null model (the
// intercept and the covariates, fitted once for the screen) with the slope 0,
// and stop when |dev - devold| / (|dev| + 0.1) < 1e-8, after at most 25;
// then Newton steps go on until one moves no linear predictor by more than
// 1e-6 (the maximum's coefficients to rounding), at most 50, and a fit whose
// means reach the boundary on the way has no maximum (glm.cpp).
// Every sum runs over a row's observations in ascending order, one term at a
// time, so a row's bits depend on that row and the model alone, never on
// the rows fitted beside it or the machine. No BLAS.
#ifndef TORVEX_SCREEN_GLM_H
#define TORVEX_SCREEN_GLM_H

#include <cstddef>
#include <vector>

#include "screen/constants.h"

namespace torvex {
namespace screen {

struct matrix_source;

// The families and their canonical links: logit, log and identity. The
// estimating equations take gaussian too; the linear screen fits it alone.
enum class glm_family : int { binomial = 1, poisson = 2, gaussian = 3 };

// The inverse of the log link and its derivative (both exp(eta)), beside the
// library's logit and identity: this screen's own, the exponential of
// screen/fixed_exp.h (within 1 ulp of exp, and the same bits on every
// machine and in every vector version, which the platform's exp does not
// promise).
double aexp(double eta);

// The mean of eta and its derivative by eta, which for these canonical links
// is the variance too. The identity link is the library's (dident, const1).
// The logit's inverse is the library's formula, e / (1 + e) with e = exp(eta)
// as alogit computes it, and its derivative mu (1 - mu) (muxcomp of that
// mean, as alogitxcomp), but with e from aexp rather than the platform's exp,
// so that the screen's bits do not depend on the machine. The deviances and
// the starting values take their logarithms from screen/fixed_log.h, for
// the same reason.
double inverse_link(glm_family f, double eta);
double mean_derivative(glm_family f, double eta);
// The variance of the mean mu (muxcomp, mu, 1): the same bits as
// mean_derivative of the eta that gives mu.
double variance(glm_family f, double mu);
// A mean the family takes: in (0, 1), positive and finite, finite.
bool valid_mean(glm_family f, double mu);
// glm()'s test of fitted values numerically 0 or 1 (binomial) or 0
// (Poisson): within 10 DBL_EPSILON.
bool at_boundary(glm_family f, double mu);

// The design's columns are stored with a stride that is a multiple of 4,
// the observations past the last set to 0 in every column, the weights and
// the response.
inline std::ptrdiff_t padded(int n) {
  return (static_cast<std::ptrdiff_t>(n) + 3) / 4 * 4;
}

// The upper triangle of a' W a (row-major p x p, into cross) and a' W z
// (into rhs) for the p columns of a (stride padded(n)), W = diag(w): each
// element the four partial sums of the observations 0, 1, 2 and 3 modulo 4,
// each in ascending order, added as (s0 + s1) + (s2 + s3). wa holds stride
// doubles of work. isa picks the portable version or the fastest that runs
// (core/lanes.h); they give the same bits.
void weighted_cross(double const* a, std::ptrdiff_t stride, int p,
                    double const* w, double const* z, double* wa, double* cross,
                    double* rhs, int isa = 1);

// The linear predictor eta = a beta of the n x p design a (columns
// padded(n) apart, 0 past the n-th observation), each element summed over
// the columns in order; the means mu of eta (inverse_link); the weights
// w = variance(mu) and working response zw = eta + (y - mu) / w of the next
// step; and the means' deviance, for binomial and Poisson, all in one pass.
// The observations are taken in four lanes, t modulo 4, and the deviance is
//   binomial: -2 ((log P0 + log P1) + (log P2 + log P3) - C ln 2), where
//     lane l multiplies into P_l (from 1) the likelihoods f = mu (y = 1) or
//     1 - mu (y = 0) of its observations in ascending order, scaled by
//     powers of two (exact) that C counts: f by 2^600 when below 2^-500,
//     then P_l by 2^500 when below 2^-500; C = (C0 + C1) + (C2 + C3). One
//     log per lane instead of one per observation.
//   Poisson: 2 ((S0 + S1) + (S2 + S3)), S_l the sum in ascending order of
//     y (logy - eta) - (y - mu) (y > 0) or mu (y = 0) over its
//     observations, logy the logs of y made once.
// y and logy hold padded(n) values; eta, mu, w and zw are written up to
// padded(n), w and zw 0 past n. False, with dev not set, when a mean is not
// valid (valid_mean) or the deviance not finite. isa picks the portable
// version or the fastest that runs (core/lanes.h): the same bits.
struct fitted_values {
  double* eta;
  double* mu;
  double* w;
  double* zw;
};
bool fitted_means(glm_family f, int n, int p, double const* a,
                  double const* beta, double const* y, double const* logy,
                  fitted_values out, double& dev, int isa = 1);

// The sums of the weighted cross-products that involve the last column x of
// a (stride apart, p columns), as weighted_cross makes them, when the other
// columns times w are given (wa_cols, p - 1 arrays of stride values): the
// last column of the upper triangle (into cross, row-major p x p) and the
// last element of rhs. wa holds stride doubles of work.
void weighted_cross_last(double const* a, std::ptrdiff_t stride, int p,
                         double const* w, double const* z,
                         double const* const* wa_cols, double* wa,
                         double* cross, double* rhs, int isa = 1);

// (Not the library's LDLt, which leaves nothing out and whose sums associate
// their products otherwise: the screens' results are the bits of this one.)
// The L D L' factorization of the symmetric p x p matrix whose upper
// triangle is cross (row-major), in column order, with no pivot search and
// no test of sign (the estimating equations' sums need not be positive
// definite): L(i, j), i > j, at factor[i * p + j], D(j) at factor[j * p + j].
// A column whose pivot is not above alias_tolerance squared of its
// diagonal, in magnitude, is aliased with the columns before it: flagged in
// dropped and left out. last_pivot is the last column's pivot, the
// reciprocal of the last diagonal element of the inverse. False when the
// last column is aliased.
bool factor_cross(double const* cross, int p, double* factor, char* dropped,
                  double& last_pivot);
// The solution of cross out = rhs from its factor; aliased elements 0.
void solve_factored(double const* factor, char const* dropped, int p,
                    double const* rhs, double* out);
// Both; false, with out untouched, when the last column is aliased.
bool factor_and_solve(double const* cross, double const* rhs, int p,
                      double* factor, char* dropped, double* out,
                      double& last_pivot);

// glm()'s convergence rule.
constexpr double glm_epsilon = 1e-8;
constexpr int glm_max_iterations = 25;

// The working correlations of the estimating equations.
enum class corr_structure : int {
  independence = 0,
  exchangeable = 1,
  ar1 = 2,
  unstructured = 3
};

// What the screen fits every row against. z holds k covariate columns of
// nobs values (column-major); obs the usable observations (finite y and
// covariates), ascending; eta0 the null model's linear predictor at every
// observation (0 where not usable) and its k + 1 coefficients, the
// intercept's first.
struct glm_model {
  glm_family family = glm_family::binomial;
  int nobs = 0;
  int k = 0;
  std::vector<int> obs;
  std::vector<double> y;
  std::vector<double> z;
  std::vector<double> eta0;
  std::vector<double> beta0;
  // For the estimating equations: the cluster identifiers (whole numbers in
  // int range; clusters are runs of equal ones) and the times, 0-based
  // occasions ascending within each cluster, below occasions.
  corr_structure corstr = corr_structure::independence;
  std::vector<double> id;
  std::vector<double> times;
  int occasions = 1;
};

// The null model: the intercept and the covariates fitted to y at the
// usable observations, from glm()'s own starting values. Returns false when
// it does not converge. Fills m.eta0 and m.beta0.
bool fit_null(glm_model& m);

// The null model every fit of the screen starts from, fitted once in each
// call that fits rows: fit_null on y times 2^-ey (response_exponent) and,
// for gaussian, each covariate column times 2^-e (covariate_exponents),
// exact, as the estimating equations fit them; m.eta0 and m.beta0 then
// scaled back to m's own units. m itself is left as it is otherwise.
// Returns false, with m.eta0 and m.beta0 untouched, when it does not
// converge. Throws std::bad_alloc.
bool fit_null_model(glm_model& m);

// What became of a row: fitted and converged; no slope (too few usable
// observations, or x constant or aliased with the covariates on them); no
// convergence within the iterations, or fitted values within 10 DBL_EPSILON
// of the boundary (0 or 1 for binomial, 0 for Poisson) on the way to the
// maximum: no maximum (separation), or one at the boundary.
// The codes are the screens' row_status (screen/constants.h).
enum glm_status : int {
  glm_converged = fitted,
  glm_no_slope = no_slope,
  glm_failed = not_converged
};

struct glm_results {
  double* slope;
  double* se;
  double* n;  // usable observations of the row
  int* status;
  // slope / se, taken before both are rescaled to x's units (where they
  // may overflow); not written when null.
  double* z = nullptr;
};

// The design of row g of the column-major G x nobs array x at its n usable
// observations used[0 ... n - 1]: y[t] the response, and in the columns of a
// (stride apart) the intercept, the covariates and the row's values times
// 2^-exponent (exact, so that sums stay finite).
void fill_design(glm_model const& m, double const* x, std::ptrdiff_t G,
                 std::ptrdiff_t g, int const* used, int n, int exponent,
                 std::ptrdiff_t stride, double* y, double* a);

// The n values of a column of x (scaled below 2 in magnitude) less their
// mean, then scaled by a power of two so that they are below 2 again; the
// exponent of that power (the values were multiplied by 2^-exponent). A
// row far from 0 beside its spread is then not nearly a multiple of the
// intercept, which would leave the fit's cross-products as ill-conditioned
// as the square of its offset over its spread; the slope and its standard
// error are the same for the centred row. The mean into *mean_out when
// given. The estimating equations (fit_gee_rows) take their rows and
// covariates so too.
int centre_column(double* a, int n, double* mean_out = nullptr);

// Fits the rows of the column-major G x nobs array x, with the covariates
// made orthogonal to the intercept and to each other on the usable
// observations first (the same model). With omit a row is
// fitted on its usable observations; without, a row with a non-finite value
// at a usable observation has no slope. Needs O((k + 2) * nobs) doubles
// besides x. Throws std::bad_alloc.
void fit_glm_rows(double const* x, std::ptrdiff_t G, glm_model const& m,
                  bool omit, glm_results out);

// The working correlation's parameters: 0 for independence, 1 for
// exchangeable and ar1, one per pair of occasions (the upper triangle row by
// row) for unstructured.
int correlation_parameters(corr_structure s, int occasions);

struct gee_results {
  double* slope;
  double* se;
  double* n;
  int* status;
  double* alpha;  // G x correlation_parameters(), column-major
  // slope / se, as glm_results' z; not written when null.
  double* z = nullptr;
};

// The binary exponent ey of a gaussian response far from 1 in size (its
// largest |y| at the usable observations below 2^-8 or of 2^32 or more),
// else 0 (and for the other families): the estimating equations fit y times
// 2^-ey, exact, and scale the slope and se back, so that the squares of the
// residuals stay in range, the convergence test's absolute part does not
// stop the iterations at the first step, and the null model's rounding
// stays below the absolute step its last iteration allows. fit_null is given
// y scaled likewise by the glue.
int response_exponent(glm_model const& m);

// The binary exponent of each covariate column far from 1 in size (as
// response_exponent takes y), else 0: the estimating equations fit each
// such column times 2^-e and its coefficient times 2^e (exact), and the
// glue fits a gaussian null model so too.
std::vector<int> covariate_exponents(glm_model const& m);

// Fits the rows of x by the estimating equations of m.corstr (described in
// gee.cpp), with robust standard errors; otherwise as fit_glm_rows.
void fit_gee_rows(double const* x, std::ptrdiff_t G, glm_model const& m,
                  bool omit, gee_results out);

// Fit predictors begin ... begin + count - 1 of x (screen/source.h: in
// memory or in a file, of any storage type and layout) as fit_glm_rows and
// fit_gee_rows fit the rows of an array, into out's count rows: the
// predictors read a block of a few rows at a time (at every observation)
// and the blocks shared among `threads` threads, with the same bits as one
// thread. Needs O(threads x block x N) doubles besides X. Rethrow a
// thread's exception (std::bad_alloc, also when the file cannot be mapped)
// once every thread has ended.
void fit_glm_source(matrix_source const& x, std::ptrdiff_t begin,
                    std::ptrdiff_t count, glm_model const& m, bool omit,
                    glm_results out, int threads);
void fit_gee_source(matrix_source const& x, std::ptrdiff_t begin,
                    std::ptrdiff_t count, glm_model const& m, bool omit,
                    gee_results out, int threads);

}  // namespace screen
}  // namespace torvex

#endif
