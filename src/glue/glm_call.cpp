// The .Call roads to the row-wise generalized linear models and estimating
// equations (screen/glm.h): the null model fitted once, and the rows of X
// fitted from it by either.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cmath>
#include <string>
#include <vector>

#include "glue/source_call.h"
#include "screen/glm.h"

namespace {

using torvex::screen::glm_family;
using torvex::screen::glm_model;

// The model of y (double, N values), z (a double matrix of N rows, or NULL)
// and the family code (1 binomial, 2 Poisson), its usable observations those
// where y and every covariate are finite. R errors come before any C++
// object exists, in glm_check.
void glm_check(SEXP y, SEXP z, SEXP family) {
  if (TYPEOF(y) != REALSXP) Rf_error("y must be a double vector");
  if (z != R_NilValue) {
    SEXP dim = Rf_getAttrib(z, R_DimSymbol);
    if (TYPEOF(z) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
        INTEGER(dim)[0] != XLENGTH(y))
      Rf_error("z must be a double matrix of length(y) rows");
  }
  if (TYPEOF(family) != INTSXP || XLENGTH(family) != 1 ||
      INTEGER(family)[0] < 1 || INTEGER(family)[0] > 3)
    Rf_error("family must be 1L (binomial), 2L (Poisson) or 3L (gaussian)");
}

void glm_read(SEXP y, SEXP z, SEXP family, glm_model& m) {
  int N = static_cast<int>(XLENGTH(y));
  m.family = static_cast<glm_family>(INTEGER(family)[0]);
  m.nobs = N;
  m.k = z == R_NilValue ? 0 : INTEGER(Rf_getAttrib(z, R_DimSymbol))[1];
  m.y.assign(REAL(y), REAL(y) + N);
  if (m.k > 0) m.z.assign(REAL(z), REAL(z) + static_cast<R_xlen_t>(N) * m.k);
  for (int i = 0; i < N; ++i) {
    bool usable = std::isfinite(m.y[i]);
    for (int c = 0; c < m.k && usable; ++c)
      usable = std::isfinite(m.z[static_cast<std::size_t>(c) * N + i]);
    if (usable) m.obs.push_back(i);
  }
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
// first ... first + count - 1 of it, by `threads` threads; k the
// covariates' count; omit whether each row is fitted on its usable
// observations. Checked with y and beta0 as both fits take them.
struct fit_rows {
  torvex::screen::matrix_source source;
  std::ptrdiff_t first;
  R_xlen_t count;
  int threads;
  int k;
  bool omit;
};

fit_rows check_rows(SEXP X, SEXP layout, SEXP range, SEXP threads, SEXP y,
                    SEXP z, SEXP beta0, SEXP omit) {
  int order = glue::layout_of(layout, "X");
  fit_rows r;
  r.threads = glue::threads_of(threads);
  r.source = glue::source_of(X, order, "X");
  if (r.source.observations != XLENGTH(y))
    Rf_error("y must have one value per observation of X");
  glue::predictor_range rows = glue::range_of(range, r.source.predictors);
  r.first = rows.first;
  r.count = static_cast<R_xlen_t>(rows.count);
  r.k = z == R_NilValue ? 0 : INTEGER(Rf_getAttrib(z, R_DimSymbol))[1];
  if (TYPEOF(beta0) != REALSXP || XLENGTH(beta0) != r.k + 1)
    Rf_error("beta0 must be a double vector of ncol(z) + 1 values");
  r.omit = glue::flag_of(omit, "omit");
  return r;
}

// Runs fit(source, model) with the model read from y, z, family and beta0,
// after prepare(model) has added the rest, X's file open; an R error, once
// every C++ object is gone, when memory or the file fails.
template <typename Prepare, typename Fit>
void run_fit(SEXP X, fit_rows& r, SEXP y, SEXP z, SEXP family, SEXP beta0,
             Prepare const& prepare, Fit const& fit) {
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
          glm_read(y, z, family, m);
          m.beta0.assign(REAL(beta0), REAL(beta0) + r.k + 1);
          prepare(m);
          fit(m);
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

// list(eta0, beta0) of the null model, or NULL when it does not converge.
extern "C" SEXP glm_null_call(SEXP y, SEXP z, SEXP family) {
  glm_check(y, z, family);
  int N = static_cast<int>(XLENGTH(y));
  int k = z == R_NilValue ? 0 : INTEGER(Rf_getAttrib(z, R_DimSymbol))[1];
  char const* names[] = {"eta0", "beta0"};
  SEXP out = PROTECT(named_list(names, 2));
  SET_VECTOR_ELT(out, 0, Rf_allocVector(REALSXP, N));
  SET_VECTOR_ELT(out, 1, Rf_allocVector(REALSXP, k + 1));
  glue::failure failure;
  bool converged = false;
  bool fitted =
      glue::guarded(failure, "not enough memory for the null model", [&] {
        glm_model m;
        glm_read(y, z, family, m);
        // A gaussian y far from 1 in size fitted scaled by a power of two
        // (exact, and the identity link is equivariant), as the estimating
        // equations fit it, its coefficients scaled back. Its covariates far
        // from 1 in size likewise, column by column.
        int ey = torvex::screen::response_exponent(m);
        std::vector<int> ez(k, 0);
        if (m.family == glm_family::gaussian)
          ez = torvex::screen::covariate_exponents(m);
        if (ey != 0)
          for (double& v : m.y) v = std::ldexp(v, -ey);
        for (int c = 0; c < k; ++c)
          if (ez[c] != 0)
            for (int i = 0; i < N; ++i)
              m.z[static_cast<std::size_t>(c) * N + i] =
                  std::ldexp(m.z[static_cast<std::size_t>(c) * N + i], -ez[c]);
        converged = torvex::screen::fit_null(m);
        if (converged) {
          for (int i = 0; i < N; ++i)
            REAL(VECTOR_ELT(out, 0))[i] = std::ldexp(m.eta0[i], ey);
          for (int j = 0; j <= k; ++j) REAL(VECTOR_ELT(out, 1))
          [j] = std::ldexp(m.beta0[j], ey - (j > 0 ? ez[j - 1] : 0));
        }
      });
  if (!fitted) Rf_error("%s", failure.text());
  UNPROTECT(1);
  return converged ? out : R_NilValue;
}

// list(slope, se, n, status, z) for predictors range[1] ... range[1] + range[2]
// - 1 (from 0) of X, a matrix or a file's description (see source_of) of
// the given layout (0 one predictor per row, 1 per column), fitted from the
// null model's eta0 and beta0 by `threads` threads; omit TRUE to fit each
// row on its usable observations, FALSE to give rows with a missing value
// no slope.
extern "C" SEXP glm_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP y, SEXP z, SEXP family, SEXP eta0, SEXP beta0,
                             SEXP omit) {
  glm_check(y, z, family);
  if (INTEGER(family)[0] == 3)
    Rf_error("gaussian rows without clusters go to the linear screen");
  fit_rows r = check_rows(X, layout, range, threads, y, z, beta0, omit);
  R_xlen_t N = XLENGTH(y), G = r.count;
  if (TYPEOF(eta0) != REALSXP || XLENGTH(eta0) != N)
    Rf_error("eta0 must be a double vector of one value per observation");
  char const* names[] = {"slope", "se", "n", "status", "z"};
  SEXP out = PROTECT(named_list(names, 5));
  for (int i = 0; i < 5; ++i)
    SET_VECTOR_ELT(out, i, Rf_allocVector(i == 3 ? INTSXP : REALSXP, G));
  torvex::screen::glm_results res{
      REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
      REAL(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)),
      REAL(VECTOR_ELT(out, 4))};
  run_fit(
      X, r, y, z, family, beta0,
      [&](glm_model& m) { m.eta0.assign(REAL(eta0), REAL(eta0) + N); },
      [&](glm_model const& m) {
        torvex::screen::fit_glm_source(r.source, r.first, G, m, r.omit, res,
                                       r.threads);
      });
  mark_unconverged(G, res.status, res.slope, res.se, res.z);
  UNPROTECT(1);
  return out;
}

// list(slope, se, n, status, alpha, z) of the estimating equations for
// predictors of X as glm_fit_call takes them: id and times (doubles, one per
// observation) as glm_model holds them, corstr 0 to 3 and occasions the
// number of occasions; alpha a matrix of the working correlation's
// parameters, one row per predictor.
extern "C" SEXP gee_fit_call(SEXP X, SEXP layout, SEXP range, SEXP threads,
                             SEXP y, SEXP z, SEXP family, SEXP beta0, SEXP omit,
                             SEXP id, SEXP times, SEXP corstr, SEXP occasions) {
  glm_check(y, z, family);
  fit_rows r = check_rows(X, layout, range, threads, y, z, beta0, omit);
  R_xlen_t N = XLENGTH(y), G = r.count;
  if (TYPEOF(corstr) != INTSXP || XLENGTH(corstr) != 1 ||
      INTEGER(corstr)[0] < 0 || INTEGER(corstr)[0] > 3)
    Rf_error("corstr must be 0L to 3L");
  if (TYPEOF(occasions) != INTSXP || XLENGTH(occasions) != 1 ||
      INTEGER(occasions)[0] < 1)
    Rf_error("occasions must be a positive integer");
  int m_occasions = INTEGER(occasions)[0];
  if (TYPEOF(id) != REALSXP || XLENGTH(id) != N || TYPEOF(times) != REALSXP ||
      XLENGTH(times) != N)
    Rf_error(
        "id and times must be double vectors of one value per "
        "observation");
  for (R_xlen_t i = 0; i < N; ++i) {
    double v = REAL(id)[i], t = REAL(times)[i];
    if (!(v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v)))
      Rf_error("id must hold whole numbers in int range");
    if (!(t >= 0.0 && t < m_occasions && t == std::trunc(t)))
      Rf_error("times must be whole numbers from 0 below occasions");
    if (i > 0 && v == REAL(id)[i - 1] && !(t > REAL(times)[i - 1]))
      Rf_error("times must ascend within each cluster");
  }
  auto structure =
      static_cast<torvex::screen::corr_structure>(INTEGER(corstr)[0]);
  int q = torvex::screen::correlation_parameters(structure, m_occasions);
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
  run_fit(
      X, r, y, z, family, beta0,
      [&](glm_model& m) {
        m.corstr = structure;
        m.id.assign(REAL(id), REAL(id) + N);
        m.times.assign(REAL(times), REAL(times) + N);
        m.occasions = m_occasions;
      },
      [&](glm_model const& m) {
        torvex::screen::fit_gee_source(r.source, r.first, G, m, r.omit, res,
                                       r.threads);
      });
  mark_unconverged(G, res.status, res.slope, res.se, res.z);
  UNPROTECT(1);
  return out;
}
