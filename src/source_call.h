// X as the compiled screens read it (screen/source.h), from what R gives:
// shared by the .Call roads of the linear and the generalized screens.
#ifndef TORVEX_SOURCE_CALL_H
#define TORVEX_SOURCE_CALL_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <R.h>
#include <Rinternals.h>

#include <string>

#include "screen/source.h"

namespace torvex_glue {

// The matrix source of X: an R double, integer or logical matrix, or a
// file's description, list(file, type, nrow, ncol, offset) with type
// "double" or "integer", its column-major nrow x ncol array from byte
// offset; order 0 for one predictor per row, 1 per column. R errors (before
// any C++ object exists) for anything else. A file is opened by the caller.
torvex::screen::matrix_source source_of(SEXP X, int order);

// Opens X's file for the source, checking that it holds the source's bytes;
// the reason why not, or an empty text.
std::string open_file(char const* path, torvex::screen::matrix_source& s);

// Closes the source's file, if one is open.
void close_file(torvex::screen::matrix_source& s);

}  // namespace torvex_glue

#endif
