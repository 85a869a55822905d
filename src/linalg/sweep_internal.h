// The sweep step shared by sweep, isweep and symdet, and the blocked full
// sweep. Internal to the library: not installed, not exported.
#ifndef TORVEX_SWEEP_INTERNAL_H
#define TORVEX_SWEEP_INTERNAL_H

#include <cstddef>

#include "core/matrix.h"

namespace torvex {

// Sweeps the square matrix a on pivot k in place, in the order: divide the
// pivot row by d = a(k, k); for every other row i in ascending order, with
// b = a(i, k), subtract a(k, j) * b from a(i, j) for every j and then set
// a(i, k) = -b / d; finally a(k, k) = 1 / d. The pivot is not tested.
void sweep_step(matrix& a, int k);

// Pivots per block of the blocked sweep: the block's divided pivot rows
// (32 x n doubles) stay in the outer cache while the other rows take them.
constexpr int sweep_block = 32;
// The block of an in-place sweep whose work rows at 32 pivots would exceed
// a hundredth of the operand: half the work rows, a little slower.
constexpr int small_sweep_block = 16;

// The full sweep of the n x n matrix at x (row stride n) in its own storage,
// in blocks of `block` pivots (sweep_block or small_sweep_block), with the
// same bits as the steps one at a time for every operand, NaNs included.
// pivots, when not null, receives the divisor of each step. isa_portable
// keeps to the portable kernel. Returns false, having changed nothing, for a
// matrix of fewer than two blocks, another block, or when the work rows
// (sweep_work_bytes) cannot be had. Tested against the oracle's sweep and
// symdet.
bool sweep_blocked(double* x, int n, double* pivots, int isa, int block);

// The bytes of work rows sweep_blocked takes for order n (0 when it would
// not run).
std::ptrdiff_t sweep_work_bytes(int n, int block);

// The block isweep uses for order n: sweep_block where its work rows are at
// most a hundredth of the operand, else small_sweep_block.
int in_place_sweep_block(int n);

}  // namespace torvex

#endif
