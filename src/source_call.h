// The R side of a matrix source (screen/source.h): an R double, integer or
// logical matrix, read in place, or the description of a file-backed matrix,
// list(file, type, nrow, ncol, offset), mapped by the screens themselves.
// Used by the .Call roads of the screens; `what` names the argument in
// messages.
#ifndef TORVEX_SOURCE_CALL_H
#define TORVEX_SOURCE_CALL_H

#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstddef>
#include <string>

#include "screen/source.h"

namespace glue {

// The source of M in the given layout (0: one predictor per row, 1: per
// column). R errors (before any C++ object exists) for anything that is
// neither a matrix nor a file's description; a file is not yet opened.
torvex::screen::matrix_source source_of(SEXP M, int order, char const* what);

// Opens the file of a source made from the description M, checking that it
// holds the source's bytes; the reason why not, or an empty text. A source
// in memory is left as it is.
std::string open_file(SEXP M, torvex::screen::matrix_source& s,
                      char const* what);

// Closes what open_file() opened.
void close_file(torvex::screen::matrix_source& s);

// The checks of the arguments the screens' .Call roads share; each R errors
// (before any C++ object exists) for a value that R's side never sends.

// A layout code, 0 or 1, of the argument `what`.
int layout_of(SEXP layout, char const* what);

// A count of native threads, at least 1.
int threads_of(SEXP threads);

// TRUE or FALSE, the argument `what`.
bool flag_of(SEXP flag, char const* what);

// The predictors range = c(first, count) names, 0-based, of a source of
// `predictors`: whole numbers, first + count at most predictors.
struct predictor_range {
  std::ptrdiff_t first, count;
};
predictor_range range_of(SEXP range, std::ptrdiff_t predictors);

}  // namespace glue

#endif
