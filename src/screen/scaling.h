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

}  // namespace screen
}  // namespace torvex

#endif
