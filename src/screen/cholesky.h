// The Cholesky factor of a basis's cross-products on a subset of its
// observations, I - sum over the observations left out of q_t q_t', with a
// direction left out where it is aliased on the subset, and solves with it.
// Shared by the row screens and the pair screen. Not a copy of the library's
// chol: a factor that decides aliasing and leaves a direction out where
// chol takes a failure exit, lower instead of upper, its sums running
// subtractions from h's element where chol subtracts the sum of the
// products, so that the bits differ (the screens' results are these bits).
#ifndef TORVEX_SCREEN_CHOLESKY_H
#define TORVEX_SCREEN_CHOLESKY_H

#include <algorithm>
#include <cmath>
#include <vector>

#include "screen/screen.h"

namespace torvex {
namespace screen {

// The sum of squares on the subset of the combination s (coefficients of
// directions 0 ... c) of the directions, s' h s with h's lower triangle, in
// a fixed order: the diagonal terms, then the products below it, row by row.
inline double subset_squares(double const* h, int rank, double const* s,
                             int c) {
  double d = 0.0;
  for (int i = 0; i <= c; ++i) d += s[i] * s[i] * h[i * rank + i];
  double off = 0.0;
  for (int i = 1; i <= c; ++i)
    for (int j = 0; j < i; ++j) off += s[i] * s[j] * h[i * rank + j];
  return d + 2.0 * off;
}

// Cholesky factor L of the rank x rank symmetric matrix h (lower triangle
// read), a direction left out (its column of L zero, dropped[c] = 1) where
// it is aliased with the directions before it on the subset, as lm()'s QR
// decides: what is left of the column it was made from after the
// projection on the kept columns before it is at most alias_tolerance of
// that column's norm, both on the subset. The pivot of direction c is that
// squared residual divided by the square of the column's coefficient of c,
// which is its residual on every observation; span (a basis's span, row c
// the column as a combination of directions 0 ... c, divided by that
// coefficient) gives the column's squared norm on the subset on the same
// scale. A pivot at most alias_tolerance squared is left out too: h holds
// the cross-products of every observation less those left out, whose
// rounding, on the scale of every observation's, is of that order, so that
// a smaller pivot is not told from 0. Without span the reference is h's
// diagonal element, the direction's own squared norm there. Returns the
// directions kept.
inline int factor_tolerant(double const* h, int rank, std::vector<double>& L,
                           std::vector<char>& dropped,
                           double const* span = nullptr) {
  int kept = 0;
  for (int c = 0; c < rank; ++c) {
    double d = h[c * rank + c];
    for (int k = 0; k < c; ++k) d -= L[c * rank + k] * L[c * rank + k];
    double reference =
        span ? std::max(subset_squares(h, rank, span + c * rank, c), 1.0)
             : h[c * rank + c];
    if (!(d > alias_tolerance * alias_tolerance * reference)) {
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
