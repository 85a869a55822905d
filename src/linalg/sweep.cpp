// The sweep operator: Gauss-Jordan elimination in place, pivot by pivot down
// the diagonal, without pivot search. The full sweep leaves the inverse.
//
// The full sweep of a larger matrix runs in blocks of pivots. Every element
// still goes through the updates of the pivots in ascending order, each
// exactly as the single step makes it; only the order in which elements are
// visited changes. For a block K of pivots, the rows of K go through the
// steps of K one by one (their divided pivot rows are kept), then every
// other row goes through the steps of K on its columns in K, which gives
// its multipliers, and takes the updates of all of K on its other columns
// in one pass, each element held in a register across the block.
#include "core/exact_fp.h"

#include <memory>
#include <new>

#include "core/matrix.h"
#include "linalg/kernels.h"
#include "linalg/sweep_internal.h"

namespace torvex {

void sweep_step(matrix& a, int k) {
  int n = a.nrow;
  double* x = a.data;
  double d = x[k * a.ncol + k];
  for (int j = 0; j < n; ++j) x[k * a.ncol + j] = x[k * a.ncol + j] / d;
  for (int i = 0; i < n; ++i) {
    if (i == k) continue;
    double b = x[i * a.ncol + k];
    for (int j = 0; j < n; ++j)
      x[i * a.ncol + j] = x[i * a.ncol + j] - x[k * a.ncol + j] * b;
    x[i * a.ncol + k] = -b / d;
  }
  x[k * a.ncol + k] = 1.0 / d;
}

}  // namespace torvex

namespace {

constexpr int block = 32;

#if TORVEX_LANES

// row[j] -= p[j] * b for j in [0, n).
TORVEX_INLINE void update_once(double* row, double const* p, double b, int n) {
  lanes4 bv;
  torvex::splat4(bv, b);
  int j = 0;
  for (; j + 4 <= n; j += 4) {
    lanes4 r, pv;
    torvex::load4(r, row + j);
    torvex::load4(pv, p + j);
    lanes4 t = pv * bv;
    r = r - t;
    torvex::store4(row + j, r);
  }
  for (; j < n; ++j) row[j] = row[j] - p[j] * b;
}

// The divided pivot rows of a block, in strips of W = 4 NV columns: strip s
// holds, for each pivot k of the block in turn, its W values of columns
// s W ... s W + W - 1, so that the updates of a strip read one contiguous
// run whatever the row length (rows of 512 doubles would otherwise all fall
// into the same few cache sets).
template <int NV>
struct strips {
  static constexpr int W = 4 * NV;
  double* p;
  double& at(int k, int j) { return p[(j / W) * (block * W) + k * W + j % W]; }
  double const* strip(int j) const { return p + (j / W) * (block * W); }
};

// row[j] -= P(k, j) * b[k] for k = 0 ... nk - 1 in turn, for j in [j0, j1)
// with j0 a multiple of the strip width: each element stays in a register
// while it takes the nk updates in order.
template <int NV>
TORVEX_INLINE void update_row(double* row, strips<NV> const& P, double const* b,
                              int nk, int j0, int j1) {
  constexpr int W = strips<NV>::W;
  int j = j0;
  for (; j + W <= j1; j += W) {
    double const* s = P.strip(j);
    lanes4 acc[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::load4(acc[v], row + j + 4 * v);
    for (int k = 0; k < nk; ++k) {
      lanes4 bk;
      torvex::splat4(bk, b[k]);
      TORVEX_UNROLL
      for (int v = 0; v < NV; ++v) {
        lanes4 pv;
        torvex::load4(pv, s + k * W + 4 * v);
        lanes4 t = pv * bk;
        acc[v] = acc[v] - t;
      }
    }
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) torvex::store4(row + j + 4 * v, acc[v]);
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
template <int NV>
TORVEX_INLINE void update_two_rows(double* row, double* row2,
                                   strips<NV> const& P, double const* b,
                                   double const* c, int nk, int j0, int j1) {
  constexpr int W = strips<NV>::W;
  int j = j0;
  for (; j + W <= j1; j += W) {
    double const* s = P.strip(j);
    lanes4 acc[NV], acc2[NV];
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) {
      torvex::load4(acc[v], row + j + 4 * v);
      torvex::load4(acc2[v], row2 + j + 4 * v);
    }
    for (int k = 0; k < nk; ++k) {
      lanes4 bk, ck;
      torvex::splat4(bk, b[k]);
      torvex::splat4(ck, c[k]);
      TORVEX_UNROLL
      for (int v = 0; v < NV; ++v) {
        lanes4 pv;
        torvex::load4(pv, s + k * W + 4 * v);
        lanes4 t = pv * bk, t2 = pv * ck;
        acc[v] = acc[v] - t;
        acc2[v] = acc2[v] - t2;
      }
    }
    TORVEX_UNROLL
    for (int v = 0; v < NV; ++v) {
      torvex::store4(row + j + 4 * v, acc[v]);
      torvex::store4(row2 + j + 4 * v, acc2[v]);
    }
  }
  if (j < j1) {
    update_row<NV>(row, P, b, nk, j, j1);
    update_row<NV>(row2, P, c, nk, j, j1);
  }
}

// The full sweep of the n x n matrix at x in blocks of pivots; work holds
// block * (n + W + block + 3) doubles. pivots, when not null, receives each
// step's divisor d.
template <int NV>
TORVEX_INLINE void sweep_blocks(double* x, int n, double* work,
                                double* pivots) {
  constexpr int W = strips<NV>::W;
  long ld = n;
  strips<NV> P{work};  // divided pivot rows of the block, in strips
  double* Q = work + static_cast<long>(block) * (n + W);  // their block part
  double* d = Q + block * block;                          // their divisors
  double* b = d + block;  // one row's multipliers
  for (int k0 = 0; k0 < n; k0 += block) {
    int k1 = n - k0 < block ? n : k0 + block;
    int nk = k1 - k0;
    // The rows of the block through its steps, one step at a time.
    for (int k = k0; k < k1; ++k) {
      double* rk = x + k * ld;
      double dk = rk[k];
      d[k - k0] = dk;
      if (pivots) pivots[k] = dk;
      for (int j = 0; j < n; ++j) {
        rk[j] = rk[j] / dk;
        P.at(k - k0, j) = rk[j];
      }
      for (int j = k0; j < k1; ++j) Q[(k - k0) * block + j - k0] = rk[j];
      for (int i = k0; i < k1; ++i) {
        if (i == k) continue;
        double* ri = x + i * ld;
        double bi = ri[k];
        update_once(ri, rk, bi, n);
        ri[k] = -bi / dk;
      }
      rk[k] = 1.0 / dk;
    }
    // Every other row, two at a time: the steps of the block on its columns
    // in the block, which leave its multipliers in b, then the delayed
    // updates of the columns outside.
    auto in_block_steps = [&](double* ri, double* mult) {
      for (int k = k0; k < k1; ++k) {
        double bi = ri[k];
        mult[k - k0] = bi;
        update_once(ri + k0, Q + (k - k0) * block, bi, nk);
        ri[k] = -bi / d[k - k0];
      }
    };
    int pending = -1;
    for (int i = 0; i < n; ++i) {
      if (i == k0) {
        i = k1 - 1;
        continue;
      }
      if (pending < 0) {
        pending = i;
        continue;
      }
      double* r1 = x + pending * ld;
      double* r2 = x + i * ld;
      in_block_steps(r1, b);
      in_block_steps(r2, b + block);
      update_two_rows<NV>(r1, r2, P, b, b + block, nk, 0, k0);
      update_two_rows<NV>(r1, r2, P, b, b + block, nk, k1, n);
      pending = -1;
    }
    if (pending >= 0) {
      double* r1 = x + pending * ld;
      in_block_steps(r1, b);
      update_row<NV>(r1, P, b, nk, 0, k0);
      update_row<NV>(r1, P, b, nk, k1, n);
    }
  }
  (void)W;
}

#if TORVEX_AVX2
TORVEX_TARGET_AVX2 void sweep_blocks_avx2(double* x, int n, double* work,
                                          double* pivots) {
  sweep_blocks<4>(x, n, work, pivots);
}
#endif

void sweep_blocks_portable(double* x, int n, double* work, double* pivots) {
  sweep_blocks<2>(x, n, work, pivots);
}

#endif

// Every pivot once, in ascending order, one step at a time.
void sweep_in_order(matrix& a) {
  for (int k = 0; k < a.nrow; ++k) torvex::sweep_step(a, k);
}

}  // namespace

namespace torvex {

bool sweep_blocked(double* x, int n, double* pivots, int isa) {
#if TORVEX_LANES
  if (n < 2 * block) return false;
  // Strips of the pivot rows (up to n + 15 columns), their block part, the
  // divisors and two rows' multipliers.
  long size = block * (static_cast<long>(n) + 16 + block + 3);
  std::unique_ptr<double[]> work(new (std::nothrow) double[size]);
  if (!work) return false;
#if TORVEX_AVX2
  if (isa != 0 && have_avx2()) {
    sweep_blocks_avx2(x, n, work.get(), pivots);
    return true;
  }
#endif
  (void)isa;
  sweep_blocks_portable(x, n, work.get(), pivots);
  return true;
#else
  (void)x, (void)n, (void)pivots, (void)isa;
  return false;
#endif
}

}  // namespace torvex

matrix sweep(matrix A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  matrix R = newmat(A.nrow, A.ncol);
  long count = static_cast<long>(A.nrow) * A.ncol;
  for (long k = 0; k < count; ++k) R.data[k] = A.data[k];
  // Only a NaN's payload can depend on the order of the operands, so a
  // result with a NaN is made again one step at a time.
  if (torvex::sweep_blocked(R.data, R.nrow, nullptr, 1)) {
    if (!torvex::any_nan(R.data, count)) return R;
    for (long k = 0; k < count; ++k) R.data[k] = A.data[k];
  }
  sweep_in_order(R);
  return R;
}

void isweep(matrix& A) {
  if (A.nrow != A.ncol) matrix_fail(56);
  // The blocked sweep works on a copy, so that a result with a NaN can be
  // made again from the operand; without room for the copy, one step at a
  // time in place.
  long count = static_cast<long>(A.nrow) * A.ncol;
  if (A.nrow >= 64) {
    std::unique_ptr<double[]> copy(new (std::nothrow) double[count]);
    if (copy) {
      for (long k = 0; k < count; ++k) copy[k] = A.data[k];
      if (torvex::sweep_blocked(copy.get(), A.nrow, nullptr, 1) &&
          !torvex::any_nan(copy.get(), count)) {
        for (long k = 0; k < count; ++k) A.data[k] = copy[k];
        return;
      }
    }
  }
  sweep_in_order(A);
}

matrix operator^(matrix& A, int p) {
  if (p != -1) matrix_fail(26);
  return sweep(A);
}
