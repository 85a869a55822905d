// Helpers shared by the C++ tests: catching failure exits, building matrices
// from literals and comparing them.
#ifndef TORVEX_TEST_SUPPORT_H
#define TORVEX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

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

// The emulator the tests run under (qemu's user mode for a cross build, as
// the build tells them), or null on the machine itself. Such an emulator
// can neither start a program of the emulated machine again nor limit the
// address space of the one it runs, so the tests that need either skip
// themselves under it.
inline char const* emulator() {
  return std::getenv("TORVEX_TEST_EMULATOR");
}

// An nrow x ncol matrix from row-major values.
inline matrix mat(int nrow, int ncol, std::initializer_list<double> values) {
  matrix m = newmat(nrow, ncol);
  int k = 0;
  for (double v : values) m.data[k++] = v;
  EXPECT_EQ(k, nrow * ncol) << "literal has the wrong number of values";
  return m;
}

inline std::vector<double> elements(matrix const& m) {
  return std::vector<double>(m.data, m.data + m.nrow * m.ncol);
}

inline std::uint64_t bits(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// Same shape and, element by element, the same bits (so NaN equals NaN and
// -0 differs from +0).
inline ::testing::AssertionResult same_bits(matrix const& a, matrix const& b) {
  if (a.nrow != b.nrow || a.ncol != b.ncol)
    return ::testing::AssertionFailure() << "shapes " << a.nrow << "x" << a.ncol
                                         << " and " << b.nrow << "x" << b.ncol;
  for (int k = 0; k < a.nrow * a.ncol; ++k)
    if (bits(a.data[k]) != bits(b.data[k]))
      return ::testing::AssertionFailure()
             << "element " << k << ": " << a.data[k] << " vs " << b.data[k];
  return ::testing::AssertionSuccess();
}

// Same shape and every element within tol of the other.
inline ::testing::AssertionResult near(matrix const& a, matrix const& b,
                                       double tol) {
  if (a.nrow != b.nrow || a.ncol != b.ncol)
    return ::testing::AssertionFailure() << "shapes " << a.nrow << "x" << a.ncol
                                         << " and " << b.nrow << "x" << b.ncol;
  for (int k = 0; k < a.nrow * a.ncol; ++k)
    if (!(std::fabs(a.data[k] - b.data[k]) <= tol))
      return ::testing::AssertionFailure()
             << "element " << k << ": " << a.data[k] << " vs " << b.data[k];
  return ::testing::AssertionSuccess();
}

}  // namespace torvex_test

#endif
