// Row-wise logistic and Poisson regression by iteratively reweighted least
// squares. Each iteration forms the weighted cross-products of the design
// [1, covariates, x] in one pass over the observations in ascending order
// and solves them by a Cholesky factorization in column order, x last, so
// that the variance of x's coefficient is the reciprocal of x's last pivot.
// A column whose pivot falls below alias_tolerance squared of its diagonal
// is aliased with the columns before it and left out, as glm()'s QR leaves
// it out; x aliased so gives the row no slope.
#include "core/exact_fp.h"

#include "screen/glm.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <vector>

#include "core/lanes.h"
#include "core/matrix.h"
#include "screen/fixed_exp.h"
#include "screen/fixed_log.h"
#include "screen/scaling.h"
#include "screen/screen.h"

namespace torvex {
namespace screen {

double aexp(double eta) {
  double e;
  fixed_exp(e, eta);
  return e;
}

double logistic(double eta) {
  double e = aexp(eta);
  return e / (1.0 + e);
}

// glm()'s bound for fitted values numerically at the boundary.
constexpr double boundary = 10.0 * DBL_EPSILON;

double inverse_link(glm_family f, double eta) {
  if (f == glm_family::binomial) return logistic(eta);
  return f == glm_family::poisson ? aexp(eta) : dident(eta);
}

double mean_derivative(glm_family f, double eta) {
  if (f == glm_family::binomial) return muxcomp(logistic(eta));
  return f == glm_family::poisson ? aexp(eta) : const1(eta);
}

double variance(glm_family f, double mu) {
  if (f == glm_family::binomial) return muxcomp(mu);
  return f == glm_family::poisson ? mu : 1.0;
}

bool valid_mean(glm_family f, double mu) {
  if (f == glm_family::binomial) return mu > 0.0 && mu < 1.0;
  if (f == glm_family::poisson) return mu > 0.0 && mu <= DBL_MAX;
  return std::isfinite(mu);
}

bool at_boundary(glm_family f, double mu) {
  if (f == glm_family::binomial) return mu < boundary || mu > 1.0 - boundary;
  return f == glm_family::poisson && mu < boundary;
}

namespace {

// The binomial deviance's scalings (see fitted_means).
constexpr double small_likelihood = 0x1p-500;
constexpr double likelihood_up = 0x1p600;
constexpr double product_up = 0x1p500;
constexpr double ln2 = 0.6931471805599453094;

// fitted_means for four observations at a time (lanes4); compiled for each
// instruction set, every lane on its own.
TORVEX_INLINE bool fitted_means_body(glm_family f, int n, int p,
                                     double const* a, double const* beta,
                                     double const* y, double const* logy,
                                     fitted_values out, double& dev) {
  std::ptrdiff_t stride = padded(n);
  lanes4 zero, one, small, up, product_step, top;
  splat(zero, 0.0);
  splat(one, 1.0);
  splat(small, small_likelihood);
  splat(up, likelihood_up);
  splat(product_step, product_up);
  splat(top, DBL_MAX);
  lanes4 product = one, count = zero, sum = zero;
  mask4 bad = {0, 0, 0, 0};
  bool binomial = f == glm_family::binomial;
  for (std::ptrdiff_t i = 0; i < stride; i += 4) {
    lanes4 e = zero, c;
    for (int j = 0; j < p; ++j) {
      load(c, a + j * stride + i);
      e += c * beta[j];
    }
    store(out.eta + i, e);
    double di = static_cast<double>(i);
    lanes4 at = {di, di + 1.0, di + 2.0, di + 3.0};
    mask4 live = at < static_cast<double>(n);
    lanes4 yv, m, ex, w;
    load(yv, y + i);
    fixed_exp(ex, e);
    if (binomial) {
      m = ex / (one + ex);
      bad |= live & ~((m > zero) & (m < one));
      w = m * (one - m);
      lanes4 l = yv > zero ? m : one - m;
      l = live ? l : one;
      mask4 tiny = l < small;
      l = tiny ? l * up : l;
      count += tiny ? lanes4{600.0, 600.0, 600.0, 600.0} : zero;
      product *= l;
      mask4 low = product < small;
      product = low ? product * product_step : product;
      count += low ? lanes4{500.0, 500.0, 500.0, 500.0} : zero;
    } else {
      m = ex;
      bad |= live & ~((m > zero) & (m <= top));
      w = m;
      lanes4 ly;
      load(ly, logy + i);
      lanes4 term = yv > zero ? yv * (ly - e) - (yv - m) : m;
      sum += live ? term : zero;
    }
    store(out.mu + i, m);
    lanes4 zw = e + (yv - m) / w;
    store(out.w + i, live ? w : zero);
    store(out.zw + i, live ? zw : zero);
  }
  if (bad[0] | bad[1] | bad[2] | bad[3]) return false;
  double d;
  if (binomial) {
    double logs = (fixed_log(product[0]) + fixed_log(product[1])) +
                  (fixed_log(product[2]) + fixed_log(product[3]));
    double c = (count[0] + count[1]) + (count[2] + count[3]);
    d = -2.0 * (logs - c * ln2);
  } else {
    d = 2.0 * ((sum[0] + sum[1]) + (sum[2] + sum[3]));
  }
  if (!std::isfinite(d)) return false;
  dev = d;
  return true;
}

TORVEX_TARGET_AVX2 bool fitted_means_avx2(glm_family f, int n, int p,
                                          double const* a, double const* beta,
                                          double const* y, double const* logy,
                                          fitted_values out, double& dev) {
  return fitted_means_body(f, n, p, a, beta, y, logy, out, dev);
}

bool fitted_means_portable(glm_family f, int n, int p, double const* a,
                           double const* beta, double const* y,
                           double const* logy, fitted_values out, double& dev) {
  return fitted_means_body(f, n, p, a, beta, y, logy, out, dev);
}

}  // namespace

bool fitted_means(glm_family f, int n, int p, double const* a,
                  double const* beta, double const* y, double const* logy,
                  fitted_values out, double& dev, int isa) {
  if (use_avx2(isa))
    return fitted_means_avx2(f, n, p, a, beta, y, logy, out, dev);
  return fitted_means_portable(f, n, p, a, beta, y, logy, out, dev);
}

namespace {

// One observation's share of the deviance.
double deviance_term(glm_family f, double y, double mu) {
  if (f == glm_family::binomial)
    return y > 0.0 ? -2.0 * fixed_log(mu) : -2.0 * fixed_log(1.0 - mu);
  if (f == glm_family::gaussian) return (y - mu) * (y - mu);
  if (y > 0.0) return 2.0 * (y * fixed_log(y / mu) - (y - mu));
  return 2.0 * mu;
}

// The working storage of fits of at most n observations and p columns; the
// per-observation vectors hold padded(n) elements.
struct irls_work {
  std::vector<double> eta, mu, w, zw, wa, cross, rhs, factor, beta, beta_old,
      eta_fit;
  std::vector<char> dropped;
  // True when w and zw are those of eta and mu (predict made them).
  bool weighted = false;
  void size(int n, int p) {
    std::size_t m = static_cast<std::size_t>(padded(n));
    for (auto* v : {&eta, &mu, &w, &zw, &wa, &eta_fit}) v->assign(m, 0.0);
    cross.assign(static_cast<std::size_t>(p) * p, 0.0);
    rhs.assign(p, 0.0);
    factor.assign(static_cast<std::size_t>(p) * p, 0.0);
    beta.assign(p, 0.0);
    beta_old.assign(p, 0.0);
    dropped.assign(p, 0);
  }
};

// The design: n x p, column-major, columns padded(n) apart and 0 past n; y
// and, for Poisson, the logs of y (0 where y is 0) hold padded(n) values.
struct design {
  int n;
  int p;
  double const* a;
  double const* y;
  double const* logy;
  // Per column, at least the largest magnitude of its first n values, or
  // null: bounds the linear predictor's change by a change of coefficients.
  double const* bound = nullptr;
};

// eta = a beta, each element summed over the columns in order.
void linear_predictor(design const& d, double const* beta, double* eta) {
  std::ptrdiff_t stride = padded(d.n);
  for (int i = 0; i < d.n; ++i) eta[i] = 0.0;
  for (int j = 0; j < d.p; ++j) {
    double const* aj = d.a + j * stride;
    double b = beta[j];
    for (int i = 0; i < d.n; ++i) eta[i] += aj[i] * b;
  }
}

// The fitted means of ws.eta and their deviance, one term per observation
// (for glm()'s starting means and the gaussian family); false when a mean
// is not valid or the deviance is not finite.
bool evaluate(glm_family f, design const& d, irls_work& ws, double& dev) {
  double s = 0.0;
  for (int i = 0; i < d.n; ++i) {
    double mu = inverse_link(f, ws.eta[i]);
    if (!valid_mean(f, mu)) return false;
    ws.mu[i] = mu;
    s += deviance_term(f, d.y[i], mu);
  }
  dev = s;
  return std::isfinite(dev);
}

// eta = a beta, the means and the deviance.
bool predict(glm_family f, design const& d, double const* beta, irls_work& ws,
             double& dev) {
  ws.weighted = f != glm_family::gaussian;
  if (ws.weighted)
    return fitted_means(
        f, d.n, d.p, d.a, beta, d.y, d.logy,
        {ws.eta.data(), ws.mu.data(), ws.w.data(), ws.zw.data()}, dev);
  linear_predictor(d, beta, ws.eta.data());
  return evaluate(f, d, ws, dev);
}

bool solve_step(design const& d, irls_work& ws, double& last_pivot);

// The weighted least-squares step from the current eta and mu: the new
// coefficients in ws.beta, the aliased columns flagged in ws.dropped, and
// the last column's pivot. False when the last column is aliased.
bool weighted_step(glm_family f, design const& d, irls_work& ws,
                   double& last_pivot) {
  int n = d.n, p = d.p;
  if (!ws.weighted) {
    for (int i = 0; i < n; ++i) {
      double g = variance(f, ws.mu[i]);
      ws.w[i] = g;
      ws.zw[i] = ws.eta[i] + (d.y[i] - ws.mu[i]) / g;
    }
    for (std::ptrdiff_t i = n; i < padded(n); ++i) ws.w[i] = ws.zw[i] = 0.0;
  }
  weighted_cross(d.a, padded(n), p, ws.w.data(), ws.zw.data(), ws.wa.data(),
                 ws.cross.data(), ws.rhs.data());
  return solve_step(d, ws, last_pivot);
}

// The step's coefficients from the sums in ws.cross and ws.rhs.
bool solve_step(design const& d, irls_work& ws, double& last_pivot) {
  int p = d.p;
  // The sums are positive definite but for rounding; a last pivot that is
  // not positive is x aliased.
  return factor_and_solve(ws.cross.data(), ws.rhs.data(), p, ws.factor.data(),
                          ws.dropped.data(), ws.beta.data(), last_pivot) &&
         last_pivot > 0.0;
}

// The outcome of one fit.
enum class irls_outcome { converged, aliased, failed };

// The Newton steps past glm()'s stop: at most this many, each from the
// weights of the last. From a fit that has a maximum they converge
// quadratically, so that within a few the step moves no observation's
// linear predictor by more than settled_step. Without a maximum (complete or
// quasi-complete separation, or a Poisson mean driven to 0 where the counts
// are 0) the log-likelihood rises along a direction of recession without
// end, each step moves the linear predictor of the observations driven to
// the boundary by about 1 (their working residual (y - mu) / w is about 1,
// and nothing else holds them), and their means shrink by a factor of about
// e per step: from glm()'s stop, where their deviance is below 1e-8 of the
// whole, they reach the boundary (at_boundary) within about 16 + ln(dev)
// steps. A fit that gets to neither within the steps is not converged.
constexpr int settle_iterations = 2 * glm_max_iterations;

// The largest change of an observation's linear predictor in a step that
// counts as settled: the coefficients it gives are then those of the
// maximum to about its square (Newton's convergence), 1e-12 on the linear
// scale.
constexpr double settled_step = 1e-6;

// A change of the linear predictor below which the weights of the
// canonical links (mu (1 - mu), mu), and with them the variance of the
// slope, change by less than its size relative: the standard error from
// the weights before a step that moves no observation's linear predictor
// by more is that at the step's coefficients to 5e-10.
constexpr double unmoved_step = 1e-9;

// What follows glm()'s stop at ws.beta, with ws.eta and ws.mu its fit
// (glm()'s own stop leaves the coefficients, and the standard error from
// the weights of the step before, up to about 1e-5 from the maximum's, more
// where a mean nears the boundary): Newton steps until one moves no
// observation's linear predictor by more than settled_step; then the
// weighted sums at the coefficients it gave, so that last_pivot gives the
// standard error at them. When the columns' bounds show that a step moves no
// linear predictor by more than unmoved_step, its coefficients are taken
// with the standard error of the weights before it. The fit fails (no
// maximum) when a step's means leave the valid ones or come within
// at_boundary of the boundary, when a column not aliased at the stop is
// aliased in a step (the weights of the observations driven to the boundary
// vanish), or when settle_iterations steps do not settle. ws.beta holds the
// coefficients.
irls_outcome settle(glm_family f, design const& d, irls_work& ws,
                    double& last_pivot) {
  std::vector<char> kept(ws.dropped);
  bool last = false;
  for (int step = 0; step <= settle_iterations; ++step) {
    std::copy(ws.eta.begin(), ws.eta.begin() + d.n, ws.eta_fit.begin());
    ws.beta_old = ws.beta;
    if (!weighted_step(f, d, ws, last_pivot)) return irls_outcome::failed;
    if (ws.dropped != kept) return irls_outcome::failed;
    if (d.bound) {
      double moved = 0.0;
      for (int j = 0; j < d.p; ++j)
        moved += d.bound[j] * std::fabs(ws.beta[j] - ws.beta_old[j]);
      if (moved <= unmoved_step) return irls_outcome::converged;
    }
    if (last) {
      ws.beta = ws.beta_old;
      return irls_outcome::converged;
    }
    if (step == settle_iterations) break;
    double dev = 0.0;
    if (!predict(f, d, ws.beta.data(), ws, dev)) return irls_outcome::failed;
    double moved = 0.0;
    for (int i = 0; i < d.n; ++i) {
      if (at_boundary(f, ws.mu[i])) return irls_outcome::failed;
      moved = std::max(moved, std::fabs(ws.eta[i] - ws.eta_fit[i]));
    }
    last = moved <= settled_step;
  }
  return irls_outcome::failed;
}

// glm.fit's iterations from ws.eta and ws.mu, of deviance devold, and the
// coefficients ws.beta_old that give them (has_start false when they come
// from starting means instead, so that there is nothing to step back to);
// the first step by first(last_pivot), which weighted_step is unless the
// caller has the start's sums in part.
// On convergence ws.beta holds the coefficients and last_pivot the last
// column's pivot in the final step.
template <typename First>
irls_outcome irls(glm_family f, design const& d, irls_work& ws, bool has_start,
                  double devold, double& last_pivot, First const& first) {
  for (int iter = 0; iter < glm_max_iterations; ++iter) {
    bool stepped =
        iter == 0 ? first(last_pivot) : weighted_step(f, d, ws, last_pivot);
    if (!stepped) return irls_outcome::aliased;
    double dev = 0.0;
    bool valid = predict(f, d, ws.beta.data(), ws, dev);
    // Step halving, as glm.fit does, while the step leaves the valid means
    // or gives a deviance that is not finite.
    for (int half = 0; !valid && has_start && half < glm_max_iterations;
         ++half) {
      for (int j = 0; j < d.p; ++j)
        ws.beta[j] = (ws.beta[j] + ws.beta_old[j]) * 0.5;
      valid = predict(f, d, ws.beta.data(), ws, dev);
    }
    if (!valid) return irls_outcome::failed;
    if (std::fabs(dev - devold) / (std::fabs(dev) + 0.1) < glm_epsilon) {
      for (int i = 0; i < d.n; ++i)
        if (at_boundary(f, ws.mu[i])) return irls_outcome::failed;
      return settle(f, d, ws, last_pivot);
    }
    devold = dev;
    ws.beta_old = ws.beta;
    has_start = true;
  }
  return irls_outcome::failed;
}

irls_outcome irls(glm_family f, design const& d, irls_work& ws, bool has_start,
                  double devold, double& last_pivot) {
  return irls(f, d, ws, has_start, devold, last_pivot,
              [&](double& pivot) { return weighted_step(f, d, ws, pivot); });
}

// The largest magnitude of each of the p columns of a (stride apart) over
// its first n values.
std::vector<double> column_bounds(double const* a, std::ptrdiff_t stride, int n,
                                  int p) {
  std::vector<double> bound(p, 0.0);
  for (int j = 0; j < p; ++j)
    for (int t = 0; t < n; ++t)
      bound[j] = std::max(bound[j], std::fabs(a[j * stride + t]));
  return bound;
}

// The logs of y where y > 0, else 0, for Poisson's deviance.
void logs_of(int n, double const* y, double* logy) {
  for (int t = 0; t < n; ++t) logy[t] = y[t] > 0.0 ? fixed_log(y[t]) : 0.0;
}

}  // namespace

// glm()'s starting means, as linear predictors: (y + 1/2) / 2 for binomial,
// y + 1/10 for Poisson, y for gaussian.
void starting_eta(glm_family f, int n, double const* y, double* eta) {
  for (int t = 0; t < n; ++t) {
    if (f == glm_family::binomial) {
      double mu = (y[t] + 0.5) * 0.5;
      eta[t] = fixed_log(mu / (1.0 - mu));
    } else if (f == glm_family::poisson) {
      eta[t] = fixed_log(y[t] + 0.1);
    } else {
      eta[t] = y[t];
    }
  }
}

// The null model's coefficients with a slope of 0 can be a start from which
// the steps run away on few observations where glm()'s own start converges
// (x far from the null model's fit at one of them, say): a row that fails
// from there is fitted again from glm()'s starting means. A row without a
// maximum fails from there too.
irls_outcome refit_from_glm_start(glm_family f, design const& d, irls_work& ws,
                                  double& pivot) {
  starting_eta(f, d.n, d.y, ws.eta.data());
  ws.weighted = false;
  double dev = 0.0;
  if (!evaluate(f, d, ws, dev)) return irls_outcome::failed;
  return irls(f, d, ws, false, dev, pivot);
}

bool fit_null(glm_model& m) {
  int n = static_cast<int>(m.obs.size());
  int p = m.k + 1;
  std::ptrdiff_t stride = padded(n);
  std::vector<double> a(static_cast<std::size_t>(stride) * p, 0.0), y(stride),
      logy(stride, 0.0);
  for (int t = 0; t < n; ++t) {
    int o = m.obs[t];
    y[t] = m.y[o];
    a[t] = 1.0;
    for (int c = 0; c < m.k; ++c)
      a[(c + 1) * stride + t] = m.z[static_cast<std::size_t>(c) * m.nobs + o];
  }
  // The covariates fitted less their means (and scaled below 2 again): a
  // covariate far from 0 beside its spread would leave the cross-products
  // as ill-conditioned as the square of its offset over its spread. The
  // coefficients are taken back to the given columns at the end.
  std::vector<double> means(m.k);
  std::vector<int> exponents(m.k);
  for (int c = 0; c < m.k; ++c)
    if (n > 0) exponents[c] = centre_column(&a[(c + 1) * stride], n, &means[c]);
  logs_of(n, y.data(), logy.data());
  irls_work ws;
  ws.size(n, p);
  starting_eta(m.family, n, y.data(), ws.eta.data());
  std::vector<double> bound = column_bounds(a.data(), stride, n, p);
  design d{n, p, a.data(), y.data(), logy.data(), bound.data()};
  double pivot = 0.0, dev = 0.0;
  ws.weighted = false;
  // Aliased covariates were dropped before, so anything but convergence is a
  // failure here.
  if (!evaluate(m.family, d, ws, dev) ||
      irls(m.family, d, ws, false, dev, pivot) != irls_outcome::converged)
    return false;
  linear_predictor(d, ws.beta.data(), ws.eta.data());
  m.beta0 = ws.beta;
  for (int c = 0; c < m.k; ++c) {
    m.beta0[c + 1] = std::ldexp(ws.beta[c + 1], -exponents[c]);
    m.beta0[0] -= m.beta0[c + 1] * means[c];
  }
  m.eta0.assign(m.nobs, 0.0);
  for (int t = 0; t < n; ++t) m.eta0[m.obs[t]] = ws.eta[t];
  return true;
}

bool fit_null_model(glm_model& m) {
  glm_model s;
  s.family = m.family;
  s.nobs = m.nobs;
  s.k = m.k;
  s.obs = m.obs;
  s.y = m.y;
  s.z = m.z;
  int N = m.nobs, k = m.k;
  int ey = response_exponent(s);
  std::vector<int> ez(k, 0);
  if (s.family == glm_family::gaussian) ez = covariate_exponents(s);
  if (ey != 0)
    for (double& v : s.y) v = std::ldexp(v, -ey);
  for (int c = 0; c < k; ++c)
    if (ez[c] != 0)
      for (int i = 0; i < N; ++i)
        s.z[static_cast<std::size_t>(c) * N + i] =
            std::ldexp(s.z[static_cast<std::size_t>(c) * N + i], -ez[c]);
  if (!fit_null(s)) return false;
  m.eta0.resize(N);
  for (int i = 0; i < N; ++i) m.eta0[i] = std::ldexp(s.eta0[i], ey);
  m.beta0.resize(k + 1);
  for (int j = 0; j <= k; ++j)
    m.beta0[j] = std::ldexp(s.beta0[j], ey - (j > 0 ? ez[j - 1] : 0));
  return true;
}

void fill_design(glm_model const& m, double const* x, std::ptrdiff_t G,
                 std::ptrdiff_t g, int const* used, int n, int exponent,
                 std::ptrdiff_t stride, double* y, double* a) {
  power_of_two down(-exponent);
  int p = m.k + 2;
  for (int t = 0; t < n; ++t) {
    int o = used[t];
    y[t] = m.y[o];
    a[t] = 1.0;
    for (int c = 0; c < m.k; ++c)
      a[(c + 1) * stride + t] = m.z[static_cast<std::size_t>(c) * m.nobs + o];
    a[(p - 1) * stride + t] = down(x[static_cast<std::ptrdiff_t>(o) * G + g]);
  }
}

int centre_column(double* a, int n, double* mean_out) {
  double sum = 0.0;
  for (int t = 0; t < n; ++t) sum += a[t];
  double mean = sum / n, top = 0.0;
  if (mean_out) *mean_out = mean;
  for (int t = 0; t < n; ++t) {
    a[t] -= mean;
    top = std::max(top, std::fabs(a[t]));
  }
  int e = top > 0.0 ? std::ilogb(top) : 0;
  power_of_two down(-e);
  for (int t = 0; t < n; ++t) a[t] = down(a[t]);
  return e;
}

namespace {

// The model m with its covariate columns made orthogonal to the intercept
// and to each other on the usable observations (modified Gram-Schmidt in
// column order, twice, each sum over the usable observations in ascending
// order), each then scaled by a power of two to a largest magnitude in
// [1, 2), and beta0 the null model's coefficients in these columns: the
// same model, the same linear predictor to rounding, and the same slope
// for every row, whose column is last. Covariates far from 0 beside their
// spread, or nearly collinear ones, would otherwise leave the weighted
// sums as ill-conditioned as the square of the ratio, and a row aliased
// with them kept with a standard error of rounding.
glm_model orthogonal_covariates(glm_model const& m) {
  glm_model o = m;
  int k = m.k, n = static_cast<int>(m.obs.size());
  if (k == 0 || n == 0) return o;
  std::size_t N = static_cast<std::size_t>(m.nobs);
  // r(l, j): column j's coefficient of basis column l (0 the intercept);
  // z_j = sum_l r(l, j) q_l + scale_j q_j.
  std::vector<double> r(static_cast<std::size_t>(k + 1) * (k + 1), 0.0);
  std::vector<double> scale(k + 1, 1.0), norm2(k + 1, 0.0);
  auto col = [&](int j) {
    return o.z.data() + static_cast<std::size_t>(j - 1) * N;
  };
  for (int j = 1; j <= k; ++j) {
    double* v = col(j);
    for (int pass = 0; pass < 2; ++pass) {
      double sum = 0.0;
      for (int t : m.obs) sum += v[t];
      double mean = sum / n;
      r[j] += mean;
      for (int t : m.obs) v[t] -= mean;
      for (int l = 1; l < j; ++l) {
        if (!(norm2[l] > 0.0)) continue;
        double const* q = col(l);
        double dot = 0.0;
        for (int t : m.obs) dot += q[t] * v[t];
        double c = dot / norm2[l];
        r[static_cast<std::size_t>(l) * (k + 1) + j] += c;
        for (int t : m.obs) v[t] -= c * q[t];
      }
    }
    int e = magnitude_exponent(v, m.obs);
    power_of_two down(-e);
    double ss = 0.0;
    for (int t : m.obs) {
      v[t] = down(v[t]);
      ss += v[t] * v[t];
    }
    scale[j] = std::ldexp(1.0, e);
    norm2[j] = ss;
  }
  // eta = b_0 + sum_j b_j z_j = sum_l q_l (scale_l b_l + sum_{j > l} r(l, j)
  // b_j)
  for (int l = 0; l <= k; ++l) {
    double b = l == 0 ? m.beta0[0] : scale[l] * m.beta0[l];
    for (int j = l + 1; j <= k; ++j)
      b += r[static_cast<std::size_t>(l) * (k + 1) + j] * m.beta0[j];
    o.beta0[l] = b;
  }
  return o;
}

}  // namespace

void fit_glm_rows(double const* x, std::ptrdiff_t G, glm_model const& given,
                  bool omit, glm_results out) {
  glm_model const m = orthogonal_covariates(given);
  int p = m.k + 2;
  int most = static_cast<int>(m.obs.size());
  std::ptrdiff_t widest = padded(most);
  if (G == 0) return;
  // Rows with no missing value (complete) are fitted on every usable
  // observation: their design is full's, whose intercept and covariates are
  // set once, and their first step starts from the same means, weights and
  // sums of the intercept and covariates, made once. Rows with missing
  // values have a design of their own (row).
  std::size_t cells = static_cast<std::size_t>(widest) * p;
  std::vector<double> full(cells, 0.0), row(cells, 0.0), y_full(widest, 0.0),
      y_row(widest, 0.0), logy_full(widest, 0.0), logy_row(widest, 0.0);
  std::vector<int> used(most);
  fill_design(m, x, G, 0, m.obs.data(), most, 0, widest, y_full.data(),
              full.data());
  logs_of(most, y_full.data(), logy_full.data());
  // The bounds of the intercept and covariates over every usable
  // observation hold for a row's own; x is scaled below 2 in magnitude.
  std::vector<double> bound = column_bounds(full.data(), widest, most, p - 1);
  bound.push_back(2.0);
  irls_work ws;
  ws.size(most, p);
  // The start: the null model's coefficients and a slope of 0.
  std::vector<double> start(m.beta0);
  start.push_back(0.0);
  design null{most, p - 1, full.data(), y_full.data(), logy_full.data()};
  double dev_start = 0.0;
  bool valid_start = predict(m.family, null, start.data(), ws, dev_start);
  std::vector<double> w_start(ws.w), zw_start(ws.zw);
  // The start's weighted intercept and covariates, and their sums.
  std::vector<double> wa_start(static_cast<std::size_t>(widest) * (p - 1));
  std::vector<double const*> wa_cols(p - 1);
  for (int j = 0; j < p - 1; ++j) {
    for (std::ptrdiff_t t = 0; t < widest; ++t)
      wa_start[j * widest + t] = w_start[t] * full[j * widest + t];
    wa_cols[j] = wa_start.data() + j * widest;
  }
  std::vector<double> cross_null(static_cast<std::size_t>(p - 1) * (p - 1)),
      rhs_null(p - 1);
  weighted_cross(full.data(), widest, p - 1, w_start.data(), zw_start.data(),
                 ws.wa.data(), cross_null.data(), rhs_null.data());
  auto first_complete = [&](double& pivot) {
    for (int j = 0; j < p - 1; ++j) {
      for (int l = j; l < p - 1; ++l)
        ws.cross[j * p + l] = cross_null[j * (p - 1) + l];
      ws.rhs[j] = rhs_null[j];
    }
    weighted_cross_last(full.data(), widest, p, w_start.data(), zw_start.data(),
                        wa_cols.data(), ws.wa.data(), ws.cross.data(),
                        ws.rhs.data());
    return solve_step(design{most, p, full.data(), y_full.data(), nullptr}, ws,
                      pivot);
  };
  for (std::ptrdiff_t g = 0; g < G; ++g) {
    out.slope[g] = out.se[g] = NAN;
    out.status[g] = glm_no_slope;
    // The row's usable observations and the scale of x on them.
    int n = 0;
    bool complete = true;
    for (int o : m.obs) {
      double v = x[static_cast<std::ptrdiff_t>(o) * G + g];
      if (std::isfinite(v))
        used[n++] = o;
      else
        complete = false;
    }
    out.n[g] = n;
    // The scale is known (1), so that p observations give a slope and its
    // standard error, where the fit through them has a maximum (Poisson
    // counts above 0; a binomial fit through p observations is at 0 or 1).
    if ((!complete && !omit) || n < p) continue;
    double top = 0.0;
    for (int t = 0; t < n; ++t) {
      double v = std::fabs(x[static_cast<std::ptrdiff_t>(used[t]) * G + g]);
      if (v > top) top = v;
    }
    int e = top > 0.0 ? std::ilogb(top) : 0;
    power_of_two down(-e);
    for (int j = 0; j < p - 1; ++j) ws.beta_old[j] = m.beta0[j];
    ws.beta_old[p - 1] = 0.0;
    double pivot = 0.0;
    irls_outcome r = irls_outcome::failed;
    int centred = 0;
    if (complete) {
      double* ax = full.data() + (p - 1) * widest;
      for (int t = 0; t < n; ++t)
        ax[t] = down(x[static_cast<std::ptrdiff_t>(used[t]) * G + g]);
      centred = centre_column(ax, n);
      design d{n,           p, full.data(), y_full.data(), logy_full.data(),
               bound.data()};
      if (valid_start)
        r = irls(m.family, d, ws, true, dev_start, pivot, first_complete);
      if (r == irls_outcome::failed)
        r = refit_from_glm_start(m.family, d, ws, pivot);
    } else {
      std::ptrdiff_t stride = padded(n);
      fill_design(m, x, G, g, used.data(), n, e, stride, y_row.data(),
                  row.data());
      centred = centre_column(row.data() + (p - 1) * stride, n);
      for (std::ptrdiff_t t = n; t < stride; ++t) {
        y_row[t] = 0.0;
        for (int j = 0; j < p; ++j) row[j * stride + t] = 0.0;
      }
      logs_of(n, y_row.data(), logy_row.data());
      design d{n, p, row.data(), y_row.data(), logy_row.data(), bound.data()};
      double devold = 0.0;
      if (predict(m.family, d, ws.beta_old.data(), ws, devold))
        r = irls(m.family, d, ws, true, devold, pivot);
      if (r == irls_outcome::failed)
        r = refit_from_glm_start(m.family, d, ws, pivot);
    }
    if (r == irls_outcome::aliased) continue;
    if (r == irls_outcome::failed) {
      out.status[g] = glm_failed;
      continue;
    }
    out.status[g] = glm_converged;
    double se = 1.0 / std::sqrt(pivot);
    // back to x's units: the centred column's scale first, which is at most
    // 2, then x's
    power_of_two up(-centred);
    out.slope[g] = down(up(ws.beta[p - 1]));
    out.se[g] = down(up(se));
    if (out.z) out.z[g] = ws.beta[p - 1] / se;
  }
}

}  // namespace screen
}  // namespace torvex
