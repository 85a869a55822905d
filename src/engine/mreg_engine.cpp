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
typedef double lanes4 __attribute__((vector_size(32)));
#else
#define TORVEX_INLINE inline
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

// The three passes over V * width consecutive rows starting at p (row g at
// p[g], observation j at stride G), their sums held in registers.
template <typename T, int V>
TORVEX_INLINE void fit_rows(double const* p, std::size_t G, int N,
                            double const* y, double const* yc,
                            engine_scalars const& c, double* slope,
                            double* slope_se) {
  constexpr int w = sizeof(T) / sizeof(double);
  T n, df, ybar, sum[V], xbar[V], ss[V], sxy[V], b[V], a[V], rss[V];
  splat(n, c.n);
  splat(df, c.df);
  splat(ybar, c.ybar);
  for (int v = 0; v < V; ++v) splat(sum[v], 0.0);
  for (int j = 0; j < N; ++j) {
    double const* x = p + j * G;
    for (int v = 0; v < V; ++v) {
      T xv;
      load(xv, x + v * w);
      sum[v] += xv;
    }
  }
  for (int v = 0; v < V; ++v) {
    xbar[v] = sum[v] / n;
    splat(ss[v], 0.0);
    load(sxy[v], slope + v * w);
  }
  for (int j = 0; j < N; ++j) {
    double const* x = p + j * G;
    T ycj;
    splat(ycj, yc[j]);
    for (int v = 0; v < V; ++v) {
      T xc;
      load(xc, x + v * w);
      xc = xc - xbar[v];
      ss[v] += xc * xc;
      sxy[v] += xc * ycj;
    }
  }
  for (int v = 0; v < V; ++v) {
    b[v] = sxy[v] / ss[v];
    a[v] = ybar - b[v] * xbar[v];
    splat(rss[v], 0.0);
  }
  for (int j = 0; j < N; ++j) {
    double const* x = p + j * G;
    T yj;
    splat(yj, y[j]);
    for (int v = 0; v < V; ++v) {
      T xv;
      load(xv, x + v * w);
      T r = yj - (b[v] * xv + a[v]);
      rss[v] += r * r;
    }
  }
  for (int v = 0; v < V; ++v) {
    store(slope + v * w, b[v]);
    T s2 = rss[v] / df;
    T q = s2 / ss[v];
    store(slope_se + v * w, q);
  }
}

// Rows [g0, g0 + count) of the array, in chunks of `chunk` rows (a multiple
// of 4, at most 16) and then fours and ones for the rest. slope_se receives
// s2 / SS; the caller takes the square roots.
TORVEX_CLONES void fit_range(double const* pred, std::size_t G, int N,
                             double const* y, double const* yc,
                             engine_scalars c, std::size_t g0,
                             std::size_t count, int chunk, double* slope,
                             double* slope_se) {
  std::size_t g = g0, end = g0 + count;
#if defined(__GNUC__) || defined(__clang__)
  for (; chunk == 16 && end - g >= 16; g += 16)
    fit_rows<lanes4, 4>(pred + g, G, N, y, yc, c, slope + g, slope_se + g);
  for (; chunk >= 8 && end - g >= 8; g += 8)
    fit_rows<lanes4, 2>(pred + g, G, N, y, yc, c, slope + g, slope_se + g);
  for (; end - g >= 4; g += 4)
    fit_rows<lanes4, 1>(pred + g, G, N, y, yc, c, slope + g, slope_se + g);
#endif
  for (; g < end; ++g)
    fit_rows<double, 1>(pred + g, G, N, y, yc, c, slope + g, slope_se + g);
}

}  // namespace

namespace torvex {

int engine_chunk(std::size_t G, int N) {
  // Sixteen rows in registers while a chunk of them stays in the caches
  // between its three passes; eight once sixteen rows of observations no
  // longer fit in the outer cache.
  (void)G;
  return static_cast<std::size_t>(N) * 16 * sizeof(double) <= (8u << 20) ? 16
                                                                         : 8;
}

void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, int chunk) {
  if (G <= 0) return;
  double nan = std::numeric_limits<double>::quiet_NaN();
  std::unique_ptr<double[]> yc;
  if (N >= 0) yc.reset(new (std::nothrow) double[N > 0 ? N : 1]);
  if (!yc) {
    // No room for the centred response (or no valid count of
    // observations): no row can be computed.
    for (int i = 0; i < G; ++i) slope[i] = slope_se[i] = nan;
    return;
  }
  engine_scalars c;
  c.n = static_cast<double>(N);
  c.df = c.n - 2.0;
  double ysum = 0.0;
  for (int j = 0; j < N; ++j) ysum += resp[j];
  c.ybar = ysum / c.n;
  for (int j = 0; j < N; ++j) yc[j] = resp[j] - c.ybar;
  fit_range(pred, static_cast<std::size_t>(G), N, resp, yc.get(), c, 0,
            static_cast<std::size_t>(G), chunk, slope, slope_se);
  for (int i = 0; i < G; ++i) slope_se[i] = std::sqrt(slope_se[i]);
}

}  // namespace torvex

extern "C" void mreg_engine(int* npred, int* nobs, double* resp, double* pred,
                            double* slope, double* slope_se) {
  int G = *npred, N = *nobs;
  torvex::mreg_stream(G, N, resp, pred, slope, slope_se,
                      torvex::engine_chunk(static_cast<std::size_t>(G), N));
}
