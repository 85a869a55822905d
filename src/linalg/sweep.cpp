// The sweep operator: Gauss-Jordan elimination in place, pivot by pivot down
// the diagonal, without pivot search. The full sweep leaves the inverse.
//
// The full sweep of a larger matrix runs in blocks of pivots, in the
// caller's storage, with work rows of the block's size. Every element still
// goes through the updates of the pivots in ascending order, each exactly as
// the single step makes it; only the order in which elements are visited
// changes. For a block K of pivots, the rows of K go through the steps of K
// one by one (their divided pivot rows are kept), then every other row goes
// through the steps of K on its columns in K, which gives its multipliers,
// and takes the updates of all of K on its other columns in one pass, each
// element held in a register across the block.
//
// Within a block the rows are independent: a row's values after the steps of
// K depend only on its own values before them and on the pivot rows. The one
// place where the compiler's choice of operand order could show (see
// core/lanes.h) is a product of a pivot-row NaN with a NaN multiplier. Such a
// row is found before that step touches it, and goes on from there through
// sweep_rows, the function the steps one at a time use: the blocked sweep
// gives the bits of the steps one at a time for every operand, NaNs
// included, and never needs a copy to redo from.
#include "core/exact_fp.h"

#include <cstddef>
#include <memory>
#include <new>

#include "core/lanes.h"
#include "core/matrix.h"
#include "linalg/sweep_internal.h"

#if defined(__GNUC__)
#define TORVEX_LINE_ALIGNED __attribute__((aligned(64)))
#else
#define TORVEX_LINE_ALIGNED
#endif

namespace torvex {

// The step on pivot k for rows i0 ... i1 - 1 other than k of the matrix at
// x (row stride ld), pivot_row holding the divided pivot row: in each row,
// subtract pivot_row[j] * b from every element, b the row's pivot-column
// element before the step, then set that element to -b / d. Out of line, so
// that the steps one at a time and the blocked sweep, which hands it single
// rows, run the same instructions on a row. At the start of a cache line,
// so that the speed of the steps (the loop below is all that small sweeps
// run) does not depend on where the linker places the function.
TORVEX_NOINLINE TORVEX_LINE_ALIGNED void sweep_rows(double* x,
                                                    std::ptrdiff_t ld,
                                                    double const* pivot_row,
                                                    int k, double d, int n,
                                                    int i0, int i1) {
  // A row other than k never shares storage with the pivot row.
  auto step = [k, d, n](double* __restrict row, double const* __restrict pivot)
                  TORVEX_INLINE_LAMBDA {
                    double b = row[k];
                    for (int j = 0; j < n; ++j) row[j] = row[j] - pivot[j] * b;
                    row[k] = -b / d;
                  };
  // One copy of the row's code, whatever the range.
  TORVEX_NO_UNROLL
  for (int i = i0; i < i1; ++i)
    if (i != k) step(x + i * ld, pivot_row);
}

void sweep_step(double* x, int n, std::ptrdiff_t ld, int k) {
  double* pivot_row = x + k * ld;
  double d = pivot_row[k];
  for (int j = 0; j < n; ++j) pivot_row[j] = pivot_row[j] / d;
  sweep_rows(x, ld, pivot_row, k, d, n, 0, n);
  pivot_row[k] = 1.0 / d;
}

void sweep_step(matrix& a, int k) {
  sweep_step(a.data, a.nrow, a.ncol, k);
}

}  // namespace torvex

namespace {

using torvex::lanes4;

#if TORVEX_HAVE_LANES

// row[j] -= p[j] * b for j in [0, n).
TORVEX_INLINE void update_once(double* row, double const* p, double b, int n) {
  lanes4 bv;
  torvex::splat(bv, b);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    lanes4 r, pv;
    torvex::load(r, row + j);
    torvex::load(pv, p + j);
    lanes4 t = pv * bv;
    r = r - t;
    torvex::store(row + j, r);
  }
  for (; j < n; ++j) row[j] = row[j] - p[j] * b;
}

// The divided pivot rows of a block, in strips of W = 4 NV columns: strip s
// holds, for each pivot k of the block in turn, its W values of columns
// s W ... s W + W - 1, so that the updates of a strip read one contiguous
// run whatever the row length (rows of 512 doubles would otherwise all fall
// into the same few cache sets).
template <int NV, int B>
struct strips {
  static constexpr int W = 4 * NV;
  double* p;
  double& at(int k, int j) { return p[(j / W) * (B * W) + k * W + j % W]; }
  double get(int k, int j) const {
    return p[(j / W) * (B * W) + k * W + j % W];
  }
  double const* strip(int j) const { return p + (j / W) * (B * W); }
};

// acc[v] -= P(k, j + 4 v) * bk for the NV vectors of one strip.
template <int NV>
TORVEX_INLINE void strip_update(lanes4 (&acc)[NV], double const* s,
                                lanes4 const& bk) {
  TORVEX_UNROLL
  for (int v = 0; v < NV; ++v) {
    lanes4 pv;
    torvex::load(pv, s + 4 * v);
    lanes4 t = pv * bk;
    acc[v] = acc[v] - t;
  }
}

// row[j] -= P(k, j) * b[k] for k = 0 ... nk - 1 in turn, for j in [j0, j1)
// with j0 a multiple of the strip width: each element stays in a register
// while it takes the nk updates in order.
template <int NV, int B>
TORVEX_INLINE void update_row(double* row, strips<NV, B> const& P,
                              double const* b, int nk, int j0, int j1) {
  constexpr int W = strips<NV, B>::W;
  int j = j0;
  for (; j + W <= j1; j += W) {
    double const* s = P.strip(j);
    lanes4 acc[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::load(acc[v], row + j + 4 * v);
    for (int k = 0; k < nk; ++k) {
      lanes4 bk;
      torvex::splat(bk, b[k]);
      strip_update<NV>(acc, s + k * W, bk);
    }
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::store(row + j + 4 * v, acc[v]);
  }
  for (; j < j1; ++j) {
    double const* s = P.strip(j) + j % W;
    double acc = row[j];
    for (int k = 0; k < nk; ++k) acc = acc - s[k * W] * b[k];
    row[j] = acc;
  }
}

// update_row for two rows at once, with multipliers b and c: each value
// of P is loaded once for both.
template <int NV, int B>
TORVEX_INLINE void update_two_rows(double* row, double* row2,
                                   strips<NV, B> const& P, double const* b,
                                   double const* c, int nk, int j0, int j1) {
  constexpr int W = strips<NV, B>::W;
  int j = j0;
  for (; j + W <= j1; j += W) {
    double const* s = P.strip(j);
    lanes4 acc[NV], acc2[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) {
      torvex::load(acc[v], row + j + 4 * v);
      torvex::load(acc2[v], row2 + j + 4 * v);
    }
    for (int k = 0; k < nk; ++k) {
      lanes4 bk, ck;
      torvex::splat(bk, b[k]);
      torvex::splat(ck, c[k]);
      TORVEX_UNROLL
      for (int v = 0; v < NV; ++v) {
        lanes4 pv;
        torvex::load(pv, s + k * W + 4 * v);
        lanes4 t = pv * bk, t2 = pv * ck;
        acc[v] = acc[v] - t;
        acc2[v] = acc2[v] - t2;
      }
    }
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) {
      torvex::store(row + j + 4 * v, acc[v]);
      torvex::store(row2 + j + 4 * v, acc2[v]);
    }
  }
  if (j < j1) {
    update_row<NV, B>(row, P, b, nk, j, j1);
    update_row<NV, B>(row2, P, c, nk, j, j1);
  }
}

// One block of pivots, k0 ... k1 - 1, of the n x n matrix at x, with its
// work rows: the divided pivot rows in strips (P), their part in the block
// (Q, B x B), their divisors, whether each holds a NaN, two rows'
// multipliers and one pivot row laid out whole.
template <int NV, int B>
struct pivot_block {
  double* x;
  int n, k0, k1;
  strips<NV, B> P;
  double* Q;
  double* pivot_row;
  double d[B];
  bool has_nan[B];
  double mult[2 * B];

  int nk() const { return k1 - k0; }
  double* row(int i) const { return x + static_cast<std::ptrdiff_t>(i) * n; }

  // The rows of the block through its steps, one step at a time, keeping
  // each divided pivot row; pivots, when not null, gets each divisor.
  TORVEX_INLINE void pivot_rows(double* pivots) {
    for (int k = k0; k < k1; ++k) {
      double* rk = row(k);
      double dk = rk[k];
      d[k - k0] = dk;
      if (pivots) pivots[k] = dk;
      bool nan = false;
      for (int j = 0; j < n; ++j) {
        rk[j] = rk[j] / dk;
        P.at(k - k0, j) = rk[j];
        nan |= rk[j] != rk[j];
      }
      has_nan[k - k0] = nan;
      for (int j = k0; j < k1; ++j) Q[(k - k0) * B + j - k0] = rk[j];
      for (int i = k0; i < k1; ++i) {
        if (i == k) continue;
        double* ri = row(i);
        double bi = ri[k];
        if (bi != bi && nan) {
          torvex::sweep_rows(x, n, rk, k, dk, n, i, i + 1);
          continue;
        }
        update_once(ri, rk, bi, n);
        ri[k] = -bi / dk;
      }
      rk[k] = 1.0 / dk;
    }
  }

  // Row i, outside the block, through the steps of the block on its
  // columns in the block, leaving its multipliers in m. At a step where a
  // NaN multiplier meets a pivot row holding a NaN, the row instead takes
  // the earlier steps' updates on its other columns and goes on through
  // sweep_rows; false then, as the row is done.
  TORVEX_INLINE bool multipliers(int i, double* m) {
    double* ri = row(i);
    for (int k = k0; k < k1; ++k) {
      double bi = ri[k];
      if (bi != bi && has_nan[k - k0]) {
        finish_in_order(i, m, k);
        return false;
      }
      m[k - k0] = bi;
      update_once(ri + k0, Q + (k - k0) * B, bi, nk());
      ri[k] = -bi / d[k - k0];
    }
    return true;
  }

  // The rest of the block for row i from step k on, as the steps one at a
  // time make it. Out of line: only rows that meet a NaN take it.
  void finish_in_order(int i, double const* m, int k) {
    double* ri = row(i);
    update_row<NV, B>(ri, P, m, k - k0, 0, k0);
    update_row<NV, B>(ri, P, m, k - k0, k1, n);
    for (; k < k1; ++k) {
      for (int j = 0; j < n; ++j) pivot_row[j] = P.get(k - k0, j);
      torvex::sweep_rows(x, n, pivot_row, k, d[k - k0], n, i, i + 1);
    }
  }

  // Every row outside the block, two at a time where both have their
  // multipliers: the delayed updates of the columns outside the block.
  TORVEX_INLINE void other_rows() {
    double* pending = nullptr;
    for (int i = 0; i < n; ++i) {
      if (i == k0) {
        i = k1 - 1;
        continue;
      }
      double* ri = row(i);
      double* m = pending ? mult + B : mult;
      if (!multipliers(i, m)) continue;
      if (!pending) {
        pending = ri;
        continue;
      }
      update_two_rows<NV, B>(pending, ri, P, mult, m, nk(), 0, k0);
      update_two_rows<NV, B>(pending, ri, P, mult, m, nk(), k1, n);
      pending = nullptr;
    }
    if (pending) {
      update_row<NV, B>(pending, P, mult, nk(), 0, k0);
      update_row<NV, B>(pending, P, mult, nk(), k1, n);
    }
  }
};

// Work doubles of the blocked sweep of order n in blocks of B pivots: the
// strips of the pivot rows (up to n + 15 columns), their block part and one
// pivot row.
std::ptrdiff_t work_size(int n, int B) {
  return static_cast<std::ptrdiff_t>(B) * (n + 16 + B) + n;
}

template <int NV, int B>
TORVEX_INLINE void sweep_blocks(double* x, int n, double* work,
                                double* pivots) {
  pivot_block<NV, B> b;
  b.x = x;
  b.n = n;
  b.P.p = work;
  b.Q = work + static_cast<std::ptrdiff_t>(B) * (n + 16);
  b.pivot_row = b.Q + B * B;
  for (b.k0 = 0; b.k0 < n; b.k0 += B) {
    b.k1 = n - b.k0 < B ? n : b.k0 + B;
    b.pivot_rows(pivots);
    b.other_rows();
  }
}

template <int B>
void sweep_blocks_portable(double* x, int n, double* work, double* pivots) {
  sweep_blocks<2, B>(x, n, work, pivots);
}

#if TORVEX_HAVE_AVX2
template <int B>
TORVEX_TARGET_AVX2 void sweep_blocks_avx2(double* x, int n, double* work,
                                          double* pivots) {
  sweep_blocks<4, B>(x, n, work, pivots);
}
#endif

template <int B>
void sweep_blocks_chosen(double* x, int n, double* work, double* pivots,
                         int isa) {
#if TORVEX_HAVE_AVX2
  if (torvex::use_avx2(isa)) return sweep_blocks_avx2<B>(x, n, work, pivots);
#endif
  (void)isa;
  sweep_blocks_portable<B>(x, n, work, pivots);
}

#endif

// Every pivot once, in ascending order, one step at a time.
void sweep_in_order(double* x, int n) {
  for (int k = 0; k < n; ++k) torvex::sweep_step(x, n, n, k);
}

}  // namespace

namespace torvex {

bool sweep_blocked(double* x, int n, double* pivots, int isa, int block) {
#if TORVEX_HAVE_LANES
  if (n < 2 * block || (block != sweep_block && block != small_sweep_block))
    return false;
  std::unique_ptr<double[]> work(
      new (std::nothrow) double[work_size(n, block)]);
  if (!work) return false;
  if (block == sweep_block)
    sweep_blocks_chosen<sweep_block>(x, n, work.get(), pivots, isa);
  else
    sweep_blocks_chosen<small_sweep_block>(x, n, work.get(), pivots, isa);
  return true;
#else
  (void)x, (void)n, (void)pivots, (void)isa, (void)block;
  return false;
#endif
}

std::ptrdiff_t sweep_work_bytes(int n, int block) {
  if (!TORVEX_HAVE_LANES || n < 2 * block) return 0;
  return work_size(n, block) * static_cast<std::ptrdiff_t>(sizeof(double));
}

int in_place_sweep_block(int n) {
  std::ptrdiff_t operand = static_cast<std::ptrdiff_t>(n) * n * sizeof(double);
  return sweep_work_bytes(n, sweep_block) * 100 <= operand ? sweep_block
                                                           : small_sweep_block;
}

void sweep_in_place(double* x, int n) {
  // In the caller's storage, with work rows of a block of pivots; without
  // them the steps run one at a time.
  int block = in_place_sweep_block(n);
  if (!sweep_blocked(x, n, nullptr, isa_best, block)) sweep_in_order(x, n);
}

}  // namespace torvex

matrix sweep(matrix A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  matrix R = newmat(A.nrow, A.ncol);
  torvex::copy_doubles(R.data, A.data,
                       static_cast<std::ptrdiff_t>(A.nrow) * A.ncol);
  if (!torvex::sweep_blocked(R.data, R.nrow, nullptr, torvex::isa_best,
                             torvex::sweep_block))
    sweep_in_order(R.data, R.nrow);
  return R;
}

void isweep(matrix& A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  torvex::sweep_in_place(A.data, A.nrow);
}

matrix operator^(matrix& A, int p) {
  if (p != -1) matrix_fail(26);
  return sweep(A);
}
