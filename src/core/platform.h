// The library's one road to the platform. The plain build links
// src/core/platform_stdio.cpp, the R build src/glue/platform_r.cpp; no other
// code knows which build it is in.
#ifndef TORVEX_PLATFORM_H
#define TORVEX_PLATFORM_H

#include <cstddef>

namespace torvex {

// Writes the n bytes of text to the error stream as one block.
void write_diagnostic(char const* text, std::size_t n);

// Reports a failure exit taken while torvex_env holds no valid environment
// (never established, restored to zero bytes, or of a returned frame); does
// not return.
[[noreturn]] void fail_without_env(int code);

}  // namespace torvex

#endif
