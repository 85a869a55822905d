// Catching failure exits, for the C++ tests and the fuzzer (no test
// framework needed).
#ifndef TORVEX_TEST_FAILURE_CODE_H
#define TORVEX_TEST_FAILURE_CODE_H

#include "core/matrix.h"

namespace torvex_test {

// Runs body under torvex_try and returns the code of the failure exit it
// took, or 0 when it returned normally. Matrices alive in the abandoned
// frames are not destroyed, as with any failure exit; body runs inside this
// function's own lambda, which the leak suppressions name (lsan.supp).
template <typename Body>
int failure_code(Body&& body) {
  return torvex_try([&] { body(); });
}

}  // namespace torvex_test

#endif
