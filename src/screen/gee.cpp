// Row-wise generalized estimating equations. For a row x, the design is
// [1, covariates, x] on the row's usable observations, x less its mean there
// (centre_column: the slope and its standard error are those of x), cut into
// clusters as runs of equal identifiers, as the library's split cuts them.
// From the null model's coefficients (slope 0), each iteration
//   takes the Pearson residuals r = (y - mu) / sqrt(v), v the variance
//   (for these canonical links the derivative of the mean too);
//   estimates the scale phi = sum(r^2) / n and the working correlation from
//   r as the library's estimators do, the divisors uncorrected (p = 0);
//   inverts each cluster's working correlation R as the library's inverses
//   do and adds the cluster's X~' R^-1 X~ and X~' R^-1 r, where X~ is the
//   design scaled by sqrt(v) row by row;
//   steps the coefficients by the solution of the first sum into the second.
// It stops when no coefficient moves by more than glm_epsilon of its size
// (plus 0.1), after glm_max_iterations or, while the steps shrink, up to
// gee_max_iterations (below). For ar1 the times are the row's steps, the
// ranks of its occasions, and a pair's lag the difference of their steps;
// the powers of rho come from whole_power. The standard error is the
// robust (sandwich) one at the converged fit, sum over clusters of
// (u' X~' R^-1 r)^2 with u the last column of the first sum's inverse; the
// scale cancels from it. Sums run in a fixed order (observations ascending,
// clusters in order), so a row's bits depend on the row and the model alone.
//
// The estimates and inverses are the library's kernels (gee/kernels.h and
// the in-place sweep), called on the row's clusters in place, without the
// library's matrices per cluster; the work arrays of a fit are made once and
// reused for every iteration and row. Everything here runs on worker
// threads and calls only what is safe from any thread.
#include "core/exact_fp.h"

#include "screen/gee.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/lanes.h"
#include "gee/kernels.h"
#include "linalg/sweep_internal.h"
#include "screen/fixed_log.h"
#include "screen/glm.h"
#include "screen/scaling.h"

namespace torvex {
namespace screen {

void cut_clusters(double const* id, int n, cluster_runs& c) {
  c.start.clear();
  c.size.clear();
  torvex::gee::identifier_runs(id, n, [&c](int start, int rows) {
    c.start.push_back(start);
    c.size.push_back(rows);
  });
}

namespace {

// For each of the clusters of size n at r + start[q], q < count (1 or 4):
// LZ_exchalp's products of the cluster (torvex::gee::exchangeable_products)
// into out[q]; four clusters side by side, two to an operand.
void products_less_squares(double const* r, int const* start, int count, int n,
                           double* out) {
  using torvex::gee::exchangeable_products;
  if (count == 1) {
    double const* R = r + start[0];
    out[0] = exchangeable_products(n, 1, 0.0, [R](int a, int) { return R[a]; });
    return;
  }
  double const *R0 = r + start[0], *R1 = r + start[1], *R2 = r + start[2],
               *R3 = r + start[3];
  lanes2 zero = {0.0, 0.0};
  lanes2 v01 = exchangeable_products(n, 1, zero, [R0, R1](int a, int) {
    return lanes2{R0[a], R1[a]};
  });
  lanes2 v23 = exchangeable_products(n, 1, zero, [R2, R3](int a, int) {
    return lanes2{R2[a], R3[a]};
  });
  out[0] = v01[0];
  out[1] = v01[1];
  out[2] = v23[0];
  out[3] = v23[1];
}

}  // namespace

double exchangeable_estimate(double const* r, cluster_runs const& c, double phi,
                             int p) {
  double S = 0.0;
  double D = 0.0;
  int K = c.count();
  int const* size = c.size.data();
  int k = 0;
  while (k < K) {
    int n = size[k];
    int count =
        k + 4 <= K && size[k + 1] == n && size[k + 2] == n && size[k + 3] == n
            ? 4
            : 1;
    if (n >= 2) {
      double v[4];
      products_less_squares(r, c.start.data() + k, count, n, v);
      for (int q = 0; q < count; ++q) {
        S += 0.5 * v[q];
        D += torvex::gee::exchangeable_pairs(n);
      }
    }
    k += count;
  }
  return torvex::gee::exchangeable_alpha(S, D, p, phi);
}

int unstructured_estimate(double const* r, double const* t,
                          cluster_runs const& c, int p, std::vector<double>& u,
                          std::vector<double>& count) {
  int K = c.count();
  // The order: 1 + the largest time of the clusters' last positions.
  int largest = 0;
  for (int j = 0; j < K; ++j) {
    int s = static_cast<int>(t[c.start[j] + c.size[j] - 1]);
    if (j == 0 || s > largest) largest = s;
  }
  int m = K == 0 ? 1 : largest + 1;
  std::size_t mm = static_cast<std::size_t>(m) * m;
  u.assign(mm, 0.0);
  count.assign(mm, 0.0);
  for (int j = 0; j < K; ++j) {
    if (c.size[j] < 2) continue;
    torvex::gee::unstructured_add(r + c.start[j], 1, t + c.start[j], 1,
                                  c.size[j], u.data(), count.data(), m);
  }
  torvex::gee::unstructured_finish(u.data(), count.data(), m, K, p);
  return m;
}

void cluster_totals(double const* x, cluster_runs const& c, double* out) {
  int K = c.count();
  int const* start = c.start.data();
  int const* size = c.size.data();
  int k = 0;
  while (k < K) {
    int m = size[k];
    if (k + 4 <= K && size[k + 1] == m && size[k + 2] == m &&
        size[k + 3] == m) {
      double const* x0 = x + start[k];
      double const* x1 = x + start[k + 1];
      double const* x2 = x + start[k + 2];
      double const* x3 = x + start[k + 3];
      double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
      for (int a = 0; a < m; ++a) {
        t0 += x0[a];
        t1 += x1[a];
        t2 += x2[a];
        t3 += x3[a];
      }
      out[k] = t0;
      out[k + 1] = t1;
      out[k + 2] = t2;
      out[k + 3] = t3;
      k += 4;
    } else {
      double t = 0.0;
      for (int a = start[k]; a < start[k] + m; ++a) t += x[a];
      out[k] = t;
      k += 1;
    }
  }
}

void ar1_powers(double rho, int count, std::vector<double>& powers) {
  powers.resize(count > 0 ? count : 0);
  for (int k = 0; k < count; ++k) powers[k] = whole_power(rho, k);
}

void ar1_inverse(double const* powers, int m, double const* t,
                 std::vector<double>& into) {
  into.resize(static_cast<std::size_t>(m) * m);
  torvex::gee::ar1_correlation(into.data(), m, [powers, t](int i, int j) {
    return powers[static_cast<int>(std::fabs(t[i] - t[j]))];
  });
  torvex::sweep_in_place(into.data(), m);
}

void unstructured_inverse(double const* full, int occasions, double const* t,
                          int m, std::vector<double>& into) {
  into.resize(static_cast<std::size_t>(m) * m);
  double* R = into.data();
  for (int a = 0; a < m; ++a)
    for (int b = 0; b < m; ++b)
      R[a * m + b] = a == b ? 1.0
                            : full[static_cast<int>(t[a]) * occasions +
                                   static_cast<int>(t[b])];
  torvex::sweep_in_place(into.data(), m);
}

namespace {

// The sums of a step of ar1_parameter from rho: num, the sum over the pairs
// of (z - rho^lag) lag rho^(lag - 1), and den, that of (lag rho^(lag -
// 1))^2; with second, into curve, that of (z - rho^lag) lag (lag - 1)
// rho^(lag - 2), so that den - curve is the derivative of -num.
void ar1_sums(double const* r, double const* t, cluster_runs const& c,
              double phi, double rho, bool second, double& num, double& den,
              double& curve) {
  num = den = curve = 0.0;
  for (std::size_t k = 0; k < c.start.size(); ++k) {
    int s = c.start[k], m = c.size[k];
    for (int a = s; a < s + m; ++a)
      for (int b = a + 1; b < s + m; ++b) {
        int l = static_cast<int>(t[b] - t[a]);
        double z = r[a] * r[b] / phi;
        double below = whole_power(rho, l - 1);
        double slope = l * below;
        num += (z - below * rho) * slope;
        den += slope * slope;
        if (second && l >= 2)
          curve +=
              (z - below * rho) * (l * (l - 1.0)) * whole_power(rho, l - 2);
      }
  }
}

// The smallest lag of the pairs (0 without pairs) into lag, and the mean of
// their products z into mean.
void smallest_lag(double const* r, double const* t, cluster_runs const& c,
                  double phi, int& lag, double& mean) {
  double zsum = 0.0, pairs = 0.0;
  lag = 0;
  for (std::size_t k = 0; k < c.start.size(); ++k) {
    int s = c.start[k], m = c.size[k];
    for (int a = s; a < s + m; ++a)
      for (int b = a + 1; b < s + m; ++b) {
        int l = static_cast<int>(t[b] - t[a]);
        if (lag == 0 || l < lag) {
          lag = l;
          zsum = pairs = 0.0;
        }
        if (l == lag) {
          zsum += r[a] * r[b] / phi;
          pairs += 1.0;
        }
      }
  }
  mean = zsum / pairs;
}

// The first-order autoregressive parameter: the least-squares fit of
// rho^lag to the products z = r_a r_b / phi over the pairs a < b of every
// cluster, lag the number of steps between their occasions (t, whole
// numbers), as geepack defines it. Gauss-Newton steps from rho (the last
// iteration's) until it stops moving; from NaN (the first iteration) they
// start at 0, where the first step gives the mean product of the pairs one
// step apart, as geepack's. Where no pair is one step apart, the slope of
// rho^lag is 0 at 0 for every pair, and the steps start instead from the
// mean product m of the pairs at the smallest lag L: from m^(1/L) (the
// signed root for an odd L), or, for an even L and m <= 0, rho is 0 (no
// power of an even order is negative). 0 without pairs. Past
// glm_max_iterations steps, Newton's steps (with the loss's second
// derivative) where the loss is convex; settled is false when the steps do
// not stop within twice as many.
double ar1_parameter(double const* r, double const* t, cluster_runs const& c,
                     double phi, double rho, bool& settled) {
  settled = true;
  if (!std::isfinite(rho)) rho = 0.0;
  bool restarted = false;
  for (int step = 0; step < 2 * glm_max_iterations; ++step) {
    double num = 0.0, den = 0.0, curve = 0.0;
    ar1_sums(r, t, c, phi, rho, step >= glm_max_iterations, num, den, curve);
    if (!(den > 0.0)) {
      // The slope is 0 at every pair: no pairs, or rho 0 and no pair one
      // step apart.
      int lag = 0;
      double mean = 0.0;
      smallest_lag(r, t, c, phi, lag, mean);
      if (restarted || lag < 2) return 0.0;
      restarted = true;
      if (!(mean > 0.0) && lag % 2 == 0) return 0.0;
      double root = 0.0;
      fixed_exp(root, fixed_log(std::fabs(mean)) / lag);
      rho = mean < 0.0 ? -root : root;
      if (!std::isfinite(rho) || rho == 0.0) return 0.0;
      continue;
    }
    // Newton's steps where Gauss-Newton's have not settled (they shrink
    // slowly where the products lie far from rho^lag), while the loss is
    // convex there.
    bool newton = step >= glm_max_iterations && den - curve > 0.0;
    double next = rho + num / (newton ? den - curve : den);
    bool still = std::fabs(next - rho) <= 1e-14 * (std::fabs(rho) + 1.0);
    rho = next;
    if (still) return rho;
    if (!std::isfinite(rho)) break;
  }
  settled = false;
  return rho;
}

// The inverse of every cluster's working correlation, made once per
// iteration for each size where it depends on the size alone, else for each
// cluster, in storage kept from one iteration and row to the next.
class correlation_inverses {
 public:
  // Forgets the inverses made for the parameters before alpha; occasions
  // bounds the times (for ar1, the row's steps).
  void reset(corr_structure s, std::vector<double> const& alpha,
             int occasions) {
    structure_ = s;
    alpha_ = alpha[0];
    occasions_ = occasions;
    made_.assign(made_.size(), 0);
    if (s == corr_structure::ar1) ar1_powers(alpha_, occasions, powers_);
    if (s != corr_structure::unstructured) return;
    full_.resize(static_cast<std::size_t>(occasions) * occasions);
    for (int a = 0; a < occasions; ++a)
      for (int b = 0; b < occasions; ++b) {
        int lo = a < b ? a : b, hi = a < b ? b : a;
        // The unstructured parameters, row by row of the upper triangle.
        int index = lo * occasions - lo * (lo + 1) / 2 + (hi - lo - 1);
        full_[a * occasions + b] = a == b ? 1.0 : alpha[index];
      }
  }

  // The inverse for the cluster of m rows at the times t (0-based
  // occasions, ascending), row-major m x m, valid until the next call;
  // nullptr for the identity.
  double const* of(double const* t, int m) {
    if (structure_ == corr_structure::independence || m == 1) return nullptr;
    bool regular = t[m - 1] - t[0] == m - 1;
    if (structure_ == corr_structure::exchangeable) regular = true;
    if (structure_ == corr_structure::unstructured)
      regular = regular && m == occasions_;
    if (!regular) {
      make(t, m, single_);
      return single_.data();
    }
    if (static_cast<int>(by_size_.size()) <= m) {
      by_size_.resize(m + 1);
      made_.resize(m + 1, 0);
    }
    if (!made_[m]) {
      make(t, m, by_size_[m]);
      made_[m] = 1;
    }
    return by_size_[m].data();
  }

 private:
  void make(double const* t, int m, std::vector<double>& into) {
    if (structure_ == corr_structure::ar1) {
      ar1_inverse(powers_.data(), m, t, into);
    } else if (structure_ == corr_structure::unstructured) {
      unstructured_inverse(full_.data(), occasions_, t, m, into);
    } else {
      into.resize(static_cast<std::size_t>(m) * m);
      double diag = 0.0, off = 0.0;
      torvex::gee::exchangeable_inverse(alpha_, m, diag, off);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) into[i * m + j] = i == j ? diag : off;
    }
  }

  corr_structure structure_ = corr_structure::independence;
  double alpha_ = 0.0;
  int occasions_ = 1;
  std::vector<double> full_, powers_;
  std::vector<std::vector<double>> by_size_;
  std::vector<char> made_;
  std::vector<double> single_;
};

// One row's fit: its design, response, identifiers and times, and the
// number of occasions its times are below.
struct gee_row {
  int n, p;
  double const* a;  // n x p, column-major
  double const* y;
  double const* id;
  double const* times;
  cluster_runs const* c;
  int occasions;
};

// The iterations of a fit: those of glm() for the rows whose steps shrink
// fast, and more for those that converge slowly (with few clusters, or an
// estimated correlation near singular, the step can shrink by a factor
// close to 1 per iteration, and unevenly, as the coefficients and the
// correlation estimated from them move together), up to
// gee_max_iterations. Past glm_max_iterations + gee_window, a row goes on
// while its steps shrink at a rate that reaches the convergence test within
// gee_max_iterations: the largest step (relative to its coefficient's size
// plus 0.1) of the last gee_window iterations, A, is below that of the
// gee_window before, B, and A (A / B)^w <= glm_epsilon for the w windows
// left. A row that does not converge (steps that stop shrinking, or shrink
// as slowly as 1 / iteration, as a slope that grows without bound) stops
// soon after glm_max_iterations.
//
// A step of a fit that shrinks by a factor r per iteration is a share
// (1 - r) / r of the distance still to go: past glm_max_iterations, where
// only slow fits are, a fit that passes the convergence test goes on while
// that distance, its last step s times r / (1 - r), is above glm_epsilon
// (up to gee_polish_iterations in all). r is the gee_window-th root of
// A / B; the test r <= glm_epsilon / (s + glm_epsilon) is taken as
// A / B <= (glm_epsilon / (s + glm_epsilon))^gee_window, whole powers
// alone. Steps that no longer shrink (A >= B: at the rounding of the
// coefficients) end it.
constexpr int gee_max_iterations = 500;
constexpr int gee_polish_iterations = 1000;
constexpr int gee_window = 10;

// The largest of steps[iter - window + 1 ... iter], and of the window
// before.
void window_steps(double const* steps, int iter, double& last, double& before) {
  last = 0.0;
  before = 0.0;
  for (int k = iter - gee_window + 1; k <= iter; ++k)
    last = steps[k] > last ? steps[k] : last;
  for (int k = iter - 2 * gee_window + 1; k <= iter - gee_window; ++k)
    before = steps[k] > before ? steps[k] : before;
}

// Whether the steps[0 ... iter] of a fit shrink fast enough to go on (see
// above).
bool shrinking(double const* steps, int iter) {
  if (iter < glm_max_iterations + gee_window) return true;
  double last, before;
  window_steps(steps, iter, last, before);
  if (!(last < before)) return false;
  long long windows = (gee_max_iterations - iter) / gee_window;
  return last * whole_power(last / before, windows) <= glm_epsilon;
}

// Whether a fit whose steps[iter] passes the convergence test is within
// glm_epsilon of its solution (see above).
bool close_enough(double const* steps, int iter) {
  if (iter < glm_max_iterations) return true;
  double last, before;
  window_steps(steps, iter, last, before);
  if (!(last < before)) return true;
  double q = glm_epsilon / (steps[iter] + glm_epsilon);
  return last / before <= whole_power(q, gee_window);
}

// A gaussian response whose largest |y| is below 2^response_low or of 2^
// response_high or more is scaled into [1, 2) before the fit (see
// fit_gee_rows).
constexpr int response_low = -8;
constexpr int response_high = 32;

// v as size elements, those from used on 0.
void pad(std::vector<double>& v, std::size_t used, std::size_t size) {
  v.resize(size);
  std::fill(v.begin() + used, v.end(), 0.0);
}

// The work arrays of the fits, sized for a row by size_for and reused. The
// per-observation arrays r, w and xc (and the per-cluster ones) hold
// padded(n) (padded(K)) elements, 0 past the n-th (K-th), as
// weighted_cross reads them.
struct gee_work {
  std::vector<double> beta, next, delta, eta, mu, sd, r, xt, wx, wr, g, cross,
      rhs, factor, u, unit, alpha, id, times, U, count, steps;
  std::vector<char> dropped;
  std::vector<int> rank;
  cluster_runs c;
  correlation_inverses inverses;
  // The sums of an exchangeable (or independence) correlation.
  std::vector<double> xc, w, sums, off, rsum, wa, cross2, rhs2;

  void size_for(int n, int p, int q, int most) {
    std::size_t sn = static_cast<std::size_t>(padded(n));
    std::size_t sk = static_cast<std::size_t>(padded(c.count()));
    std::size_t np = static_cast<std::size_t>(p);
    // Arrays written in full before they are read keep what they hold;
    // the padding of the others is set to 0.
    std::size_t nn = static_cast<std::size_t>(n), nk = c.count();
    delta.assign(np, 0.0);
    for (auto* v : {&eta, &mu, &sd}) v->resize(nn);
    xt.resize(nn * np);
    wx.resize(static_cast<std::size_t>(most) * np);
    wr.resize(most);
    wa.resize(sn > sk ? sn : sk);
    for (auto* v : {&r, &w}) pad(*v, nn, sn);
    for (auto* v : {&off, &rsum}) pad(*v, nk, sk);
    xc.resize(sn * np);
    sums.resize(sk * np);
    for (std::size_t j = 0; j < np; ++j) {
      std::fill(xc.begin() + j * sn + nn, xc.begin() + (j + 1) * sn, 0.0);
      std::fill(sums.begin() + j * sk + nk, sums.begin() + (j + 1) * sk, 0.0);
    }
    for (auto* v : {&cross, &factor, &cross2}) v->assign(np * np, 0.0);
    for (auto* v : {&rhs, &u, &unit, &g, &rhs2}) v->assign(np, 0.0);
    dropped.assign(p, 0);
    alpha.assign(q > 0 ? q : 1, NAN);
    steps.assign(gee_polish_iterations + 1, 0.0);
  }
};

// out[i] = a[i] * s[i] for i < n.
void scale_column(double const* __restrict a, double const* __restrict s, int n,
                  double* __restrict out) {
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    lanes2 u, v;
    load(u, a + i);
    load(v, s + i);
    lanes2 w = u * v;
    store(out + i, w);
  }
  for (; i < n; ++i) out[i] = a[i] * s[i];
}

// The sums of cluster_sums when every cluster's inverse is d I + o 11'
// (exchangeable, whose inverse has d + o on its diagonal and o off it, or
// independence, d = 1 and o = 0): cross = X~' diag(d) X~ + sum over clusters
// of o s_c s_c', s_c the column sums of X~_c, and rhs likewise with r. Both
// terms are weighted cross-products, of the observations and of the
// clusters' sums.
void compound_sums(gee_row const& row, gee_work& ws) {
  int n = row.n, p = row.p;
  cluster_runs const& c = *row.c;
  int K = c.count();
  std::ptrdiff_t sn = padded(n), sk = padded(K);
  double* __restrict w = ws.w.data();
  // The inverse depends on the cluster's size alone.
  int last = 0;
  double o = 0.0, d = 1.0;
  for (int k = 0; k < K; ++k) {
    int s = c.start[k], m = c.size[k];
    if (m != last) {
      double const* W = ws.inverses.of(row.times + s, m);
      o = W == nullptr ? 0.0 : W[1];
      d = W == nullptr ? 1.0 : W[0] - o;
      last = m;
    }
    ws.off[k] = o;
    for (int a = s; a < s + m; ++a) w[a] = d;
  }
  cluster_totals(ws.r.data(), c, ws.rsum.data());
  // X~ a column at a time, and its sums over each cluster.
  for (int j = 0; j < p; ++j) {
    double* xj = ws.xc.data() + j * sn;
    scale_column(row.a + static_cast<std::ptrdiff_t>(j) * n, ws.sd.data(), n,
                 xj);
    cluster_totals(xj, c, ws.sums.data() + j * sk);
  }
  weighted_cross(ws.xc.data(), sn, p, ws.w.data(), ws.r.data(), ws.wa.data(),
                 ws.cross.data(), ws.rhs.data());
  weighted_cross(ws.sums.data(), sk, p, ws.off.data(), ws.rsum.data(),
                 ws.wa.data(), ws.cross2.data(), ws.rhs2.data());
  for (int j = 0; j < p; ++j) {
    ws.rhs[j] += ws.rhs2[j];
    for (int l = j; l < p; ++l) ws.cross[j * p + l] += ws.cross2[j * p + l];
  }
}

// The working correlation's parameters from the Pearson residuals r.
// For ar1, false when the search for rho does not settle.
bool estimate_correlation(corr_structure s, gee_row const& row, gee_work& ws,
                          int occasions) {
  if (s == corr_structure::independence) return true;
  double phi = torvex::gee::scale_estimate(ws.r.data(), row.n, row.n, 0);
  if (s == corr_structure::exchangeable) {
    double a = exchangeable_estimate(ws.r.data(), *row.c, phi, 0);
    ws.alpha[0] = std::isfinite(a) ? a : 0.0;
  } else if (s == corr_structure::ar1) {
    bool settled = true;
    ws.alpha[0] = ar1_parameter(ws.r.data(), row.times, *row.c, phi,
                                ws.alpha[0], settled);
    return settled;
  } else {
    int m = unstructured_estimate(ws.r.data(), row.times, *row.c, 0, ws.U,
                                  ws.count);
    int index = 0;
    for (int a = 0; a < occasions; ++a)
      for (int b = a + 1; b < occasions; ++b, ++index) {
        double v = a < m && b < m ? ws.U[a * m + b] / phi : 0.0;
        ws.alpha[index] = std::isfinite(v) ? v : 0.0;
      }
  }
  return true;
}

#if defined(__SSE2__)
// The square roots of both lanes, correctly rounded (as std::sqrt).
TORVEX_INLINE void square_root(lanes2& v) {
  v = reinterpret_cast<lanes2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
}
#endif

// Residuals and the scaled design at the current eta; false when a mean is
// not one the family takes. The means and variances first, then the square
// roots and quotients, two at a time where the machine has instructions for
// them (correctly rounded, as the scalar ones); for binomial, the means and
// variances two at a time too.
bool residuals(glm_family f, gee_row const& row, gee_work& ws) {
  int n = row.n;
  double* __restrict mu = ws.mu.data();
  double* __restrict sd = ws.sd.data();
  double* __restrict r = ws.r.data();
  double const* __restrict y = row.y;
  int i = 0;
#if defined(__SSE2__)
  if (f == glm_family::binomial) {
    // e = exp(eta) (fixed_exp) one at a time, then mean_and_variance's
    // operations on them two at a time: mu = e / (1 + e), valid in (0, 1),
    // v = mu (1 - mu) positive, and the residuals; the row fails when any is
    // not valid.
    for (int t = 0; t < n; ++t) fixed_exp(mu[t], ws.eta[t]);
    lanes2 one, zero;
    splat(one, 1.0);
    splat(zero, 0.0);
    mask2 valid = {-1, -1};
    for (; i + 2 <= n; i += 2) {
      lanes2 e, yv;
      load(e, mu + i);
      lanes2 m = e / (one + e);
      lanes2 v = m * (one - m);
      valid &= (m > zero) & (m < one);
      valid &= v > zero;
      lanes2 s = v;
      square_root(s);
      store(mu + i, m);
      store(sd + i, s);
      load(yv, y + i);
      lanes2 q = (yv - m) / s;
      store(r + i, q);
    }
    if (!(valid[0] & valid[1])) return false;
  }
#endif
  for (int t = i; t < n; ++t) {
    double m = 0.0, v = 0.0;
    if (!mean_and_variance(f, ws.eta[t], m, v) || !(v > 0.0)) return false;
    mu[t] = m;
    sd[t] = v;
  }
#if defined(__SSE2__)
  for (; i + 2 <= n; i += 2) {
    lanes2 s, yv, m;
    load(s, sd + i);
    square_root(s);
    store(sd + i, s);
    load(yv, y + i);
    load(m, mu + i);
    lanes2 q = (yv - m) / s;
    store(r + i, q);
  }
#endif
  for (; i < n; ++i) {
    double s = std::sqrt(sd[i]);
    sd[i] = s;
    r[i] = (y[i] - mu[i]) / s;
  }
  return true;
}

// X~ row by row, for cluster_sums.
void scaled_design(gee_row const& row, gee_work& ws) {
  for (int j = 0; j < row.p; ++j)
    for (int i = 0; i < row.n; ++i)
      ws.xt[static_cast<std::size_t>(i) * row.p + j] =
          row.a[static_cast<std::ptrdiff_t>(j) * row.n + i] * ws.sd[i];
}

// The sums over the clusters: cross = X~' R^-1 X~ (upper triangle) and
// rhs = X~' R^-1 r, from X~ row by row (scaled_design).
void cluster_sums(gee_row const& row, gee_work& ws) {
  int p = row.p;
  cluster_runs const& c = *row.c;
  std::fill(ws.cross.begin(), ws.cross.end(), 0.0);
  std::fill(ws.rhs.begin(), ws.rhs.end(), 0.0);
  double* g = ws.g.data();
  for (int k = 0; k < c.count(); ++k) {
    int s = c.start[k], m = c.size[k];
    double const* W = ws.inverses.of(row.times + s, m);
    // wx = R^-1 X~_c and wr = R^-1 r_c, row by row.
    for (int a = 0; a < m; ++a) {
      double* wx = ws.wx.data() + static_cast<std::size_t>(a) * p;
      double rr = 0.0;
      for (int j = 0; j < p; ++j) wx[j] = 0.0;
      for (int b = 0; b < m; ++b) {
        double w = W == nullptr ? (a == b ? 1.0 : 0.0) : W[a * m + b];
        if (W == nullptr && a != b) continue;
        double const* xb = ws.xt.data() + static_cast<std::size_t>(s + b) * p;
        for (int j = 0; j < p; ++j) wx[j] += w * xb[j];
        rr += w * ws.r[s + b];
      }
      ws.wr[a] = rr;
    }
    for (int j = 0; j < p; ++j) g[j] = 0.0;
    for (int a = 0; a < m; ++a) {
      double const* xa = ws.xt.data() + static_cast<std::size_t>(s + a) * p;
      double const* wx = ws.wx.data() + static_cast<std::size_t>(a) * p;
      for (int j = 0; j < p; ++j) {
        g[j] += xa[j] * ws.wr[a];
        for (int l = j; l < p; ++l) ws.cross[j * p + l] += xa[j] * wx[l];
      }
    }
    for (int j = 0; j < p; ++j) ws.rhs[j] += g[j];
  }
}

// The robust variance: the sum over clusters of (u' X~_c' R_c^-1 r_c)^2,
// each element of X~ made from the design and sqrt(v) as scaled_design
// makes it.
double robust_variance(gee_row const& row, gee_work& ws, double const* u) {
  int n = row.n, p = row.p;
  cluster_runs const& c = *row.c;
  double var = 0.0;
  double* g = ws.g.data();
  for (int k = 0; k < c.count(); ++k) {
    int s = c.start[k], m = c.size[k];
    double const* W = ws.inverses.of(row.times + s, m);
    // wr = R^-1 r_c.
    for (int a = 0; a < m; ++a) {
      double rr = 0.0;
      for (int b = 0; b < m; ++b) {
        double w = W == nullptr ? (a == b ? 1.0 : 0.0) : W[a * m + b];
        if (W == nullptr && a != b) continue;
        rr += w * ws.r[s + b];
      }
      ws.wr[a] = rr;
    }
    for (int j = 0; j < p; ++j) g[j] = 0.0;
    for (int a = 0; a < m; ++a) {
      int i = s + a;
      for (int j = 0; j < p; ++j)
        g[j] += (row.a[static_cast<std::ptrdiff_t>(j) * n + i] * ws.sd[i]) *
                ws.wr[a];
    }
    double ug = 0.0;
    for (int j = 0; j < p; ++j) ug += u[j] * g[j];
    var += ug * ug;
  }
  return var;
}

void linear_predictor(gee_row const& row, double const* beta, double* eta) {
  // Each element summed over the columns in order from 0, two elements at
  // a time.
  int n = row.n, p = row.p;
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    lanes2 e = {0.0, 0.0};
    for (int j = 0; j < p; ++j) {
      lanes2 aj;
      load(aj, row.a + static_cast<std::ptrdiff_t>(j) * n + i);
      e += aj * beta[j];
    }
    store(eta + i, e);
  }
  for (; i < n; ++i) {
    double e = 0.0;
    for (int j = 0; j < p; ++j)
      e += row.a[static_cast<std::ptrdiff_t>(j) * n + i] * beta[j];
    eta[i] = e;
  }
}

enum class gee_outcome { converged, aliased, failed };

// Whether a mean mu makes its observation y all but impossible: a Poisson
// mean below 2^-26 where y is 1 or more, a binomial one within 2^-26 of the
// end away from y. The estimating equations can have a root there (where
// the Pearson residuals of such observations, near 1e7, make the scale and
// the correlation estimated from them meaningless); geeglm() heads for it
// and fails. The fit is not converged.
constexpr double implausible_mean = 0x1p-26;
bool implausible(glm_family f, double y, double mu) {
  if (f == glm_family::poisson) return y > 0.0 && mu < implausible_mean;
  if (f == glm_family::binomial)
    return y > 0.5 ? mu < implausible_mean : 1.0 - mu < implausible_mean;
  return false;
}

// Whether the values v[used[t] * stride] (t < n, n >= 3) are equal but at
// one of them.
bool single_apart(double const* v, std::ptrdiff_t stride, int const* used,
                  int n) {
  double first = v[used[0] * stride], second = v[used[1] * stride];
  // the common value: the first unless it is the one apart
  double common =
      first == second ? first : (v[used[2] * stride] == first ? first : second);
  int apart = 0;
  for (int t = 0; t < n && apart < 2; ++t)
    apart += v[used[t] * stride] != common;
  return apart == 1;
}

// Whether y is constant within each cluster of c, and c has a cluster of
// two observations or more.
bool constant_within_clusters(double const* y, cluster_runs const& c) {
  bool pairs = false;
  for (int k = 0; k < c.count(); ++k) {
    int s = c.start[k], m = c.size[k];
    for (int a = s + 1; a < s + m; ++a)
      if (!(y[a] == y[s])) return false;
    pairs = pairs || m >= 2;
  }
  return pairs;
}

// The correlation's parameters, their inverses and the sums of the
// estimating equations at the residuals in ws, factored; the step into
// ws.delta. settled as estimate_correlation's; false when the
// cross-product is singular (the slope aliased).
bool equations(glm_model const& m, corr_structure s, gee_row const& row,
               gee_work& ws, double& pivot, bool& settled) {
  settled = estimate_correlation(s, row, ws, m.occasions);
  ws.inverses.reset(s, ws.alpha, row.occasions);
  if (s == corr_structure::exchangeable || s == corr_structure::independence) {
    compound_sums(row, ws);
  } else {
    scaled_design(row, ws);
    cluster_sums(row, ws);
  }
  return factor_and_solve(ws.cross.data(), ws.rhs.data(), row.p,
                          ws.factor.data(), ws.dropped.data(), ws.delta.data(),
                          pivot);
}

// The fit from ws.beta with the working correlation s; on convergence
// ws.beta, ws.alpha and se hold it.
gee_outcome fit_row(glm_model const& m, corr_structure s, gee_row const& row,
                    gee_work& ws, double& se) {
  int p = row.p;
  linear_predictor(row, ws.beta.data(), ws.eta.data());
  if (!residuals(m.family, row, ws)) return gee_outcome::failed;
  double pivot = 0.0;
  for (int iter = 0; iter <= gee_polish_iterations; ++iter) {
    bool settled = true;
    // A design aliased on the row's observations is so at the first
    // iteration; a cross-product singular later comes of the working
    // correlation reached, and the fit fails.
    if (!equations(m, s, row, ws, pivot, settled))
      return iter == 0 ? gee_outcome::aliased : gee_outcome::failed;
    bool still = true;
    double largest = 0.0;
    for (int j = 0; j < p; ++j) {
      double step = std::fabs(ws.delta[j]) / (std::fabs(ws.beta[j]) + 0.1);
      still = still && std::fabs(ws.delta[j]) <=
                           glm_epsilon * (std::fabs(ws.beta[j]) + 0.1);
      largest = step > largest ? step : largest;
    }
    ws.steps[iter] = largest;
    // A slow fit goes on while its distance to the solution is above the
    // test (see close_enough).
    bool polish = still && iter < gee_polish_iterations &&
                  !close_enough(ws.steps.data(), iter);
    if (still && !polish) {
      if (!settled) return gee_outcome::failed;
      // The coefficients the last step gives, and the standard error at
      // them with the correlation estimated there, as the reported slope
      // is.
      for (int j = 0; j < p; ++j) ws.beta[j] += ws.delta[j];
      linear_predictor(row, ws.beta.data(), ws.eta.data());
      if (!residuals(m.family, row, ws)) return gee_outcome::failed;
      for (int i = 0; i < row.n; ++i)
        if (at_boundary(m.family, ws.mu[i]) ||
            implausible(m.family, row.y[i], ws.mu[i]))
          return gee_outcome::failed;
      if (!equations(m, s, row, ws, pivot, settled) || !settled)
        return gee_outcome::failed;
      std::fill(ws.unit.begin(), ws.unit.end(), 0.0);
      ws.unit[p - 1] = 1.0;
      solve_factored(ws.factor.data(), ws.dropped.data(), p, ws.unit.data(),
                     ws.u.data());
      se = std::sqrt(robust_variance(row, ws, ws.u.data()));
      if (!std::isfinite(se) || !std::isfinite(ws.beta[p - 1]))
        return gee_outcome::failed;
      return gee_outcome::converged;
    }
    // Past glm()'s iterations, only while the steps shrink.
    if (!polish &&
        (iter >= gee_max_iterations || !shrinking(ws.steps.data(), iter)))
      break;
    // The step, halved while it leaves the means the family takes.
    bool valid = false;
    for (int half = 0; !valid && half < glm_max_iterations; ++half) {
      ws.next = ws.beta;
      for (int j = 0; j < p; ++j) ws.next[j] += ws.delta[j];
      linear_predictor(row, ws.next.data(), ws.eta.data());
      valid = residuals(m.family, row, ws);
      if (valid) ws.beta = ws.next;
      for (int j = 0; j < p; ++j) ws.delta[j] *= 0.5;
    }
    if (!valid) return gee_outcome::failed;
  }
  return gee_outcome::failed;
}

}  // namespace

int response_exponent(glm_model const& m) {
  if (m.family != glm_family::gaussian) return 0;
  int top = magnitude_exponent(m.y.data(), m.obs);
  return top < response_low || top >= response_high ? top : 0;
}

std::vector<int> covariate_exponents(glm_model const& m) {
  std::vector<int> e(m.k, 0);
  for (int c = 0; c < m.k; ++c) {
    int top = magnitude_exponent(
        m.z.data() + static_cast<std::size_t>(c) * m.nobs, m.obs);
    if (top < response_low || top >= response_high) e[c] = top;
  }
  return e;
}

int correlation_parameters(corr_structure s, int occasions) {
  if (s == corr_structure::independence) return 0;
  if (s == corr_structure::unstructured) return occasions * (occasions - 1) / 2;
  return 1;
}

void fit_gee_rows(double const* x, std::ptrdiff_t G, glm_model const& m,
                  bool omit, gee_results out) {
  int p = m.k + 2;
  int most = static_cast<int>(m.obs.size());
  int q = correlation_parameters(m.corstr, m.occasions);
  std::vector<double> a(static_cast<std::size_t>(most) * p), y(most), start;
  std::vector<int> used(most);
  gee_work ws;
  // A gaussian y far from 1 in size is fitted as y times 2^-ey, and its null
  // model's coefficients likewise (exact, and the identity link makes the
  // fit equivariant), the slope and se scaled back: otherwise the squares of
  // the residuals leave the range of the doubles, or the steps fall below
  // the convergence test's absolute part (0.1 glm_epsilon) at the first
  // iteration, where the standard error is still the null model's. Data of
  // ordinary size are fitted as they are.
  int ey = response_exponent(m);
  // Covariates far from 1 in size likewise, each column by its own power
  // of two and its coefficient by the inverse, so that the steps of every
  // coefficient are measured on one scale.
  std::vector<int> ez = covariate_exponents(m);
  std::vector<double> beta0(m.beta0);
  for (int j = 0; j <= m.k; ++j)
    beta0[j] = std::ldexp(beta0[j], (j > 0 ? ez[j - 1] : 0) - ey);
  // The rows a block at a time, copied side by side out of x (whose rows
  // are G apart) as a block of x's own layout: every cache line of x is
  // read once for the rows it holds.
  constexpr std::ptrdiff_t block = 8;
  std::vector<double> rows(static_cast<std::size_t>(block) * m.nobs);
  for (std::ptrdiff_t g0 = 0; g0 < G; g0 += block) {
    std::ptrdiff_t B = G - g0 < block ? G - g0 : block;
    for (int o : m.obs)
      for (std::ptrdiff_t b = 0; b < B; ++b)
        rows[o * B + b] = x[static_cast<std::ptrdiff_t>(o) * G + g0 + b];
    for (std::ptrdiff_t b = 0; b < B; ++b) {
      std::ptrdiff_t g = g0 + b;
      out.slope[g] = out.se[g] = NAN;
      for (int j = 0; j < q; ++j) out.alpha[j * G + g] = NAN;
      out.status[g] = glm_no_slope;
      int n = 0;
      bool complete = true;
      double top = 0.0;
      for (int o : m.obs) {
        double v = rows[o * B + b];
        if (std::isfinite(v)) {
          used[n++] = o;
          top = std::fabs(v) > top ? std::fabs(v) : top;
        } else {
          complete = false;
        }
      }
      out.n[g] = n;
      if ((!complete && !omit) || n < p + 1) continue;
      // A slope resting on one observation (x equal at all the others):
      // the robust standard error cannot measure that observation's
      // variance (with independence its residual at the fit is 0), and
      // would be about sqrt(n) times too small. No slope.
      if (single_apart(rows.data() + b, B, used.data(), n)) continue;
      int e = top > 0.0 ? std::ilogb(top) : 0;
      power_of_two down(-e);
      fill_design(m, rows.data(), B, b, used.data(), n, e, n, y.data(),
                  a.data());
      // The row less its mean (the null model's coefficients stay a start
      // with slope 0), so that its bits do not depend on its offset.
      int centred =
          centre_column(a.data() + static_cast<std::size_t>(p - 1) * n, n);
      // The covariates likewise, after their scaling below, and the start
      // for them: a covariate far from 0 beside its spread leaves the first
      // sum as ill-conditioned as the square of its offset over its spread,
      // whose rounding the steps correct but the sandwich, made of its
      // inverse, would keep. The slope and its se do not change.
      if (ey != 0)
        for (int t = 0; t < n; ++t) y[t] = std::ldexp(y[t], -ey);
      for (int c = 0; c < m.k; ++c)
        if (ez[c] != 0)
          for (int t = 0; t < n; ++t)
            a[(c + 1) * static_cast<std::size_t>(n) + t] = std::ldexp(
                a[(c + 1) * static_cast<std::size_t>(n) + t], -ez[c]);
      start.assign(beta0.begin(), beta0.end());
      for (int c = 0; c < m.k; ++c) {
        double mean = 0.0;
        int ec = centre_column(a.data() + (c + 1) * static_cast<std::size_t>(n),
                               n, &mean);
        start[0] += beta0[c + 1] * mean;
        start[c + 1] = std::ldexp(beta0[c + 1], ec);
      }
      ws.id.resize(n);
      ws.times.resize(n);
      for (int t = 0; t < n; ++t) {
        ws.id[t] = m.id[used[t]];
        ws.times[t] = m.times[used[t]];
      }
      // For ar1 the times become the row's steps: each occasion's rank
      // among the occasions of the row's observations.
      int occasions = m.occasions;
      if (m.corstr == corr_structure::ar1) {
        ws.rank.assign(m.occasions, 0);
        for (int t = 0; t < n; ++t) ws.rank[static_cast<int>(ws.times[t])] = 1;
        occasions = 0;
        for (int& o : ws.rank) o = o ? occasions++ : -1;
        for (int t = 0; t < n; ++t)
          ws.times[t] = ws.rank[static_cast<int>(ws.times[t])];
      }
      cut_clusters(ws.id.data(), n, ws.c);
      // One cluster's score is the sum of all, 0 at the fit: the robust
      // standard error needs two clusters at least.
      if (ws.c.count() < 2) continue;
      // With y constant within every cluster (of two observations or
      // more), the residuals of a cluster move together: an estimated
      // correlation tends to 1, where the working correlation is singular,
      // and the fit has no meaning (geeglm's slope is 0 to rounding, its
      // standard error 0). Not converged, in every family.
      if (m.corstr != corr_structure::independence &&
          constant_within_clusters(y.data(), ws.c)) {
        out.status[g] = glm_failed;
        continue;
      }
      int largest = 0;
      for (int size : ws.c.size) largest = size > largest ? size : largest;
      ws.size_for(n, p, q, largest);
      ws.beta.assign(start.begin(), start.end());
      ws.beta.push_back(0.0);
      gee_row row{
          n,     p,        a.data(), y.data(), ws.id.data(), ws.times.data(),
          &ws.c, occasions};
      double se = 0.0;
      gee_outcome r = fit_row(m, m.corstr, row, ws, se);
      // A cross-product singular at the first iteration with the working
      // correlation estimated from the null model's residuals (an
      // unstructured estimate of -1 or beyond can make it singular) is
      // aliasing only where it is so with independence, the design's own.
      // Otherwise the fit starts instead from the independence fit, as
      // geeglm() starts from glm()'s, the correlation estimated afresh.
      if (r == gee_outcome::aliased &&
          m.corstr != corr_structure::independence) {
        r = fit_row(m, corr_structure::independence, row, ws, se);
        if (r == gee_outcome::converged) {
          std::fill(ws.alpha.begin(), ws.alpha.end(), NAN);
          r = fit_row(m, m.corstr, row, ws, se);
          if (r == gee_outcome::aliased) r = gee_outcome::failed;
        }
      }
      if (r == gee_outcome::aliased) continue;
      if (r == gee_outcome::failed) {
        out.status[g] = glm_failed;
        continue;
      }
      out.status[g] = glm_converged;
      // z before the slope and se are scaled back, where they may leave the
      // doubles' range.
      if (out.z) out.z[g] = ws.beta[p - 1] / se;
      // back to x's units: the centred column's scale first, which is at
      // most 2, then x's
      power_of_two up(-centred);
      if (ey == 0) {
        out.slope[g] = down(up(ws.beta[p - 1]));
        out.se[g] = down(up(se));
      } else {
        out.slope[g] = std::ldexp(ws.beta[p - 1], ey - e - centred);
        out.se[g] = std::ldexp(se, ey - e - centred);
      }
      for (int j = 0; j < q; ++j) out.alpha[j * G + g] = ws.alpha[j];
    }
  }
}

}  // namespace screen
}  // namespace torvex
