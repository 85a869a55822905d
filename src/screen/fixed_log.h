// The natural logarithm as a fixed sequence of IEEE operations: the same bits
// on every machine and with every compiler that keeps to IEEE arithmetic
// without contraction, where the platform's log differs between run-time
// libraries and may pick a variant with fused multiply-adds at run time. No
// table and no fused operation.
//
// x = 2^k (1 + f), with 1 + f in [sqrt(2)/2, sqrt(2)); log(1 + f) =
// f - (f^2 / 2 - s (f^2 / 2 + R(s^2))), s = f / (2 + f), R the polynomial of
// degree 7 in s^2 of the classic freely distributable libm (error below
// 2^-58.45); k ln 2 with ln 2 in two parts, the first with trailing zeros so
// that k times it is exact. Within 1 ulp of the exact logarithm (tested
// against std::log on a wide grid); -inf for 0, a NaN for a negative number
// or a NaN, +inf for +inf.
#ifndef TORVEX_SCREEN_FIXED_LOG_H
#define TORVEX_SCREEN_FIXED_LOG_H

#include <cstdint>
#include <cstring>
#include <limits>

#include "core/lanes.h"

namespace torvex {
namespace screen {

namespace fixed_log_detail {

constexpr double ln2_high = 6.93147180369123816490e-01;
constexpr double ln2_low = 1.90821492927058770002e-10;
constexpr double two54 = 1.80143985094819840000e+16;
constexpr double lg1 = 6.666666666666735130e-01;
constexpr double lg2 = 3.999999999940941908e-01;
constexpr double lg3 = 2.857142874366239149e-01;
constexpr double lg4 = 2.222219843214978396e-01;
constexpr double lg5 = 1.818357216161805012e-01;
constexpr double lg6 = 1.531383769920937332e-01;
constexpr double lg7 = 1.479819860511658591e-01;

inline std::int32_t high_word(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(b >> 32));
}

inline std::uint32_t low_word(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return static_cast<std::uint32_t>(b);
}

inline double with_high_word(double x, std::int32_t high) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  b = (b & 0xffffffffu) |
      (static_cast<std::uint64_t>(static_cast<std::uint32_t>(high)) << 32);
  double r;
  std::memcpy(&r, &b, sizeof r);
  return r;
}

}  // namespace fixed_log_detail

// log(x).
TORVEX_INLINE double fixed_log(double x) {
  using namespace fixed_log_detail;
  std::int32_t hx = high_word(x);
  std::int32_t k = 0;
  if (hx < 0x00100000) {  // negative, zero or subnormal
    if ((hx & 0x7fffffff) == 0 && low_word(x) == 0)
      return -std::numeric_limits<double>::infinity();
    if (hx < 0) return std::numeric_limits<double>::quiet_NaN();
    k -= 54;
    x *= two54;  // exact: the subnormal scaled into the normal range
    hx = high_word(x);
  }
  if (hx >= 0x7ff00000) return x + x;  // +inf, or a NaN
  k += (hx >> 20) - 1023;
  hx &= 0x000fffff;
  // 1 + f in [sqrt(2)/2, sqrt(2)): x's mantissa, or half of it.
  std::int32_t i = (hx + 0x95f64) & 0x100000;
  x = with_high_word(x, hx | (i ^ 0x3ff00000));
  k += i >> 20;
  double f = x - 1.0;
  double dk = static_cast<double>(k);
  if ((0x000fffff & (2 + hx)) < 3) {  // |f| < 2^-20
    if (f == 0.0) return k == 0 ? 0.0 : dk * ln2_high + dk * ln2_low;
    double r = f * f * (0.5 - 0.33333333333333333 * f);
    return k == 0 ? f - r : dk * ln2_high - ((r - dk * ln2_low) - f);
  }
  double s = f / (2.0 + f);
  double z = s * s;
  double w = z * z;
  double t1 = w * (lg2 + w * (lg4 + w * lg6));
  double t2 = z * (lg1 + w * (lg3 + w * (lg5 + w * lg7)));
  double r = t2 + t1;
  // For hx in [0x6147a, 0x6b851], where f is farthest from 0, f^2 / 2 is
  // taken apart, as the classic form does, for the last bit.
  if (((hx - 0x6147a) | (0x6b851 - hx)) > 0) {
    double hfsq = 0.5 * f * f;
    return k == 0
               ? f - (hfsq - s * (hfsq + r))
               : dk * ln2_high - ((hfsq - (s * (hfsq + r) + dk * ln2_low)) - f);
  }
  return k == 0 ? f - s * (f - r)
                : dk * ln2_high - ((s * (f - r) - dk * ln2_low) - f);
}

}  // namespace screen
}  // namespace torvex

#endif
