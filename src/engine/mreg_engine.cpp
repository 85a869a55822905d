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
// cache between the passes.
#include "core/exact_fp.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "core/matrix.h"
#include "engine/mreg_internal.h"

// Kernels get an AVX2 clone beside the portable one where the platform can
// choose between them at load time. AVX2 brings no fused multiply-add, and
// contraction is off in every clone (core/exact_fp.h).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__ELF__) && !defined(TORVEX_NO_CLONES)
#define TORVEX_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TORVEX_CLONES
#endif

#if defined(__GNUC__) || defined(__clang__)
#define TORVEX_INLINE inline __attribute__((always_inline))
// Loops over the few vectors of a chunk are unrolled whatever the
// optimisation level (R builds with -O2), so their sums stay in registers.
#define TORVEX_UNROLL _Pragma("GCC unroll 16")
typedef double lanes4 __attribute__((vector_size(32)));
#else
#define TORVEX_INLINE inline
#define TORVEX_UNROLL
#endif

namespace {

using torvex::engine_scalars;

// One row per lane: T is double (one row) or lanes4 (four rows). Vectors
// go by reference only, so no function passes or returns one by value.
template <typename T>
TORVEX_INLINE void load(T& v, double const* p) {
  std::memcpy(&v, p, sizeof v);
}

template <typename T>
TORVEX_INLINE void store(double* p, T const& v) {
  std::memcpy(p, &v, sizeof v);
}

TORVEX_INLINE void splat(double& v, double x) {
  v = x;
}

#if defined(__GNUC__) || defined(__clang__)
TORVEX_INLINE void splat(lanes4& v, double x) {
  v = lanes4{x, x, x, x};
}
#endif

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
  typedef long long mask4 __attribute__((vector_size(32)));
  mask4 keep = (mask4)(s == s);
  s = (lanes4)(((mask4)(s + t) & keep) | ((mask4)s & ~keep));
}
#endif

// The three passes over V * w consecutive rows starting at p (row g at
// p[g], observation j at stride G), their sums held in registers. While the
// last pass runs, the same observations of the rows at next (null for none)
// are fetched into the cache for the chunk that follows. With a copy buffer
// of V * w * N doubles, the first pass also copies the chunk there, so the
// other two read it contiguously.
template <typename T, int V>
TORVEX_INLINE void fit_rows(double const* p, std::size_t G, int N,
                            double const* y, engine_scalars const& c,
                            double* slope, double* slope_se, double const* next,
                            double* copy) {
  constexpr int w = sizeof(T) / sizeof(double);
  T n, df, ybar, sum[V], xbar[V], ss[V], sxy[V], b[V], a[V], rss[V];
  splat(n, c.n);
  splat(df, c.df);
  splat(ybar, c.ybar);
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) splat(sum[v], 0.0);
  if (copy) {
    for (int j = 0; j < N; ++j) {
      double const* x = p + j * G;
      TORVEX_UNROLL
      for (int v = 0; v < V; ++v) {
        T xv;
        load(xv, x + v * w);
        store(copy + (j * V + v) * w, xv);
        accumulate(sum[v], xv);
      }
    }
    p = copy;
    G = V * w;
  } else {
    for (int j = 0; j < N; ++j) {
      double const* x = p + j * G;
      TORVEX_UNROLL
      for (int v = 0; v < V; ++v) {
        T xv;
        load(xv, x + v * w);
        accumulate(sum[v], xv);
      }
    }
  }
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    xbar[v] = sum[v] / n;
    splat(ss[v], 0.0);
    double start[w];
    TORVEX_UNROLL
    for (int l = 0; l < w; ++l) start[l] = quiet(slope[v * w + l]);
    load(sxy[v], start);
  }
  for (int j = 0; j < N; ++j) {
    double const* x = p + j * G;
    T ycj;
    splat(ycj, y[j] - c.ybar);
    TORVEX_UNROLL
    for (int v = 0; v < V; ++v) {
      T xc;
      load(xc, x + v * w);
      xc = xc - xbar[v];
      T sq = xc * xc, cross = xc * ycj;
      accumulate(ss[v], sq);
      accumulate(sxy[v], cross);
    }
  }
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    b[v] = sxy[v] / ss[v];
    a[v] = ybar - b[v] * xbar[v];
    splat(rss[v], 0.0);
  }
  for (int j = 0; j < N; ++j) {
    double const* x = p + j * G;
#if defined(__GNUC__) || defined(__clang__)
    if (next) {
      __builtin_prefetch(next + j * G);
      __builtin_prefetch(next + j * G + 15);
    }
#endif
    T yj;
    splat(yj, y[j]);
    TORVEX_UNROLL
    for (int v = 0; v < V; ++v) {
      T xv;
      load(xv, x + v * w);
      T r = yj - (b[v] * xv + a[v]);
      T sq = r * r;
      accumulate(rss[v], sq);
    }
  }
  TORVEX_UNROLL
  for (int v = 0; v < V; ++v) {
    store(slope + v * w, b[v]);
    T s2 = rss[v] / df;
    T q = s2 / ss[v];
    store(slope_se + v * w, q);
  }
}

// Rows in chunks of `chunk` rows (16, 8 or 4) and then fours and ones for
// the rest, each chunk through its three passes before the next.
TORVEX_CLONES void fit_chunks(double const* pred, std::size_t G, int N,
                              double const* y, engine_scalars c, int chunk,
                              int copy_rows, double* slope, double* slope_se,
                              double* copy) {
  std::size_t g = 0;
  auto next = [&](std::size_t rows) {
    return g + rows < G ? pred + g + rows : nullptr;
  };
#if defined(__GNUC__) || defined(__clang__)
  // Blocks of copy_rows rows are first copied out, observation by
  // observation (one contiguous run of copy_rows values each, fetched a few
  // observations ahead), chunk by chunk into the buffer; the chunks' three
  // passes then read the buffer.
  std::size_t block = static_cast<std::size_t>(copy_rows);
  if (copy && chunk == 16 && block >= 16)
    for (; G - g >= block; g += block) {
      for (int j = 0; j < N; ++j) {
        double const* x = pred + j * G + g;
        if (j + 8 < N)
          for (std::size_t l = 0; l < block; l += 8)
            __builtin_prefetch(x + 8 * G + l);
        for (std::size_t r = 0; r < block; r += 16) {
          double* dst = copy + r * N + j * 16;
          for (int v = 0; v < 4; ++v) {
            lanes4 xv;
            load(xv, x + r + 4 * v);
            store(dst + 4 * v, xv);
          }
        }
      }
      for (std::size_t r = 0; r < block; r += 16)
        fit_rows<lanes4, 4>(copy + r * N, 16, N, y, c, slope + g + r,
                            slope_se + g + r, nullptr, nullptr);
    }
  double* chunk_copy = copy_rows == 0 ? copy : nullptr;
  for (; chunk == 16 && G - g >= 16; g += 16)
    fit_rows<lanes4, 4>(pred + g, G, N, y, c, slope + g, slope_se + g, next(16),
                        chunk_copy);
  for (; chunk >= 8 && G - g >= 8; g += 8)
    fit_rows<lanes4, 2>(pred + g, G, N, y, c, slope + g, slope_se + g, next(8),
                        chunk_copy);
  for (; G - g >= 4; g += 4)
    fit_rows<lanes4, 1>(pred + g, G, N, y, c, slope + g, slope_se + g, next(4),
                        chunk_copy);
#endif
  for (; g < G; ++g)
    fit_rows<double, 1>(pred + g, G, N, y, c, slope + g, slope_se + g, nullptr,
                        nullptr);
}

// All G <= wide_rows rows as lanes at once, observation by observation:
// each pass reads the array once, front to back.
constexpr int wide_rows = 64;

TORVEX_CLONES void fit_wide(double const* pred, std::size_t G, int N,
                            double const* y, engine_scalars c, int rows,
                            double* slope, double* slope_se) {
  double sum[wide_rows], xbar[wide_rows], ss[wide_rows], sxy[wide_rows],
      b[wide_rows], a[wide_rows], rss[wide_rows];
#if defined(__GNUC__) || defined(__clang__)
  int vec = rows / 4 * 4;
  typedef lanes4 T;
#define TORVEX_LANES(body)                         \
  for (int g = 0; g < vec; g += 4) {               \
    T x, s, m, q, e, bb, aa;                       \
    (void)m, (void)q, (void)e, (void)bb, (void)aa; \
    body                                           \
  }                                                \
  for (int g = vec; g < rows; ++g) {               \
    double x, s, m, q, e, bb, aa;                  \
    (void)m, (void)q, (void)e, (void)bb, (void)aa; \
    body                                           \
  }
#else
#define TORVEX_LANES(body)                         \
  for (int g = 0; g < rows; ++g) {                 \
    double x, s, m, q, e, bb, aa;                  \
    (void)m, (void)q, (void)e, (void)bb, (void)aa; \
    body                                           \
  }
#endif
  for (int g = 0; g < rows; ++g) sum[g] = 0.0;
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    TORVEX_LANES(load(x, p + g); load(s, sum + g); accumulate(s, x);
                 store(sum + g, s);)
  }
  for (int g = 0; g < rows; ++g) {
    xbar[g] = sum[g] / c.n;
    ss[g] = 0.0;
    sxy[g] = quiet(slope[g]);
  }
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    double ycj = y[j] - c.ybar;
    TORVEX_LANES(load(x, p + g); load(m, xbar + g); x = x - m; load(s, ss + g);
                 e = x * x; accumulate(s, e); store(ss + g, s);
                 load(q, sxy + g); splat(e, ycj); e = x * e; accumulate(q, e);
                 store(sxy + g, q);)
  }
  for (int g = 0; g < rows; ++g) {
    b[g] = sxy[g] / ss[g];
    a[g] = c.ybar - b[g] * xbar[g];
    rss[g] = 0.0;
  }
  for (int j = 0; j < N; ++j) {
    double const* p = pred + j * G;
    TORVEX_LANES(load(x, p + g); load(bb, b + g); load(aa, a + g);
                 splat(e, y[j]); e = e - (bb * x + aa); load(s, rss + g);
                 e = e * e; accumulate(s, e); store(rss + g, s);)
  }
#undef TORVEX_LANES
  for (int g = 0; g < rows; ++g) {
    slope[g] = b[g];
    double s2 = rss[g] / c.df;
    slope_se[g] = s2 / ss[g];
  }
}

}  // namespace

namespace torvex {

engine_form engine_choice(std::size_t G, int N) {
  // A few rows are read whole, observation by observation, and so are short
  // rows, 32 at a time. Longer rows go sixteen at a time in registers. Where
  // the buffer costs under 1 % of the predictor array, blocks of 64 rows are
  // copied out first (one run of 512 bytes per observation, which the memory
  // serves far better than runs of 128), or else each chunk is copied by its
  // first pass while the buffer stays in the inner cache; otherwise chunks
  // are read in place, the next one fetched while the last pass runs.
  if (G <= static_cast<std::size_t>(wide_rows)) return {0, false, 0};
  if (N <= 256) return {-32, false, 0};
  std::size_t row = static_cast<std::size_t>(N) * sizeof(double);
  if (64 * row <= (1u << 20) && 100 * 64 <= G) return {16, true, 64};
  return {16, 16 * row <= (256u << 10) && 100 * 16 <= G, 0};
}

void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, engine_form form) {
  int chunk = form.chunk;
  if (G <= 0) return;
  if (N < 0) {
    // Not a count of observations: no row can be computed.
    double nan = std::numeric_limits<double>::quiet_NaN();
    for (int i = 0; i < G; ++i) slope[i] = slope_se[i] = nan;
    return;
  }
  engine_scalars c;
  c.n = static_cast<double>(N);
  c.df = c.n - 2.0;
  double ysum = 0.0;
  for (int j = 0; j < N; ++j) ysum += resp[j];
  c.ybar = ysum / c.n;
  std::size_t rows = static_cast<std::size_t>(G);
  if (chunk <= 0) {
    // Blocks of -chunk rows (all rows for 0), each read whole.
    int block = chunk == 0 || -chunk > wide_rows ? wide_rows : -chunk;
    for (std::size_t g = 0; g < rows; g += block) {
      int count = rows - g < static_cast<std::size_t>(block)
                      ? static_cast<int>(rows - g)
                      : block;
      fit_wide(pred + g, rows, N, resp, c, count, slope + g, slope_se + g);
    }
  } else {
    // Without room for the copy the chunks are read in place.
    std::unique_ptr<double[]> copy;
    std::size_t copied = form.copy_rows > 16 ? form.copy_rows : 16;
    if (form.copy && N > 0) copy.reset(new (std::nothrow) double[copied * N]);
    fit_chunks(pred, rows, N, resp, c, chunk, form.copy ? form.copy_rows : 0,
               slope, slope_se, copy.get());
  }
  // slope_se holds s2 / SS.
  for (int i = 0; i < G; ++i) slope_se[i] = std::sqrt(slope_se[i]);
}

}  // namespace torvex

extern "C" void mreg_engine(int* npred, int* nobs, double* resp, double* pred,
                            double* slope, double* slope_se) {
  int G = *npred, N = *nobs;
  torvex::mreg_stream(G, N, resp, pred, slope, slope_se,
                      torvex::engine_choice(static_cast<std::size_t>(G), N));
}
