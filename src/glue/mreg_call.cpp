// The .Call road to the regression engine: R's own memory goes to the engine
// as it is, read-only, instead of the copies in and out that .C makes.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "core/matrix.h"

// list(slope, se) for the regressions of y on each row of the double matrix
// X; y a double vector of ncol(X) values. Arguments of another type or
// length are an R error before anything is computed.
extern "C" SEXP mreg_call(SEXP X, SEXP y) {
  if (TYPEOF(X) != REALSXP) Rf_error("X must be a double matrix");
  SEXP dim = Rf_getAttrib(X, R_DimSymbol);
  if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("X must be a double matrix");
  int G = INTEGER(dim)[0], N = INTEGER(dim)[1];
  if (TYPEOF(y) != REALSXP) Rf_error("y must be a double vector");
  if (XLENGTH(y) != N)
    Rf_error("y must have ncol(X) = %d values, not %.0f", N,
             static_cast<double>(XLENGTH(y)));
  SEXP slope = PROTECT(Rf_allocVector(REALSXP, G));
  SEXP se = PROTECT(Rf_allocVector(REALSXP, G));
  double* b = REAL(slope);
  for (int i = 0; i < G; ++i) b[i] = 0.0;
  mreg_engine(&G, &N, REAL(y), REAL(X), b, REAL(se));
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
  SET_VECTOR_ELT(out, 0, slope);
  SET_VECTOR_ELT(out, 1, se);
  SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(names, 0, Rf_mkChar("slope"));
  SET_STRING_ELT(names, 1, Rf_mkChar("se"));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(4);
  return out;
}
