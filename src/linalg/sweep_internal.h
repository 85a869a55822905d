// The sweep step shared by sweep, isweep and symdet, the blocked full sweep,
// and the in-place full sweep that isweep runs and the screens call.
// Internal to the library: not installed, not exported.
//
// Safe from any thread: a function marked so below never takes the failure
// exit (it tests nothing that could fail, and reports what it cannot do by
// its return value) and touches no shared state (only the storage it is
// handed and work of its own), so that worker threads may call it at once on
// different matrices, while the library's operations, whose failure exit
// jumps to the one torvex_env, serve one thread at a time.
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
// The same step for the n x n matrix at x with row stride ld. Safe from any
// thread.
void sweep_step(double* x, int n, std::ptrdiff_t ld, int k);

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

// The full sweep of the n x n matrix at x (row stride n) on the pivots
// 0 ... n - 1, in its own storage: what isweep does once it has found its
// operand square, the bits of the steps one at a time (in blocks of
// in_place_sweep_block(n) pivots where the work rows can be had, else one
// step at a time). n = 0 does nothing. Safe from any thread: never fails,
// touches no shared state (its work rows are its own, from new (nothrow)).
void sweep_in_place(double* x, int n);

}  // namespace torvex

#endif
