// The exponential as a fixed sequence of IEEE operations, for one double or
// four lanes (core/lanes.h): the same bits from every version of a kernel and
// on every machine, where the platform's exp may pick a variant with fused
// multiply-adds at run time. No table, no fused operation, no branch on the
// value but the selections at the ends of the range.
//
// The argument is reduced to r = x - k ln 2, |r| <= ln 2 / 2, with ln 2 in two
// parts (the first with trailing zeros, so that k times it is exact), and
// exp(r) = 1 + r + r c / (2 - c), c = r - r^2 P(r^2), P the rational
// approximation's polynomial of degree 5 in r^2 (Remez, error below 2^-59).
// The result is then scaled by 2^k in two exact halves, so that it is
// rounded once even where it is subnormal. Within 1 ulp of the exact
// exponential (tested against std::exp on a wide grid); +inf above
// 709.782712893384, 0 below -745.1332191019412, a NaN for a NaN.
#ifndef TORVEX_SCREEN_FIXED_EXP_H
#define TORVEX_SCREEN_FIXED_EXP_H

#include <cstdint>
#include <cstring>

#include "core/lanes.h"

namespace torvex {
namespace screen {

namespace fixed_exp_detail {

template <typename T>
struct bits_of;
template <>
struct bits_of<double> {
  using type = std::uint64_t;
};
#if TORVEX_HAVE_LANES
template <>
struct bits_of<lanes4> {
  typedef unsigned long long type __attribute__((vector_size(32)));
};
#endif

constexpr double huge = 709.782712893384;
constexpr double tiny = -745.1332191019412;
constexpr double inv_ln2 = 1.44269504088896338700e+00;
constexpr double ln2_high = 6.93147180369123816490e-01;
constexpr double ln2_low = 1.90821492927058770002e-10;
// 1.5 * 2^52: adding and subtracting it rounds to a whole number (ties to
// even), and the sum's low bits hold that number.
constexpr double shifter = 6755399441055744.0;
constexpr std::uint64_t shifter_bits = 0x4338000000000000u;
constexpr double p1 = 1.66666666666666019037e-01;
constexpr double p2 = -2.77777777770155933842e-03;
constexpr double p3 = 6.61375632143793436117e-05;
constexpr double p4 = -1.65339022054652515390e-06;
constexpr double p5 = 4.13813679705723846039e-08;

}  // namespace fixed_exp_detail

// out = exp(x), for T double or lanes4; each lane on its own.
template <typename T>
TORVEX_INLINE void fixed_exp(T& out, T const& x) {
  namespace d = fixed_exp_detail;
  using U = typename d::bits_of<T>::type;
  T hi_limit, lo_limit, infinity, zero, one, two;
  splat(hi_limit, d::huge);
  splat(lo_limit, d::tiny);
  splat(infinity, __builtin_inf());
  splat(zero, 0.0);
  splat(one, 1.0);
  splat(two, 2.0);
  // Arguments past the ends are held inside them for the reduction; their
  // results are chosen at the end. NaNs pass through both selections.
  T v = x > hi_limit ? hi_limit : x;
  v = v < lo_limit ? lo_limit : v;
  T shifted = v * d::inv_ln2 + d::shifter;
  T k = shifted - d::shifter;
  T high = v - k * d::ln2_high;
  T low = k * d::ln2_low;
  T r = high - low;
  T t = r * r;
  T c = r - t * (d::p1 + t * (d::p2 + t * (d::p3 + t * (d::p4 + t * d::p5))));
  T y = one - ((low - (r * c) / (two - c)) - high);
  // 2^k as 2^a 2^b, a = floor(k / 2), b = k - a: both normal powers. k comes
  // from the low bits of shifted; the integer arithmetic is modulo 2^64
  // (unsigned, so that a NaN's bits are no undefined behaviour), a from a
  // logical shift of k + 2048, which is not negative for k in range.
  U kb;
  std::memcpy(&kb, &shifted, sizeof kb);
  kb = kb - d::shifter_bits;
  U a = ((kb + 2048u) >> 1) - 1024u;
  U b = kb - a;
  U ea = (a + 1023u) << 52, eb = (b + 1023u) << 52;
  T sa, sb;
  std::memcpy(&sa, &ea, sizeof sa);
  std::memcpy(&sb, &eb, sizeof sb);
  T e = (y * sa) * sb;
  e = x > hi_limit ? infinity : e;
  out = x < lo_limit ? zero : e;
}

}  // namespace screen
}  // namespace torvex

#endif
