// The Cholesky factor of a basis's cross-products on a subset of its
// observations, I - sum over the observations left out of q_t q_t', with a
// direction left out where it is aliased on the subset, and solves with it.
// Shared by the row screens and the pair screen.
#ifndef TORVEX_SCREEN_CHOLESKY_H
#define TORVEX_SCREEN_CHOLESKY_H

#include <cmath>
#include <vector>

#include "screen/screen.h"

namespace torvex {
namespace screen {

// Cholesky factor L of the rank x rank symmetric matrix h (lower triangle
// read), a direction left out (its column of L zero, dropped[c] = 1) where
// its pivot is at most tolerance^2 of its diagonal element. Returns the
// directions kept.
inline int factor_tolerant(double const* h, int rank, std::vector<double>& L,
                           std::vector<char>& dropped) {
  int kept = 0;
  for (int c = 0; c < rank; ++c) {
    double d = h[c * rank + c];
    for (int k = 0; k < c; ++k) d -= L[c * rank + k] * L[c * rank + k];
    if (!(d > alias_tolerance * alias_tolerance * h[c * rank + c])) {
      dropped[c] = 1;
      for (int r = c; r < rank; ++r) L[r * rank + c] = 0.0;
      continue;
    }
    dropped[c] = 0;
    ++kept;
    double root = std::sqrt(d);
    L[c * rank + c] = root;
    for (int r = c + 1; r < rank; ++r) {
      double s = h[r * rank + c];
      for (int k = 0; k < c; ++k) s -= L[r * rank + k] * L[c * rank + k];
      L[r * rank + c] = s / root;
    }
  }
  return kept;
}

// Solves L v = v in place, the dropped directions set to 0.
inline void forward_tolerant(std::vector<double> const& L, int rank,
                             std::vector<char> const& dropped, double* v) {
  for (int c = 0; c < rank; ++c) {
    if (dropped[c]) {
      v[c] = 0.0;
      continue;
    }
    double s = v[c];
    for (int k = 0; k < c; ++k) s -= L[c * rank + k] * v[k];
    v[c] = s / L[c * rank + c];
  }
}

// Solves L L' v = v in place, the dropped directions set to 0.
inline void solve_tolerant(std::vector<double> const& L, int rank,
                           std::vector<char> const& dropped, double* v) {
  forward_tolerant(L, rank, dropped, v);
  for (int c = rank - 1; c >= 0; --c) {
    if (dropped[c]) continue;
    double s = v[c];
    for (int k = c + 1; k < rank; ++k) s -= L[k * rank + c] * v[k];
    v[c] = s / L[c * rank + c];
  }
}

}  // namespace screen
}  // namespace torvex

#endif
