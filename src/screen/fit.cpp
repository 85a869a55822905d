// Fitting the rows of a screen. A first pass over each group of rows finds
// which of them hold non-finite values and how large they are; complete rows
// of ordinary magnitude, when there are no covariates, then go through
// mreg_engine, and every other row through the fit below.
//
// The fit takes `lanes` rows side by side, one per lane, copied out of the
// column-major array at the usable observations and scaled by a power of two.
// For a row x with usable observations M (those of the basis where x is
// finite) and q the basis restricted to M:
//   u = q'x; when M misses some of the basis's observations D, the basis is
//   no longer orthonormal on M and its cross-products H = I - sum over D of
//   q_j q_j' are factored (Cholesky, a direction left out where its pivot
//   falls below the alias tolerance), and c = H^-1 u; else c = u.
//   The residuals of x are x - q c, and those of y are y - q H^-1 q'y (the
//   basis's own when M is all of its observations), each column's share
//   taken off in turn, the intercept's first. q'y and the sum of y
//   squared on M are the basis's over all its observations less the terms of
//   D, unless the terms of D hold nearly all of y's sum of squares: then
//   those differences cancel, and both are summed over M from y itself,
//   scaled by a power of two of its own for the row.
//   slope = sum(rx ry) / sum(rx rx); the residuals ry - slope rx give the
//   residual sum of squares, on n - 1 - rank degrees of freedom.
// Every sum runs over the observations in ascending order, one term at a
// time, in each lane on its own; a lane's bits depend on its row alone.
#include "core/exact_fp.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "core/lanes.h"
#include "core/matrix.h"
#include "screen/cholesky.h"
#include "screen/scaling.h"
#include "screen/screen.h"
#include "screen/source.h"
#include "screen/workers.h"

namespace torvex {
namespace screen {

namespace {

// Four rows side by side, one per lane of a lanes4, and their masks
// (mask4), with the loads, stores and broadcasts of core/lanes.h: vectors go
// by reference only, and those of the working storage are lanes4_stored.

// Whether each lane of v is finite.
TORVEX_INLINE void is_finite(mask4& m, lanes4 const& v) {
  m = (v <= DBL_MAX) & (v >= -DBL_MAX);
}

// Rows fitted side by side: each observation's values of a group of rows
// fill whole cache lines, and the group's copy stays in cache between passes.
constexpr int lanes = 16;

// Rows copied out of x together, in a block copy of at most block_copy
// doubles (256 KiB, which a second-level cache holds beside the engine's
// and the fit's working storage) unless 16 rows need more; each
// observation's values of a block's rows are read in one sweep.
constexpr int block_rows = 1024;
constexpr std::size_t block_copy = std::size_t{1} << 15;

// What the first pass learns of a row at the usable observations.
struct row_scan {
  int missing = 0;    // non-finite values
  double low = 0.0;   // smallest finite value
  double high = 0.0;  // largest finite value
  double top = 0.0;   // largest finite magnitude
};

// Scans the block copy of `rows` rows (column t for the basis's observation
// t, leading dimension rows), four rows at a time.
TORVEX_INLINE void scan_block_body(double const* copy, int rows, std::size_t n,
                                   row_scan* out) {
  constexpr int most = block_rows;
  double missing[most], low[most], high[most];
  for (int r = 0; r < rows; ++r) {
    missing[r] = 0.0;
    low[r] = DBL_MAX;
    high[r] = -DBL_MAX;
  }
  int whole = rows / 4 * 4;
  lanes4 one;
  splat(one, 1.0);
  for (std::size_t t = 0; t < n; ++t) {
    double const* __restrict col = copy + t * rows;
    for (int r = 0; r < whole; r += 4) {
      lanes4 v, lo, hi, count;
      load(v, col + r);
      mask4 finite;
      is_finite(finite, v);
      load(lo, low + r);
      load(hi, high + r);
      load(count, missing + r);
      lanes4 more = count + (finite ? lanes4{} : one);
      store(missing + r, more);
      lanes4 least = (finite & (v < lo)) ? v : lo;
      store(low + r, least);
      lanes4 most = (finite & (v > hi)) ? v : hi;
      store(high + r, most);
    }
    for (int r = whole; r < rows; ++r) {
      double v = col[r];
      if (!(std::fabs(v) <= DBL_MAX)) {
        missing[r] += 1.0;
        continue;
      }
      low[r] = std::min(low[r], v);
      high[r] = std::max(high[r], v);
    }
  }
  for (int r = 0; r < rows; ++r) {
    out[r].missing = static_cast<int>(missing[r]);
    out[r].low = low[r];
    out[r].high = high[r];
    out[r].top = low[r] <= high[r] ? std::max(-low[r], high[r]) : 0.0;
  }
}

// The scan in its AVX2 and portable versions (core/lanes.h).
TORVEX_TARGET_AVX2 void scan_block_avx2(double const* copy, int rows,
                                        std::size_t n, row_scan* out) {
  scan_block_body(copy, rows, n, out);
}

void scan_block_portable(double const* copy, int rows, std::size_t n,
                         row_scan* out) {
  scan_block_body(copy, rows, n, out);
}

void scan_block(double const* copy, int rows, std::size_t n, row_scan* out) {
  if (use_avx2(isa_best)) return scan_block_avx2(copy, rows, n, out);
  scan_block_portable(copy, rows, n, out);
}

// A complete row that is certainly not constant to lm()'s tolerance
// (screen/scaling.h).
bool clearly_varies(row_scan const& s, int nobs) {
  return screen::clearly_varies(s.low, s.high, s.top, nobs, alias_tolerance);
}

// Values of the `lanes` rows of a group at one observation.
constexpr int vectors = lanes / 4;
struct lane_values {
  lanes4_stored v[vectors];
};
struct lane_masks {
  mask4_stored m[vectors];
};

// A share of y's sum of squares over the basis's observations that a row's
// usable observations keep, below which the row's sums of y are taken over
// them directly. The differences carry a rounding error of up to about
// (observations) x 2^-53 of the root of the whole sum; at this share that is
// at most 100 times the error of the direct sums, and it enters the slope
// and its standard error only through its square.
constexpr double cancellation_share = 1e-4;

// The working storage of one group of rows, by observation.
struct group {
  std::vector<lane_values> x;      // scaled x, then its residuals
  std::vector<lane_values> ry;     // residuals of y, when a lane misses some
  std::vector<lane_values> y;      // y, scaled for each lane, when one has own
  std::vector<lane_masks> usable;  // x finite at the observation
  std::vector<lane_values> u;      // per basis column: q'x, then coefficients
  std::vector<lane_values> e;      // per basis column: coefficients of y
  std::vector<double> h;           // per lane, rank x rank
  std::vector<double> L;           // rank x rank
  std::vector<double> qx;          // one lane's q'x
  std::vector<double> qy;          // per lane, q'y
  std::vector<char> dropped;
  group(std::size_t n, int rank)
      : x(n),
        ry(n),
        y(n),
        usable(n),
        u(rank),
        e(rank),
        h(static_cast<std::size_t>(lanes) * rank * rank),
        L(rank * rank),
        qx(rank),
        qy(static_cast<std::size_t>(lanes) * rank),
        dropped(rank) {}
};

inline double& lane(lane_values& v, int l) {
  return reinterpret_cast<double*>(v.v)[l];
}
inline double lane(lane_values const& v, int l) {
  return reinterpret_cast<double const*>(v.v)[l];
}

// Copies the group's rows out of the block copy (leading dimension G, column
// t for the basis's observation t), scaled, less the row's first usable
// (scaled) value, and with 0 where x is not finite, one lane per row; sums of
// squares of the scaled x (before the shift: the aliasing rule compares the
// residuals with x itself) and q'x on the way. The basis holds the
// intercept, so the shift leaves the residuals as they are in exact
// arithmetic, but a row far from 0 beside its spread no longer loses its
// digits to the offset when q q'x is taken off.
TORVEX_INLINE void copy_and_project(double const* x, std::ptrdiff_t G,
                                    basis const& b, int const* rows, int count,
                                    lane_values const& scale_first,
                                    lane_values const& scale_second, group& g,
                                    lane_values& xx) {
  std::size_t n = b.obs.size();
  int rank = b.rank;
  bool consecutive = count == lanes && rows[lanes - 1] - rows[0] == lanes - 1;
  for (int c = 0; c < rank; ++c)
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) g.u[c].v[k] = lanes4{};
  TORVEX_UNROLL for (int k = 0; k < vectors; ++k) xx.v[k] = lanes4{};
  lane_values shift{};
  int unshifted = count;
  bool found[lanes] = {};
  for (std::size_t t = 0; t < n && unshifted > 0; ++t) {
    std::ptrdiff_t j = static_cast<std::ptrdiff_t>(t);
    for (int l = 0; l < count; ++l) {
      double v = x[j * G + rows[l]];
      if (found[l] || !(std::fabs(v) <= DBL_MAX)) continue;
      found[l] = true;
      --unshifted;
      lane(shift, l) = v * lane(scale_first, l) * lane(scale_second, l);
    }
  }
  for (std::size_t t = 0; t < n; ++t) {
    std::ptrdiff_t j = static_cast<std::ptrdiff_t>(t);
    double raw[lanes];
    if (consecutive) {
      __builtin_memcpy(raw, x + j * G + rows[0], sizeof raw);
    } else {
      for (int l = 0; l < lanes; ++l)
        raw[l] = l < count ? x[j * G + rows[l]] : 0.0;
    }
    lane_values& xt = g.x[t];
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) {
      lanes4 v;
      load(v, raw + 4 * k);
      mask4 finite;
      is_finite(finite, v);
      g.usable[t].m[k] = finite;
      lanes4 scaled =
          finite ? v * scale_first.v[k] * scale_second.v[k] : lanes4{};
      xx.v[k] += scaled * scaled;
      xt.v[k] = finite ? scaled - shift.v[k] : lanes4{};
    }
    double const* qt = b.q.data() + t * rank;
    for (int c = 0; c < rank; ++c) {
      lanes4 qc;
      splat(qc, qt[c]);
      TORVEX_UNROLL for (int k = 0; k < vectors; ++k) g.u[c].v[k] +=
          qc * xt.v[k];
    }
  }
}

// The values v at one observation, for every lane, less their fitted
// values q_t' coefficients, each basis column's share taken off in turn in
// ascending column order. The intercept's share goes first, and it is the
// same at every observation: a row far from 0 beside its spread loses no
// digits in that subtraction (values within a factor 2 of it are
// subtracted exactly), where the difference from the sum of all the shares
// would carry the rounding of that sum, on the scale of the row's values.
TORVEX_INLINE void take_off_fitted(double const* qt, int rank,
                                   lane_values const* coefficients, lanes4* v) {
  for (int c = 0; c < rank; ++c) {
    lanes4 qc;
    splat(qc, qt[c]);
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) v[k] =
        v[k] - qc * coefficients[c].v[k];
  }
}

// Residuals of x (and of y, for the lanes that miss observations) and the
// sums of their squares and products.
TORVEX_INLINE void residual_sums(basis const& b, lane_masks const& complete,
                                 bool any_missing, bool own_y, group& g,
                                 lane_values& sxx, lane_values& sxy,
                                 lane_values& syy) {
  std::size_t n = b.obs.size();
  int rank = b.rank;
  TORVEX_UNROLL for (int k = 0; k < vectors; ++k) sxx.v[k] = sxy.v[k] =
      syy.v[k] = lanes4{};
  for (std::size_t t = 0; t < n; ++t) {
    double const* qt = b.q.data() + t * rank;
    lanes4 rx[vectors];
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) rx[k] = g.x[t].v[k];
    take_off_fitted(qt, rank, g.u.data(), rx);
    lanes4 ry[vectors];
    lanes4 yres;
    splat(yres, b.yres[t]);
    if (any_missing) {
      lanes4 own[vectors];
      lanes4 yt;
      splat(yt, b.y[t]);
      TORVEX_UNROLL for (int k = 0; k < vectors; ++k) own[k] =
          own_y ? g.y[t].v[k] : yt;
      take_off_fitted(qt, rank, g.e.data(), own);
      TORVEX_UNROLL for (int k = 0; k < vectors; ++k) {
        lanes4 mine = g.usable[t].m[k] ? own[k] : lanes4{};
        ry[k] = complete.m[k] ? yres : mine;
        g.ry[t].v[k] = ry[k];
      }
    } else {
      TORVEX_UNROLL for (int k = 0; k < vectors; ++k) ry[k] = yres;
    }
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) {
      lanes4 r = g.usable[t].m[k] ? rx[k] : lanes4{};
      g.x[t].v[k] = r;
      sxx.v[k] += r * r;
      sxy.v[k] += r * ry[k];
      syy.v[k] += ry[k] * ry[k];
    }
  }
}

// The residual sum of squares of each lane's fit.
TORVEX_INLINE void residual_squares(basis const& b, bool any_missing,
                                    group const& g, lane_values const& slope,
                                    lane_values& rss) {
  std::size_t n = b.obs.size();
  TORVEX_UNROLL for (int k = 0; k < vectors; ++k) rss.v[k] = lanes4{};
  for (std::size_t t = 0; t < n; ++t) {
    lanes4 yres;
    splat(yres, b.yres[t]);
    TORVEX_UNROLL for (int k = 0; k < vectors; ++k) {
      lanes4 ry = any_missing ? g.ry[t].v[k] : yres;
      lanes4 r = ry - slope.v[k] * g.x[t].v[k];
      rss.v[k] += r * r;
    }
  }
}

// The basis coefficients of x and y for the lanes that miss some of the
// basis's observations (complete off): for each such lane, the basis's
// cross-products on the lane's observations, I - sum over the missed ones
// of q_t q_t', factored, and q'x and q'y solved against them. One sweep over
// the observations serves every lane, in ascending order for each. Sets
// the lanes' observations, rank and sum of the scaled y squared; a lane
// whose sum of y squared cancels (cancellation_share) takes its q'y and that
// sum from y (nobs values, unscaled) over its observations, scaled by
// 2^-y_exponent[l] of its own, and the scaled y of every lane go to g.y.
// Returns whether any lane did.
bool downdate_lanes(basis const& b, lane_masks const& complete, double const* y,
                    group& g, double* nused, double* rank_of, double* yy,
                    int* y_exponent) {
  int rank = b.rank;
  std::size_t n = b.obs.size(), square = static_cast<std::size_t>(rank) * rank;
  double const* q = b.q.data();
  for (int l = 0; l < lanes; ++l) {
    if (complete.m[l / 4][l % 4]) continue;
    double* h = &g.h[l * square];
    std::fill(h, h + square, 0.0);
    for (int c = 0; c < rank; ++c) {
      h[c * rank + c] = 1.0;
      g.qy[l * rank + c] = b.qty[c];
    }
  }
  for (std::size_t t = 0; t < n; ++t) {
    lane_masks const& m = g.usable[t];
    mask4 all = m.m[0];
    for (int k = 1; k < vectors; ++k) all &= m.m[k];
    if (all[0] & all[1] & all[2] & all[3]) continue;
    double const* qt = q + t * rank;
    double yt = b.y[t];
    for (int l = 0; l < lanes; ++l) {
      if (m.m[l / 4][l % 4]) continue;
      double* h = &g.h[l * square];
      double* v = &g.qy[l * rank];
      for (int r = 0; r < rank; ++r) {
        for (int c = 0; c <= r; ++c) h[r * rank + c] -= qt[r] * qt[c];
        v[r] -= qt[r] * yt;
      }
      yy[l] -= yt * yt;
      nused[l] -= 1.0;
    }
  }
  bool own_y = false;
  for (int l = 0; l < lanes; ++l) {
    if (complete.m[l / 4][l % 4]) continue;
    double* v = &g.qy[l * rank];
    if (!(yy[l] >= cancellation_share * b.yy)) {
      if (!own_y)
        for (std::size_t t = 0; t < n; ++t)
          for (int m = 0; m < lanes; ++m) lane(g.y[t], m) = b.y[t];
      own_y = true;
      double top = 0.0;
      for (std::size_t t = 0; t < n; ++t)
        if (g.usable[t].m[l / 4][l % 4])
          top = std::max(top, std::fabs(y[b.obs[t]]));
      y_exponent[l] = top > 0.0 ? std::ilogb(top) : 0;
      power_of_two scale(-y_exponent[l]);
      // less its first value on the lane's observations, as the basis's y
      double shift = 0.0;
      for (std::size_t t = 0; t < n; ++t) {
        if (!g.usable[t].m[l / 4][l % 4]) continue;
        shift = scale(y[b.obs[t]]);
        break;
      }
      yy[l] = 0.0;
      for (int c = 0; c < rank; ++c) v[c] = 0.0;
      for (std::size_t t = 0; t < n; ++t) {
        double yt =
            g.usable[t].m[l / 4][l % 4] ? scale(y[b.obs[t]]) - shift : 0.0;
        lane(g.y[t], l) = yt;
        yy[l] += yt * yt;
        double const* qt = q + t * rank;
        for (int c = 0; c < rank; ++c) v[c] += qt[c] * yt;
      }
    }
    double* w = g.qx.data();
    for (int c = 0; c < rank; ++c) w[c] = lane(g.u[c], l);
    rank_of[l] = factor_tolerant(&g.h[l * square], rank, g.L, g.dropped,
                                 b.span.empty() ? nullptr : b.span.data());
    solve_tolerant(g.L, rank, g.dropped, w);
    solve_tolerant(g.L, rank, g.dropped, v);
    for (int c = 0; c < rank; ++c) {
      lane(g.u[c], l) = w[c];
      lane(g.e[c], l) = v[c];
    }
  }
  return own_y;
}

// Fits rows first + rows[0 ... count - 1] (count <= lanes) from the block
// copy (leading dimension ld, column t for the basis's observation t), with
// the block's scans.
TORVEX_INLINE void fit_group_body(double const* copy, std::ptrdiff_t ld,
                                  basis const& b, double const* y,
                                  int const* rows, row_scan const* scans,
                                  int count, std::ptrdiff_t first, group& g,
                                  row_results out) {
  int rank = b.rank;
  int x_exponent[lanes] = {};
  lane_values scale_first, scale_second;
  lane_masks complete;
  bool any_missing = false;
  for (int l = 0; l < lanes; ++l) {
    row_scan const* scan = l < count ? &scans[rows[l]] : nullptr;
    bool whole = !scan || scan->missing == 0;
    complete.m[l / 4][l % 4] = whole ? -1 : 0;
    any_missing = any_missing || !whole;
    if (scan && scan->top > 0.0) x_exponent[l] = std::ilogb(scan->top);
    int e = -x_exponent[l];
    lane(scale_first, l) = std::ldexp(1.0, e / 2);
    lane(scale_second, l) = std::ldexp(1.0, e - e / 2);
  }
  lane_values xx;
  copy_and_project(copy, ld, b, rows, count, scale_first, scale_second, g, xx);

  double yy[lanes], nused[lanes], rank_of[lanes];
  int y_exponent[lanes];
  for (int l = 0; l < lanes; ++l) {
    nused[l] = static_cast<double>(b.obs.size());
    yy[l] = b.yy;
    rank_of[l] = rank;
    y_exponent[l] = b.y_exponent;
    for (int c = 0; c < rank; ++c) lane(g.e[c], l) = b.qty[c];
  }
  bool own_y = any_missing && downdate_lanes(b, complete, y, g, nused, rank_of,
                                             yy, y_exponent);

  lane_values sxx, sxy, syy, slope, rss;
  residual_sums(b, complete, any_missing, own_y, g, sxx, sxy, syy);
  TORVEX_UNROLL for (int k = 0; k < vectors; ++k) slope.v[k] =
      sxy.v[k] / sxx.v[k];
  residual_squares(b, any_missing, g, slope, rss);

  double tol2 = alias_tolerance * alias_tolerance;
  for (int l = 0; l < count; ++l) {
    std::ptrdiff_t i = first + rows[l];
    double df = nused[l] - 1.0 - rank_of[l];
    out.n[i] = nused[l];
    out.df[i] = df;
    bool varies =
        lane(sxx, l) > tol2 * lane(xx, l) && lane(syy, l) > tol2 * yy[l];
    if (df < 0.0 || !varies) {
      out.status[i] = no_slope;
      continue;
    }
    int shift = y_exponent[l] - x_exponent[l];
    out.slope[i] = std::ldexp(lane(slope, l), shift);
    if (df == 0.0) {
      out.status[i] = no_se;
      continue;
    }
    out.status[i] = fitted;
    double se = std::sqrt(lane(rss, l) / df / lane(sxx, l));
    out.se[i] = std::ldexp(se, shift);
    out.t[i] = lane(slope, l) / se;
  }
}

// The fit in its AVX2 and portable versions (core/lanes.h); the vector
// kernels above are inlined into each.
TORVEX_TARGET_AVX2 void fit_group_avx2(double const* copy, std::ptrdiff_t ld,
                                       basis const& b, double const* y,
                                       int const* rows, row_scan const* scans,
                                       int count, std::ptrdiff_t first,
                                       group& g, row_results out) {
  fit_group_body(copy, ld, b, y, rows, scans, count, first, g, out);
}

void fit_group_portable(double const* copy, std::ptrdiff_t ld, basis const& b,
                        double const* y, int const* rows, row_scan const* scans,
                        int count, std::ptrdiff_t first, group& g,
                        row_results out) {
  fit_group_body(copy, ld, b, y, rows, scans, count, first, g, out);
}

void fit_group(double const* copy, std::ptrdiff_t ld, basis const& b,
               double const* y, int const* rows, row_scan const* scans,
               int count, std::ptrdiff_t first, group& g, row_results out) {
  if (use_avx2(isa_best))
    return fit_group_avx2(copy, ld, b, y, rows, scans, count, first, g, out);
  fit_group_portable(copy, ld, b, y, rows, scans, count, first, g, out);
}

// mreg_engine on the listed rows of a block copy (leading dimension ld,
// every observation), the results to rows first + rows[r] of out; the rows
// are packed into spare first unless they are all the block's rows.
void engine_rows(double const* copy, int ld, double const* y, int nobs,
                 std::vector<int> const& rows, std::ptrdiff_t first,
                 std::vector<double>& spare, row_results out) {
  if (rows.empty()) return;
  int count = static_cast<int>(rows.size()), n = nobs;
  double const* pred = copy;
  if (count < ld) {
    spare.resize(static_cast<std::size_t>(count) * nobs);
    for (std::ptrdiff_t j = 0; j < nobs; ++j)
      for (int r = 0; r < count; ++r)
        spare[j * count + r] = copy[j * ld + rows[r]];
    pred = spare.data();
  }
  double slope[block_rows], se[block_rows];
  for (int r = 0; r < count; ++r) slope[r] = 0.0;
  mreg_engine(&count, &n, const_cast<double*>(y), const_cast<double*>(pred),
              slope, se);
  for (int r = 0; r < count; ++r) {
    std::ptrdiff_t i = first + rows[r];
    out.slope[i] = slope[r];
    out.se[i] = se[r];
    out.t[i] = slope[r] / se[r];
    out.n[i] = nobs;
    out.df[i] = nobs - 2.0;
    out.status[i] = fitted;
  }
}

// Rows per block: those whose copy fits in block_copy doubles. With one
// predictor per row and elements narrower than a double, as many more as
// make the runs read from x per observation as long as for doubles (an
// integer block of 32 rows reads runs of 128 bytes, which the memory serves
// at half the pace of runs of 256).
int block_of(matrix_source const& x, std::size_t n) {
  std::size_t widen = x.order == layout::predictor_rows
                          ? sizeof(double) / element_size(x.type)
                          : 1;
  return static_cast<int>(std::clamp<std::size_t>(
      block_copy * widen / std::max<std::size_t>(n, 1) / lanes * lanes, lanes,
      block_rows));
}

// What one thread fits with: the block copy and the lists and groups of
// the rows of a block.
struct workspace {
  int block;
  std::vector<double> copy, spare;
  std::vector<row_scan> scans;
  std::vector<int> to_engine, to_fit;
  group g;
  workspace(matrix_source const& x, basis const& b, std::size_t n)
      : block(block_of(x, n)),
        copy(static_cast<std::size_t>(block) * n),
        scans(block),
        g(n, b.rank) {}
};

// Fits predictors begin ... begin + count - 1, read through the reader, the
// results of predictor begin + i at element i of out.
void fit_range(block_reader& reader, workspace& w, std::ptrdiff_t begin,
               std::ptrdiff_t count, double const* y, basis const& b, bool omit,
               row_results out) {
  int nobs = b.nobs;
  std::size_t n = b.obs.size();
  // The engine takes complete rows when the model is y ~ x on every
  // observation and y is of ordinary magnitude.
  bool engine_model = b.rank == 1 && n == static_cast<std::size_t>(nobs) &&
                      std::abs(b.y_exponent) <= engine_exponent;
  for (std::ptrdiff_t first = 0; first < count; first += w.block) {
    int rows =
        static_cast<int>(std::min<std::ptrdiff_t>(w.block, count - first));
    reader.copy(begin + first, rows, b.obs, w.copy.data());
    scan_block(w.copy.data(), rows, n, w.scans.data());
    w.to_engine.clear();
    w.to_fit.clear();
    for (int r = 0; r < rows; ++r) {
      row_scan const& s = w.scans[r];
      std::ptrdiff_t i = first + r;
      if (s.missing > 0 && !omit) {
        out.n[i] = static_cast<double>(n) - s.missing;
        out.df[i] = 0.0;
        out.status[i] = no_slope;
      } else if (engine_model && s.missing == 0 && ordinary_magnitude(s.top) &&
                 clearly_varies(s, nobs)) {
        w.to_engine.push_back(r);
      } else {
        w.to_fit.push_back(r);
      }
    }
    engine_rows(w.copy.data(), rows, y, nobs, w.to_engine, first, w.spare, out);
    for (std::size_t k = 0; k < w.to_fit.size(); k += lanes) {
      int group_rows =
          static_cast<int>(std::min<std::size_t>(lanes, w.to_fit.size() - k));
      fit_group(w.copy.data(), rows, b, y, &w.to_fit[k], w.scans.data(),
                group_rows, first, w.g, out);
    }
  }
}

row_results shifted(row_results out, std::ptrdiff_t by) {
  return row_results{out.slope + by, out.se + by,     out.n + by,
                     out.df + by,    out.status + by, out.t + by};
}

}  // namespace

void fit_rows(matrix_source const& x, std::ptrdiff_t begin,
              std::ptrdiff_t count, double const* y, basis const& b, bool omit,
              row_results out) {
  workspace w(x, b, b.obs.size());
  block_reader reader(x, begin, count);
  fit_range(reader, w, begin, count, y, b, omit, out);
}

void fit_rows_threaded(matrix_source const& x, std::ptrdiff_t begin,
                       std::ptrdiff_t count, double const* y, basis const& b,
                       bool omit, row_results out, int threads) {
  int parts = static_cast<int>(std::max<std::ptrdiff_t>(
      1, std::min<std::ptrdiff_t>(threads, count / lanes)));
  // One thread fits on the caller's, unless a poll asks the caller to wait
  // on it (screen/workers.h).
  if (parts == 1 && !current_stop_poll()) {
    fit_rows(x, begin, count, y, b, omit, out);
    return;
  }
  // The rows go in chunks of about 2^21 values, at least four per thread,
  // each taken by the next thread free: a thread slowed by other work on
  // its core holds up the others by one chunk at most. Which thread fits a
  // row changes nothing in its results.
  std::ptrdiff_t n =
      std::max<std::ptrdiff_t>(1, static_cast<std::ptrdiff_t>(b.obs.size()));
  std::ptrdiff_t chunk = std::max<std::ptrdiff_t>(
      lanes, std::min<std::ptrdiff_t>((std::ptrdiff_t{1} << 21) / n,
                                      (count + 4 * parts - 1) / (4 * parts)));
  share_chunks(count, chunk, parts, [&](auto const& take) {
    workspace w(x, b, b.obs.size());
    block_reader reader(x, begin, count, chunk);
    std::ptrdiff_t from = 0, rows = 0;
    while (take(from, rows))
      fit_range(reader, w, begin + from, rows, y, b, omit, shifted(out, from));
  });
}

}  // namespace screen
}  // namespace torvex
