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

#include <csetjmp>
#include <cstddef>
#include <optional>
#include <string>

#include "glue/guard.h"
#include "screen/source.h"
#include "screen/workers.h"

namespace glue {

// The source of M in the given layout (0: one predictor per row, 1: per
// column). R errors (before any C++ object exists) for anything that is
// neither a matrix nor a file's description; a file is not yet opened.
torvex::screen::matrix_source source_of(SEXP M, int order, char const* what);

// The R options of the tests, read on R's thread before a routine's C++
// scope (R's API may raise an error): torvex.test_truncate, a number of
// bytes, truncates a file to that size once open_file() has checked it (for
// tests of a file cut short while a screen reads it; -1 for none), and
// torvex.test_hold, a count of chunks, holds a screen after that many (see
// interrupt_poll; -1 for none).
struct test_options {
  double truncate = -1;
  std::ptrdiff_t hold_after = -1;
};
test_options read_test_options();

// Opens the file of a source made from the description M, checking that it
// holds the source's bytes; the reason why not, or an empty text. A source
// in memory is left as it is. Uses no R API that can raise an error.
std::string open_file(SEXP M, torvex::screen::matrix_source& s,
                      char const* what, test_options const& options);

// Closes what open_file() opened.
void close_file(torvex::screen::matrix_source& s);

// The message of a screen that found the file of M (a source that
// open_file() opened, read as `what`) cut short while it read it.
std::string truncated_message(SEXP M, torvex::screen::matrix_source const& s,
                              char const* what);

// Whether any of the sources is a file (read through maps, so that a
// fault_guard is wanted while it is read).
inline bool any_file(torvex::screen::matrix_source const& a,
                     torvex::screen::matrix_source const& b = {}) {
  return (a.data == nullptr && a.predictors > 0) ||
         (b.data == nullptr && b.predictors > 0);
}

// R's interrupts for a screen, which runs in the scope of one of these made
// on R's thread (screen/workers.h): R is asked for an interrupt between
// chunks, and one found stops the screen; R's jump that an interrupt (or a
// handler of it) starts is held in `cont`, a continuation made by
// R_MakeUnwindCont() and protected by the caller, and carried on by the
// caller with R_ContinueUnwind(cont) once every C++ object is gone, when
// caught() says so. With hold_after (test_options) not below 0, a screen is
// held after that many chunks (see stop_poll::hold_after) and the process
// is then sent SIGINT: for tests of a screen interrupted while it works.
class interrupt_poll final : public torvex::screen::stop_poll {
 public:
  interrupt_poll(SEXP cont, std::ptrdiff_t hold);
  bool requested() override;
  void held() override;
  bool caught() const { return caught_; }

 private:
  SEXP cont_;
  bool caught_ = false;
  std::jmp_buf jump_;
  torvex::screen::stop_scope scope_;
};

// What a screen runs in, on R's thread: the interrupt poll, and a
// fault_guard while a file is read. When it ends, however the screen ended,
// `interrupted` says whether the poll caught an interrupt (whose jump the
// routine carries on with finish()).
class screen_scope {
 public:
  screen_scope(SEXP cont, bool files, test_options const& options,
               bool& interrupted)
      : interrupted_(interrupted), poll_(cont, options.hold_after) {
    if (files) guard_.emplace();
  }
  ~screen_scope() { interrupted_ = poll_.caught(); }
  screen_scope(screen_scope const&) = delete;
  screen_scope& operator=(screen_scope const&) = delete;

 private:
  bool& interrupted_;
  interrupt_poll poll_;
  std::optional<torvex::screen::fault_guard> guard_;
};

// Ends a routine once its C++ scope has ended (see guard.h): carries on
// the jump of an interrupt held in cont, or raises the failure's R error.
inline void finish(SEXP cont, bool interrupted, failure const& f) {
  if (interrupted) R_ContinueUnwind(cont);
  if (f.failed()) Rf_error("%s", f.text());
}

// A C++ result in R's keeping, for the routines whose results are R objects
// made from a C++ value: an external pointer, made (by R) before the C++
// scope, that the scope fills with the value (kept(), which allocates only
// C++ memory) and whose finalizer deletes it. The R objects are made from it
// once the C++ scope has ended; an R error then leaves the value to R's
// collector instead of jumping over its destructor. drop() frees it at once.
template <typename T>
void drop(SEXP keeper) {
  delete static_cast<T*>(R_ExternalPtrAddr(keeper));
  R_ClearExternalPtr(keeper);
}

// A keeper for a T, unprotected.
template <typename T>
SEXP keeper() {
  SEXP p = PROTECT(R_MakeExternalPtr(nullptr, R_NilValue, R_NilValue));
  R_RegisterCFinalizerEx(p, &drop<T>, TRUE);
  UNPROTECT(1);
  return p;
}

// Moves value into the keeper (which holds none yet); may throw
// std::bad_alloc.
template <typename T>
T& keep(SEXP keeper, T&& value) {
  T* v = new T(static_cast<T&&>(value));
  R_SetExternalPtrAddr(keeper, v);
  return *v;
}

// The value the keeper holds, or nullptr.
template <typename T>
T* kept(SEXP keeper) {
  return static_cast<T*>(R_ExternalPtrAddr(keeper));
}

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

// The element `name` of the list (a model made by the R side), or NULL.
SEXP element_of(SEXP list, char const* name);

// The number of columns of the covariates z of a model, NULL (0) or a
// double matrix of `observations` rows and at least one column.
int covariates_of(SEXP z, R_xlen_t observations);

}  // namespace glue

#endif
