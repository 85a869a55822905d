// Row-wise simple regression: the entry point that R calls through .C.
//
// The predictor array is read where it lies, column-major, a chunk of
// consecutive rows at a time. For one observation j the chunk's values are
// contiguous, so each vector lane carries one row: every row's sums still
// run one term at a time in ascending j, exactly as in the step-by-step
// form (row means, centred values, sums of squares and cross-products,
// slopes, intercepts, residuals, residual variances, standard errors), and
// the results are the same bits. Each chunk is read three times (the sum,
// the centred sums, the residuals); the chunk is small enough to stay in
// cache between the passes. Every form is tested against the oracle's mreg,
// the fifteen steps with a matrix for each intermediate.
#include "core/exact_fp.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>

#include "core/lanes.h"
#include "core/matrix.h"
#include "engine/mreg_internal.h"

namespace {

using torvex::engine_form;
using torvex::engine_layout;
using torvex::engine_scalars;
using torvex::load;
using torvex::splat;
using torvex::store;
using torvex::wide_rows;
using torvex::width;

#if TORVEX_HAVE_LANES
using torvex::lanes4;
#endif

// The layout thresholds, measured on the benchmark's shapes.
// Rows of up to this many observations are short: blocks of them are read
// across, as a chunk's three passes would not amortise their setup.
constexpr int short_row_length = 256;
// Short rows are read across in blocks of this many rows (a run of 256
// bytes per observation).
constexpr int short_row_block = 32;
// A buffer for blocks of block_copy_rows rows copied out together is used
// while it fits this many bytes of the outer cache...
constexpr std::size_t block_copy_bytes = std::size_t(1) << 20;
// ... with blocks of 64 rows: one run of 512 bytes per observation, which
// the memory serves far better than runs of 128.
constexpr int block_copy_rows = 64;
// A chunk copied by its first pass is worth it while the copy stays in the
// inner cache.
constexpr std::size_t chunk_copy_bytes = std::size_t(256) << 10;
// A copy buffer is made only when it costs under 1 % of the predictor
// array: at least this many buffer rows' worth of rows.
constexpr std::size_t copy_share = 100;

// s += t with s taken as the first operand, also where the compiler would
// rather load t into a register: once s is a NaN it keeps its own payload,
// as an addition with s first gives on every IEEE machine, so an NA in a row
// is not turned into another NaN by a later one. s is never a signalling
// NaN here (see quiet), so keeping it is what the addition would give.
TORVEX_INLINE void accumulate(double& s, double t) {
  s = s == s ? s + t : s;
}

// A start value as the first addition would leave it: a signalling NaN
// (R's NA) becomes quiet, everything else is unchanged.
TORVEX_INLINE double quiet(double s) {
  return s == s ? s : s + s;
}

#if defined(__GNUC__) && !defined(__clang__)
TORVEX_INLINE void accumulate(lanes4& s, lanes4 const& t) {
  s = s == s ? s + t : s;
}
#elif defined(__clang__)
TORVEX_INLINE void accumulate(lanes4& s, lanes4 const& t) {
  typedef std::int64_t mask4 __attribute__((vector_size(32)));
  mask4 keep = (mask4)(s == s);
  s = (lanes4)(((mask4)(s + t) & keep) | ((mask4)s & ~keep));
}
#endif

TORVEX_INLINE void prefetch(double const* p) {
#if defined(__GNUC__) || defined(__clang__)
  __builtin_prefetch(p);
#else
  (void)p;
#endif
}

// The passes over a chunk of V values of T, that is V * width<T>
// consecutive rows, observation j of them at x + j * G. Each works on the
// chunk's sums as arrays of the caller's, which the compiler keeps in
// registers once everything is inlined.

// Pass 1: the row sums; when copying, the chunk is copied to copy
// observation by observation on the way.
template <bool copying, typename T, int V>
TORVEX_INLINE void row_sums(T (&sum)[V], double const* x, std::size_t G, int N,
                            double* copy) {
  constexpr int w = width<T>;
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) splat(sum[v], 0.0);
  for (int j = 0; j < N; ++j) {
    double const* xj = x + j * G;
    TORVEX_UNROLL
    for (int v = 0; v < V; ++v) {
      T xv;
      load(xv, xj + v * w);
      if (copying) store(copy + (j * V + v) * w, xv);
      accumulate(sum[v], xv);
    }
  }
}

// Pass 2: the centred sums of squares and cross-products, the latter from
// the start values in slope.
template <typename T, int V>
TORVEX_INLINE void centred_sums(T (&ss)[V], T (&sxy)[V], T const (&xbar)[V],
                                double const* x, std::size_t G, int N,
                                double const* y, double ybar,
                                double const* slope) {
  constexpr int w = width<T>;
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    splat(ss[v], 0.0);
    double start[w];
    TORVEX_UNROLL
    for (int l = 0; l < w; ++l) start[l] = quiet(slope[v * w + l]);
    load(sxy[v], start);
  }
  for (int j = 0; j < N; ++j) {
    double const* xj = x + j * G;
    T ycj;
    splat(ycj, y[j] - ybar);
    TORVEX_UNROLL
    for (int v = 0; v < V; ++v) {
      T xc;
      load(xc, xj + v * w);
      xc = xc - xbar[v];
      T sq = xc * xc, cross = xc * ycj;
      accumulate(ss[v], sq);
      accumulate(sxy[v], cross);
    }
  }
}

// Pass 3: the residual sums of squares about the lines b, a; the rows at
// next (null for none), stride next_G, are fetched into the cache meanwhile.
template <typename T, int V>
TORVEX_INLINE void residual_sums(T (&rss)[V], T const (&b)[V], T const (&a)[V],
                                 double const* x, std::size_t G, int N,
                                 double const* y, double const* next,
                                 std::size_t next_G) {
  constexpr int w = width<T>;
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) splat(rss[v], 0.0);
  for (int j = 0; j < N; ++j) {
    double const* xj = x + j * G;
    if (next) {
      prefetch(next + j * next_G);
      prefetch(next + j * next_G + 15);
    }
    T yj;
    splat(yj, y[j]);
    TORVEX_UNROLL
    for (int v = 0; v < V; ++v) {
      T xv;
      load(xv, xj + v * w);
      T r = yj - (b[v] * xv + a[v]);
      T sq = r * r;
      accumulate(rss[v], sq);
    }
  }
}

// The three passes over the V * width<T> rows starting at p (row g at p[g],
// observation j at stride G), then the slopes and s2 / SS in place of the
// standard errors (their square roots are taken at the end of the call).
// With a copy buffer of that many rows times N doubles, the first pass
// copies the chunk there, so the other two read it contiguously; the rows
// at next are fetched meanwhile.
template <typename T, int V>
TORVEX_INLINE void fit_rows(double const* p, std::size_t G, int N,
                            double const* y, engine_scalars const& c,
                            double* slope, double* slope_se, double const* next,
                            double* copy) {
  constexpr int w = width<T>;
  T n, df, ybar, sum[V], xbar[V], ss[V], sxy[V], b[V], a[V], rss[V];
  splat(n, c.n);
  splat(df, c.df);
  splat(ybar, c.ybar);
  std::size_t next_G = G;
  if (copy) {
    row_sums<true>(sum, p, G, N, copy);
    p = copy;
    G = V * w;
  } else {
    row_sums<false>(sum, p, G, N, nullptr);
  }
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) xbar[v] = sum[v] / n;
  centred_sums(ss, sxy, xbar, p, G, N, y, c.ybar, slope);
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    b[v] = sxy[v] / ss[v];
    a[v] = ybar - b[v] * xbar[v];
  }
  residual_sums(rss, b, a, p, G, N, y, next, next_G);
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    store(slope + v * w, b[v]);
    T s2 = rss[v] / df;
    T q = s2 / ss[v];
    store(slope_se + v * w, q);
  }
}

// One call's arrays and scalars, as the kernels see them.
struct problem {
  double const* pred;
  std::size_t G;
  int N;
  double const* y;
  engine_scalars c;
  double* slope;
  double* slope_se;
};

#if TORVEX_HAVE_LANES
// Blocks of copy_rows rows (a multiple of 16), each first copied out,
// observation by observation (one contiguous run of copy_rows values each,
// fetched a few observations ahead), chunk of 16 rows by chunk into the
// buffer; the chunks' three passes then read the buffer. Returns the rows
// done, all blocks that fit.
TORVEX_INLINE std::size_t fit_copied_blocks(problem const& q,
                                            std::size_t copy_rows,
                                            double* copy) {
  // Observations fetched ahead of the copy.
  constexpr int ahead = 8;
  std::size_t g = 0;
  for (; q.G - g >= copy_rows; g += copy_rows) {
    for (int j = 0; j < q.N; ++j) {
      double const* x = q.pred + j * q.G + g;
      if (j + ahead < q.N)
        for (std::size_t l = 0; l < copy_rows; l += 8)
          prefetch(x + ahead * q.G + l);
      for (std::size_t r = 0; r < copy_rows; r += 16) {
        double* dst = copy + r * q.N + j * 16;
        for (int v = 0; v < 4; ++v) {
          lanes4 xv;
          load(xv, x + r + 4 * v);
          store(dst + 4 * v, xv);
        }
      }
    }
    for (std::size_t r = 0; r < copy_rows; r += 16)
      fit_rows<lanes4, 4>(copy + r * q.N, 16, q.N, q.y, q.c, q.slope + g + r,
                          q.slope_se + g + r, nullptr, nullptr);
  }
  return g;
}
#endif

// The chunks layout: rows in chunks of `chunk` rows (16, 8 or 4) and then
// fours and ones for the rest, each chunk through its three passes before
// the next. copy_rows and copy as in engine_form.
TORVEX_INLINE void fit_chunks(problem q, int chunk, int copy_rows,
                              double* copy) {
  std::size_t g = 0;
  auto next = [&](std::size_t rows) {
    return g + rows < q.G ? q.pred + g + rows : nullptr;
  };
  auto fit_chunk = [&](auto lanes, std::size_t rows,
                       double* chunk_copy) TORVEX_INLINE_LAMBDA {
    using T = typename decltype(lanes)::type;
    constexpr int V = decltype(lanes)::vectors;
    fit_rows<T, V>(q.pred + g, q.G, q.N, q.y, q.c, q.slope + g, q.slope_se + g,
                   next(rows), chunk_copy);
  };
#if TORVEX_HAVE_LANES
  std::size_t block = static_cast<std::size_t>(copy_rows);
  if (copy && chunk == 16 && block >= 16) g = fit_copied_blocks(q, block, copy);
  double* chunk_copy = copy_rows == 0 ? copy : nullptr;
  for (; chunk == 16 && q.G - g >= 16; g += 16)
    fit_chunk(torvex::lane_tag<lanes4, 4>{}, 16, chunk_copy);
  for (; chunk >= 8 && q.G - g >= 8; g += 8)
    fit_chunk(torvex::lane_tag<lanes4, 2>{}, 8, chunk_copy);
  for (; q.G - g >= 4; g += 4)
    fit_chunk(torvex::lane_tag<lanes4, 1>{}, 4, chunk_copy);
#else
  (void)chunk, (void)copy_rows, (void)copy;
#endif
  for (; g < q.G; ++g)
    fit_rows<double, 1>(q.pred + g, q.G, q.N, q.y, q.c, q.slope + g,
                        q.slope_se + g, nullptr, nullptr);
}

// body(tag, g) for the rows g of a block of `rows`: four at a time with
// tag's type lanes4, then one at a time with double.
template <typename Body>
TORVEX_INLINE void each_row(int rows, Body const& body) {
  int g = 0;
#if TORVEX_HAVE_LANES
  for (; g + 4 <= rows; g += 4) body(torvex::lane_tag<lanes4, 1>{}, g);
#endif
  for (; g < rows; ++g) body(torvex::lane_tag<double, 1>{}, g);
}

// The across layout for one block of rows <= wide_rows rows starting at
// pred (row g at pred[g], observation j at stride G): each pass reads the
// block observation by observation, every row's sums in arrays.
TORVEX_INLINE void fit_across(double const* pred, std::size_t G, int N,
                              double const* y, engine_scalars c, int rows,
                              double* slope, double* slope_se) {
  double sum[wide_rows], xbar[wide_rows], ss[wide_rows], sxy[wide_rows],
      b[wide_rows], a[wide_rows], rss[wide_rows];
  if (rows > wide_rows) rows = wide_rows;
  for (int g = 0; g < rows; ++g) sum[g] = 0.0;
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    each_row(rows, [&](auto lanes, int g) TORVEX_INLINE_LAMBDA {
      typename decltype(lanes)::type x, s;
      load(x, p + g);
      load(s, sum + g);
      accumulate(s, x);
      store(sum + g, s);
    });
  }
  for (int g = 0; g < rows; ++g) {
    xbar[g] = sum[g] / c.n;
    ss[g] = 0.0;
    sxy[g] = quiet(slope[g]);
  }
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    double ycj = y[j] - c.ybar;
    each_row(rows, [&](auto lanes, int g) TORVEX_INLINE_LAMBDA {
      typename decltype(lanes)::type x, m, s, q, e;
      load(x, p + g);
      load(m, xbar + g);
      x = x - m;
      load(s, ss + g);
      e = x * x;
      accumulate(s, e);
      store(ss + g, s);
      load(q, sxy + g);
      splat(e, ycj);
      e = x * e;
      accumulate(q, e);
      store(sxy + g, q);
    });
  }
  for (int g = 0; g < rows; ++g) {
    b[g] = sxy[g] / ss[g];
    a[g] = c.ybar - b[g] * xbar[g];
    rss[g] = 0.0;
  }
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    each_row(rows, [&](auto lanes, int g) TORVEX_INLINE_LAMBDA {
      typename decltype(lanes)::type x, bg, ag, e, s;
      load(x, p + g);
      load(bg, b + g);
      load(ag, a + g);
      splat(e, y[j]);
      e = e - (bg * x + ag);
      load(s, rss + g);
      e = e * e;
      accumulate(s, e);
      store(rss + g, s);
    });
  }
  for (int g = 0; g < rows; ++g) {
    slope[g] = b[g];
    double s2 = rss[g] / c.df;
    slope_se[g] = s2 / ss[g];
  }
}

// The across layout over every row, in blocks of `rows` rows.
TORVEX_INLINE void fit_blocks_across(problem q, int rows) {
  int block = rows < 1 || rows > wide_rows ? wide_rows : rows;
  for (std::size_t g = 0; g < q.G; g += block) {
    int count = q.G - g < static_cast<std::size_t>(block)
                    ? static_cast<int>(q.G - g)
                    : block;
    fit_across(q.pred + g, q.G, q.N, q.y, q.c, count, q.slope + g,
               q.slope_se + g);
  }
}

// Each layout in a portable version and, where there is one, an AVX2 one.
void across_portable(problem const& q, int rows) {
  fit_blocks_across(q, rows);
}

void chunks_portable(problem const& q, int chunk, int copy_rows, double* copy) {
  fit_chunks(q, chunk, copy_rows, copy);
}

#if TORVEX_HAVE_AVX2
TORVEX_TARGET_AVX2 void across_avx2(problem const& q, int rows) {
  fit_blocks_across(q, rows);
}

TORVEX_TARGET_AVX2 void chunks_avx2(problem const& q, int chunk, int copy_rows,
                                    double* copy) {
  fit_chunks(q, chunk, copy_rows, copy);
}
#endif

// Every row in the given form, s2 / SS left in slope_se.
void fit(problem const& q, engine_form form, double* copy, int isa) {
  bool avx2 = torvex::use_avx2(isa);
  int copy_rows = form.copy ? form.copy_rows : 0;
#if TORVEX_HAVE_AVX2
  if (avx2 && form.layout == engine_layout::chunks)
    return chunks_avx2(q, form.rows, copy_rows, copy);
  if (avx2) return across_avx2(q, form.rows);
#endif
  (void)avx2;
  if (form.layout == engine_layout::chunks)
    return chunks_portable(q, form.rows, copy_rows, copy);
  across_portable(q, form.rows);
}

// True when the count1 doubles at p1 and the count2 at p2 share an address.
bool overlap(double const* p1, std::size_t count1, double const* p2,
             std::size_t count2) {
  std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p1);
  std::uintptr_t b = reinterpret_cast<std::uintptr_t>(p2);
  return count1 > 0 && count2 > 0 && a < b + count2 * sizeof(double) &&
         b < a + count1 * sizeof(double);
}

// True when an output shares an address with an input or with the other
// output: the kernels, which write the outputs chunk by chunk while they
// still read the inputs, must then write to a buffer.
bool outputs_overlap(int G, int N, double const* resp, double const* pred,
                     double const* slope, double const* slope_se) {
  std::size_t rows = static_cast<std::size_t>(G);
  std::size_t cells = rows * static_cast<std::size_t>(N);
  std::size_t n = static_cast<std::size_t>(N);
  return overlap(slope, rows, slope_se, rows) ||
         overlap(slope, rows, resp, n) || overlap(slope_se, rows, resp, n) ||
         overlap(slope, rows, pred, cells) ||
         overlap(slope_se, rows, pred, cells);
}

// The fit of every row, then the square roots of the standard errors.
void fit_all(problem const& q, engine_form form, int isa) {
  // Without room for the copy the chunks are read in place.
  std::unique_ptr<double[]> copy;
  if (form.layout == engine_layout::chunks && form.copy && q.N > 0) {
    std::size_t rows = form.copy_rows > 16 ? form.copy_rows : 16;
    copy.reset(new (std::nothrow) double[rows * q.N]);
  }
  fit(q, form, copy.get(), isa);
  for (std::size_t i = 0; i < q.G; ++i)
    q.slope_se[i] = std::sqrt(q.slope_se[i]);
}

}  // namespace

namespace torvex {

engine_form engine_choice(std::size_t G, int N) {
  // A few rows are read whole, observation by observation, and so are short
  // rows, a block at a time. Longer rows go sixteen at a time in registers.
  // Where the buffer costs under 1 % of the predictor array, blocks of rows
  // are copied out first while the buffer fits the outer cache, or else each
  // chunk is copied by its first pass while the buffer stays in the inner
  // cache; otherwise chunks are read in place, the next one fetched while
  // the last pass runs.
  if (G <= static_cast<std::size_t>(wide_rows))
    return {engine_layout::across, wide_rows, false, 0};
  if (N <= short_row_length)
    return {engine_layout::across, short_row_block, false, 0};
  std::size_t row = static_cast<std::size_t>(N) * sizeof(double);
  if (block_copy_rows * row <= block_copy_bytes &&
      copy_share * block_copy_rows <= G)
    return {engine_layout::chunks, 16, true, block_copy_rows};
  bool copy = 16 * row <= chunk_copy_bytes && copy_share * 16 <= G;
  return {engine_layout::chunks, 16, copy, 0};
}

void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, engine_form form, int isa) {
  if (G <= 0) return;
  if (N < 0) {
    // Not a count of observations: no row can be computed.
    double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < G; ++i) slope[i] = slope_se[i] = nan;
    return;
  }
  problem q{pred, static_cast<std::size_t>(G), N, resp, {}, slope, slope_se};
  q.c.n = static_cast<double>(N);
  q.c.df = q.c.n - 2.0;
  double ysum = 0.0;
  for (int j = 0; j < N; ++j) ysum += resp[j];
  q.c.ybar = ysum / q.c.n;
  if (!outputs_overlap(G, N, resp, pred, slope, slope_se)) {
    fit_all(q, form, isa);
    return;
  }
  // As the literal road: every input read before the slopes are written,
  // and the standard errors written after them.
  std::unique_ptr<double[]> out(new double[2 * q.G]);
  q.slope = out.get();
  q.slope_se = out.get() + q.G;
  for (int i = 0; i < G; ++i) q.slope[i] = slope[i];
  fit_all(q, form, isa);
  for (int i = 0; i < G; ++i) slope[i] = q.slope[i];
  for (int i = 0; i < G; ++i) slope_se[i] = q.slope_se[i];
}

}  // namespace torvex

extern "C" void mreg_engine(int* npred, int* nobs, double* resp, double* pred,
                            double* slope, double* slope_se) {
  int G = *npred, N = *nobs;
  torvex::mreg_stream(G, N, resp, pred, slope, slope_se,
                      torvex::engine_choice(static_cast<std::size_t>(G), N));
}
