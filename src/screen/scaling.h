// Exact scaling by powers of two, so that values of any finite magnitude
// can be summed without overflow or underflow.
#ifndef TORVEX_SCREEN_SCALING_H
#define TORVEX_SCREEN_SCALING_H

#include <cfloat>
#include <cmath>
#include <vector>

namespace torvex {
namespace screen {

// Multiplication by 2^e for any e a double's exponents can need: two exact
// factors, since 2^e alone is out of range beyond 2^1023 and below 2^-1074.
// The product is exact unless it falls below the normal range.
class power_of_two {
 public:
  power_of_two() : first_(1.0), second_(1.0) {}
  explicit power_of_two(int e)
      : first_(std::ldexp(1.0, e / 2)), second_(std::ldexp(1.0, e - e / 2)) {}
  double operator()(double v) const { return v * first_ * second_; }

 private:
  double first_;
  double second_;
};

// The binary exponent of the largest finite |v[j]| over the positions obs,
// so that scaling by 2^-exponent brings it into [1, 2); 0 when every one of
// them is 0 or not finite.
inline int magnitude_exponent(double const* v, std::vector<int> const& obs) {
  double top = 0.0;
  for (int j : obs) {
    double a = std::fabs(v[j]);
    if (a <= DBL_MAX && a > top) top = a;
  }
  return top > 0.0 ? std::ilogb(top) : 0;
}

// Which rows mreg() fits through mreg_engine: a complete row without
// covariates whose largest finite magnitude lies within 2^+-engine_exponent
// and that clearly varies, against a y whose exponent (magnitude_exponent)
// lies within +-engine_exponent. mreg_engine sums squares and products of
// unscaled values: such rows and responses keep every such sum of up to
// 2^31 terms finite and above the normal range. The pair screen takes its
// complete pairs without covariates the same way, to give mreg()'s bits.
constexpr int engine_exponent = 450;

inline bool ordinary_magnitude(double top) {
  return top >= std::ldexp(1.0, -engine_exponent) &&
         top <= std::ldexp(1.0, engine_exponent);
}

// A complete row, of values from low to high and largest magnitude top,
// that is certainly not constant to lm()'s tolerance (alias_tolerance, given
// here): two of its values differ by high - low, so its centred norm is at
// least that over sqrt(2), while its norm is at most sqrt(nobs) times top.
inline bool clearly_varies(double low, double high, double top, int nobs,
                           double tolerance) {
  return high - low >
         2.0 * tolerance * std::sqrt(static_cast<double>(nobs)) * top;
}

}  // namespace screen
}  // namespace torvex

#endif
