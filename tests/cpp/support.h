// Helpers shared by the C++ tests: catching failure exits (failure_code.h),
// special values, building matrices from literals and comparing them.
#ifndef TORVEX_TEST_SUPPORT_H
#define TORVEX_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <vector>

#include "core/matrix.h"
#include "failure_code.h"

// Defined to 1 in builds with AddressSanitizer or ThreadSanitizer, whose
// shadow memory makes tests of a process's own memory meaningless.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TORVEX_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TORVEX_TEST_ASAN 1
#endif
#endif

namespace torvex_test {

// Special values. kNA has the bits of R's NA, a signalling NaN.
double const kNaN = std::numeric_limits<double>::quiet_NaN();
double const kInf = std::numeric_limits<double>::infinity();

inline double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

double const kNA = from_bits(0x7FF00000000007A2ull);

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

// An n x 1 column holding v.
inline matrix column(std::vector<double> const& v) {
  matrix m = newmat(static_cast<int>(v.size()), 1);
  for (int i = 0; i < m.nrow; ++i) m.data[i] = v[i];
  return m;
}

// Same shape and the same bits, except that any NaN matches any NaN: the
// sign and payload of a NaN made by arithmetic vary between machines.
inline ::testing::AssertionResult same_values(matrix const& a,
                                              matrix const& b) {
  if (a.nrow != b.nrow || a.ncol != b.ncol)
    return ::testing::AssertionFailure() << "shapes " << a.nrow << "x" << a.ncol
                                         << " and " << b.nrow << "x" << b.ncol;
  for (int k = 0; k < a.nrow * a.ncol; ++k) {
    double x = a.data[k], y = b.data[k];
    if (std::isnan(x) && std::isnan(y)) continue;
    if (bits(x) != bits(y))
      return ::testing::AssertionFailure()
             << "element " << k << ": " << x << " vs " << y;
  }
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
