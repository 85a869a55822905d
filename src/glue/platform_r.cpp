// Platform layer of the R build: R's error stream and R errors, since code in
// an R package must neither write to the process's streams nor end it.
#include <R_ext/Error.h>
#include <R_ext/Print.h>

#include "core/platform.h"

namespace torvex {

void write_diagnostic(char const* text, std::size_t n) {
  REprintf("%.*s", static_cast<int>(n), text);
}

void fail_without_env(int code) {
  Rf_error(
      "Torvex: failure exit with code %d, but torvex_env holds no valid "
      "environment (never established, cleared, or of a function that has "
      "returned)",
      code);
}

}  // namespace torvex
