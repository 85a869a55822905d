// The Cholesky factorization with aliased columns left out, shared by the
// row-wise generalized linear models and estimating equations.
#include "core/exact_fp.h"

#include <cmath>

#include "screen/glm.h"
#include "screen/screen.h"

namespace torvex {
namespace screen {

bool factor_cross(double const* cross, int p, double* factor, char* dropped,
                  double& last_pivot) {
  // factor(i, j), i >= j, stored at [i * p + j]; cross's upper triangle.
  for (int j = 0; j < p; ++j) {
    double s = cross[j * p + j];
    for (int l = 0; l < j; ++l)
      if (!dropped[l]) s -= factor[j * p + l] * factor[j * p + l];
    double diag = cross[j * p + j];
    dropped[j] = !(s > alias_tolerance * alias_tolerance * diag);
    if (j == p - 1) last_pivot = s;
    if (dropped[j]) {
      for (int i = j; i < p; ++i) factor[i * p + j] = 0.0;
      continue;
    }
    double root = std::sqrt(s);
    factor[j * p + j] = root;
    for (int i = j + 1; i < p; ++i) {
      double t = cross[j * p + i];
      for (int l = 0; l < j; ++l)
        if (!dropped[l]) t -= factor[i * p + l] * factor[j * p + l];
      factor[i * p + j] = t / root;
    }
  }
  return !dropped[p - 1];
}

void solve_factored(double const* factor, char const* dropped, int p,
                    double const* rhs, double* out) {
  // Forward then backward substitution; aliased coefficients are 0.
  for (int j = 0; j < p; ++j) {
    if (dropped[j]) {
      out[j] = 0.0;
      continue;
    }
    double t = rhs[j];
    for (int l = 0; l < j; ++l)
      if (!dropped[l]) t -= factor[j * p + l] * out[l];
    out[j] = t / factor[j * p + j];
  }
  for (int j = p - 1; j >= 0; --j) {
    if (dropped[j]) continue;
    double t = out[j];
    for (int i = j + 1; i < p; ++i)
      if (!dropped[i]) t -= factor[i * p + j] * out[i];
    out[j] = t / factor[j * p + j];
  }
}

bool factor_and_solve(double const* cross, double const* rhs, int p,
                      double* factor, char* dropped, double* out,
                      double& last_pivot) {
  if (!factor_cross(cross, p, factor, dropped, last_pivot)) return false;
  solve_factored(factor, dropped, p, rhs, out);
  return true;
}

}  // namespace screen
}  // namespace torvex
