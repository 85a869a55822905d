// Included first by every source file of the library: floating-point
// expressions are evaluated exactly as written, so that no compiler fuses a
// multiplication and an addition into one instruction with a single rounding,
// whatever flags the build passes. Results are then the same bits on every
// machine. (The CMake build also passes -ffp-contract=off.)
#ifndef TORVEX_EXACT_FP_H
#define TORVEX_EXACT_FP_H

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

#endif
