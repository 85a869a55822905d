// The .Call roads to the row-wise generalized linear models (screen/glm.h):
// the model R made, read in one place (glm_model_of, glm_read); its null
// model fitted natively in each call, and the rows of X fitted from it.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "glue/source_call.h"
#include "screen/glm.h"

namespace {

using torvex::screen::glm_family;
using torvex::screen::glm_model;

// The model of a GLM screen as R's glm_model() makes it: list(y, Z, code,
// omit, ...), y the response (doubles, NA where an observation is not
// usable), Z NULL or the double matrix of the covariates kept (one row per
// observation, each column scaled by a power of two), code the family
// (1 binomial, 2 Poisson, 3 gaussian: glm_family), omit TRUE to fit each
// row on its usable observations, FALSE to give rows with a missing value no
// slope; for the estimating equations also id and times (doubles, one per
// observation, as glm_model holds them), corstr (0 to 3: corr_structure)
// and occasions (the number of occasions). The usable observations are those
// where y and every covariate are finite; the null model is fitted from it
// natively in each call (fit_null_model). glm_model_of checks the list and
// gives R's errors before any C++ object exists; glm_read reads it into the
// screen's glm_model in the C++ scope.
struct glm_input {
  SEXP y, z;
  int family, k;
  bool omit;
  bool clusters;
  SEXP id, times;
  int corstr, occasions;
};

glm_input glm_model_of(SEXP model, bool clusters) {
  if (TYPEOF(model) != VECSXP) Rf_error("model must be a GLM model (a list)");
  glm_input in{};
  in.y = glue::element_of(model, "y");
  if (TYPEOF(in.y) != REALSXP || XLENGTH(in.y) > INT_MAX)
    Rf_error("the model's y must be a double vector");
  R_xlen_t N = XLENGTH(in.y);
  in.z = glue::element_of(model, "Z");
  in.k = glue::covariates_of(in.z, N);
  SEXP family = glue::element_of(model, "code");
  if (TYPEOF(family) != INTSXP || XLENGTH(family) != 1 ||
      INTEGER(family)[0] < 1 || INTEGER(family)[0] > 3)
    Rf_error(
        "the model's code must be 1L (binomial), 2L (Poisson) or 3L "
        "(gaussian)");
  in.family = INTEGER(family)[0];
  in.omit = glue::flag_of(glue::element_of(model, "omit"), "the model's omit");
  in.clusters = clusters;
  if (!clusters) return in;
  SEXP corstr = glue::element_of(model, "corstr");
  if (TYPEOF(corstr) != INTSXP || XLENGTH(corstr) != 1 ||
      INTEGER(corstr)[0] < 0 || INTEGER(corstr)[0] > 3)
    Rf_error("corstr must be 0L to 3L");
  in.corstr = INTEGER(corstr)[0];
  SEXP occasions = glue::element_of(model, "occasions");
  if (TYPEOF(occasions) != INTSXP || XLENGTH(occasions) != 1 ||
      INTEGER(occasions)[0] < 1)
    Rf_error("occasions must be a positive integer");
  in.occasions = INTEGER(occasions)[0];
  in.id = glue::element_of(model, "id");
  in.times = glue::element_of(model, "times");
  if (TYPEOF(in.id) != REALSXP || XLENGTH(in.id) != N ||
      TYPEOF(in.times) != REALSXP || XLENGTH(in.times) != N)
    Rf_error(
        "id and times must be double vectors of one value per "
        "observation");
  double const* id = REAL(in.id);
  double const* times = REAL(in.times);
  for (R_xlen_t i = 0; i < N; ++i) {
    double v = id[i], t = times[i];
    if (!(v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v)))
      Rf_error("id must hold whole numbers in int range");
    if (!(t >= 0.0 && t < in.occasions && t == std::trunc(t)))
      Rf_error("times must be whole numbers from 0 below occasions");
    if (i > 0 && v == id[i - 1] && !(t > times[i - 1]))
      Rf_error("times must ascend within each cluster");
  }
  return in;
}

void glm_read(glm_input const& in, glm_model& m) {
  int N = static_cast<int>(XLENGTH(in.y));
  m.family = static_cast<glm_family>(in.family);
  m.nobs = N;
  m.k = in.k;
  m.y.assign(REAL(in.y), REAL(in.y) + N);
  if (m.k > 0)
    m.z.assign(REAL(in.z), REAL(in.z) + static_cast<R_xlen_t>(N) * m.k);
  for (int i = 0; i < N; ++i) {
    bool usable = std::isfinite(m.y[i]);
    for (int c = 0; c < m.k && usable; ++c)
      usable = std::isfinite(m.z[static_cast<std::size_t>(c) * N + i]);
    if (usable) m.obs.push_back(i);
  }
  if (!in.clusters) return;
  m.corstr = static_cast<torvex::screen::corr_structure>(in.corstr);
  m.id.assign(REAL(in.id), REAL(in.id) + N);
  m.times.assign(REAL(in.times), REAL(in.times) + N);
  m.occasions = in.occasions;
}

SEXP named_list(char const* const* names, int count) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, count));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, count));
  for (int i = 0; i < count; ++i) SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  Rf_setAttrib(out, R_NamesSymbol, nm);
  UNPROTECT(2);
  return out;
}

// The predictors to fit: X as source_of() reads it, and predictors
// first ... first + count - 1 of it, by `threads` threads.
struct fit_rows {
  torvex::screen::matrix_source source;
  std::ptrdiff_t first;
  R_xlen_t count;
  int threads;
};

fit_rows check_rows(SEXP X, SEXP layout, SEXP range, SEXP threads,
                    glm_input const& in) {
  int order = glue::layout_of(layout, "X");
  fit_rows r;
  r.threads = glue::threads_of(threads);
  r.source = glue::source_of(X, order, "X");
  if (r.source.observations != XLENGTH(in.y))
    Rf_error("the model's y must have one value per observation of X");
  glue::predictor_range rows = glue::range_of(range, r.source.predictors);
  r.first = rows.first;
  r.count = static_cast<R_xlen_t>(rows.count);
  return r;
}

// Runs fit(model) with the model read from in and its null model fitted,
// X's file open; an R error, once every C++ object is gone, when memory or
// the file fails.
template <typename Fit>
void run_fit(SEXP X, fit_rows& r, glm_input const& in, Fit const& fit) {
  glue::test_options options = glue::read_test_options();
  // An interrupt's jump, held while the screen stops.
  SEXP cont = PROTECT(R_MakeUnwindCont());
  glue::failure failure;
  bool interrupted = false;
  {
    char const* out_of_memory =
        r.source.data ? "not enough memory to fit the rows"
                      : "not enough memory or address space to fit the rows "
                        "of X's file";
    glue::guarded(
        failure, out_of_memory,
        [&](torvex::screen::file_truncated const&) {
          return glue::truncated_message(X, r.source, "X");
        },
        [&] {
          std::string why = glue::open_file(X, r.source, "X", options);
          if (!why.empty()) {
            failure.set(why.c_str());
            return;
          }
          if (r.count == 0) return;
          glue::screen_scope scope(cont, glue::any_file(r.source), options,
                                   interrupted);
          glm_model m;
          glm_read(in, m);
          if (torvex::screen::fit_null_model(m))
            fit(m);
          else
            failure.set(
                "the null model (intercept and covariates) does not converge");
        });
    glue::close_file(r.source);
  }
  UNPROTECT(1);
  glue::finish(cont, interrupted, failure);
}

// No slope or standard error (nor z) for the rows that did not converge.
void mark_unconverged(int G, int const* status, double* slope, double* se,
                      double* z = nullptr) {
  for (int i = 0; i < G; ++i) {
    if (status[i] != torvex::screen::glm_converged) {
      slope[i] = se[i] = NA_REAL;
      if (z) z[i] = NA_REAL;
    }
  }
}

}  // namespace

// Whether the null model of the model (glm_input) converges: TRUE or FALSE.
// The fits make it again, natively, in each call.
extern "C" SEXP glm_null_call(SEXP model) {
  glm_input in = glm_model_of(model, false);
  glue::failure failure;
  bool converged = false;
  bool fitted =
      glue::guarded(failure, "not enough memory for the null model", [&] {
        glm_model m;
        glm_read(in, m);
        converged = torvex::screen::fit_null_model(m);
      });
  if (!fitted) Rf_error("%s", failure.text());
  return Rf_ScalarLogical(converged);
}

// list(slope, se, n, status, z) for predictors range[1] ... range[1] + range[2]
// - 1 (from 0) of X, a matrix or a file's description (see source_of) of
// the given layout (0 one predictor per row, 1 per column), fitted against
// the model (glm_input) from its null model by `threads` threads.
extern "C" SEXP glm_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP model) {
  glm_input in = glm_model_of(model, false);
  if (in.family == static_cast<int>(glm_family::gaussian))
    Rf_error("gaussian rows without clusters go to the linear screen");
  fit_rows r = check_rows(X, layout, range, threads, in);
  R_xlen_t G = r.count;
  char const* names[] = {"slope", "se", "n", "status", "z"};
  SEXP out = PROTECT(named_list(names, 5));
  for (int i = 0; i < 5; ++i)
    SET_VECTOR_ELT(out, i, Rf_allocVector(i == 3 ? INTSXP : REALSXP, G));
  torvex::screen::glm_results res{
      REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
      REAL(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)),
      REAL(VECTOR_ELT(out, 4))};
  run_fit(X, r, in, [&](glm_model const& m) {
    torvex::screen::fit_glm_source(r.source, r.first, G, m, in.omit, res,
                                   r.threads);
  });
  mark_unconverged(G, res.status, res.slope, res.se, res.z);
  UNPROTECT(1);
  return out;
}

// list(slope, se, n, status, alpha, z) of the estimating equations for
// predictors of X as glm_fit_call takes them, the model's clusters with it;
// alpha a matrix of the working correlation's parameters, one row per
// predictor.
extern "C" SEXP gee_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP model) {
  glm_input in = glm_model_of(model, true);
  fit_rows r = check_rows(X, layout, range, threads, in);
  R_xlen_t G = r.count;
  int q = torvex::screen::correlation_parameters(
      static_cast<torvex::screen::corr_structure>(in.corstr), in.occasions);
  char const* names[] = {"slope", "se", "n", "status", "alpha", "z"};
  SEXP out = PROTECT(named_list(names, 6));
  for (int i = 0; i < 4; ++i)
    SET_VECTOR_ELT(out, i, Rf_allocVector(i < 3 ? REALSXP : INTSXP, G));
  SET_VECTOR_ELT(out, 4, Rf_allocMatrix(REALSXP, G, q));
  SET_VECTOR_ELT(out, 5, Rf_allocVector(REALSXP, G));
  torvex::screen::gee_results res{
      REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
      REAL(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)),
      REAL(VECTOR_ELT(out, 4)), REAL(VECTOR_ELT(out, 5))};
  run_fit(X, r, in, [&](glm_model const& m) {
    torvex::screen::fit_gee_source(r.source, r.first, G, m, in.omit, res,
                                   r.threads);
  });
  mark_unconverged(G, res.status, res.slope, res.se, res.z);
  UNPROTECT(1);
  return out;
}
