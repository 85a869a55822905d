// Matrix sources from R objects (see source_call.h).
#include "glue/source_call.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace glue {

// A file's description gives type, shape and offset but leaves data null, and that null is how
// open_file later knows there is a file to open. A matrix in memory has its data set here, so
// open_file passes it by. Bad input raises an R error, which jumps, so the callers run this before
// their guarded C++ work.
torvex::screen::matrix_source source_of(SEXP M, int order, char const* what) {
  using torvex::screen::element_type;
  torvex::screen::matrix_source s;
  double nrow = 0, ncol = 0;
  if (TYPEOF(M) == VECSXP) {
    if (XLENGTH(M) != 5 || TYPEOF(VECTOR_ELT(M, 0)) != STRSXP ||
        XLENGTH(VECTOR_ELT(M, 0)) != 1 || TYPEOF(VECTOR_ELT(M, 1)) != STRSXP ||
        XLENGTH(VECTOR_ELT(M, 1)) != 1 || TYPEOF(VECTOR_ELT(M, 2)) != REALSXP ||
        TYPEOF(VECTOR_ELT(M, 3)) != REALSXP ||
        TYPEOF(VECTOR_ELT(M, 4)) != REALSXP)
      Rf_error("%s must be a file's description", what);
    char const* type = CHAR(STRING_ELT(VECTOR_ELT(M, 1), 0));
    if (std::strcmp(type, "double") == 0) {
      s.type = element_type::float64;
    } else if (std::strcmp(type, "integer") == 0) {
      s.type = element_type::int32;
    } else {
      Rf_error("%s's file holds values of type '%s'", what, type);
    }
    nrow = REAL(VECTOR_ELT(M, 2))[0];
    ncol = REAL(VECTOR_ELT(M, 3))[0];
    double offset = REAL(VECTOR_ELT(M, 4))[0];
    // Written as a negated test so that NaN fails too. Below 9e15 a double still holds each whole
    // number exactly, so the cast loses nothing.
    if (!(offset >= 0 && offset < 9e15))
      Rf_error("%s's offset is damaged", what);
    s.offset = static_cast<std::int64_t>(offset);
  } else {
    SEXP dim = Rf_getAttrib(M, R_DimSymbol);
    if (TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2)
      Rf_error("%s must be a matrix", what);
    if (TYPEOF(M) == REALSXP) {
      s.type = element_type::float64;
      // The pointer is borrowed, not copied: s is valid only while R keeps M alive.
      s.data = REAL(M);
    } else if (TYPEOF(M) == INTSXP || TYPEOF(M) == LGLSXP) {
      // A logical is stored as an int, NA as INT_MIN, like an integer.
      s.type = element_type::int32;
      s.data = TYPEOF(M) == INTSXP ? INTEGER(M) : LOGICAL(M);
    } else {
      Rf_error("%s must be a double, integer or logical matrix", what);
    }
    nrow = INTEGER(dim)[0];
    ncol = INTEGER(dim)[1];
  }
  // NA or NaN dimensions fail these comparisons. The bound on the product keeps a byte count of 8
  // per value, at most 3.2e16, well within 64 bits.
  if (!(nrow >= 0 && ncol >= 0 && nrow < 4e15 && ncol < 4e15 &&
        nrow * ncol < 4e15))
    Rf_error("%s's dimensions are damaged", what);
  // R stores by column, so the step between columns is nrow in either layout. A 3 by 5 matrix has
  // ld 3 both ways, with 3 predictors of 5 observations in order 0 and 5 predictors of 3 in order
  // 1.
  s.ld = static_cast<std::ptrdiff_t>(nrow);
  bool rows = order == 0;
  s.order = rows ? torvex::screen::layout::predictor_rows
                 : torvex::screen::layout::predictor_columns;
  s.predictors = static_cast<std::ptrdiff_t>(rows ? nrow : ncol);
  s.observations = static_cast<std::ptrdiff_t>(rows ? ncol : nrow);
  // A matrix of no values has no address worth reading.
  if (TYPEOF(M) != VECSXP && s.data == nullptr) s.data = &s;
  return s;
}

// Uses R's API, so it is called on R's thread before the guarded work. An option that is unset or
// of the wrong form leaves the default.
test_options read_test_options() {
  test_options o;
  SEXP cut = Rf_GetOption1(Rf_install("torvex.test_truncate"));
  if (TYPEOF(cut) == REALSXP && XLENGTH(cut) == 1 && REAL(cut)[0] >= 0)
    o.truncate = REAL(cut)[0];
  SEXP hold = Rf_GetOption1(Rf_install("torvex.test_hold"));
  if ((TYPEOF(hold) == REALSXP || TYPEOF(hold) == INTSXP) &&
      XLENGTH(hold) == 1) {
    double chunks = Rf_asReal(hold);
    // An NA fails the comparison and so counts as unset.
    if (chunks >= 0 && chunks < 1e15)
      o.hold_after = static_cast<std::ptrdiff_t>(chunks);
  }
  return o;
}

// Returns an empty string on success and the reason otherwise. It raises no R error because it
// runs while C++ objects are alive, and a jump would skip their destructors.
std::string open_file(SEXP M, torvex::screen::matrix_source& s,
                      char const* what, test_options const& options) {
  if (s.data != nullptr) return std::string();
  char const* path = CHAR(STRING_ELT(VECTOR_ELT(M, 0), 0));
#if defined(_WIN32)
  (void)path;
  (void)what;
  return "file-backed matrices are not read on this platform";
#else
  std::string file = std::string(what) + "'s backing file '" + path + "'";
  // Not blocking: a named pipe would wait here for a writer.
  int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return file + " cannot be opened: " + std::strerror(errno);
  struct stat st;
  std::string why;
  if (fstat(fd, &st) != 0) {
    why = file + " cannot be examined: " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    why = file + " is a directory, not a file";
  } else if (!S_ISREG(st.st_mode)) {
    // A file longer than offset plus bytes passes; only a shorter one is refused, since reading
    // past its end through a mapping would fault.
    why = file + " is not a regular file (a device, pipe or socket)";
  } else if (st.st_size < s.offset + s.bytes()) {
    char sizes[128];
    std::snprintf(sizes, sizeof sizes, " (%.0f bytes, of %.0f)",
                  static_cast<double>(st.st_size),
                  static_cast<double>(s.offset + s.bytes()));
    why = file + " is shorter than its dimensions need" + sizes;
  }
  // s does not own the descriptor yet, so close_file could not release it after a failure.
  if (!why.empty()) {
    close(fd);
    return why;
  }
  s.fd = fd;
  // For tests of a file cut short while a screen reads it: truncated to
  // options.truncate bytes once it has passed the check above.
  if (options.truncate >= 0 &&
      truncate(path, static_cast<off_t>(options.truncate)) != 0) {
    // the file stays whole, and the screen reads it all
  }
  return std::string();
#endif
}

// Needs the descriptor still open, so it runs before close_file. The size comes from the
// descriptor, not the path, which may name another file by now; if it cannot be had, the message
// goes without it.
std::string truncated_message(SEXP M, torvex::screen::matrix_source const& s,
                              char const* what) {
  std::string file = what;
  if (TYPEOF(M) == VECSXP)
    file += std::string("'s backing file '") +
            CHAR(STRING_ELT(VECTOR_ELT(M, 0), 0)) + "'";
  std::string now;
#if !defined(_WIN32)
  struct stat st;
  if (s.fd >= 0 && fstat(s.fd, &st) == 0) {
    char sizes[160];
    std::snprintf(sizes, sizeof sizes, " (it holds %.0f bytes now, of %.0f)",
                  static_cast<double>(st.st_size),
                  static_cast<double>(s.offset + s.bytes()));
    now = sizes;
  }
#else
  (void)s;
#endif
  return file + " was truncated while the screen read it" + now +
         ": the screen was stopped and gives no results";
}

namespace {

SEXP check_interrupt(void*) {
  R_CheckUserInterrupt();
  return R_NilValue;
}

// R_UnwindProtect's cleanup: a jump leaves through the poll's setjmp.
void stop_jump(void* jump, Rboolean jumping) {
  // When an interrupt is pending, R records its jump in cont_ and calls this with jumping true.
  // Leaving by longjmp brings control back to requested(), so the C++ scopes can end before the
  // jump is resumed.
  if (jumping) std::longjmp(*static_cast<std::jmp_buf*>(jump), 1);
}

}  // namespace

// A negative hold means unset and keeps the member's default.
interrupt_poll::interrupt_poll(SEXP cont, std::ptrdiff_t hold)
    : cont_(cont), scope_(this) {
  if (hold >= 0) hold_after = hold;
}

// Must run on R's thread. Once an interrupt is caught the answer stays true without asking R
// again, as cont_ already holds the jump to resume.
bool interrupt_poll::requested() {
  if (caught_) return true;
  // Nothing with a destructor lives between here and the jump.
  if (setjmp(jump_) != 0) {
    caught_ = true;
    return true;
  }
  R_UnwindProtect(check_interrupt, nullptr, stop_jump, &jump_, cont_);
  return false;
}

// Imitates a user's interrupt: R's handler marks it pending and a later requested() finds it.
void interrupt_poll::held() {
#if !defined(_WIN32)
  // Any thread may send it; the screen's own threads block it, so that it
  // reaches R's thread.
  kill(getpid(), SIGINT);
#else
  std::raise(SIGINT);
#endif
}

void close_file(torvex::screen::matrix_source& s) {
#if !defined(_WIN32)
  if (s.fd >= 0) close(s.fd);
#endif
  // Resetting fd makes a second call harmless.
  s.fd = -1;
}

int layout_of(SEXP layout, char const* what) {
  // An integer NA is neither 0 nor 1, so it is refused here.
  if (TYPEOF(layout) != INTSXP || XLENGTH(layout) != 1 ||
      (INTEGER(layout)[0] != 0 && INTEGER(layout)[0] != 1))
    Rf_error("the %s layout must be 0 or 1", what);
  return INTEGER(layout)[0];
}

int threads_of(SEXP threads) {
  // NA is the lowest int, so the test against 1 catches it.
  if (TYPEOF(threads) != INTSXP || XLENGTH(threads) != 1 ||
      INTEGER(threads)[0] < 1)
    Rf_error("threads must be a count of at least 1");
  return INTEGER(threads)[0];
}

bool flag_of(SEXP flag, char const* what) {
  // NA is a nonzero int and would otherwise read as TRUE.
  if (TYPEOF(flag) != LGLSXP || XLENGTH(flag) != 1 ||
      LOGICAL(flag)[0] == NA_LOGICAL)
    Rf_error("%s must be TRUE or FALSE", what);
  return LOGICAL(flag)[0] != 0;
}

predictor_range range_of(SEXP range, std::ptrdiff_t predictors) {
  if (TYPEOF(range) != REALSXP || XLENGTH(range) != 2)
    Rf_error("range must be two numbers");
  double from = REAL(range)[0], count = REAL(range)[1];
  // Of 10 predictors, from 7 with count 3 passes (7 + 3 = 10) and from 8 with count 3 is refused.
  // An empty range is allowed, even at from 10. NaN and infinities fail.
  if (!(from >= 0 && count >= 0 && from == std::floor(from) &&
        count == std::floor(count) &&
        from + count <= static_cast<double>(predictors)))
    Rf_error("range must be predictors of X");
  return {static_cast<std::ptrdiff_t>(from),
          static_cast<std::ptrdiff_t>(count)};
}

// The first match wins. An absent name, a list without names and an element that is NULL all give
// R_NilValue, so callers cannot tell them apart. The element is protected only through its list.
SEXP element_of(SEXP list, char const* name) {
  SEXP names = Rf_getAttrib(list, R_NamesSymbol);
  if (TYPEOF(list) == VECSXP && TYPEOF(names) == STRSXP)
    for (R_xlen_t k = 0; k < XLENGTH(list); ++k)
      if (std::strcmp(CHAR(STRING_ELT(names, k)), name) == 0)
        return VECTOR_ELT(list, k);
  return R_NilValue;
}

// Returns the number of columns. At least one is required of a matrix, so 0 means NULL alone and
// callers may take REAL(z) whenever the result is positive.
int covariates_of(SEXP z, R_xlen_t observations) {
  if (z == R_NilValue) return 0;
  SEXP dim = Rf_getAttrib(z, R_DimSymbol);
  if (TYPEOF(z) != REALSXP || TYPEOF(dim) != INTSXP || XLENGTH(dim) != 2 ||
      INTEGER(dim)[0] != observations || INTEGER(dim)[1] < 1)
    Rf_error(
        "the covariates Z must be NULL or a double matrix of one row per "
        "observation");
  return INTEGER(dim)[1];
}

}  // namespace glue
