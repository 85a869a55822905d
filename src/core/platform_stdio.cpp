// Platform layer of the plain C++ build: the process's standard error.
#include "core/exact_fp.h"

#include <cstdio>
#include <cstdlib>

#include "core/platform.h"

namespace torvex {

void write_diagnostic(char const* text, std::size_t n) {
  std::fwrite(text, 1, n, stderr);
  std::fflush(stderr);
}

void fail_without_env(int code) {
  std::fprintf(stderr,
               "Torvex: failure exit with code %d, but torvex_env holds no "
               "valid environment (never established, cleared, or of a "
               "function that has returned)\n",
               code);
  std::fflush(stderr);
  std::abort();
}

}  // namespace torvex
