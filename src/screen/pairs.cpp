// Every predictor row against every response row.
//
// Both sides are held as panels: the centred values of a few consecutive
// rows, interleaved observation by observation (panel p, observation t,
// row r at panel[(p * nobs + t) * width + r]). A tile of the product takes
// a panel of predictor_width predictors and one of response_width responses
// and carries the tile's sums in registers through a chunk of observations;
// the next chunk starts from the sums the last one stored. Every sum is thus
// the same single chain, 0 + a[0] b[0] + a[1] b[1] + ..., for every tile,
// chunk, block and thread.
#include "core/exact_fp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <exception>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/lanes.h"
#include "screen/cholesky.h"
#include "screen/pairs.h"
#include "screen/scaling.h"
#include "screen/workers.h"

// The product has AVX-512 (32 registers of four lanes) and AVX2 versions
// beside the portable one (core/lanes.h); every version adds the same
// products in the same order.
namespace torvex {
namespace pairs {

namespace {

// Tile shape: 6 predictors by 16 responses in four-lane vectors: 24 vectors
// of sums in registers where there are 32 (AVX-512), else twice 3 rows of
// 12 vectors.
constexpr int predictor_width = 6;
constexpr int response_width = 16;
constexpr int tile_size = predictor_width * response_width;
// Observations per chunk: a chunk of a response panel (16 KiB) stays in the
// first-level cache while the block's predictor panels pass by.
constexpr int chunk = 128;

// lm()'s tolerance for a column aliased with the intercept: a row whose
// centred norm is below this share of its norm is constant.
using screen::alias_tolerance;

std::ptrdiff_t round_up(std::ptrdiff_t n, std::ptrdiff_t w) {
  return (n + w - 1) / w * w;
}

// Rows [R0, R0 + RN) of one tile: k observations of a predictor panel x and
// a response panel y, the tile's sums c (predictor r, response s at
// c[r * response_width + s]) starting from zero on the first chunk and from
// their stored values after. Each sum adds one product per observation, in
// ascending order.
template <typename V, int R0, int RN>
TORVEX_INLINE void tile(double const* x, double const* y, int k, double* c,
                        bool first) {
  constexpr int w = sizeof(V) / sizeof(double);
  constexpr int nv = response_width / w;
  V acc[RN][nv];
  TORVEX_UNROLL
  for (int r = 0; r < RN; ++r) {
    TORVEX_UNROLL
    for (int v = 0; v < nv; ++v) {
      if (first)
        splat(acc[r][v], 0.0);
      else
        load(acc[r][v], c + (R0 + r) * response_width + v * w);
    }
  }
  for (int t = 0; t < k; ++t) {
    V yv[nv];
    TORVEX_UNROLL
    for (int v = 0; v < nv; ++v) load(yv[v], y + t * response_width + v * w);
    TORVEX_UNROLL
    for (int r = 0; r < RN; ++r) {
      V xr;
      splat(xr, x[t * predictor_width + R0 + r]);
      TORVEX_UNROLL
      for (int v = 0; v < nv; ++v) acc[r][v] = acc[r][v] + xr * yv[v];
    }
  }
  TORVEX_UNROLL
  for (int r = 0; r < RN; ++r) {
    TORVEX_UNROLL
    for (int v = 0; v < nv; ++v)
      store(c + (R0 + r) * response_width + v * w, acc[r][v]);
  }
}

// The tiles of nxp predictor panels by nyp response panels; tile (p, q) at
// c + (p * nyp + q) * tile_size. RN rows of a tile at a time.
template <typename V, int RN>
TORVEX_INLINE void products(double const* xp, std::ptrdiff_t nxp,
                            double const* yp, std::ptrdiff_t nyp, int nobs,
                            double* c) {
  static_assert(RN == predictor_width || 2 * RN == predictor_width,
                "a tile is done in one or two parts");
  for (int t0 = 0; t0 < nobs; t0 += chunk) {
    int k = std::min(chunk, nobs - t0);
    for (std::ptrdiff_t q = 0; q < nyp; ++q) {
      double const* y = yp + (q * nobs + t0) * response_width;
      for (std::ptrdiff_t p = 0; p < nxp; ++p) {
        double const* x = xp + (p * nobs + t0) * predictor_width;
        double* sums = c + (p * nyp + q) * tile_size;
        tile<V, 0, RN>(x, y, k, sums, t0 == 0);
        if (RN < predictor_width) tile<V, RN, RN>(x, y, k, sums, t0 == 0);
      }
    }
  }
}

typedef void (*products_form)(double const*, std::ptrdiff_t, double const*,
                              std::ptrdiff_t, int, double*);

void products_portable(double const* xp, std::ptrdiff_t nxp, double const* yp,
                       std::ptrdiff_t nyp, int nobs, double* c) {
  products<lanes4, 3>(xp, nxp, yp, nyp, nobs, c);
}

TORVEX_TARGET_AVX2 void products_avx2(double const* xp, std::ptrdiff_t nxp,
                                      double const* yp, std::ptrdiff_t nyp,
                                      int nobs, double* c) {
  products<lanes4, 3>(xp, nxp, yp, nyp, nobs, c);
}

TORVEX_TARGET_AVX512 void products_avx512(double const* xp, std::ptrdiff_t nxp,
                                          double const* yp, std::ptrdiff_t nyp,
                                          int nobs, double* c) {
  products<lanes4, 6>(xp, nxp, yp, nyp, nobs, c);
}

// The widest version this machine runs.
products_form choose_products() {
  if (use_avx512(isa_best)) return products_avx512;
  if (use_avx2(isa_best)) return products_avx2;
  return products_portable;
}

products_form const panel_products = choose_products();
// Rows whose largest finite magnitude lies within 2^+-ordinary_exponent are
// used as given: their sums of squares and products, and the products of
// two such sums, stay finite and above the normal range. Other rows are
// scaled by a power of two into [1, 2), which changes no bit of what is
// computed from them but its scale.
constexpr int ordinary_exponent = 200;

int row_exponent(double top) {
  if (top == 0.0 || (std::ilogb(top) >= -ordinary_exponent &&
                     std::ilogb(top) <= ordinary_exponent))
    return 0;
  return std::ilogb(top);
}

// A slope and standard error of rows scaled by 2^-ex (predictor) and 2^-ey
// (response) scaled back.
pair_hit unscaled(pair_hit h, int ex, int ey) {
  h.slope = std::ldexp(h.slope, ey - ex);
  h.se = std::ldexp(h.se, ey - ex);
  return h;
}

// What the pairs of a row with missing values need (with omit): the
// observations where it is not finite, the basis directions kept on the
// others, and for each observation t left out the rank values L^-1 q_t
// (b[c * missing.size() + d] for the d-th), L the Cholesky factor of the
// basis's cross-products on the row's observations.
struct own_fit {
  std::vector<int> missing;
  std::vector<double> b;
  int rank = 0;
  double raw = 0;       // sum of squares of the (scaled) finite values
  bool varies = false;  // not constant nor aliased with the covariates
};

// Rows [first, first + count) of a column-major array as panels of the
// given width, centred, rows beyond count zero. Also each row's mean, its
// sum of squares about the mean and whether it is constant. Sums run in
// ascending observation order from zero, as mreg_engine's do.
struct centred_rows {
  std::vector<double> panels, mean, ss;
  std::vector<double> squares;  // sum of squares of the (scaled) values
  std::vector<int> exponent;    // each row scaled by 2^-exponent
  std::vector<screen::power_of_two> scale;
  std::vector<double> projected;  // working storage of the projection
  std::vector<unsigned char> constant, complete;
  // Complete rows mreg() would fit through mreg_engine without covariates
  // (screen/scaling.h): as a predictor, of ordinary magnitude and clearly
  // varying; as a response, of an exponent within the engine's.
  std::vector<unsigned char> engine_predictor, engine_response;
  std::ptrdiff_t incomplete = 0;  // rows with a value that is not finite
  std::vector<own_fit> own;       // with covariates, rows with missing values
};

// Rows [first, first + count) of a column-major array, scaled,
// response_width of them interleaved per observation (group g, observation
// t, row r at (g * n + t) * response_width + r), minus their projection on
// the basis, twice (the second pass takes off what rounding left of the
// first): the coefficients of every basis column from the rows as they
// stand, summed in ascending observation order, then each column's share
// taken off in ascending column order. Each row is projected on its own,
// four rows to a vector.
void project_off(rows_view v, std::ptrdiff_t first, std::ptrdiff_t count,
                 covariate_basis const& basis,
                 std::vector<screen::power_of_two> const& scale,
                 std::vector<double>& groups) {
  constexpr int w = sizeof(lanes4) / sizeof(double);
  constexpr int nv = response_width / w;
  int n = v.nobs, rank = basis.rank;
  std::ptrdiff_t ngroups = round_up(count, response_width) / response_width;
  groups.assign(ngroups * n * response_width, 0.0);
  for (int t = 0; t < n; ++t) {
    double const* col =
        v.data + first + v.nrow * static_cast<std::ptrdiff_t>(t);
    for (std::ptrdiff_t r = 0; r < count; ++r)
      groups[((r / response_width) * n + t) * response_width +
             r % response_width] = scale[r](col[r]);
  }
  std::vector<lanes4> coef(static_cast<std::size_t>(rank) * nv);
  for (std::ptrdiff_t g = 0; g < ngroups; ++g) {
    double* group = groups.data() + g * n * response_width;
    for (int pass = 0; pass < 2; ++pass) {
      for (auto& c : coef) splat(c, 0.0);
      for (int t = 0; t < n; ++t) {
        lanes4 x[nv];
        TORVEX_UNROLL
        for (int u = 0; u < nv; ++u)
          load(x[u], group + t * response_width + u * w);
        for (int k = 0; k < rank; ++k) {
          lanes4 q;
          splat(q, basis.q[t + static_cast<std::ptrdiff_t>(n) * k]);
          TORVEX_UNROLL
          for (int u = 0; u < nv; ++u)
            coef[k * nv + u] = coef[k * nv + u] + q * x[u];
        }
      }
      for (int t = 0; t < n; ++t) {
        lanes4 x[nv];
        TORVEX_UNROLL
        for (int u = 0; u < nv; ++u)
          load(x[u], group + t * response_width + u * w);
        for (int k = 0; k < rank; ++k) {
          lanes4 q;
          splat(q, basis.q[t + static_cast<std::ptrdiff_t>(n) * k]);
          TORVEX_UNROLL
          for (int u = 0; u < nv; ++u) x[u] = x[u] - coef[k * nv + u] * q;
        }
        TORVEX_UNROLL
        for (int u = 0; u < nv; ++u)
          store(group + t * response_width + u * w, x[u]);
      }
    }
  }
}

void centre(rows_view v, std::ptrdiff_t first, std::ptrdiff_t count, int width,
            covariate_basis const& basis, centred_rows& out) {
  std::ptrdiff_t padded = round_up(count, width);
  int n = v.nobs;
  out.panels.assign(padded * n, 0.0);
  out.mean.assign(count, 0.0);
  out.ss.assign(padded, 0.0);
  out.constant.assign(padded, 1);
  out.squares.assign(count, 0.0);
  std::vector<double>& squares = out.squares;
  std::vector<unsigned char> finite(count, 1);
  std::vector<double> top(count, 0.0), low(count, DBL_MAX),
      high(count, -DBL_MAX);
  for (int t = 0; t < n; ++t) {
    double const* col =
        v.data + first + v.nrow * static_cast<std::ptrdiff_t>(t);
    for (std::ptrdiff_t r = 0; r < count; ++r) {
      double a = std::fabs(col[r]);
      if (a <= DBL_MAX) {
        if (a > top[r]) top[r] = a;
        low[r] = std::min(low[r], col[r]);
        high[r] = std::max(high[r], col[r]);
      }
    }
  }
  out.engine_predictor.assign(count, 0);
  out.engine_response.assign(count, 0);
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    out.engine_predictor[r] =
        screen::ordinary_magnitude(top[r]) &&
        screen::clearly_varies(low[r], high[r], top[r], n, alias_tolerance);
    out.engine_response[r] = top[r] == 0.0 || std::abs(std::ilogb(top[r])) <=
                                                  screen::engine_exponent;
  }
  out.exponent.resize(count);
  out.scale.resize(count);
  for (std::ptrdiff_t r = 0; r < count; ++r) {
    out.exponent[r] = row_exponent(top[r]);
    out.scale[r] = screen::power_of_two(-out.exponent[r]);
  }
  for (int t = 0; t < n; ++t) {
    double const* col =
        v.data + first + v.nrow * static_cast<std::ptrdiff_t>(t);
    for (std::ptrdiff_t r = 0; r < count; ++r) {
      double e = out.scale[r](col[r]);
      out.mean[r] += e;
      squares[r] += e * e;
      finite[r] &= std::fabs(e) <= DBL_MAX;
    }
  }
  for (std::ptrdiff_t r = 0; r < count; ++r) out.mean[r] /= n;
  if (basis.q) {
    project_off(v, first, count, basis, out.scale, out.projected);
    for (std::ptrdiff_t r = 0; r < count; ++r) {
      double const* row = out.projected.data() +
                          (r / response_width) * n * response_width +
                          r % response_width;
      for (int t = 0; t < n; ++t) {
        double e = row[t * response_width];
        out.panels[((r / width) * n + t) * width + r % width] = e;
        out.ss[r] += e * e;
      }
    }
  } else {
    for (int t = 0; t < n; ++t) {
      double const* col =
          v.data + first + v.nrow * static_cast<std::ptrdiff_t>(t);
      for (std::ptrdiff_t r = 0; r < count; ++r) {
        double c = out.scale[r](col[r]) - out.mean[r];
        out.panels[((r / width) * n + t) * width + r % width] = c;
        out.ss[r] += c * c;
      }
    }
  }
  for (std::ptrdiff_t r = 0; r < count; ++r)
    out.constant[r] =
        !finite[r] ||
        !(out.ss[r] > alias_tolerance * alias_tolerance * squares[r]);
  out.incomplete = 0;
  for (std::ptrdiff_t r = 0; r < count; ++r) out.incomplete += !finite[r];
  out.complete.swap(finite);
}

// The basis's side of a fit on part of its observations: the factor of its
// cross-products there and working storage for projections off it.
struct subset_basis {
  covariate_basis const& basis;
  int nobs;
  std::vector<double> h, L, coef;
  std::vector<char> dropped;
  subset_basis(covariate_basis const& b, int n)
      : basis(b),
        nobs(n),
        h(static_cast<std::size_t>(b.rank) * b.rank),
        L(h.size()),
        coef(b.rank),
        dropped(b.rank) {}

  double q(int t, int k) const {
    return basis.q[t + static_cast<std::ptrdiff_t>(nobs) * k];
  }

  // Factors I - sum over the observations left out (ascending) of q_t q_t',
  // each sum in that order; returns the directions kept.
  int factor(std::vector<int> const& left_out) {
    int rank = basis.rank;
    std::fill(h.begin(), h.end(), 0.0);
    for (int c = 0; c < rank; ++c) h[c * rank + c] = 1.0;
    for (int t : left_out)
      for (int r = 0; r < rank; ++r)
        for (int c = 0; c <= r; ++c) h[r * rank + c] -= q(t, r) * q(t, c);
    return screen::factor_tolerant(h.data(), rank, L, dropped, basis.span);
  }

  // v (nobs values, 0 where left out) minus its projection on the basis at
  // the observations kept, twice: the coefficients q'v in ascending
  // observation order, solved against the factor, and each column's share
  // taken off in ascending column order.
  void project(double* v, std::vector<int> const& left_out) {
    int rank = basis.rank;
    for (int pass = 0; pass < 2; ++pass) {
      std::fill(coef.begin(), coef.end(), 0.0);
      for (int t = 0; t < nobs; ++t)
        for (int k = 0; k < rank; ++k) coef[k] += q(t, k) * v[t];
      screen::solve_tolerant(L, rank, dropped, coef.data());
      for (int t = 0; t < nobs; ++t)
        for (int k = 0; k < rank; ++k) v[t] -= coef[k] * q(t, k);
      for (int t : left_out) v[t] = 0.0;
    }
  }

  // L^-1 u in place, the dropped directions 0.
  void forward(double* u) const {
    screen::forward_tolerant(L, basis.rank, dropped, u);
  }
};

// Row r of v (scaled), 0 where it is not finite, with the observations
// where it is not finite appended to missing (ascending).
void usable_values(rows_view v, std::ptrdiff_t r,
                   screen::power_of_two const& scale, double* out,
                   std::vector<int>& missing) {
  for (int t = 0; t < v.nobs; ++t) {
    double e = scale(v.data[r + v.nrow * static_cast<std::ptrdiff_t>(t)]);
    if (std::fabs(e) <= DBL_MAX) {
      out[t] = e;
    } else {
      out[t] = 0.0;
      missing.push_back(t);
    }
  }
}

// Row r of v, which has missing values: its residuals off
// the basis on its own observations (0 where it is missing) in place of its
// panel's values, their sum of squares in ss, and what its pairs need in own.
void own_residuals(rows_view v, std::ptrdiff_t r, int width, subset_basis& sb,
                   std::vector<double>& values, centred_rows& out) {
  int n = v.nobs, rank = sb.basis.rank;
  own_fit& own = out.own[r];
  own.missing.clear();
  values.resize(n);
  usable_values(v, r, out.scale[r], values.data(), own.missing);
  own.raw = 0.0;
  for (int t = 0; t < n; ++t) own.raw += values[t] * values[t];
  own.rank = sb.factor(own.missing);
  sb.project(values.data(), own.missing);
  double ss = 0.0;
  for (int t = 0; t < n; ++t) {
    out.panels[((r / width) * n + t) * width + r % width] = values[t];
    ss += values[t] * values[t];
  }
  out.ss[r] = ss;
  own.varies = ss > alias_tolerance * alias_tolerance * own.raw;
  std::size_t nd = own.missing.size();
  own.b.assign(nd * rank, 0.0);
  for (std::size_t d = 0; d < nd; ++d) {
    for (int k = 0; k < rank; ++k) sb.coef[k] = sb.q(own.missing[d], k);
    sb.forward(sb.coef.data());
    for (int k = 0; k < rank; ++k) own.b[k * nd + d] = sb.coef[k];
  }
}

// Bin of t^2 among the squares of ascending |t| edges (the first 0). The
// exponent and the top 8 bits of the mantissa of t^2 index a table of the
// bin at the bottom of each such cell (1/256 of an octave, from 2^-24 to
// 2^16), which leaves a walk of an edge or two; elsewhere the walk starts at
// the first bin, or a binary search finds the bin.
class binner {
 public:
  explicit binner(std::vector<double> const& edges) {
    for (double e : edges) squares_.push_back(e * e);
    std::size_t cells = static_cast<std::size_t>(high - low) * per_octave;
    start_.resize(cells);
    std::size_t b = 0;
    for (std::size_t c = 0; c < cells; ++c) {
      double left =
          std::ldexp(1.0 + static_cast<double>(c % per_octave) / per_octave,
                     low + static_cast<int>(c / per_octave));
      while (b + 1 < squares_.size() && squares_[b + 1] <= left) ++b;
      start_[c] = static_cast<std::uint32_t>(b);
    }
  }

  std::size_t operator()(double t2) const {
    std::size_t b = 0;
    if (t2 >= bottom && t2 < top) {
      std::uint64_t bits;
      std::memcpy(&bits, &t2, sizeof bits);
      b = start_[(bits >> 44) - bottom_cell];
    } else if (t2 >= top) {
      return static_cast<std::size_t>(
                 std::upper_bound(squares_.begin(), squares_.end(), t2) -
                 squares_.begin()) -
             1;
    }
    while (b + 1 < squares_.size() && squares_[b + 1] <= t2) ++b;
    return b;
  }

  std::size_t size() const { return squares_.size(); }

 private:
  static constexpr int low = -24, high = 16, per_octave = 256;
  // 2^low and 2^high, and the top 20 bits of 2^low's representation.
  static constexpr double bottom = 1.0 / (1 << 24);
  static constexpr double top = 1 << 16;
  static constexpr std::uint64_t bottom_cell = std::uint64_t(1023 + low) << 8;
  std::vector<double> squares_;
  std::vector<std::uint32_t> start_;
};

// What one thread adds up: bin counts, kept separately for cis and trans.
struct tally {
  std::vector<std::int64_t> trans, cis;
  std::int64_t trans_tested = 0, cis_tested = 0, x_incomplete = 0;
  explicit tally(std::size_t bins) : trans(bins, 0), cis(bins, 0) {}
};

bool is_cis(cis_positions const& cis, std::ptrdiff_t i, std::ptrdiff_t j) {
  return cis.active() && cis.x_chr[i] == cis.y_chr[j] &&
         distance(cis.x_pos[i], cis.y_start[j], cis.y_end[j]) <= cis.window;
}

// The kept pair's slope and standard error, step by step as mreg_engine
// takes them: residuals about the fitted line from the (scaled) values as
// given. Row r of x is predictor i.
pair_hit refine(rows_view x, rows_view y, std::ptrdiff_t r, std::ptrdiff_t i,
                std::ptrdiff_t j, screen::power_of_two const& sx,
                screen::power_of_two const& sy, double xmean, double xss,
                double ymean, double sxy, bool cis) {
  double df = static_cast<double>(x.nobs) - 2.0;
  double b = sxy / xss;
  double a = ymean - b * xmean;
  double rss = 0.0;
  for (int t = 0; t < x.nobs; ++t) {
    double e =
        sy(y.data[j + y.nrow * static_cast<std::ptrdiff_t>(t)]) -
        (b * sx(x.data[r + x.nrow * static_cast<std::ptrdiff_t>(t)]) + a);
    rss += e * e;
  }
  double se = std::sqrt(rss / df / xss);
  return pair_hit{i, j, b, se, b / se, static_cast<double>(x.nobs), df, cis};
}

// With covariates, the kept pair's residuals are those of the projected
// rows about the slope through the origin.
pair_hit refine_projected(double const* xr, double const* yr, int nobs,
                          double df, std::ptrdiff_t i, std::ptrdiff_t j,
                          double xss, double sxy, bool cis) {
  double b = sxy / xss;
  double rss = 0.0;
  for (int t = 0; t < nobs; ++t) {
    double r = yr[t * response_width] - b * xr[t * predictor_width];
    rss += r * r;
  }
  double se = std::sqrt(rss / df / xss);
  return pair_hit{i, j, b, se, b / se, static_cast<double>(nobs), df, cis};
}

// Rows [first, first + count) of v at the observations obs, as a
// column-major count x obs.size() array in storage; v itself from row first
// when obs is empty.
rows_view used_rows(rows_view v, std::ptrdiff_t first, std::ptrdiff_t count,
                    std::vector<int> const& obs, std::vector<double>& storage) {
  if (obs.empty()) return rows_view{v.data + first, v.nrow, v.nobs};
  std::ptrdiff_t n = static_cast<std::ptrdiff_t>(obs.size());
  storage.resize(count * n);
  for (std::ptrdiff_t t = 0; t < n; ++t) {
    double const* col = v.data + first + v.nrow * obs[t];
    std::copy(col, col + count, storage.data() + count * t);
  }
  return rows_view{storage.data(), count, static_cast<int>(n)};
}

// A pair's sums over the observations it uses: n of them, df residual
// degrees of freedom.
struct pair_sums {
  double sxx, syy, sxy;
  int n, df;
};

// What became of a pair with missing values: not tested, tested from its
// sums, or to be fitted from its values (cancellation in its sums).
enum class pair_state { untested, summed, refit };

// A share of its own sum of squares a row keeps on a pair's observations
// below which the pair is refitted from its values: below it, the sum's
// rounding error may exceed 1e-12 of it.
constexpr double cancellation_share = 1e-4;

// Everything one thread needs for a block of predictors.
struct worker {
  rows_view x, y;  // y at the observations used
  covariate_basis const& basis;
  cis_positions const& cis;
  screen_settings const& settings;
  centred_rows const& ys;
  // The basis a row with missing values is projected off on its own
  // observations: the covariates', or the intercept's alone.
  covariate_basis const& own_basis;
  binner const& bins;
  rows_view xb;  // the block's rows at the observations used
  std::ptrdiff_t first = 0;
  std::vector<double> x_used;
  centred_rows xs;
  std::vector<double> c, t2s;
  double t2_trans = settings.t_trans * settings.t_trans;
  double t2_cis = settings.t_cis * settings.t_cis;
  subset_basis sb{own_basis, y.nobs};
  std::vector<double> vx, vy, ux, uy;
  std::vector<int> left_out;

  // t^2 = df Sxy^2 / (Sxx Syy - Sxy^2) of one predictor against the
  // responses of nyp panels, four at a time.
  void squares(double const* row, std::ptrdiff_t nyp, double sxx,
               double const* syy, double df) {
    t2s.resize(nyp * response_width);
    lanes4 dfv, sxxv;
    splat(dfv, df);
    splat(sxxv, sxx);
    constexpr int w = sizeof(lanes4) / sizeof(double);
    for (std::ptrdiff_t q = 0; q < nyp; ++q) {
      TORVEX_UNROLL
      for (int v = 0; v < response_width; v += w) {
        lanes4 sxy, ss;
        load(sxy, row + q * tile_size + v);
        load(ss, syy + q * response_width + v);
        lanes4 num = sxy * sxy;
        lanes4 t2 = dfv * num / (sxxv * ss - num);
        store(t2s.data() + q * response_width + v, t2);
      }
    }
  }

  // Counts a pair with missing values, of t^2 on df degrees of freedom, in
  // its bin for df; whether it is kept.
  bool count_by_df(double t2, int df, bool near, tally& counts) const {
    std::size_t m = static_cast<std::size_t>(df - settings.df_low);
    if (df < settings.df_low || m >= settings.t_trans_by_df.size())
      throw std::invalid_argument(
          "a pair has degrees of freedom the screen did not prepare for");
    std::size_t nedges = settings.edges.size();
    double const* edges = settings.edges_by_df.data() + m * nedges;
    // The last edge at most |t|: from the bin of the screen's own degrees of
    // freedom, whose edges lie near these, a step or two away.
    double t = std::sqrt(t2);
    std::size_t bin = std::min(bins(t2), nedges - 1);
    while (bin + 1 < nedges && edges[bin + 1] <= t) ++bin;
    while (bin > 0 && !(edges[bin] <= t)) --bin;
    if (near) {
      ++counts.cis[bin];
      ++counts.cis_tested;
    } else {
      ++counts.trans[bin];
      ++counts.trans_tested;
    }
    double critical =
        near ? settings.t_cis_by_df[m] : settings.t_trans_by_df[m];
    return t2 >= critical * critical;
  }

  // The residual of row r of the block (x) or response j (y) at
  // observation t, as the blocked product takes it: centred or off the
  // basis on all observations, or off the basis (the intercept's without
  // covariates) on the row's own where it has missing values.
  double x_residual(std::ptrdiff_t r, int t) const {
    return xs.panels[((r / predictor_width) * y.nobs + t) * predictor_width +
                     r % predictor_width];
  }
  double y_residual(std::ptrdiff_t j, int t) const {
    return ys.panels[((j / response_width) * y.nobs + t) * response_width +
                     j % response_width];
  }
  double x_value(std::ptrdiff_t r, int t) const {
    return xs.scale[r](xb.data[r + xb.nrow * static_cast<std::ptrdiff_t>(t)]);
  }
  double y_value(std::ptrdiff_t j, int t) const {
    return ys.scale[j](y.data[j + y.nrow * static_cast<std::ptrdiff_t>(t)]);
  }

  // The sums of a pair with missing values (row r of the
  // block, response j, whose residuals' product is dot) on the observations
  // both use, from each row's own sums: those of a row with missing values
  // on its own observations, of a complete row on all. The observations
  // only the partner misses take off their terms, and the basis's
  // directions at them a correction |L^-1 u|^2, u the sum over them of q_t
  // times the row's residual, L the factor of the basis's cross-products on
  // the pair's observations (the incomplete row's own, or made here when
  // both rows miss some).
  pair_state own_sums(std::ptrdiff_t r, std::ptrdiff_t j, double dot,
                      pair_sums& s) {
    int rank = own_basis.rank;
    bool x_whole = xs.complete[r], y_whole = ys.complete[j];
    double tol2 = alias_tolerance * alias_tolerance;
    // Each row's terms at the observations only the other misses.
    auto side = [&](std::vector<int> const& at, bool of_x, double const* b,
                    double* u, double& own_terms, double& raw_terms) {
      std::size_t nd = at.size();
      own_terms = raw_terms = 0.0;
      std::fill(u, u + rank, 0.0);
      for (std::size_t d = 0; d < nd; ++d) {
        int t = at[d];
        double e = of_x ? x_residual(r, t) : y_residual(j, t);
        double v = of_x ? x_value(r, t) : y_value(j, t);
        own_terms += e * e;
        if (std::fabs(v) <= DBL_MAX) raw_terms += v * v;
        if (b) {
          for (int k = 0; k < rank; ++k) u[k] += b[k * nd + d] * e;
        } else {
          for (int k = 0; k < rank; ++k) u[k] += sb.q(t, k) * e;
        }
      }
    };
    ux.resize(rank);
    uy.resize(rank);
    double x_terms = 0, x_raw = 0, y_terms = 0, y_raw = 0, cross = 0;
    int rank_used;
    if (!x_whole && !y_whole) {
      own_fit const& ox = xs.own[r];
      own_fit const& oy = ys.own[j];
      left_out.clear();
      std::set_union(ox.missing.begin(), ox.missing.end(), oy.missing.begin(),
                     oy.missing.end(), std::back_inserter(left_out));
      s.n = y.nobs - static_cast<int>(left_out.size());
      rank_used = sb.factor(left_out);
      side(oy.missing, true, nullptr, ux.data(), x_terms, x_raw);
      side(ox.missing, false, nullptr, uy.data(), y_terms, y_raw);
      sb.forward(ux.data());
      sb.forward(uy.data());
      for (int k = 0; k < rank; ++k) cross += ux[k] * uy[k];
    } else if (!x_whole) {
      own_fit const& ox = xs.own[r];
      if (!ox.varies) return pair_state::untested;
      s.n = y.nobs - static_cast<int>(ox.missing.size());
      rank_used = ox.rank;
      std::fill(ux.begin(), ux.end(), 0.0);
      side(ox.missing, false, ox.b.data(), uy.data(), y_terms, y_raw);
    } else {
      own_fit const& oy = ys.own[j];
      if (!oy.varies) return pair_state::untested;
      s.n = y.nobs - static_cast<int>(oy.missing.size());
      rank_used = oy.rank;
      std::fill(uy.begin(), uy.end(), 0.0);
      side(oy.missing, true, oy.b.data(), ux.data(), x_terms, x_raw);
    }
    s.df = s.n - 1 - rank_used;
    if (s.df < 1) return pair_state::untested;
    double xu = 0, yu = 0;
    for (int k = 0; k < rank; ++k) {
      xu += ux[k] * ux[k];
      yu += uy[k] * uy[k];
    }
    double x_own = xs.ss[r], y_own = ys.ss[j];
    s.sxx = x_own - x_terms - xu;
    s.syy = y_own - y_terms - yu;
    s.sxy = dot - cross;
    if (!(s.sxx >= cancellation_share * x_own) ||
        !(s.syy >= cancellation_share * y_own))
      return pair_state::refit;
    double x_all = x_whole ? xs.squares[r] : xs.own[r].raw;
    double y_all = y_whole ? ys.squares[j] : ys.own[j].raw;
    if (!(s.sxx > tol2 * (x_all - x_raw)) || !(s.syy > tol2 * (y_all - y_raw)))
      return pair_state::untested;
    return pair_state::summed;
  }

  // The pair (row r of the block, response j) fitted on
  // the observations where both rows are finite, from their values: the
  // basis's cross-products there factored, both rows projected off the
  // basis there twice, the slope from their residuals and the residual sum
  // of squares about it. False when the pair is not tested.
  bool refit_own(std::ptrdiff_t r, std::ptrdiff_t j, bool near, pair_hit& hit) {
    int n = y.nobs;
    vx.resize(n);
    vy.resize(n);
    left_out.clear();
    for (int t = 0; t < n; ++t) {
      double a = x_value(r, t), b = y_value(j, t);
      bool usable = std::fabs(a) <= DBL_MAX && std::fabs(b) <= DBL_MAX;
      vx[t] = usable ? a : 0.0;
      vy[t] = usable ? b : 0.0;
      if (!usable) left_out.push_back(t);
    }
    double x_raw = 0, y_raw = 0;
    for (int t = 0; t < n; ++t) {
      x_raw += vx[t] * vx[t];
      y_raw += vy[t] * vy[t];
    }
    int used = n - static_cast<int>(left_out.size());
    int df = used - 1 - sb.factor(left_out);
    if (df < 1) return false;
    sb.project(vx.data(), left_out);
    sb.project(vy.data(), left_out);
    double sxx = 0, syy = 0, sxy = 0;
    for (int t = 0; t < n; ++t) {
      sxx += vx[t] * vx[t];
      syy += vy[t] * vy[t];
      sxy += vx[t] * vy[t];
    }
    double tol2 = alias_tolerance * alias_tolerance;
    if (!(sxx > tol2 * x_raw) || !(syy > tol2 * y_raw)) return false;
    double b = sxy / sxx;
    double rss = 0;
    for (int t = 0; t < n; ++t) {
      double e = vy[t] - b * vx[t];
      rss += e * e;
    }
    double se = std::sqrt(rss / df / sxx);
    hit = pair_hit{first + r, j, b, se, b / se, double(used), double(df), near};
    return true;
  }

  // A pair with missing values: tested from its sums (or
  // its values, where they cancel), binned and thresholded for its degrees
  // of freedom; a kept pair refitted from its values.
  void own_pair(std::ptrdiff_t r, std::ptrdiff_t j, double dot, tally& counts,
                std::vector<pair_hit>& hits) {
    bool near = is_cis(cis, first + r, j);
    pair_sums s;
    pair_state state = own_sums(r, j, dot, s);
    if (state == pair_state::untested) return;
    pair_hit hit;
    double t2;
    if (state == pair_state::refit) {
      if (!refit_own(r, j, near, hit)) return;
      s.df = static_cast<int>(hit.df);
      t2 = hit.t * hit.t;
    } else {
      double num = s.sxy * s.sxy;
      double den = s.sxx * s.syy - num;
      t2 = den > 0 ? s.df * num / den : HUGE_VAL;
    }
    if (!count_by_df(t2, s.df, near, counts)) return;
    if (state == pair_state::refit || refit_own(r, j, near, hit))
      hits.push_back(unscaled(hit, xs.exponent[r], ys.exponent[j]));
  }

  void block(std::ptrdiff_t first_row, std::ptrdiff_t count, tally& counts,
             std::vector<pair_hit>& hits) {
    first = first_row;
    xb = used_rows(x, first, count, settings.obs, x_used);
    centre(xb, 0, count, predictor_width, basis, xs);
    counts.x_incomplete += xs.incomplete;
    bool own = settings.omit;
    if (own) {
      xs.own.resize(count);
      for (std::ptrdiff_t r = 0; r < count; ++r)
        if (!xs.complete[r]) own_residuals(xb, r, predictor_width, sb, vx, xs);
    }
    int n = y.nobs;
    std::ptrdiff_t nxp = round_up(count, predictor_width) / predictor_width;
    std::ptrdiff_t per_block =
        round_up(settings.block_y, response_width) / response_width;
    std::ptrdiff_t all_yp = round_up(y.nrow, response_width) / response_width;
    double df = static_cast<double>(n) - 1.0 -
                static_cast<double>(basis.q ? basis.rank : 1);
    // mreg() gives its engine only a model on every observation: none left
    // out where a (dropped) covariate is missing.
    bool every_observation = y.nobs == x.nobs;
    for (std::ptrdiff_t q0 = 0; q0 < all_yp; q0 += per_block) {
      std::ptrdiff_t nyp = std::min(per_block, all_yp - q0);
      c.resize(nxp * nyp * tile_size);
      panel_products(xs.panels.data(), nxp,
                     ys.panels.data() + q0 * n * response_width, nyp, n,
                     c.data());
      std::ptrdiff_t j0 = q0 * response_width;
      std::ptrdiff_t j_end = std::min(y.nrow, (q0 + nyp) * response_width);
      for (std::ptrdiff_t r = 0; r < count; ++r) {
        std::ptrdiff_t i = first + r;
        double const* row = c.data() + (r / predictor_width) * nyp * tile_size +
                            (r % predictor_width) * response_width;
        auto dot = [&](std::ptrdiff_t j) {
          std::ptrdiff_t s = j - j0;
          return row[(s / response_width) * tile_size + s % response_width];
        };
        // A constant row is not tested; a row with missing values, with
        // omit, is tested pair by pair.
        if (xs.constant[r]) {
          if (own && !xs.complete[r])
            for (std::ptrdiff_t j = j0; j < j_end; ++j)
              if (!(ys.complete[j] && ys.constant[j]))
                own_pair(r, j, dot(j), counts, hits);
          continue;
        }
        squares(row, nyp, xs.ss[r], ys.ss.data() + j0, df);
        for (std::ptrdiff_t j = j0; j < j_end; ++j) {
          if (ys.constant[j]) {
            if (own && !ys.complete[j]) own_pair(r, j, dot(j), counts, hits);
            continue;
          }
          // A fit without residuals (or one that rounding leaves below
          // none) has an infinite t.
          double t2 = t2s[j - j0] >= 0 ? t2s[j - j0] : HUGE_VAL;
          bool near = is_cis(cis, i, j);
          std::size_t bin = bins(t2);
          if (near) {
            ++counts.cis[bin];
            ++counts.cis_tested;
          } else {
            ++counts.trans[bin];
            ++counts.trans_tested;
          }
          if (!(t2 >= (near ? t2_cis : t2_trans))) continue;
          double sxy = dot(j);
          pair_hit hit;
          // Without covariates, the pairs mreg() fits through mreg_engine
          // take its steps; the others, as mreg() fits them, the residuals
          // of the centred rows, whose subtraction of the means loses no
          // digits to a row far from 0 beside its spread (the engine's
          // residuals about its intercept do).
          if (basis.q || !every_observation ||
              !(xs.engine_predictor[r] && ys.engine_response[j])) {
            double const* xr = xs.panels.data() +
                               (r / predictor_width) * n * predictor_width +
                               r % predictor_width;
            double const* yr = ys.panels.data() +
                               (j / response_width) * n * response_width +
                               j % response_width;
            hit = refine_projected(xr, yr, n, df, i, j, xs.ss[r], sxy, near);
          } else {
            hit = refine(xb, y, r, i, j, xs.scale[r], ys.scale[j], xs.mean[r],
                         xs.ss[r], ys.mean[j], sxy, near);
          }
          hits.push_back(unscaled(hit, xs.exponent[r], ys.exponent[j]));
        }
      }
    }
  }
};

}  // namespace

double distance(double pos, double start, double end) {
  if (pos < start) return start - pos;
  if (pos > end) return pos - end;
  return 0.0;
}

screen_result screen(rows_view x, rows_view y_all, covariate_basis const& basis,
                     cis_positions const& cis,
                     screen_settings const& settings) {
  std::vector<double> y_used;
  rows_view y = used_rows(y_all, 0, y_all.nrow, settings.obs, y_used);
  centred_rows ys;
  centre(y, 0, y.nrow, response_width, basis, ys);
  double y_incomplete = static_cast<double>(ys.incomplete);
  // Without covariates, rows with missing values are centred on their own
  // observations: projected off the intercept's basis there.
  std::vector<double> intercept;
  covariate_basis own_basis = basis;
  if (settings.omit && !basis.q) {
    intercept.assign(y.nobs, 1.0 / std::sqrt(static_cast<double>(y.nobs)));
    own_basis = covariate_basis{intercept.data(), 1};
  }
  if (settings.omit) {
    subset_basis sb(own_basis, y.nobs);
    std::vector<double> values;
    ys.own.resize(y.nrow);
    for (std::ptrdiff_t j = 0; j < y.nrow; ++j)
      if (!ys.complete[j]) own_residuals(y, j, response_width, sb, values, ys);
  }
  binner bins(settings.edges);

  std::ptrdiff_t block_x = std::max(1, settings.block_x);
  std::ptrdiff_t nblocks = (x.nrow + block_x - 1) / block_x;
  std::vector<std::vector<pair_hit>> hits(nblocks);
  int threads = static_cast<int>(std::max<std::ptrdiff_t>(
      1, std::min<std::ptrdiff_t>(settings.threads, nblocks)));
  // The counts are integers, so adding each thread's into the total in
  // whatever order the threads end gives the same total.
  tally counts(bins.size());
  std::mutex counts_lock;
  screen::share_chunks(nblocks, 1, threads, [&](auto const& take) {
    worker w{x, y, basis, cis, settings, ys, own_basis, bins};
    tally mine(bins.size());
    std::ptrdiff_t b, one;
    while (take(b, one)) {
      std::ptrdiff_t first = b * block_x;
      w.block(first, std::min(block_x, x.nrow - first), mine, hits[b]);
    }
    std::lock_guard<std::mutex> hold(counts_lock);
    for (std::size_t k = 0; k < bins.size(); ++k) {
      counts.trans[k] += mine.trans[k];
      counts.cis[k] += mine.cis[k];
    }
    counts.trans_tested += mine.trans_tested;
    counts.cis_tested += mine.cis_tested;
    counts.x_incomplete += mine.x_incomplete;
  });

  // Each block's kept pairs, sorted, become a run of the result as they
  // are: no copy of all of them is made.
  screen_result out;
  for (auto& h : hits) {
    std::sort(h.begin(), h.end(), [](pair_hit const& a, pair_hit const& b) {
      return a.predictor != b.predictor ? a.predictor < b.predictor
                                        : a.response < b.response;
    });
    out.hits.append(std::move(h));
  }
  out.y_incomplete = y_incomplete;
  out.trans_bins.assign(bins.size(), 0.0);
  out.cis_bins.assign(bins.size(), 0.0);
  for (std::size_t b = 0; b < bins.size(); ++b) {
    out.trans_bins[b] = static_cast<double>(counts.trans[b]);
    out.cis_bins[b] = static_cast<double>(counts.cis[b]);
  }
  out.trans_tested = static_cast<double>(counts.trans_tested);
  out.x_incomplete = static_cast<double>(counts.x_incomplete);
  out.cis_tested = static_cast<double>(counts.cis_tested);
  return out;
}

namespace {

// Rows [first, first + count) of a row-major array as panels, uncentred.
void pack(double const* a, std::ptrdiff_t first, std::ptrdiff_t count, int nobs,
          int width, std::vector<double>& panels) {
  panels.assign(round_up(count, width) * nobs, 0.0);
  for (std::ptrdiff_t r = 0; r < count; ++r)
    for (int t = 0; t < nobs; ++t)
      panels[((r / width) * nobs + t) * width + r % width] =
          a[(first + r) * nobs + t];
}

}  // namespace

void cross_products(double const* a, std::ptrdiff_t nx, double const* b,
                    std::ptrdiff_t ny, int nobs, double* c, int block_x,
                    int block_y) {
  std::vector<double> xp, yp, tiles;
  std::ptrdiff_t bx = std::max(1, block_x), by = std::max(1, block_y);
  for (std::ptrdiff_t i0 = 0; i0 < nx; i0 += bx) {
    std::ptrdiff_t ni = std::min(bx, nx - i0);
    pack(a, i0, ni, nobs, predictor_width, xp);
    std::ptrdiff_t nxp = round_up(ni, predictor_width) / predictor_width;
    for (std::ptrdiff_t j0 = 0; j0 < ny; j0 += by) {
      std::ptrdiff_t nj = std::min(by, ny - j0);
      pack(b, j0, nj, nobs, response_width, yp);
      std::ptrdiff_t nyp = round_up(nj, response_width) / response_width;
      tiles.assign(nxp * nyp * tile_size, 0.0);
      panel_products(xp.data(), nxp, yp.data(), nyp, nobs, tiles.data());
      for (std::ptrdiff_t r = 0; r < ni; ++r)
        for (std::ptrdiff_t s = 0; s < nj; ++s)
          c[(i0 + r) * ny + j0 + s] =
              tiles[((r / predictor_width) * nyp + s / response_width) *
                        tile_size +
                    (r % predictor_width) * response_width +
                    s % response_width];
    }
  }
}

void cross_products_simple(double const* a, std::ptrdiff_t nx, double const* b,
                           std::ptrdiff_t ny, int nobs, double* c) {
  for (std::ptrdiff_t i = 0; i < nx; ++i)
    for (std::ptrdiff_t j = 0; j < ny; ++j) {
      double s = 0.0;
      for (int t = 0; t < nobs; ++t) s += a[i * nobs + t] * b[j * nobs + t];
      c[i * ny + j] = s;
    }
}

}  // namespace pairs
}  // namespace torvex
