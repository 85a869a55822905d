// The numbers and codes the screens share with each other and with their
// callers, each defined here and nowhere else: the R package reads them
// through its constants routine (init.cpp) rather than writing them again.
#ifndef TORVEX_SCREEN_CONSTANTS_H
#define TORVEX_SCREEN_CONSTANTS_H

#include <cstddef>

namespace torvex {
namespace screen {

// lm()'s tolerance for a column aliased with the columns before it: what is
// left of it after their projection is off is below this share of its norm.
// The covariates of a screen are judged by lm()'s own QR with it (in R, once
// for the screen); the per-row tests of the fits take it as their share.
constexpr double alias_tolerance = 1e-7;

// What became of a row, in every screen: fitted (and converged); no slope
// (too few usable observations, x constant or aliased with the covariates on
// them, no variation of y left on them, or a missing value when missing
// values end a row); a slope but no standard error (no residual degrees of
// freedom: the linear screen); no convergence within the iterations, or
// fitted values at the boundary on the way to the maximum (the GLM and the
// estimating equations).
enum row_status : int {
  fitted = 0,
  no_slope = 1,
  no_se = 2,
  not_converged = 3
};

// The most elements of X that one piece of work holds when the caller names
// no size: 2^22 doubles are 32 MiB. The pair screen reads X in chunks of at
// most this many; the R side cuts mreg()'s blocks for workers to it.
constexpr std::ptrdiff_t block_elements = std::ptrdiff_t{1} << 22;

// The pair screen's blocks when the caller names none: predictor rows and
// response rows per block.
constexpr int pair_block_predictors = 128;
constexpr int pair_block_responses = 256;

// The pair screen keeps a pair whose |t| reaches its critical value times
// 1 - critical_slack, so that no pair at the threshold is lost to the
// rounding of t; the p-values, from R's pt(), decide afterwards.
constexpr double critical_slack = 1e-6;

}  // namespace screen
}  // namespace torvex

#endif
