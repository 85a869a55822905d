// The sweep step shared by sweep, isweep and symdet. Internal to the
// library: not installed, not exported.
#ifndef TORVEX_SWEEP_INTERNAL_H
#define TORVEX_SWEEP_INTERNAL_H

#include "core/matrix.h"

namespace torvex {

// Sweeps the square matrix a on pivot k in place, in the order: divide the
// pivot row by d = a(k, k); for every other row i in ascending order, with
// b = a(i, k), subtract a(k, j) * b from a(i, j) for every j and then set
// a(i, k) = -b / d; finally a(k, k) = 1 / d. The pivot is not tested.
void sweep_step(matrix& a, int k);

// The full sweep of the n x n matrix at x (row stride n), in blocks of
// pivots, with the same operations on every element as the steps one at a
// time; pivots, when not null, receives the divisor of each step. isa 0
// keeps to the portable kernel. Returns false, having changed nothing, for
// a matrix too small to gain from blocks or when its work rows cannot be
// had. NaN payloads may differ from the steps one at a time (see
// linalg/kernels.h).
bool sweep_blocked(double* x, int n, double* pivots, int isa);

}  // namespace torvex

#endif
