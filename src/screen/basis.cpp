// The covariates' side of a screen: an orthonormal basis made by modified
// Gram-Schmidt, each column orthogonalised twice against the ones before it
// (once more removes what rounding left of them), and y projected off it.
// y is taken less its first usable value when every value lies within a
// factor of two of it (then each difference is exact): the basis holds the
// intercept, so the residuals and fits are those of y itself, while a y far
// from 0 beside its spread keeps its digits through the projections; a row
// that misses some observations may rest on the others alone, so nothing of
// any value may be lost to the shift.
#include "core/exact_fp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "screen/scaling.h"
#include "screen/screen.h"

namespace torvex {
namespace screen {

namespace {

double sum_of_squares(std::vector<double> const& v) {
  double s = 0.0;
  for (double e : v) s += e * e;
  return s;
}

// v minus its projection on the first `columns` columns of the basis q, held
// column by column (column c at q[c * n ... c * n + n - 1]), column by
// column, twice; what was taken off along each column added into taken[c]
// when taken is given. Every sum runs over the observations in order.
void project_off(std::vector<double>& v, double const* q, int columns,
                 double* taken = nullptr) {
  std::size_t n = v.size();
  for (int pass = 0; pass < 2; ++pass) {
    for (int c = 0; c < columns; ++c) {
      double const* qc = q + c * n;
      double r = 0.0;
      for (std::size_t t = 0; t < n; ++t) r += qc[t] * v[t];
      for (std::size_t t = 0; t < n; ++t) v[t] -= r * qc[t];
      if (taken) taken[c] += r;
    }
  }
}

// The covariates' side of b on its usable observations b.obs: the basis q
// of the intercept and the covariate columns of z that are kept, its span,
// rank and kept; the basis column by column (as project_off takes it) into
// columns.
void add_covariates(basis& b, double const* z, int k, aliasing rule,
                    std::vector<double>& columns) {
  int nobs = b.nobs;
  b.kept.assign(k, 0);
  std::size_t n = b.obs.size();
  // Room for every column (1 + k); the kept ones are the first rank.
  int wide = 1 + k;
  std::vector<double>& q = columns;
  q.assign(n * wide, 0.0);
  int rank = 0;
  if (n > 0) {
    double one = 1.0 / std::sqrt(static_cast<double>(n));
    for (std::size_t t = 0; t < n; ++t) q[t] = one;
    rank = 1;
  }
  // Row c of span (wide x wide, row-major): the (scaled) column of basis
  // column c in the basis columns 0 ... c, divided by its own coefficient;
  // the intercept's column of ones is q_0 times sqrt(n).
  std::vector<double> span(static_cast<std::size_t>(wide) * wide, 0.0);
  if (n > 0) span[0] = 1.0;
  std::vector<double> v(n), taken(wide);
  for (int c = 0; c < k && n > 0; ++c) {
    double const* col = z + static_cast<std::size_t>(c) * nobs;
    power_of_two scale(-magnitude_exponent(col, b.obs));
    for (std::size_t t = 0; t < n; ++t) v[t] = scale(col[b.obs[t]]);
    double before = std::sqrt(sum_of_squares(v));
    std::fill(taken.begin(), taken.end(), 0.0);
    project_off(v, q.data(), rank, taken.data());
    double after = std::sqrt(sum_of_squares(v));
    if (rule == aliasing::tested && !(after > alias_tolerance * before))
      continue;
    for (std::size_t t = 0; t < n; ++t) q[rank * n + t] = v[t] / after;
    for (int j = 0; j < rank; ++j) span[rank * wide + j] = taken[j] / after;
    span[rank * wide + rank] = 1.0;
    b.kept[c] = 1;
    ++rank;
  }
  b.rank = rank;
  q.resize(n * rank);
  b.q.resize(n * rank);
  for (std::size_t t = 0; t < n; ++t)
    for (int c = 0; c < rank; ++c) b.q[t * rank + c] = q[c * n + t];
  b.span.resize(static_cast<std::size_t>(rank) * rank);
  for (int r = 0; r < rank; ++r)
    for (int c = 0; c < rank; ++c) b.span[r * rank + c] = span[r * wide + c];
}

}  // namespace

basis make_basis(double const* y, int nobs, double const* z, int k,
                 aliasing rule) {
  basis b;
  b.nobs = nobs;
  for (int j = 0; j < nobs; ++j) {
    bool usable = std::fabs(y[j]) <= DBL_MAX;
    for (int c = 0; c < k && usable; ++c)
      usable = std::fabs(z[static_cast<std::size_t>(c) * nobs + j]) <= DBL_MAX;
    if (usable) b.obs.push_back(j);
  }
  std::size_t n = b.obs.size();

  b.y_exponent = magnitude_exponent(y, b.obs);
  power_of_two scale_y(-b.y_exponent);
  b.y.resize(n);
  for (std::size_t t = 0; t < n; ++t) b.y[t] = scale_y(y[b.obs[t]]);
  double first = n > 0 ? b.y[0] : 0.0;
  for (std::size_t t = 0; t < n && first != 0.0; ++t) {
    double ratio = b.y[t] / first;
    if (!(ratio >= 0.5 && ratio <= 2.0)) first = 0.0;
  }
  for (std::size_t t = 0; t < n; ++t) b.y[t] -= first;
  b.yy = sum_of_squares(b.y);

  std::vector<double> q;
  add_covariates(b, z, k, rule, q);
  int rank = b.rank;
  b.qty.assign(rank, 0.0);
  for (int c = 0; c < rank; ++c)
    for (std::size_t t = 0; t < n; ++t) b.qty[c] += q[c * n + t] * b.y[t];
  b.yres = b.y;
  project_off(b.yres, q.data(), rank);
  b.yres_yy = sum_of_squares(b.yres);
  return b;
}

basis make_covariate_basis(int nobs, std::vector<int> obs, double const* z,
                           int k, aliasing rule) {
  basis b;
  b.nobs = nobs;
  b.obs = std::move(obs);
  std::vector<double> q;
  add_covariates(b, z, k, rule, q);
  return b;
}

}  // namespace screen
}  // namespace torvex
