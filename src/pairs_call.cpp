// The .Call road to the pair screen: R's matrices go to the native screen
// as they are, read-only; the kept pairs and the bin counts come back as a
// list. Threads run inside the screen over R's memory and never touch R's
// API; R objects are made here, on the calling thread, after they are done.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/pairs.h"

namespace {

using torvex::pairs::cis_positions;
using torvex::pairs::covariate_basis;
using torvex::pairs::rows_view;
using torvex::pairs::screen_result;
using torvex::pairs::screen_settings;

rows_view rows_of(SEXP m, char const* what) {
  SEXP dim = Rf_getAttrib(m, R_DimSymbol);
  if (TYPEOF(m) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
    Rf_error("%s must be a double matrix", what);
  rows_view v;
  v.data = REAL(m);
  v.nrow = INTEGER(dim)[0];
  v.nobs = INTEGER(dim)[1];
  return v;
}

// The element `name` of the list, or NULL.
SEXP optional(SEXP list, char const* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) == VECSXP && TYPEOF(names) == STRSXP)
    for (R_xlen_t k = 0; k < XLENGTH(list); ++k)
      if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
        return VECTOR_ELT(list, k);
  return R_NilValue;
}

// The element `name` of the list, of the given type and length.
SEXP element(SEXP list, char const* name, SEXPTYPE type, R_xlen_t n) {
  SEXP e = optional(list, name);
  if (Rf_isNull(e)) Rf_error("cis positions lack '%s'", name);
  if (TYPEOF(e) != type || XLENGTH(e) != n)
    Rf_error("cis element '%s' has the wrong type or length", name);
  return e;
}

SEXP doubles(double const* values, R_xlen_t n) {
  SEXP v = PROTECT(Rf_allocVector(REALSXP, n));
  if (n > 0) std::memcpy(REAL(v), values, n * sizeof(double));
  UNPROTECT(1);
  return v;
}

// Runs the screen, turning its exceptions into a message: R's error must
// not be raised while C++ objects are alive in the frames it would skip.
bool run_screen(rows_view x, rows_view y, covariate_basis const& basis,
                cis_positions const& cis, screen_settings const& settings,
                screen_result& out, std::string& why) {
  try {
    out = torvex::pairs::screen(x, y, basis, cis, settings);
    return true;
  } catch (std::bad_alloc const&) {
    why = "out of memory in the pair screen";
  } catch (std::invalid_argument const& e) {
    why = e.what();
  } catch (std::exception const& e) {
    why = e.what();
  }
  return false;
}

// The R list of a screen's results.
SEXP results_list(screen_result const& result) {
  R_xlen_t kept = static_cast<R_xlen_t>(result.hits.size());
  char const* names[] = {"predictor",
                         "response",
                         "slope",
                         "se",
                         "t",
                         "cis",
                         "trans_bins",
                         "cis_bins",
                         "trans_tested",
                         "cis_tested",
                         "x_incomplete",
                         "y_incomplete",
                         "n",
                         "df"};
  int const nnames = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, nnames));
  SEXP onames = PROTECT(Rf_allocVector(STRSXP, nnames));
  for (int k = 0; k < nnames; ++k)
    SET_STRING_ELT(onames, k, Rf_mkChar(names[k]));
  Rf_setAttrib(out, R_NamesSymbol, onames);
  SEXP column[6];
  for (int k = 0; k < 6; ++k) {
    column[k] = Rf_allocVector(k == 5 ? LGLSXP : REALSXP, kept);
    SET_VECTOR_ELT(out, k, column[k]);
  }
  for (R_xlen_t h = 0; h < kept; ++h) {
    auto const& hit = result.hits[h];
    REAL(column[0])[h] = static_cast<double>(hit.predictor) + 1;
    REAL(column[1])[h] = static_cast<double>(hit.response) + 1;
    REAL(column[2])[h] = hit.slope;
    REAL(column[3])[h] = hit.se;
    REAL(column[4])[h] = hit.t;
    LOGICAL(column[5])[h] = hit.cis;
  }
  SET_VECTOR_ELT(out, 6,
                 doubles(result.trans_bins.data(), result.trans_bins.size()));
  SET_VECTOR_ELT(out, 7,
                 doubles(result.cis_bins.data(), result.cis_bins.size()));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(result.trans_tested));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(result.cis_tested));
  SET_VECTOR_ELT(out, 10, Rf_ScalarReal(result.x_incomplete));
  SET_VECTOR_ELT(out, 11, Rf_ScalarReal(result.y_incomplete));
  SEXP n = Rf_allocVector(REALSXP, kept);
  SET_VECTOR_ELT(out, 12, n);
  for (R_xlen_t h = 0; h < kept; ++h) REAL(n)[h] = result.hits[h].n;
  SEXP df = Rf_allocVector(REALSXP, kept);
  SET_VECTOR_ELT(out, 13, df);
  for (R_xlen_t h = 0; h < kept; ++h) REAL(df)[h] = result.hits[h].df;
  UNPROTECT(2);
  return out;
}

}  // namespace

// list(predictor, response, slope, se, t, cis, trans_bins, cis_bins,
// trans_tested, cis_tested, x_incomplete, y_incomplete, n, df) for the pairs
// of rows of the double matrices X and Y (the same number of columns),
// adjusted for the covariates whose orthonormal basis (with the intercept)
// is the double matrix basis, or NULL, on the observations missing$obs
// where it is given. Predictor and response positions count from 1.
extern "C" SEXP pairs_call(SEXP X, SEXP Y, SEXP basis, SEXP edges, SEXP t_trans,
                           SEXP t_cis, SEXP cis, SEXP missing, SEXP block,
                           SEXP threads) {
  rows_view x = rows_of(X, "X"), y = rows_of(Y, "Y");
  if (x.nobs != y.nobs) Rf_error("X and Y must have the same columns");
  // With missing values, the observations used (from 0, ascending) where
  // some are left out for every pair.
  SEXP obs = Rf_isNull(missing) ? R_NilValue : optional(missing, "obs");
  int nused = x.nobs;
  if (!Rf_isNull(obs)) {
    if (TYPEOF(obs) != INTSXP || XLENGTH(obs) < 3 || XLENGTH(obs) > x.nobs)
      Rf_error("obs must be at least 3 observations of X");
    int const* at = INTEGER(obs);
    for (R_xlen_t t = 0; t < XLENGTH(obs); ++t)
      if (at[t] < 0 || at[t] >= x.nobs || (t > 0 && at[t] <= at[t - 1]))
        Rf_error("obs must be ascending observations of X");
    nused = static_cast<int>(XLENGTH(obs));
  }
  covariate_basis on;
  if (!Rf_isNull(basis)) {
    rows_view q = rows_of(basis, "basis");
    if (q.nrow != nused || q.nobs < 1 || nused < q.nobs + 2)
      Rf_error("basis must have a row per observation used and fewer columns");
    on.q = q.data;
    on.rank = q.nobs;
  }
  if (TYPEOF(edges) != REALSXP || XLENGTH(edges) < 1 || REAL(edges)[0] != 0.0)
    Rf_error("edges must be a double vector starting at 0");
  if (TYPEOF(block) != INTSXP || XLENGTH(block) != 2)
    Rf_error("block must be two integers");

  cis_positions where;
  if (!Rf_isNull(cis)) {
    where.x_chr = INTEGER(element(cis, "x_chr", INTSXP, x.nrow));
    where.x_pos = REAL(element(cis, "x_pos", REALSXP, x.nrow));
    where.y_chr = INTEGER(element(cis, "y_chr", INTSXP, y.nrow));
    where.y_start = REAL(element(cis, "y_start", REALSXP, y.nrow));
    where.y_end = REAL(element(cis, "y_end", REALSXP, y.nrow));
    where.window = REAL(element(cis, "window", REALSXP, 1))[0];
  }
  SEXP by_n_edges = R_NilValue, by_n_trans = R_NilValue, by_n_cis = R_NilValue;
  int df_low = 0;
  if (!Rf_isNull(missing)) {
    df_low = INTEGER(element(missing, "df_low", INTSXP, 1))[0];
    R_xlen_t counts = nused - 2 - df_low + 1;
    if (df_low < 1 || counts < 1) Rf_error("df_low must be in 1 ... nobs - 2");
    by_n_edges = element(missing, "edges", REALSXP, counts * XLENGTH(edges));
    by_n_trans = element(missing, "t_trans", REALSXP, counts);
    by_n_cis = element(missing, "t_cis", REALSXP, counts);
  }
  // The C++ objects live in this scope only, so that an error raised after
  // it leaves none behind.
  char message[200] = "";
  SEXP out = R_NilValue;
  {
    screen_settings settings;
    settings.t_trans = Rf_asReal(t_trans);
    settings.t_cis = Rf_asReal(t_cis);
    settings.edges.assign(REAL(edges), REAL(edges) + XLENGTH(edges));
    settings.block_x = INTEGER(block)[0];
    settings.block_y = INTEGER(block)[1];
    settings.threads = Rf_asInteger(threads);
    if (!Rf_isNull(missing)) {
      settings.omit = true;
      settings.df_low = df_low;
      settings.edges_by_df.assign(REAL(by_n_edges),
                                  REAL(by_n_edges) + XLENGTH(by_n_edges));
      settings.t_trans_by_df.assign(REAL(by_n_trans),
                                    REAL(by_n_trans) + XLENGTH(by_n_trans));
      settings.t_cis_by_df.assign(REAL(by_n_cis),
                                  REAL(by_n_cis) + XLENGTH(by_n_cis));
      if (!Rf_isNull(obs))
        settings.obs.assign(INTEGER(obs), INTEGER(obs) + XLENGTH(obs));
    }
    screen_result result;
    std::string why;
    if (run_screen(x, y, on, where, settings, result, why))
      out = results_list(result);
    else
      std::snprintf(message, sizeof message, "%s", why.c_str());
  }
  if (message[0] != '\0') Rf_error("%s", message);
  return out;
}

// The most values that are not finite in one row of the double matrix M.
extern "C" SEXP pairs_missing_call(SEXP M) {
  rows_view m = rows_of(M, "M");
  std::vector<int> missing;
  try {
    missing.assign(m.nrow, 0);
  } catch (std::bad_alloc const&) {
    missing.clear();
  }
  int most = 0;
  if (static_cast<std::ptrdiff_t>(missing.size()) == m.nrow) {
    for (int t = 0; t < m.nobs; ++t) {
      double const* col = m.data + m.nrow * static_cast<std::ptrdiff_t>(t);
      for (std::ptrdiff_t r = 0; r < m.nrow; ++r)
        missing[r] += !(std::fabs(col[r]) <= DBL_MAX);
    }
    for (int c : missing) most = c > most ? c : most;
  } else {
    most = -1;
  }
  std::vector<int>().swap(missing);
  if (most < 0) Rf_error("out of memory counting missing values");
  return Rf_ScalarInteger(most);
}
