// Vector lanes for the library's fast kernels, and the one way a kernel
// gets an AVX2 version beside its portable one. Internal: not installed,
// not exported.
//
// A fast kernel keeps each element's operations in the order of its simple
// form (each sum one term at a time in ascending index order, from the zero
// of newmat); only the order in which elements are visited changes, so the
// results are the same bits. The one thing the compiler may still change is
// which operand of an addition or multiplication comes first, and that
// decides the result only when both operands are NaNs (the first one's
// payload and sign are kept). A kernel that cannot rule that out redoes a
// result holding a NaN in its simple form (see redo_if_nan).
#ifndef TORVEX_CORE_LANES_H
#define TORVEX_CORE_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

// TORVEX_HAVE_LANES is 1 where the compiler has vector types (GCC, clang):
// lanes4 holds four doubles, one lane per row or column of a kernel.
#if defined(__GNUC__) || defined(__clang__)
#define TORVEX_HAVE_LANES 1
#define TORVEX_INLINE inline __attribute__((always_inline))
#define TORVEX_NOINLINE __attribute__((noinline))
// Loops over the few vectors of a tile or chunk are unrolled whatever the
// optimisation level (R builds with -O2), so that they stay in registers.
#define TORVEX_UNROLL _Pragma("GCC unroll 16")
#define TORVEX_NO_UNROLL _Pragma("GCC unroll 1")
// Generic lambdas that carry a kernel's body are inlined like the kernel, so
// that they are compiled for its instruction set.
#define TORVEX_INLINE_LAMBDA __attribute__((always_inline))
#else
#define TORVEX_HAVE_LANES 0
#define TORVEX_INLINE inline
#define TORVEX_NOINLINE
#define TORVEX_UNROLL
#define TORVEX_NO_UNROLL
#define TORVEX_INLINE_LAMBDA
#endif

// TORVEX_HAVE_AVX2 is 1 where a kernel also gets an AVX2 version, chosen at
// run time by use_avx2: GCC on x86-64. A function marked TORVEX_TARGET_AVX2
// calls the kernel's TORVEX_INLINE body, which is compiled a second time for
// AVX2 there. The choice is made by a plain test of the processor, not by
// the loader (no ifunc, which musl lacks and ThreadSanitizer trips over).
// AVX2 brings no fused multiply-add, and contraction is off in every version
// (core/exact_fp.h). Defining TORVEX_NO_CLONES keeps to the portable
// versions (for valgrind, which may not know every instruction, and for
// ThreadSanitizer builds).
// Where there is an AVX2 version, a kernel that profits from 32 vector
// registers may also have an AVX-512 one (TORVEX_TARGET_AVX512, chosen by
// use_avx512); it computes the same bits, since every version adds the same
// products in the same order.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    !defined(TORVEX_NO_CLONES)
#define TORVEX_HAVE_AVX2 1
#define TORVEX_TARGET_AVX2 __attribute__((target("avx2")))
#define TORVEX_TARGET_AVX512 __attribute__((target("avx512f,avx512vl")))
#else
#define TORVEX_HAVE_AVX2 0
#define TORVEX_TARGET_AVX2
#define TORVEX_TARGET_AVX512
#endif

namespace torvex {

// The kernel versions a caller may ask for: isa_portable keeps to the
// portable one (the tests run both), isa_best takes AVX2 where it runs.
enum kernel_isa { isa_portable = 0, isa_best = 1 };

// True when the AVX2 version of a kernel is to run.
inline bool use_avx2(int isa) {
#if TORVEX_HAVE_AVX2
  static bool const yes = __builtin_cpu_supports("avx2");
  return isa != isa_portable && yes;
#else
  (void)isa;
  return false;
#endif
}

// True when the AVX-512 version of a kernel is to run (AVX-512F with VL).
inline bool use_avx512(int isa) {
#if TORVEX_HAVE_AVX2
  static bool const yes =
      __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
  return isa != isa_portable && yes;
#else
  (void)isa;
  return false;
#endif
}

#if TORVEX_HAVE_LANES
typedef double lanes4 __attribute__((vector_size(32)));
// Two doubles, for kernels that take pairs of elements (every x86-64 and
// aarch64 machine holds them in one register).
typedef double lanes2 __attribute__((vector_size(16)));
// Masks of four and two lanes, as comparisons of lanes4 and lanes2 give
// them: -1 true, 0 false.
typedef std::int64_t mask4 __attribute__((vector_size(32)));
typedef std::int64_t mask2 __attribute__((vector_size(16)));
// Four lanes, and a mask of four, held in memory that every version of a
// kernel reads (the arrays and structures of its working storage), aligned
// as a double: the portable version lays lanes4 out on 16 bytes, where the
// AVX2 one would move it as aligned on 32.
typedef double lanes4_stored __attribute__((vector_size(32), aligned(8)));
typedef std::int64_t mask4_stored __attribute__((vector_size(32), aligned(8)));
#endif

// Loads, stores and broadcasts for one lane (double) or four (lanes4).
// Vectors go by reference only, so that no function passes or returns one
// by value (the portable version has no AVX registers to pass them in).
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

#if TORVEX_HAVE_LANES
TORVEX_INLINE void splat(lanes4& v, double x) {
  v = lanes4{x, x, x, x};
}

TORVEX_INLINE void splat(lanes2& v, double x) {
  v = lanes2{x, x};
}
#endif

// The doubles one value of T carries.
template <typename T>
constexpr int width = sizeof(T) / sizeof(double);

// Names a lane type T, and V values of it, to a generic lambda that carries
// a kernel's body: the lambda takes the tag by value, never a vector.
template <typename T, int V>
struct lane_tag {
  using type = T;
  static constexpr int vectors = V;
};

// True when any of the count doubles at p is a NaN.
inline bool any_nan(double const* p, std::ptrdiff_t count) {
  for (std::ptrdiff_t k = 0; k < count; ++k)
    if (p[k] != p[k]) return true;
  return false;
}

// The count doubles at p, set from the count at from.
inline void copy_doubles(double* p, double const* from, std::ptrdiff_t count) {
  for (std::ptrdiff_t k = 0; k < count; ++k) p[k] = from[k];
}

// Runs fast(), and when the count doubles it left at result hold a NaN,
// simple() after all: only a NaN's payload or sign can depend on the order
// of the operands (see the top of this file), and simple() is the form that
// decides it. simple() starts from the operands again, so fast() must leave
// them as it found them, or simple() must set them up afresh.
template <typename Fast, typename Simple>
void redo_if_nan(double const* result, std::ptrdiff_t count, Fast&& fast,
                 Simple&& simple) {
  if (fast() && !any_nan(result, count)) return;
  simple();
}

}  // namespace torvex

#endif
