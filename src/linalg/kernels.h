// Vector lanes and instruction-set clones shared by the linear-algebra
// kernels. Internal: not installed, not exported.
//
// Every kernel keeps each element's operations in the order of the
// step-by-step form (each sum one term at a time in ascending index order,
// starting from the zero of newmat), so results are the same bits. Only NaN
// payloads could differ, where the compiler swaps the operands of an
// addition or multiplication of two NaNs; a kernel whose result holds a NaN
// is therefore redone in the step-by-step form.
#ifndef TORVEX_LINALG_KERNELS_H
#define TORVEX_LINALG_KERNELS_H

#include <cstring>

#include "core/matrix.h"

#if defined(__GNUC__) || defined(__clang__)
#define TORVEX_LANES 1
#define TORVEX_INLINE inline __attribute__((always_inline))
// Loops over the few vectors of a tile are unrolled whatever the
// optimisation level (R builds with -O2), so the tile stays in registers.
#define TORVEX_UNROLL _Pragma("GCC unroll 16")
typedef double lanes4 __attribute__((vector_size(32)));
#else
#define TORVEX_LANES 0
#define TORVEX_INLINE inline
#define TORVEX_UNROLL
#endif

// An AVX2 version of a kernel beside the portable one, chosen at run time.
// AVX2 brings no fused multiply-add, and contraction is off in both.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__ELF__) && !defined(TORVEX_NO_CLONES)
#define TORVEX_AVX2 1
#define TORVEX_TARGET_AVX2 __attribute__((target("avx2")))
#else
#define TORVEX_AVX2 0
#define TORVEX_TARGET_AVX2
#endif

namespace torvex {

// True when the AVX2 versions may run on this processor.
inline bool have_avx2() {
#if TORVEX_AVX2
  static bool const yes = __builtin_cpu_supports("avx2");
  return yes;
#else
  return false;
#endif
}

// True when any of the count doubles at p is a NaN.
inline bool any_nan(double const* p, long count) {
  for (long k = 0; k < count; ++k)
    if (p[k] != p[k]) return true;
  return false;
}

// R += A B in the order of the vector kernels (each element's terms in
// ascending k); R is A.nrow x B.ncol. isa 0 keeps to the portable kernel.
// NaN payloads may differ from the loop as written.
void multiply_fast(matrix const& A, matrix const& B, matrix& R, int isa);

#if TORVEX_LANES
// Vectors go by reference only, so no function passes or returns one by
// value (the portable version has no AVX registers to pass them in).
TORVEX_INLINE void load4(lanes4& v, double const* p) {
  std::memcpy(&v, p, sizeof v);
}

TORVEX_INLINE void store4(double* p, lanes4 const& v) {
  std::memcpy(p, &v, sizeof v);
}

TORVEX_INLINE void splat4(lanes4& v, double x) {
  v = lanes4{x, x, x, x};
}
#endif

// w[q] = w[q] + u * row[q] for q in [0, m): the product first, then the sum.
TORVEX_INLINE void add_scaled(double* w, double u, double const* row, int m) {
  int q = 0;
#if TORVEX_LANES
  lanes4 uv;
  splat4(uv, u);
  for (; q + 4 <= m; q += 4) {
    lanes4 wv, rv;
    load4(wv, w + q);
    load4(rv, row + q);
    lanes4 t = uv * rv;
    wv = wv + t;
    store4(w + q, wv);
  }
#endif
  for (; q < m; ++q) w[q] = w[q] + u * row[q];
}

}  // namespace torvex

#endif
