// The sweep operator: sweep, isweep and the inverse through operator^.
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>

#include "alloc_count.h"
#include "support.h"

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using torvex_test::failure_code;
using torvex_test::kInf;
using torvex_test::mat;
using torvex_test::near;
using torvex_test::same_bits;

namespace {

// A 5 x 5 symmetric positive-definite matrix, B'B + 2 I.
matrix positive_definite() {
  matrix B = mat(5, 5, {3, 1, -2, 0,  1, 2, 4, 1, -1, 0,  -1, 0, 5,
                        2, 1, 1,  -3, 2, 4, 2, 0, 1,  -2, 1,  3});
  return transp(B) * B + 2.0 * ident(5);
}

// An n x n operand with a dominant diagonal, every element written.
matrix large_operand(int n) {
  std::mt19937_64 rng(2048);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  matrix A = newmat(n, n);
  for (int k = 0; k < n * n; ++k) A.data[k] = u(rng);
  for (int i = 0; i < n; ++i) A.data[i * n + i] += n;
  return A;
}

constexpr int kLarge = 2048;
constexpr std::size_t kLargeBytes =
    std::size_t(kLarge) * kLarge * sizeof(double);

}  // namespace

// Hand-worked sweeps; every intermediate value here is exact in binary.
TEST(Sweep, HandWorked) {
  struct Case {
    matrix A, expected;
  } const cases[] = {
      {mat(1, 1, {4}), mat(1, 1, {0.25})},
      {mat(1, 1, {0}), mat(1, 1, {kInf})},
      // Non-symmetric: (e, -b; -c, a) / (a e - b c), determinant 2.
      {mat(2, 2, {2, 1, 4, 3}), mat(2, 2, {1.5, -0.5, -2, 1})},
      // Determinant 64; the inverse is the adjugate over 64.
      {mat(3, 3, {4, 2, 0, 2, 5, 2, 0, 2, 5}),
       mat(3, 3,
           {21.0 / 64, -10.0 / 64, 4.0 / 64, -10.0 / 64, 20.0 / 64, -8.0 / 64,
            4.0 / 64, -8.0 / 64, 16.0 / 64})},
  };
  for (auto const& c : cases) {
    matrix A = c.A;
    EXPECT_TRUE(same_bits(sweep(A), c.expected));
    EXPECT_TRUE(same_bits(A, c.A));
  }
}

// A zero pivot is divided by; the 2 x 2 case follows the steps by hand.
TEST(Sweep, ZeroPivotSpreadsNonFinite) {
  matrix K = mat(2, 2, {0, 1, 1, 0});
  matrix S = sweep(K);
  // Pivot 0: row 0 becomes (0/0, 1/0) = (NaN, inf), row 1 (NaN, -inf), then
  // -1/0 goes to its pivot column and 1/0 to the pivot: (inf, inf; -inf,
  // -inf). Pivot 1 is -inf: -inf/-inf and inf - NaN * inf are NaN, and the
  // pivot becomes 1/-inf = -0.
  EXPECT_TRUE(std::isnan(S.data[0]));
  EXPECT_TRUE(std::isnan(S.data[1]));
  EXPECT_TRUE(std::isnan(S.data[2]));
  EXPECT_TRUE(same_bits(mat(1, 1, {S.data[3]}), mat(1, 1, {-0.0})));
  matrix singular = mat(2, 2, {1, 2, 2, 4});
  matrix T = sweep(singular);
  bool finite = true;
  for (int k = 0; k < 4; ++k) finite = finite && std::isfinite(T.data[k]);
  EXPECT_FALSE(finite);
}

TEST(Sweep, InvertsPositiveDefinite) {
  matrix A = positive_definite();
  matrix S = sweep(A);
  EXPECT_TRUE(near(A * S, ident(5), 1e-12));
  EXPECT_TRUE(near(S, transp(S), 1e-15));
  // Sweeping again gives the operand back.
  EXPECT_TRUE(near(sweep(S), A, 1e-10));
}

TEST(Sweep, EmptyOperand) {
  matrix E;
  EXPECT_TRUE(same_bits(sweep(E), E));
  EXPECT_TRUE(same_bits(E ^ -1, E));
  isweep(E);
  EXPECT_TRUE(same_bits(E, newmat(0, 0)));
}

TEST(Isweep, SweepsTheOperandInPlace) {
  matrix const operands[] = {positive_definite(), mat(2, 2, {0, 1, 1, 0}),
                             mat(2, 2, {2, 1, 4, 3})};
  for (auto const& operand : operands) {
    matrix A = operand;
    double* storage = A.data;
    isweep(A);
    EXPECT_EQ(A.data, storage);
    EXPECT_TRUE(same_bits(A, sweep(operand)));
  }
}

TEST(Inverse, PowerMinusOneIsSweep) {
  matrix A = positive_definite();
  matrix A0 = A;
  EXPECT_TRUE(same_bits(A ^ -1, sweep(A0)));
  EXPECT_TRUE(same_bits(A, A0));
}

TEST(Inverse, OtherPowersFail) {
  matrix A = mat(2, 2, {2, 1, 4, 3});
  for (int p : {1, 2, -2, 0}) {
    EXPECT_EQ(failure_code([&] { A ^ p; }), 26) << p;
    EXPECT_TRUE(same_bits(A, mat(2, 2, {2, 1, 4, 3})));
  }
  // The power is tested before the shape.
  matrix wide = newmat(2, 3);
  EXPECT_EQ(failure_code([&] { wide ^ 2; }), 26);
}

TEST(Sweep, NonSquareFails) {
  matrix const shapes[] = {newmat(2, 3), newmat(3, 2), newmat(0, 2),
                           newmat(2, 0)};
  for (auto const& shape : shapes) {
    matrix A = shape;
    for (int k = 0; k < A.nrow * A.ncol; ++k) A.data[k] = k + 1;
    matrix A0 = A;
    EXPECT_EQ(failure_code([&] { sweep(A); }), 56);
    EXPECT_EQ(failure_code([&] { A ^ -1; }), 56);
    EXPECT_EQ(failure_code([&] { isweep(A); }), 56);
    EXPECT_TRUE(same_bits(A, A0));
  }
}

// isweep works in the caller's storage: its only block is its work rows,
// at most a hundredth of the operand, and it gives what sweep returns.
TEST(Isweep, WorkRowsAreAHundredthOfTheOperand) {
  if (char const* e = torvex_test::emulator())
    GTEST_SKIP() << "a sweep of order " << kLarge << " takes minutes under "
                 << e << "; its memory is the same code's on every machine";
  matrix A = large_operand(kLarge);
  matrix B = A;
  double* storage = B.data;
  torvex_test::largest_block = 0;
  torvex_test::largest_block_watch = true;
  long blocks = torvex_test::allocations_in([&] { isweep(B); });
  torvex_test::largest_block_watch = false;
  EXPECT_EQ(storage, B.data);
  EXPECT_LE(blocks, 1);
  EXPECT_LE(torvex_test::largest_block * 100, kLargeBytes);
  EXPECT_TRUE(same_bits(B, sweep(A)));
}

#if defined(__linux__) && !defined(TORVEX_TEST_ASAN)
// Linux keeps a thread's resident-page count in batches of up to this many
// bytes (64 pages), so a peak read from the kernel is that coarse.
constexpr long kRssSlackKb = 64 * 4;

// The same in a child process of its own: the bytes isweep holds at its
// peak are at most a hundredth of the operand, and the resident memory
// grows by no more, within the kernel's count. (Not under AddressSanitizer,
// whose shadow memory grows with every access.)
TEST(Isweep, PeakMemoryInAChildProcess) {
  if (char const* e = torvex_test::emulator())
    GTEST_SKIP() << "a sweep of order " << kLarge << " takes minutes under "
                 << e << "; its memory is the same code's on every machine";
  std::fflush(nullptr);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A small sweep first, so that the code's pages are already resident.
    matrix warm = large_operand(128);
    isweep(warm);
    matrix A = large_operand(kLarge);
    rusage before, after;
    getrusage(RUSAGE_SELF, &before);
    std::size_t live = torvex_test::live_bytes;
    torvex_test::peak_bytes = live;
    isweep(A);
    std::size_t extra = torvex_test::peak_bytes - live;
    getrusage(RUSAGE_SELF, &after);
    long grown_kb = after.ru_maxrss - before.ru_maxrss;
    long limit_kb = static_cast<long>(kLargeBytes / 100 / 1024);
    std::fprintf(stderr,
                 "isweep %d x %d: %zu bytes at the peak, resident memory up "
                 "%ld kB (limit %ld kB)\n",
                 kLarge, kLarge, extra, grown_kb, limit_kb);
    bool ok = extra * 100 <= kLargeBytes && grown_kb <= limit_kb + kRssSlackKb;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "isweep's peak memory over 1 %";
}
#endif
