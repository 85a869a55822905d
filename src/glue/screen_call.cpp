// The .Call road to the screen with covariates and missing values
// (screen/screen.h): the rows of X fitted against the model R made, whose
// basis is made here, in the call that uses it.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <string>

#include "glue/source_call.h"
#include "screen/screen.h"

namespace {

// The linear screen's model, as R's screen_model() makes it: list(y, Z,
// omit, ...) with y the response (doubles, NA where an observation is not
// usable), Z NULL or the double matrix of the covariates kept (one row per
// observation of y) and omit TRUE to fit each row on its usable
// observations, FALSE to give rows with a missing value no slope. Read in
// place; the basis of every row's fit is made from it in each call
// (make_basis), the covariates taken as R's rule kept them.
struct linear_model {
  double const* y;
  int nobs;
  double const* z;
  int k;
  bool omit;
};

// The model of the list, or an R error (before any C++ object exists) for
// a list that is not one screen_model() makes.
linear_model linear_model_of(SEXP model) {
  if (TYPEOF(model) != VECSXP)
    Rf_error("model must be a screen model (a list)");
  SEXP y = glue::element_of(model, "y");
  if (TYPEOF(y) != REALSXP || XLENGTH(y) > INT_MAX)
    Rf_error("the model's y must be a double vector");
  SEXP z = glue::element_of(model, "Z");
  linear_model m;
  m.y = REAL(y);
  m.nobs = static_cast<int>(XLENGTH(y));
  m.k = glue::covariates_of(z, XLENGTH(y));
  m.z = m.k > 0 ? REAL(z) : nullptr;
  m.omit = glue::flag_of(glue::element_of(model, "omit"), "the model's omit");
  return m;
}

}  // namespace

// list(slope, se, n, df, status, t) for predictors range[1] ... range[1] +
// range[2] - 1 (from 0) of X against the model (linear_model); X a matrix
// or a file's description (see source_of), layout 0 for one predictor per
// row, 1 per column; threads the native threads to split the rows over.
extern "C" SEXP screen_fit_call(SEXP X, SEXP model, SEXP layout, SEXP range,
                                SEXP threads) {
  linear_model m = linear_model_of(model);
  int order = glue::layout_of(layout, "X");
  int thread_count = glue::threads_of(threads);
  torvex::screen::matrix_source source = glue::source_of(X, order, "X");
  if (source.observations != m.nobs)
    Rf_error("X must have as many observations as the model's y");
  glue::predictor_range rows = glue::range_of(range, source.predictors);
  std::ptrdiff_t first = rows.first;
  R_xlen_t G = static_cast<R_xlen_t>(rows.count);
  char const* names[] = {"slope", "se", "n", "df", "status", "t"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 6));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 6));
  for (int i = 0; i < 6; ++i) {
    SET_VECTOR_ELT(out, i, Rf_allocVector(i == 4 ? INTSXP : REALSXP, G));
    SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  torvex::screen::row_results res{
      REAL(VECTOR_ELT(out, 0)),    REAL(VECTOR_ELT(out, 1)),
      REAL(VECTOR_ELT(out, 2)),    REAL(VECTOR_ELT(out, 3)),
      INTEGER(VECTOR_ELT(out, 4)), REAL(VECTOR_ELT(out, 5))};
  for (R_xlen_t i = 0; i < G; ++i) {
    res.slope[i] = res.se[i] = res.df[i] = res.t[i] = NA_REAL;
    res.n[i] = 0.0;
    res.status[i] = torvex::screen::no_slope;
  }
  // Everything R holds is read into plain values above and here, on this
  // thread; the threads below see only those. The C++ work has a scope of
  // its own, which ends (X's file closed) before an interrupt's jump, held in
  // cont meanwhile, or the failure's R error.
  glue::test_options options = glue::read_test_options();
  SEXP cont = PROTECT(R_MakeUnwindCont());
  glue::failure failure;
  bool interrupted = false;
  {
    char const* out_of_memory =
        source.data ? "not enough memory to fit the rows"
                    : "not enough memory or address space to fit the rows of "
                      "X's file";
    glue::guarded(
        failure, out_of_memory,
        [&](torvex::screen::file_truncated const&) {
          return glue::truncated_message(X, source, "X");
        },
        [&] {
          std::string why = glue::open_file(X, source, "X", options);
          if (!why.empty()) {
            failure.set(why.c_str());
            return;
          }
          if (G == 0) return;
          glue::screen_scope scope(cont, glue::any_file(source), options,
                                   interrupted);
          torvex::screen::basis b = torvex::screen::make_basis(
              m.y, m.nobs, m.z, m.k, torvex::screen::aliasing::decided);
          torvex::screen::fit_rows_threaded(source, first, G, m.y, b, m.omit,
                                            res, thread_count);
        });
    glue::close_file(source);
  }
  glue::finish(cont, interrupted, failure);
  for (R_xlen_t i = 0; i < G; ++i) {
    if (res.status[i] != torvex::screen::fitted) res.se[i] = res.t[i] = NA_REAL;
    if (res.status[i] == torvex::screen::no_slope) {
      res.slope[i] = NA_REAL;
      res.df[i] = NA_REAL;
    }
  }
  UNPROTECT(3);
  return out;
}
