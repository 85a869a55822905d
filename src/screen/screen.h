// Row-wise screens with covariates and missing observations: for each row x
// of a predictor matrix, the coefficient of x in the least-squares fit of
// y ~ 1 + x + covariates on the observations where x, y and every covariate
// are finite, with its standard error. Called by the R package's glue only;
// the library does not include this header.
//
// Every row is fitted on its own, with sums in an order fixed by the data
// alone (ascending observations, the basis columns in order), so that results
// are the same bits whatever the rows fitted beside it, the block of rows
// passed in or the machine. Complete rows without covariates go through
// mreg_engine and get its bits.
#ifndef TORVEX_SCREEN_SCREEN_H
#define TORVEX_SCREEN_SCREEN_H

#include <cstddef>
#include <vector>

#include "screen/constants.h"
#include "screen/source.h"

namespace torvex {
namespace screen {

// The covariates' side of every row's fit, made once for the rows of a
// call: an orthonormal basis of the intercept and the covariates on the usable
// observations (finite y and covariates), and y projected off it. y and each
// covariate column are scaled by a power of two (exact) so that their
// largest magnitude is in [1, 2), which keeps every sum finite.
struct basis {
  int nobs = 0;          // observations in all
  int rank = 0;          // basis columns: the intercept and the kept covariates
  int y_exponent = 0;    // y was scaled by 2^-y_exponent
  std::vector<int> obs;  // the usable observations, ascending
  std::vector<double> q;  // obs.size() x rank, row-major
  // the scaled y at the usable observations, less its value at the first
  // where every value lies within a factor of two of that (exactly)
  std::vector<double> y;
  std::vector<double> qty;   // q' y
  std::vector<double> yres;  // y - q q' y
  double yy = 0;             // sum of y squared
  double yres_yy = 0;        // sum of yres squared
  std::vector<int> kept;     // per covariate column: 1 kept, 0 aliased
  // rank x rank, row-major, lower triangle: row c the column that basis
  // column c was made from (the intercept's ones, or a scaled covariate) as
  // a combination of basis columns 0 ... c, divided by the coefficient of
  // column c; its sum of squares on a subset of the observations is the
  // reference of the per-row alias test (screen/cholesky.h).
  std::vector<double> span;
};

// Who decides which covariate columns are aliased with the intercept and
// the columns before them. tested: the basis, which leaves out a column
// that is constant or aliased at alias_tolerance (what is left of it once
// the basis columns before it are projected off, over its norm). decided:
// the caller, who passes only the columns it keeps; every one is kept. The
// R package decides once per screen, by lm()'s QR (R/engine.R), and builds
// every basis of that screen from the columns it kept.
enum class aliasing { tested, decided };

// The basis of y (nobs values) and the nobs x k column-major covariates z.
// A covariate column left out by the rule has kept[c] = 0. Throws
// std::bad_alloc when memory runs out.
basis make_basis(double const* y, int nobs, double const* z, int k,
                 aliasing rule = aliasing::tested);

// The covariates' side alone (obs, rank, q, span and kept; nothing of y) on
// the usable observations obs (ascending, below nobs) of the nobs x k
// column-major z: the q and span that make_basis gives for a y finite
// exactly at obs. Throws std::bad_alloc.
basis make_covariate_basis(int nobs, std::vector<int> obs, double const* z,
                           int k, aliasing rule = aliasing::tested);

// One element per row for each; status a row_status (screen/constants.h):
// fitted, no_slope or no_se, never not_converged.
// The slope and standard error are rescaled to x's and y's units, and may
// overflow (to an infinity) or underflow where those units are far apart;
// t, their ratio, is taken before the rescaling and is right whatever the
// units.
struct row_results {
  double* slope;
  double* se;
  double* n;   // usable observations of the row
  double* df;  // residual degrees of freedom
  int* status;
  double* t;  // slope / se
};

// Fits predictors begin ... begin + count - 1 of x (whose observations are
// the basis's nobs) against the basis b of y (y itself, unscaled, for the
// rows that go through mreg_engine), the results of predictor begin + i at
// element i of out. With omit, a row is fitted on its usable observations;
// without, a row with a non-finite value at a usable observation has no
// slope. Reads x in place, a block at a time, and needs about 80 * nobs
// doubles besides (a copy of a block of up to 32 rows and the working
// storage of 16). Throws std::bad_alloc.
void fit_rows(matrix_source const& x, std::ptrdiff_t begin,
              std::ptrdiff_t count, double const* y, basis const& b, bool omit,
              row_results out);

// The same on up to `threads` threads at once, each taking the next chunk
// of rows as it is free and needing that memory of its own: the same bits
// as one thread, since every row is fitted on its own. An exception of any
// thread is rethrown after every thread has ended.
void fit_rows_threaded(matrix_source const& x, std::ptrdiff_t begin,
                       std::ptrdiff_t count, double const* y, basis const& b,
                       bool omit, row_results out, int threads);

}  // namespace screen
}  // namespace torvex

#endif
