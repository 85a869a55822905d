// Row-wise generalized estimating equations. For a row x, the design is
// [1, covariates, x] on the row's usable observations, cut into clusters as
// runs of equal identifiers by the library's split. From the null model's
// coefficients (slope 0), each iteration
//   takes the Pearson residuals r = (y - mu) / sqrt(v), v the variance
//   (for these canonical links the derivative of the mean too);
//   estimates the scale phi = sum(r^2) / n and the working correlation from
//   r with the library's estimators, the divisors uncorrected (p = 0);
//   inverts each cluster's working correlation R with the library's
//   inverses and adds the cluster's X~' R^-1 X~ and X~' R^-1 r, where X~ is
//   the design scaled by sqrt(v) row by row;
//   steps the coefficients by the solution of the first sum into the second.
// It stops when no coefficient moves by more than glm_epsilon of its size
// (plus 0.1), after at most glm_max_iterations. The standard error is the
// robust (sandwich) one at the converged fit, sum over clusters of
// (u' X~' R^-1 r)^2 with u the last column of the first sum's inverse; the
// scale cancels from it. Sums run in a fixed order (observations ascending,
// clusters in order), so a row's bits depend on the row and the model alone.
#include "core/exact_fp.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/matrix.h"
#include "screen/glm.h"
#include "screen/scaling.h"

namespace torvex {
namespace screen {

namespace {

// The clusters of one row: the first position and the size of each.
struct clusters {
  std::vector<int> start, size;
};

// The row's clusters: split cuts the positions 0 ... n - 1 by the
// identifiers, and each piece's first position and row count are kept.
clusters cut_clusters(matrix& id) {
  int n = id.nrow;
  clusters c;
  int k = cluscount(id);
  matrix positions = newmat(n, 1);
  for (int i = 0; i < n; ++i) positions.data[i] = i;
  std::vector<matrix> pieces(k);
  split(positions, id, pieces.data());
  for (matrix& piece : pieces) {
    c.start.push_back(static_cast<int>(piece.data[0]));
    c.size.push_back(piece.nrow);
  }
  return c;
}

// rho^lag by multiplication, lag a whole number of at least 0.
double whole_power(double rho, int lag) {
  double v = 1.0;
  for (int i = 0; i < lag; ++i) v *= rho;
  return v;
}

// The first-order autoregressive parameter as geepack defines it: the
// least-squares fit of rho^lag to the products r_a r_b / phi over the pairs
// a < b of every cluster, lag their difference in time. Gauss-Newton steps
// from rho until it stops moving; from 0 (rho of NaN) the first step gives
// the mean product of the pairs of lag 1.
double ar1_parameter(double const* r, double const* t, clusters const& c,
                     double phi, double rho) {
  if (!std::isfinite(rho)) rho = 0.0;
  for (int step = 0; step < glm_max_iterations; ++step) {
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k < c.start.size(); ++k) {
      int s = c.start[k], m = c.size[k];
      for (int a = s; a < s + m; ++a)
        for (int b = a + 1; b < s + m; ++b) {
          int lag = static_cast<int>(t[b] - t[a]);
          double z = r[a] * r[b] / phi;
          double slope = lag * whole_power(rho, lag - 1);
          num += (z - whole_power(rho, lag)) * slope;
          den += slope * slope;
        }
    }
    if (!(den > 0.0)) return 0.0;
    double next = rho + num / den;
    bool still = std::fabs(next - rho) <= 1e-14 * (std::fabs(rho) + 1.0);
    rho = next;
    if (still || !std::isfinite(rho)) break;
  }
  return rho;
}

// The inverse of every cluster's working correlation, made once for each
// size where it depends on the size alone, else for each cluster.
class correlation_inverses {
 public:
  correlation_inverses(corr_structure s, std::vector<double> const& alpha,
                       int occasions)
      : structure_(s), alpha_(alpha), occasions_(occasions) {
    if (s == corr_structure::unstructured) {
      full_ = newmat(occasions, occasions);
      for (int a = 0; a < occasions; ++a)
        for (int b = 0; b < occasions; ++b)
          full_.data[a * occasions + b] = a == b ? 1.0 : pair(a, b);
    }
  }

  // The inverse for the cluster of m rows at the times t (0-based
  // occasions, ascending), row-major m x m; nullptr for the identity.
  double const* of(double const* t, int m) {
    if (structure_ == corr_structure::independence || m == 1) return nullptr;
    bool regular = t[m - 1] - t[0] == m - 1;
    if (structure_ == corr_structure::exchangeable) regular = true;
    if (structure_ == corr_structure::unstructured)
      regular = regular && m == occasions_;
    if (regular) {
      if (static_cast<int>(by_size_.size()) <= m) by_size_.resize(m + 1);
      matrix& cached = by_size_[m];
      if (cached.nrow == 0) cached = make(t, m);
      return cached.data;
    }
    single_ = make(t, m);
    return single_.data;
  }

 private:
  double pair(int a, int b) const {
    int lo = a < b ? a : b, hi = a < b ? b : a;
    // The unstructured parameters, row by row of the upper triangle.
    int index = lo * occasions_ - lo * (lo + 1) / 2 + (hi - lo - 1);
    return alpha_[index];
  }

  matrix make(double const* t, int m) {
    matrix times = newmat(m, 1);
    for (int i = 0; i < m; ++i) times.data[i] = t[i];
    if (structure_ == corr_structure::exchangeable)
      return exinv(mat11(alpha_[0]), m, times);
    if (structure_ == corr_structure::ar1)
      return fominv(mat11(alpha_[0]), m, times);
    matrix R = newmat(m, m);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b)
        R.data[a * m + b] =
            a == b ? 1.0
                   : full_.data[static_cast<int>(t[a]) * occasions_ +
                                static_cast<int>(t[b])];
    return sweep(R);
  }

  corr_structure structure_;
  std::vector<double> const& alpha_;
  int occasions_;
  matrix full_;
  std::vector<matrix> by_size_;
  matrix single_;
};

// One row's fit: its design, response, identifiers and times.
struct gee_row {
  int n, p;
  double const* a;  // n x p, column-major
  double const* y;
  matrix id;     // n x 1
  matrix times;  // n x 1
  clusters c;
};

struct gee_work {
  std::vector<double> beta, delta, eta, mu, sd, r, xt, wx, wr, cross, rhs,
      factor, u, alpha, alpha_old;
  std::vector<char> dropped;
  // The sums of an exchangeable (or independence) correlation.
  std::vector<double> xc, w, sums, off, rsum, wa, cross2, rhs2;
};

// The sums of cluster_sums when every cluster's inverse is d I + o 11'
// (exchangeable, whose inverse has d + o on its diagonal and o off it, or
// independence, d = 1 and o = 0): cross = X~' diag(d) X~ + sum over clusters
// of o s_c s_c', s_c the column sums of X~_c, and rhs likewise with r. Both
// terms are weighted cross-products, of the observations and of the
// clusters' sums.
void compound_sums(gee_row const& row, gee_work& ws,
                   correlation_inverses& inverses) {
  int n = row.n, p = row.p;
  int K = static_cast<int>(row.c.start.size());
  std::ptrdiff_t sn = padded(n), sk = padded(K);
  ws.xc.assign(static_cast<std::size_t>(sn) * p, 0.0);
  ws.w.assign(sn, 0.0);
  ws.sums.assign(static_cast<std::size_t>(sk) * p, 0.0);
  ws.off.assign(sk, 0.0);
  ws.rsum.assign(sk, 0.0);
  ws.wa.assign(sn > sk ? sn : sk, 0.0);
  ws.cross2.assign(static_cast<std::size_t>(p) * p, 0.0);
  ws.rhs2.assign(p, 0.0);
  std::vector<double> r(sn, 0.0);
  for (int i = 0; i < n; ++i) r[i] = ws.r[i];
  for (int j = 0; j < p; ++j)
    for (int i = 0; i < n; ++i)
      ws.xc[j * sn + i] =
          row.a[static_cast<std::ptrdiff_t>(j) * n + i] * ws.sd[i];
  for (int k = 0; k < K; ++k) {
    int s = row.c.start[k], m = row.c.size[k];
    double const* W = inverses.of(row.times.data + s, m);
    double o = W == nullptr ? 0.0 : W[1];
    double d = W == nullptr ? 1.0 : W[0] - o;
    ws.off[k] = o;
    double rs = 0.0;
    for (int a = s; a < s + m; ++a) {
      ws.w[a] = d;
      rs += ws.r[a];
    }
    ws.rsum[k] = rs;
    for (int j = 0; j < p; ++j) {
      double t = 0.0;
      for (int a = s; a < s + m; ++a) t += ws.xc[j * sn + a];
      ws.sums[j * sk + k] = t;
    }
  }
  weighted_cross(ws.xc.data(), sn, p, ws.w.data(), r.data(), ws.wa.data(),
                 ws.cross.data(), ws.rhs.data());
  weighted_cross(ws.sums.data(), sk, p, ws.off.data(), ws.rsum.data(),
                 ws.wa.data(), ws.cross2.data(), ws.rhs2.data());
  for (int j = 0; j < p; ++j) {
    ws.rhs[j] += ws.rhs2[j];
    for (int l = j; l < p; ++l) ws.cross[j * p + l] += ws.cross2[j * p + l];
  }
}

// The working correlation's parameters from the Pearson residuals r.
void estimate_correlation(corr_structure s, gee_row& row, gee_work& ws,
                          int occasions) {
  if (s == corr_structure::independence) return;
  matrix r = newmat(row.n, 1);
  for (int i = 0; i < row.n; ++i) r.data[i] = ws.r[i];
  double phi = LZ_scalefun(r, row.id, row.times, 0);
  if (s == corr_structure::exchangeable) {
    matrix a = LZ_exchalp(r, row.id, row.times, phi, 0, matrix(), 0.0, 0);
    ws.alpha[0] = std::isfinite(a.data[0]) ? a.data[0] : 0.0;
  } else if (s == corr_structure::ar1) {
    ws.alpha[0] =
        ar1_parameter(ws.r.data(), row.times.data, row.c, phi, ws.alpha[0]);
  } else {
    matrix U = Heidel_unstr(r, row.id, row.times, phi, 0, matrix(), 0.0, 0);
    int index = 0;
    for (int a = 0; a < occasions; ++a)
      for (int b = a + 1; b < occasions; ++b, ++index) {
        double v =
            a < U.nrow && b < U.nrow ? U.data[a * U.nrow + b] / phi : 0.0;
        ws.alpha[index] = std::isfinite(v) ? v : 0.0;
      }
  }
}

// Residuals and the scaled design at the current eta; false when a mean is
// not one the family takes.
bool residuals(glm_family f, gee_row const& row, gee_work& ws) {
  for (int i = 0; i < row.n; ++i) {
    double mu = inverse_link(f, ws.eta[i]);
    if (!valid_mean(f, mu)) return false;
    double v = variance(f, mu);
    if (!(v > 0.0)) return false;
    double s = std::sqrt(v);
    ws.mu[i] = mu;
    ws.sd[i] = s;
    ws.r[i] = (row.y[i] - mu) / s;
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

// The sums over the clusters: cross = X~' R^-1 X~ (upper triangle), rhs =
// X~' R^-1 r; with u given, var = sum over clusters of (u' X~_c' R_c^-1
// r_c)^2 instead.
void cluster_sums(gee_row const& row, gee_work& ws,
                  correlation_inverses& inverses, double const* u,
                  double& var) {
  int p = row.p;
  std::fill(ws.cross.begin(), ws.cross.end(), 0.0);
  std::fill(ws.rhs.begin(), ws.rhs.end(), 0.0);
  var = 0.0;
  std::vector<double> g(p);
  for (std::size_t k = 0; k < row.c.start.size(); ++k) {
    int s = row.c.start[k], m = row.c.size[k];
    double const* W = inverses.of(row.times.data + s, m);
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
        if (u != nullptr) continue;
        for (int l = j; l < p; ++l) ws.cross[j * p + l] += xa[j] * wx[l];
      }
    }
    if (u != nullptr) {
      double ug = 0.0;
      for (int j = 0; j < p; ++j) ug += u[j] * g[j];
      var += ug * ug;
    } else {
      for (int j = 0; j < p; ++j) ws.rhs[j] += g[j];
    }
  }
}

void linear_predictor(gee_row const& row, double const* beta, double* eta) {
  // Each element summed over the columns in order, a column at a time.
  for (int i = 0; i < row.n; ++i) eta[i] = 0.0;
  for (int j = 0; j < row.p; ++j) {
    double const* aj = row.a + static_cast<std::ptrdiff_t>(j) * row.n;
    double b = beta[j];
    for (int i = 0; i < row.n; ++i) eta[i] += aj[i] * b;
  }
}

enum class gee_outcome { converged, aliased, failed };

// The fit from ws.beta; on convergence ws.beta, ws.alpha and se hold it.
gee_outcome fit_row(glm_model const& m, gee_row& row, gee_work& ws,
                    double& se) {
  int p = row.p, most = 0;
  for (int size : row.c.size) most = size > most ? size : most;
  ws.wx.assign(static_cast<std::size_t>(most) * p, 0.0);
  ws.wr.assign(most, 0.0);
  linear_predictor(row, ws.beta.data(), ws.eta.data());
  if (!residuals(m.family, row, ws)) return gee_outcome::failed;
  double pivot = 0.0, unused = 0.0;
  for (int iter = 0; iter <= glm_max_iterations; ++iter) {
    estimate_correlation(m.corstr, row, ws, m.occasions);
    correlation_inverses inverses(m.corstr, ws.alpha, m.occasions);
    if (m.corstr == corr_structure::exchangeable ||
        m.corstr == corr_structure::independence) {
      compound_sums(row, ws, inverses);
    } else {
      scaled_design(row, ws);
      cluster_sums(row, ws, inverses, nullptr, unused);
    }
    if (!factor_and_solve(ws.cross.data(), ws.rhs.data(), p, ws.factor.data(),
                          ws.dropped.data(), ws.delta.data(), pivot))
      return gee_outcome::aliased;
    bool still = true;
    for (int j = 0; j < p; ++j)
      still = still && std::fabs(ws.delta[j]) <=
                           glm_epsilon * (std::fabs(ws.beta[j]) + 0.1);
    if (still) {
      for (int i = 0; i < row.n; ++i)
        if (at_boundary(m.family, ws.mu[i])) return gee_outcome::failed;
      // The standard error at this fit, then the step it gives as the
      // coefficients.
      std::fill(ws.u.begin(), ws.u.end(), 0.0);
      ws.u[p - 1] = 1.0;
      std::vector<double> unit(ws.u);
      solve_factored(ws.factor.data(), ws.dropped.data(), p, unit.data(),
                     ws.u.data());
      double var = 0.0;
      scaled_design(row, ws);
      cluster_sums(row, ws, inverses, ws.u.data(), var);
      se = std::sqrt(var);
      for (int j = 0; j < p; ++j) ws.beta[j] += ws.delta[j];
      return gee_outcome::converged;
    }
    if (iter == glm_max_iterations) break;
    // The step, halved while it leaves the means the family takes.
    bool valid = false;
    for (int half = 0; !valid && half < glm_max_iterations; ++half) {
      std::vector<double> next(ws.beta);
      for (int j = 0; j < p; ++j) next[j] += ws.delta[j];
      linear_predictor(row, next.data(), ws.eta.data());
      valid = residuals(m.family, row, ws);
      if (valid) ws.beta = next;
      for (int j = 0; j < p; ++j) ws.delta[j] *= 0.5;
    }
    if (!valid) return gee_outcome::failed;
  }
  return gee_outcome::failed;
}

}  // namespace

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
  std::vector<double> a(static_cast<std::size_t>(most) * p), y(most);
  std::vector<int> used(most);
  gee_work ws;
  for (std::ptrdiff_t g = 0; g < G; ++g) {
    out.slope[g] = out.se[g] = NAN;
    for (int j = 0; j < q; ++j) out.alpha[j * G + g] = NAN;
    out.status[g] = glm_no_slope;
    int n = 0;
    bool complete = true;
    double top = 0.0;
    for (int o : m.obs) {
      double v = x[static_cast<std::ptrdiff_t>(o) * G + g];
      if (std::isfinite(v)) {
        used[n++] = o;
        top = std::fabs(v) > top ? std::fabs(v) : top;
      } else {
        complete = false;
      }
    }
    out.n[g] = n;
    if ((!complete && !omit) || n < p + 1) continue;
    int e = top > 0.0 ? std::ilogb(top) : 0;
    power_of_two down(-e);
    std::ptrdiff_t stride = n;
    gee_row row;
    row.n = n;
    row.p = p;
    row.id = newmat(n, 1);
    row.times = newmat(n, 1);
    fill_design(m, x, G, g, used.data(), n, e, stride, y.data(), a.data());
    for (int t = 0; t < n; ++t) {
      row.id.data[t] = m.id[used[t]];
      row.times.data[t] = m.times[used[t]];
    }
    row.a = a.data();
    row.y = y.data();
    row.c = cut_clusters(row.id);
    // One cluster's score is the sum of all, 0 at the fit: the robust
    // standard error needs two clusters at least.
    if (row.c.start.size() < 2) continue;
    ws.beta.assign(m.beta0.begin(), m.beta0.end());
    ws.beta.push_back(0.0);
    ws.delta.assign(p, 0.0);
    ws.eta.assign(n, 0.0);
    ws.mu.assign(n, 0.0);
    ws.sd.assign(n, 0.0);
    ws.r.assign(n, 0.0);
    ws.xt.assign(static_cast<std::size_t>(n) * p, 0.0);
    ws.cross.assign(static_cast<std::size_t>(p) * p, 0.0);
    ws.factor.assign(static_cast<std::size_t>(p) * p, 0.0);
    ws.rhs.assign(p, 0.0);
    ws.u.assign(p, 0.0);
    ws.dropped.assign(p, 0);
    ws.alpha.assign(q > 0 ? q : 1, NAN);
    double se = 0.0;
    gee_outcome r = fit_row(m, row, ws, se);
    if (r == gee_outcome::aliased) continue;
    if (r == gee_outcome::failed) {
      out.status[g] = glm_failed;
      continue;
    }
    out.status[g] = glm_converged;
    out.slope[g] = down(ws.beta[p - 1]);
    out.se[g] = down(se);
    for (int j = 0; j < q; ++j) out.alpha[j * G + g] = ws.alpha[j];
  }
}

}  // namespace screen
}  // namespace torvex
