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

}  // namespace torvex

#endif
