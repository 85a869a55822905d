// Catching failure exits, for the C++ tests and the fuzzer (no test
// framework needed).
#ifndef TORVEX_TEST_FAILURE_CODE_H
#define TORVEX_TEST_FAILURE_CODE_H

#include <csetjmp>

#include "core/matrix.h"

// setjmp's value may only be used where the language allows it, such as the
// controlling expression of a switch: one case per code, each returning it.
#define TORVEX_CODE_CASE(n) \
  case n:                   \
    return n;
// clang-format off
#define TORVEX_CODE_CASES_10(tens)                                          \
  TORVEX_CODE_CASE(tens##0) TORVEX_CODE_CASE(tens##1)                       \
  TORVEX_CODE_CASE(tens##2) TORVEX_CODE_CASE(tens##3)                       \
  TORVEX_CODE_CASE(tens##4) TORVEX_CODE_CASE(tens##5)                       \
  TORVEX_CODE_CASE(tens##6) TORVEX_CODE_CASE(tens##7)                       \
  TORVEX_CODE_CASE(tens##8) TORVEX_CODE_CASE(tens##9)
// clang-format on

namespace torvex_test {

// What failure_code returns for a jump with a code outside 1 ... 99.
constexpr int unknown_code = -1;

// Runs body with torvex_env established and returns the code of the failure
// exit it took, or 0 when it returned normally. Matrices alive in the
// abandoned frames are not destroyed, as with any failure exit.
template <typename Body>
int failure_code(Body&& body) {
  switch (setjmp(torvex_env)) {
    case 0:
      body();
      return 0;
      TORVEX_CODE_CASE(1)
      TORVEX_CODE_CASE(2)
      TORVEX_CODE_CASE(3)
      TORVEX_CODE_CASE(4)
      TORVEX_CODE_CASE(5)
      TORVEX_CODE_CASE(6)
      TORVEX_CODE_CASE(7)
      TORVEX_CODE_CASE(8)
      TORVEX_CODE_CASE(9)
      TORVEX_CODE_CASES_10(1)
      TORVEX_CODE_CASES_10(2)
      TORVEX_CODE_CASES_10(3)
      TORVEX_CODE_CASES_10(4)
      TORVEX_CODE_CASES_10(5)
      TORVEX_CODE_CASES_10(6)
      TORVEX_CODE_CASES_10(7)
      TORVEX_CODE_CASES_10(8)
      TORVEX_CODE_CASES_10(9)
    default:
      return unknown_code;
  }
}

}  // namespace torvex_test

#undef TORVEX_CODE_CASES_10
#undef TORVEX_CODE_CASE

#endif
