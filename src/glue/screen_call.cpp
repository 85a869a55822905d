// The .Call road to the screen with covariates and missing values
// (screen/screen.h): the basis of a screen made once as an R list, and the
// rows of X fitted against it, block by block.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <string>

#include "glue/source_call.h"
#include "screen/screen.h"

namespace {

using torvex::screen::basis;

SEXP double_vector(std::vector<double> const& v) {
  SEXP out = Rf_allocVector(REALSXP, static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) REAL(out)[i] = v[i];
  return out;
}

SEXP int_vector(std::vector<int> const& v) {
  SEXP out = Rf_allocVector(INTSXP, static_cast<R_xlen_t>(v.size()));
  for (std::size_t i = 0; i < v.size(); ++i) INTEGER(out)[i] = v[i];
  return out;
}

char const* const basis_names[] = {"nobs", "rank",    "y_exponent", "obs",
                                   "q",    "y",       "qty",        "yres",
                                   "yy",   "yres_yy", "kept",       "span"};
constexpr int basis_fields = 12;

SEXP basis_to_list(basis const& b) {
  SEXP out = PROTECT(Rf_allocVector(VECSXP, basis_fields));
  SET_VECTOR_ELT(out, 0, Rf_ScalarInteger(b.nobs));
  SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(b.rank));
  SET_VECTOR_ELT(out, 2, Rf_ScalarInteger(b.y_exponent));
  SET_VECTOR_ELT(out, 3, int_vector(b.obs));
  SET_VECTOR_ELT(out, 4, double_vector(b.q));
  SET_VECTOR_ELT(out, 5, double_vector(b.y));
  SET_VECTOR_ELT(out, 6, double_vector(b.qty));
  SET_VECTOR_ELT(out, 7, double_vector(b.yres));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(b.yy));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(b.yres_yy));
  SET_VECTOR_ELT(out, 10, int_vector(b.kept));
  SET_VECTOR_ELT(out, 11, double_vector(b.span));
  SEXP names = PROTECT(Rf_allocVector(STRSXP, basis_fields));
  for (int i = 0; i < basis_fields; ++i)
    SET_STRING_ELT(names, i, Rf_mkChar(basis_names[i]));
  Rf_setAttrib(out, R_NamesSymbol, names);
  UNPROTECT(2);
  return out;
}

// The list's element i, checked to be of the given type and, for a count
// not below 0, of that length.
SEXP field(SEXP list, int i, SEXPTYPE type, R_xlen_t count) {
  if (TYPEOF(list) != VECSXP || XLENGTH(list) != basis_fields)
    Rf_error("not a screen basis");
  SEXP v = VECTOR_ELT(list, i);
  if (TYPEOF(v) != static_cast<int>(type) ||
      (count >= 0 && XLENGTH(v) != count))
    Rf_error("screen basis element '%s' is damaged", basis_names[i]);
  return v;
}

// The basis as the fit reads it; R errors (before any C++ object exists)
// for a list that is not one made by screen_basis_call.
void check_basis(SEXP list) {
  int nobs = INTEGER(field(list, 0, INTSXP, 1))[0];
  int rank = INTEGER(field(list, 1, INTSXP, 1))[0];
  field(list, 2, INTSXP, 1);
  SEXP obs = field(list, 3, INTSXP, -1);
  R_xlen_t n = XLENGTH(obs);
  for (R_xlen_t t = 0; t < n; ++t) {
    int j = INTEGER(obs)[t];
    if (j < 0 || j >= nobs || (t > 0 && j <= INTEGER(obs)[t - 1]))
      Rf_error("screen basis element 'obs' is damaged");
  }
  if (rank < 0 || rank > n + 1)
    Rf_error("screen basis element 'rank' is damaged");
  field(list, 4, REALSXP, n * rank);
  field(list, 5, REALSXP, n);
  field(list, 6, REALSXP, rank);
  field(list, 7, REALSXP, n);
  field(list, 8, REALSXP, 1);
  field(list, 9, REALSXP, 1);
  field(list, 10, INTSXP, -1);
  field(list, 11, REALSXP, static_cast<R_xlen_t>(rank) * rank);
}

void read_basis(SEXP list, basis& b) {
  auto doubles = [&](int i, std::vector<double>& v) {
    SEXP e = VECTOR_ELT(list, i);
    v.assign(REAL(e), REAL(e) + XLENGTH(e));
  };
  b.nobs = INTEGER(VECTOR_ELT(list, 0))[0];
  b.rank = INTEGER(VECTOR_ELT(list, 1))[0];
  b.y_exponent = INTEGER(VECTOR_ELT(list, 2))[0];
  SEXP obs = VECTOR_ELT(list, 3);
  b.obs.assign(INTEGER(obs), INTEGER(obs) + XLENGTH(obs));
  doubles(4, b.q);
  doubles(5, b.y);
  doubles(6, b.qty);
  doubles(7, b.yres);
  b.yy = REAL(VECTOR_ELT(list, 8))[0];
  b.yres_yy = REAL(VECTOR_ELT(list, 9))[0];
  doubles(11, b.span);
}

}  // namespace

// The basis of the double vector y and the double matrix z (N rows, or
// NULL for no covariates), as a list.
extern "C" SEXP screen_basis_call(SEXP y, SEXP z) {
  if (TYPEOF(y) != REALSXP) Rf_error("y must be a double vector");
  R_xlen_t N = XLENGTH(y);
  int k = 0;
  if (z != R_NilValue) {
    SEXP dim = Rf_getAttrib(z, R_DimSymbol);
    if (TYPEOF(z) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
        INTEGER(dim)[0] != N)
      Rf_error("z must be a double matrix of length(y) rows");
    k = INTEGER(dim)[1];
  }
  // The basis is made in a C++ scope of its own, kept for R (keeper()), and
  // made an R list once that scope has ended.
  SEXP held = PROTECT(glue::keeper<basis>());
  glue::failure failure;
  bool made = glue::guarded(
      failure, "not enough memory for the covariates' basis", [&] {
        glue::keep(held,
                   torvex::screen::make_basis(REAL(y), static_cast<int>(N),
                                              k > 0 ? REAL(z) : nullptr, k));
      });
  if (!made) Rf_error("%s", failure.text());
  SEXP out = basis_to_list(*glue::kept<basis>(held));
  glue::drop<basis>(held);
  UNPROTECT(1);
  return out;
}

// list(slope, se, n, df, status, t) for predictors first ... first + count - 1
// (from 0) of X against the basis; X a matrix or a file's description (see
// source_of), layout 0 for one predictor per row, 1 per column; y the
// unscaled response, omit TRUE to fit each row on its usable observations,
// FALSE to give rows with a missing value no slope; threads the native
// threads to split the rows over.
extern "C" SEXP screen_fit_call(SEXP X, SEXP y, SEXP basis_list, SEXP omit,
                                SEXP layout, SEXP range, SEXP threads) {
  check_basis(basis_list);
  int order = glue::layout_of(layout, "X");
  int thread_count = glue::threads_of(threads);
  torvex::screen::matrix_source source = glue::source_of(X, order, "X");
  int N = INTEGER(VECTOR_ELT(basis_list, 0))[0];
  if (source.observations != N)
    Rf_error("X must have as many observations as the basis");
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != N)
    Rf_error("y must be a double vector of one value per observation");
  bool omitting = glue::flag_of(omit, "omit");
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
          basis b;
          read_basis(basis_list, b);
          torvex::screen::fit_rows_threaded(source, first, G, REAL(y), b,
                                            omitting, res, thread_count);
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
