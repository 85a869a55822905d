// Weighted least squares for the row-wise generalized linear models and
// estimating equations: the weighted cross-products, and their L D L'
// factorization with aliased columns left out.
#include "core/exact_fp.h"

#include <cmath>
#include <cstddef>
#include <vector>

#include "core/lanes.h"
#include "screen/glm.h"
#include "screen/screen.h"

namespace torvex {
namespace screen {

namespace {

// The columns summed against one column at a time.
constexpr int chunk = 8;

// The observations a pass takes at a time, so that the columns it reads
// stay in the first-level cache; the sums carry from one pass to the next.
constexpr std::ptrdiff_t span = 128;

// wa = w * a at observations from ... to - 1 (multiples of 4).
template <typename T>
TORVEX_INLINE void weigh(double const* w, double const* a, std::ptrdiff_t from,
                         std::ptrdiff_t to, double* wa) {
  // The step follows the vector type's own width, so the range must be a whole number of its
  // vectors; the part of wa outside from ... to is left as it was.
  for (std::ptrdiff_t i = from; i < to; i += width<T>) {
    T u, v;
    load(u, w + i);
    load(v, a + i);
    u *= v;
    store(wa + i, u);
  }
}

// Adds to the partial sums of wa against `count` columns (count fixed, so
// that they stay in registers) observations from ... to - 1, for four
// lanes: an element's four partial sums in one vector, the same additions
// as the pairs of the portable version.
template <typename T, int count>
TORVEX_INLINE void cross_columns(double const* wa, double const* const* col,
                                 std::ptrdiff_t from, std::ptrdiff_t to,
                                 T* sums) {
  // The sums live in a local array during the loop and go back to memory once at the end, so that
  // the loop itself stores nothing.
  T sum[count];
  TORVEX_UNROLL
  for (int t = 0; t < count; ++t) sum[t] = sums[t];
  // The step is four whatever T is, so T must have exactly four lanes: lane k takes the
  // observations whose index leaves k when divided by 4.
  for (std::ptrdiff_t i = from; i < to; i += 4) {
    T v, c;
    load(v, wa + i);
    TORVEX_UNROLL
    for (int t = 0; t < count; ++t) {
      load(c, col[t] + i);
      sum[t] += v * c;
    }
  }
  TORVEX_UNROLL
  for (int t = 0; t < count; ++t) sums[t] = sum[t];
}

// Fills the upper triangle of cross (p x p, row-major, l >= j) with the sums of w * a_j * a_l, and
// rhs with those of w * a_j * z; elements below the diagonal are not written. stride must be a
// multiple of 4, and everything up to it enters the sums, padding included. wa is scratch space of
// stride doubles.
template <typename T>
TORVEX_INLINE void weighted_cross_lanes(double const* a, std::ptrdiff_t stride,
                                        int p, double const* w, double const* z,
                                        double* wa, double* cross,
                                        double* rhs) {
  // The partial sums of element (j, l), l = p for z, at sums[j * (p + 1) + l].
  constexpr int most = 16;
  // Up to 16 columns need no allocation: 16 * 17 = 272 vectors lie on the stack. A larger p takes
  // the heap, where running out of memory throws std::bad_alloc.
  T fixed_sums[most * (most + 1)];
  std::vector<T> more;
  T* sums = fixed_sums;
  if (p > most) {
    more.resize(static_cast<std::size_t>(p) * (p + 1));
    sums = more.data();
  }
  // Only elements with l >= j are set to zero, since no later step reads the others.
  for (int j = 0; j < p; ++j)
    for (int l = j; l <= p; ++l) splat(sums[j * (p + 1) + l], 0.0);
  // Cutting the observations into passes leaves the bits alone: the partial sums are carried over,
  // so each element still gets its additions in ascending order. A stride of 300 is taken as 0 ...
  // 127, 128 ... 255 and 256 ... 299.
  for (std::ptrdiff_t from = 0; from < stride; from += span) {
    std::ptrdiff_t to = from + span < stride ? from + span : stride;
    for (int j = 0; j < p; ++j) {
      double const* aj = a + j * stride;
      weigh<T>(w, aj, from, to, wa);
      // Columns j ... p are taken up to eight at a time, z counting as column p. With p = 10 and j
      // = 0 there are 11, taken as 8 and then 3.
      for (int first = j; first <= p; first += chunk) {
        int count = p + 1 - first < chunk ? p + 1 - first : chunk;
        double const* col[chunk];
        for (int t = 0; t < count; ++t) {
          int l = first + t;
          col[t] = l == p ? z : a + l * stride;
        }
        T* at = sums + j * (p + 1) + first;
        // Turns the run-time count into a template argument, which cross_columns needs for its
        // fixed-size loops. count lies in 1 ... 8, so the default case is 8.
        switch (count) {
          case 1:
            cross_columns<T, 1>(wa, col, from, to, at);
            break;
          case 2:
            cross_columns<T, 2>(wa, col, from, to, at);
            break;
          case 3:
            cross_columns<T, 3>(wa, col, from, to, at);
            break;
          case 4:
            cross_columns<T, 4>(wa, col, from, to, at);
            break;
          case 5:
            cross_columns<T, 5>(wa, col, from, to, at);
            break;
          case 6:
            cross_columns<T, 6>(wa, col, from, to, at);
            break;
          case 7:
            cross_columns<T, 7>(wa, col, from, to, at);
            break;
          default:
            cross_columns<T, 8>(wa, col, from, to, at);
            break;
        }
      }
    }
  }
  for (int j = 0; j < p; ++j) {
    for (int l = j; l <= p; ++l) {
      T const& v = sums[j * (p + 1) + l];
      // The lanes are added in the same pairs as in weighted_cross_portable, (0 + 1) + (2 + 3);
      // another grouping could round differently and the two paths would no longer agree.
      double s = (v[0] + v[1]) + (v[2] + v[3]);
      if (l == p)
        rhs[j] = s;
      else
        cross[j * p + l] = s;
    }
  }
}

TORVEX_TARGET_AVX2 void weighted_cross_avx2(double const* a,
                                            std::ptrdiff_t stride, int p,
                                            double const* w, double const* z,
                                            double* wa, double* cross,
                                            double* rhs) {
  weighted_cross_lanes<lanes4>(a, stride, p, w, z, wa, cross, rhs);
}

// The same sums as weighted_cross_lanes without four-lane vectors. Column j runs over all
// observations before the next one starts, but each element still gets the same additions in the
// same order, so cutting into passes or not makes no difference to it.
void weighted_cross_portable(double const* a, std::ptrdiff_t stride, int p,
                             double const* w, double const* z, double* wa,
                             double* cross, double* rhs) {
  for (int j = 0; j < p; ++j) {
    double const* aj = a + j * stride;
    for (std::ptrdiff_t i = 0; i < stride; ++i) wa[i] = w[i] * aj[i];
    // Columns j ... p - 1 of a, then z (as column p), chunk at a time.
    for (int first = j; first <= p; first += chunk) {
      int count = p + 1 - first < chunk ? p + 1 - first : chunk;
      double const* col[chunk];
      // All eight pointers are set, so that none is uninitialized: with count = 3, entries 3 ... 7
      // repeat column first, and the test on t below keeps them out of the sums.
      for (int t = 0; t < chunk; ++t) {
        int l = first + (t < count ? t : 0);
        col[t] = l == p ? z : a + l * stride;
      }
      // Two doubles at a time (lanes2): the observations 0 and 1, or 2 and
      // 3, of a group of four.
      lanes2 low[chunk] = {}, high[chunk] = {};
      for (std::ptrdiff_t i = 0; i < stride; i += 4) {
        lanes2 v, u;
        load(v, wa + i);
        load(u, wa + i + 2);
#pragma GCC unroll 8
        // The trip count is the constant chunk, not count, so that the loop can be unrolled
        // completely.
        for (int t = 0; t < chunk; ++t) {
          if (t < count) {
            lanes2 c, d;
            load(c, col[t] + i);
            load(d, col[t] + i + 2);
            low[t] += v * c;
            high[t] += u * d;
          }
        }
      }
      for (int t = 0; t < count; ++t) {
        // low holds lanes 0 and 1 and high lanes 2 and 3, which makes this the grouping of the
        // four-lane version.
        double s = (low[t][0] + low[t][1]) + (high[t][0] + high[t][1]);
        int l = first + t;
        if (l == p)
          rhs[j] = s;
        else
          cross[j * p + l] = s;
      }
    }
  }
}

// The sums of `count` vectors wa[t] against one column c, products wa * c as
// cross_columns takes them.
template <typename T, int count>
TORVEX_INLINE void cross_rows(double const* const* wa, double const* c,
                              std::ptrdiff_t stride, double* sums) {
  // Unlike cross_columns, this covers all observations in one call, so the sums start at zero and
  // are reduced to doubles here.
  T sum[count] = {};
  for (std::ptrdiff_t i = 0; i < stride; i += 4) {
    T v, u;
    load(u, c + i);
    TORVEX_UNROLL
    for (int t = 0; t < count; ++t) {
      load(v, wa[t] + i);
      sum[t] += v * u;
    }
  }
  TORVEX_UNROLL
  for (int t = 0; t < count; ++t)
    sums[t] = (sum[t][0] + sum[t][1]) + (sum[t][2] + sum[t][3]);
}

// Recomputes only what depends on the last column of a: column p - 1 of cross and rhs[p - 1]. The
// other elements are left alone, so they must already hold the sums for the same weights.
// wa_cols[l] must be w * a_l for l < p - 1; entry p - 1 is not read, as wa is filled here in its
// place. p must be at least 1.
template <typename T>
TORVEX_INLINE void weighted_cross_last_lanes(double const* a,
                                             std::ptrdiff_t stride, int p,
                                             double const* w, double const* z,
                                             double const* const* wa_cols,
                                             double* wa, double* cross,
                                             double* rhs) {
  double const* x = a + (p - 1) * stride;
  weigh<T>(w, x, 0, stride, wa);
  double sums[chunk];
  for (int first = 0; first < p; first += chunk) {
    int count = p - first < chunk ? p - first : chunk;
    double const* rows[chunk];
    // The weight is multiplied into column l and not into x, as weighted_cross does for element
    // (l, p - 1), so that the products round alike.
    for (int t = 0; t < count; ++t)
      rows[t] = first + t == p - 1 ? wa : wa_cols[first + t];
    switch (count) {
      case 1:
        cross_rows<T, 1>(rows, x, stride, sums);
        break;
      case 2:
        cross_rows<T, 2>(rows, x, stride, sums);
        break;
      case 3:
        cross_rows<T, 3>(rows, x, stride, sums);
        break;
      case 4:
        cross_rows<T, 4>(rows, x, stride, sums);
        break;
      case 5:
        cross_rows<T, 5>(rows, x, stride, sums);
        break;
      case 6:
        cross_rows<T, 6>(rows, x, stride, sums);
        break;
      case 7:
        cross_rows<T, 7>(rows, x, stride, sums);
        break;
      default:
        cross_rows<T, 8>(rows, x, stride, sums);
        break;
    }
    // These are the last elements of the rows of cross: with p = 3, positions 2, 5 and 8.
    for (int t = 0; t < count; ++t) cross[(first + t) * p + p - 1] = sums[t];
  }
  double const* last[1] = {wa};
  cross_rows<T, 1>(last, z, stride, sums);
  rhs[p - 1] = sums[0];
}

TORVEX_TARGET_AVX2 void weighted_cross_last_avx2(
    double const* a, std::ptrdiff_t stride, int p, double const* w,
    double const* z, double const* const* wa_cols, double* wa, double* cross,
    double* rhs) {
  weighted_cross_last_lanes<lanes4>(a, stride, p, w, z, wa_cols, wa, cross,
                                    rhs);
}

// Runs the same four-lane template as the AVX2 path, so lanes, additions and final grouping are
// the same.
void weighted_cross_last_portable(double const* a, std::ptrdiff_t stride, int p,
                                  double const* w, double const* z,
                                  double const* const* wa_cols, double* wa,
                                  double* cross, double* rhs) {
  weighted_cross_last_lanes<lanes4>(a, stride, p, w, z, wa_cols, wa, cross,
                                    rhs);
}

}  // namespace

void weighted_cross_last(double const* a, std::ptrdiff_t stride, int p,
                         double const* w, double const* z,
                         double const* const* wa_cols, double* wa,
                         double* cross, double* rhs, int isa) {
  if (use_avx2(isa))
    return weighted_cross_last_avx2(a, stride, p, w, z, wa_cols, wa, cross,
                                    rhs);
  weighted_cross_last_portable(a, stride, p, w, z, wa_cols, wa, cross, rhs);
}

void weighted_cross(double const* a, std::ptrdiff_t stride, int p,
                    double const* w, double const* z, double* wa, double* cross,
                    double* rhs, int isa) {
  if (use_avx2(isa))
    return weighted_cross_avx2(a, stride, p, w, z, wa, cross, rhs);
  weighted_cross_portable(a, stride, p, w, z, wa, cross, rhs);
}

// Reads only the upper triangle of cross, as weighted_cross fills it, and works column by column.
// With cross 4, 2, 3 (elements 00, 01, 11): D0 = 4, L10 = 2 / 4 = 0.5 and D1 = 3 - 0.5 * 0.5 * 4 =
// 2. With 1 in place of 3, D1 is 0 and column 1 is dropped. p must be at least 1.
bool factor_cross(double const* cross, int p, double* factor, char* dropped,
                  double& last_pivot) {
  // L (unit diagonal) below the diagonal of factor, row-major, D on it.
  for (int j = 0; j < p; ++j) {
    double d = cross[j * p + j];
    for (int l = 0; l < j; ++l)
      if (!dropped[l])
        d -= (factor[j * p + l] * factor[j * p + l]) * factor[l * p + l];
    double diag = cross[j * p + j];
    // d and diag are sums of squares, so the tolerance, which applies to norms, is squared.
    double tolerance = alias_tolerance * alias_tolerance;
    // Written as a negated comparison so that a NaN pivot is dropped too, as is a column of zeros
    // (0 > 0 is false). Magnitudes are compared, so a negative pivot that is large enough is kept.
    dropped[j] = !(std::fabs(d) > tolerance * std::fabs(diag));
    // Set even when the last column is then dropped. Where it is kept, 1 / last_pivot is the last
    // diagonal element of the inverse of the kept columns' cross-products.
    if (j == p - 1) last_pivot = d;
    if (dropped[j]) {
      // Leaves no stale values in the column; later steps skip it by its dropped flag and so never
      // divide by this zero.
      for (int i = j; i < p; ++i) factor[i * p + j] = 0.0;
      continue;
    }
    factor[j * p + j] = d;
    for (int i = j + 1; i < p; ++i) {
      double t = cross[j * p + i];
      for (int l = 0; l < j; ++l)
        if (!dropped[l])
          t -= (factor[i * p + l] * factor[j * p + l]) * factor[l * p + l];
      factor[i * p + j] = t / d;
    }
  }
  // Only the last column decides the result: earlier columns may be dropped and the fit still goes
  // ahead.
  return !dropped[p - 1];
}

// Continuing the example of factor_cross with rhs 8, 6: the forward pass gives 8 and 6 - 0.5 * 8 =
// 2, dividing by D gives 2 and 1, and the backward pass gives 2 - 0.5 * 1 = 1.5 and 1. Check: 4 *
// 1.5 + 2 * 1 = 8.
void solve_factored(double const* factor, char const* dropped, int p,
                    double const* rhs, double* out) {
  // L z = rhs, then D, then L' out = z; aliased elements are 0.
  for (int j = 0; j < p; ++j) {
    if (dropped[j]) {
      out[j] = 0.0;
      continue;
    }
    double t = rhs[j];
    for (int l = 0; l < j; ++l)
      if (!dropped[l]) t -= factor[j * p + l] * out[l];
    out[j] = t;
  }
  for (int j = 0; j < p; ++j)
    if (!dropped[j]) out[j] = out[j] / factor[j * p + j];
  // Runs downwards because element j needs the final values of all later ones; L' is read from the
  // same lower triangle with the indices swapped.
  for (int j = p - 1; j >= 0; --j) {
    if (dropped[j]) continue;
    double t = out[j];
    for (int i = j + 1; i < p; ++i)
      if (!dropped[i]) t -= factor[i * p + j] * out[i];
    out[j] = t;
  }
}

// When the last column is aliased, out is left untouched, while factor, dropped and last_pivot
// have been written.
bool factor_and_solve(double const* cross, double const* rhs, int p,
                      double* factor, char* dropped, double* out,
                      double& last_pivot) {
  if (!factor_cross(cross, p, factor, dropped, last_pivot)) return false;
  solve_factored(factor, dropped, p, rhs, out);
  return true;
}

}  // namespace screen
}  // namespace torvex
