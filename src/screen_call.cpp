// The .Call road to the screen with covariates and missing values
// (screen/screen.h): the basis of a screen made once as an R list, and the
// rows of X fitted against it, block by block.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "screen/screen.h"
#include "source_call.h"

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
                                   "yy",   "yres_yy", "kept"};
constexpr int basis_fields = 11;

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
  if (TYPEOF(v) != type || (count >= 0 && XLENGTH(v) != count))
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
}

}  // namespace

namespace torvex_glue {

std::string open_file(char const* path, torvex::screen::matrix_source& s) {
#if defined(_WIN32)
  (void)path;
  (void)s;
  return "file-backed matrices are not read on this platform";
#else
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return std::string("X's backing file '") + path +
           "' cannot be opened: " + std::strerror(errno);
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size < s.offset + s.bytes()) {
    close(fd);
    return std::string("X's backing file '") + path +
           "' is shorter than its dimensions need";
  }
  s.fd = fd;
  return std::string();
#endif
}

void close_file(torvex::screen::matrix_source& s) {
#if !defined(_WIN32)
  if (s.fd >= 0) close(s.fd);
#endif
  s.fd = -1;
}

}  // namespace torvex_glue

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
  SEXP out = R_NilValue;
  bool out_of_memory = false;
  try {
    basis b = torvex::screen::make_basis(REAL(y), static_cast<int>(N),
                                         k > 0 ? REAL(z) : nullptr, k);
    out = PROTECT(basis_to_list(b));
  } catch (std::bad_alloc const&) {
    out_of_memory = true;
  }
  if (out_of_memory) Rf_error("not enough memory for the covariates' basis");
  UNPROTECT(1);
  return out;
}

namespace torvex_glue {

  torvex::screen::matrix_source source_of(SEXP X, int order) {
    using torvex::screen::element_type;
    torvex::screen::matrix_source s;
    double nrow = 0, ncol = 0;
    if (TYPEOF(X) == VECSXP) {
      if (XLENGTH(X) != 5 || TYPEOF(VECTOR_ELT(X, 0)) != STRSXP ||
          TYPEOF(VECTOR_ELT(X, 1)) != STRSXP ||
          XLENGTH(VECTOR_ELT(X, 1)) != 1 ||
          TYPEOF(VECTOR_ELT(X, 2)) != REALSXP ||
          TYPEOF(VECTOR_ELT(X, 3)) != REALSXP ||
          TYPEOF(VECTOR_ELT(X, 4)) != REALSXP)
        Rf_error("X must be a file's description");
      char const* type = CHAR(STRING_ELT(VECTOR_ELT(X, 1), 0));
      if (std::strcmp(type, "double") == 0) {
        s.type = element_type::float64;
      } else if (std::strcmp(type, "integer") == 0) {
        s.type = element_type::int32;
      } else {
        Rf_error("X's file holds values of type '%s'", type);
      }
      nrow = REAL(VECTOR_ELT(X, 2))[0];
      ncol = REAL(VECTOR_ELT(X, 3))[0];
      double offset = REAL(VECTOR_ELT(X, 4))[0];
      if (!(offset >= 0 && offset < 9e15)) Rf_error("X's offset is damaged");
      s.offset = static_cast<std::int64_t>(offset);
    } else {
      SEXP dim = Rf_getAttrib(X, R_DimSymbol);
      if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
        Rf_error("X must be a matrix");
      if (TYPEOF(X) == REALSXP) {
        s.type = element_type::float64;
        s.data = REAL(X);
      } else if (TYPEOF(X) == INTSXP || TYPEOF(X) == LGLSXP) {
        // A logical is stored as an int, NA as INT_MIN, like an integer.
        s.type = element_type::int32;
        s.data = TYPEOF(X) == INTSXP ? INTEGER(X) : LOGICAL(X);
      } else {
        Rf_error("X must be a double, integer or logical matrix");
      }
      nrow = INTEGER(dim)[0];
      ncol = INTEGER(dim)[1];
    }
    if (!(nrow >= 0 && ncol >= 0 && nrow < 4e15 && ncol < 4e15 &&
          nrow * ncol < 4e15))
      Rf_error("X's dimensions are damaged");
    s.ld = static_cast<std::ptrdiff_t>(nrow);
    bool rows = order == 0;
    s.order = rows ? torvex::screen::layout::predictor_rows
                   : torvex::screen::layout::predictor_columns;
    s.predictors = static_cast<std::ptrdiff_t>(rows ? nrow : ncol);
    s.observations = static_cast<std::ptrdiff_t>(rows ? ncol : nrow);
    // A matrix of no values has no address worth reading.
    if (TYPEOF(X) != VECSXP && s.data == nullptr) s.data = &s;
    return s;
  }

}  // namespace torvex_glue

// list(slope, se, n, df, status) for predictors first ... first + count - 1
// (from 0) of X against the basis; X a matrix or a file's description (see
// source_of), layout 0 for one predictor per row, 1 per column; y the
// unscaled response, omit TRUE to fit each row on its usable observations,
// FALSE to give rows with a missing value no slope; threads the native
// threads to split the rows over.
extern "C" SEXP screen_fit_call(SEXP X, SEXP y, SEXP basis_list, SEXP omit,
                                SEXP layout, SEXP range, SEXP threads) {
  check_basis(basis_list);
  if (TYPEOF(layout) != INTSXP || XLENGTH(layout) != 1 ||
      (INTEGER(layout)[0] != 0 && INTEGER(layout)[0] != 1))
    Rf_error("layout must be 0 or 1");
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 ||
      INTEGER(threads)[0] < 1)
    Rf_error("threads must be a count of at least 1");
  torvex::screen::matrix_source source = torvex_glue::source_of(X, INTEGER(layout)[0]);
  int N = INTEGER(VECTOR_ELT(basis_list, 0))[0];
  if (source.observations != N)
    Rf_error("X must have as many observations as the basis");
  if (TYPEOF(y) != REALSXP || XLENGTH(y) != N)
    Rf_error("y must be a double vector of one value per observation");
  if (TYPEOF(omit) != LGLSXP || XLENGTH(omit) != 1 ||
      LOGICAL(omit)[0] == NA_LOGICAL)
    Rf_error("omit must be TRUE or FALSE");
  if (TYPEOF(range) != REALSXP || XLENGTH(range) != 2)
    Rf_error("range must be two numbers");
  double from = REAL(range)[0], count_value = REAL(range)[1];
  if (!(from >= 0 && count_value >= 0 && from == std::floor(from) &&
        count_value == std::floor(count_value) &&
        from + count_value <= static_cast<double>(source.predictors)))
    Rf_error("range must be predictors of X");
  std::ptrdiff_t first = static_cast<std::ptrdiff_t>(from);
  R_xlen_t G = static_cast<R_xlen_t>(count_value);
  char const* names[] = {"slope", "se", "n", "df", "status"};
  SEXP out = PROTECT(Rf_allocVector(VECSXP, 5));
  SEXP nm = PROTECT(Rf_allocVector(STRSXP, 5));
  for (int i = 0; i < 5; ++i) {
    SET_VECTOR_ELT(out, i, Rf_allocVector(i < 4 ? REALSXP : INTSXP, G));
    SET_STRING_ELT(nm, i, Rf_mkChar(names[i]));
  }
  Rf_setAttrib(out, R_NamesSymbol, nm);
  torvex::screen::row_results res{
      REAL(VECTOR_ELT(out, 0)), REAL(VECTOR_ELT(out, 1)),
      REAL(VECTOR_ELT(out, 2)), REAL(VECTOR_ELT(out, 3)),
      INTEGER(VECTOR_ELT(out, 4))};
  for (R_xlen_t i = 0; i < G; ++i) {
    res.slope[i] = res.se[i] = res.df[i] = NA_REAL;
    res.n[i] = 0.0;
    res.status[i] = torvex::screen::no_slope;
  }
  // Everything R holds is read into plain values above and here, on this
  // thread; the threads below see only those.
  // The reason of a failure, kept where no destructor is skipped by R's
  // error.
  char message[1024] = "";
  {
    std::string failure;
    if (source.data == nullptr) {
      failure = torvex_glue::open_file(CHAR(STRING_ELT(VECTOR_ELT(X, 0), 0)), source);
    }
    if (failure.empty() && G > 0) {
      try {
        basis b;
        read_basis(basis_list, b);
        torvex::screen::fit_rows_threaded(source, first, G, REAL(y), b,
                                          LOGICAL(omit)[0] != 0, res,
                                          INTEGER(threads)[0]);
      } catch (std::bad_alloc const&) {
        failure = source.data ? "not enough memory to fit the rows"
                              : "not enough memory or address space to fit "
                                "the rows of X's file";
      }
    }
    torvex_glue::close_file(source);
    std::snprintf(message, sizeof message, "%s", failure.c_str());
  }
  if (message[0] != '\0') Rf_error("%s", message);
  for (R_xlen_t i = 0; i < G; ++i) {
    if (res.status[i] != torvex::screen::fitted) res.se[i] = NA_REAL;
    if (res.status[i] == torvex::screen::no_slope) {
      res.slope[i] = NA_REAL;
      res.df[i] = NA_REAL;
    }
  }
  UNPROTECT(2);
  return out;
}
