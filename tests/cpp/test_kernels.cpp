// The restructured linear-algebra kernels against their step-by-step forms,
// bit for bit, on random and special-valued operands.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc_count.h"
#include "linalg/kernels.h"
#include "linalg/sweep_internal.h"
#include "oracles.h"
#include "support.h"

using torvex_test::failure_code;
using torvex_test::same_bits;

namespace {

double const inf = torvex_test::kInf;
double const qnan = torvex_test::kNaN;

// An r x c matrix of values in [-2, 2); with special set, about one element
// in forty is -0, an infinity, a NaN, R's NA or a value whose products
// overflow.
matrix random_matrix(int r, int c, std::mt19937_64& rng, bool special) {
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::uniform_int_distribution<int> pick(0, 239);
  double const specials[] = {-0.0, inf, -inf, qnan, torvex_test::kNA, 1e300};
  matrix m = newmat(r, c);
  for (int k = 0; k < r * c; ++k) {
    int p = pick(rng);
    m.data[k] = special && p < 6 ? specials[p] : value(rng);
  }
  return m;
}

// A well-conditioned matrix: random, with n + 1 added to the diagonal, and
// symmetric when asked.
matrix dominant(int n, std::mt19937_64& rng, bool symmetric) {
  matrix m = random_matrix(n, n, rng, false);
  if (symmetric)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) m.data[i * n + j] = m.data[j * n + i];
  for (int i = 0; i < n; ++i) m.data[i * n + i] += n + 1.0;
  return m;
}

}  // namespace

TEST(Kernels, ProductGivesTheBitsOfTheLoopAsWritten) {
  std::mt19937_64 rng(1);
  int const sizes[][3] = {{1, 1, 1},    {3, 5, 2},     {4, 8, 8},
                          {7, 9, 13},   {17, 16, 33},  {48, 48, 48},
                          {49, 47, 50}, {95, 97, 101}, {130, 257, 67},
                          {5, 300, 9},  {300, 3, 260}, {101, 530, 2050}};
  for (auto const& s : sizes)
    for (bool special : {false, true}) {
      matrix A = random_matrix(s[0], s[1], rng, special);
      matrix B = random_matrix(s[1], s[2], rng, special);
      EXPECT_TRUE(same_bits(A * B, torvex_oracle::product(A, B)))
          << s[0] << "x" << s[1] << " by " << s[1] << "x" << s[2]
          << (special ? " with special values" : "");
    }
}

TEST(Kernels, ProductKernelsPortableAndWide) {
  std::mt19937_64 rng(7);
  for (int n : {5, 48, 61, 130}) {
    matrix A = random_matrix(n, n + 3, rng, false);
    matrix B = random_matrix(n + 3, n - 1, rng, false);
    matrix expected = torvex_oracle::product(A, B);
    for (int isa : {0, 1}) {
      matrix R = newmat(n, n - 1);
      torvex::multiply_fast(A, B, R, isa);
      EXPECT_TRUE(same_bits(R, expected)) << n << " kernel " << isa;
    }
  }
}

TEST(Kernels, ProductStartsEachSumFromZero) {
  // (-0) * 1 added to the zero of newmat is +0; a sum seeded with the first
  // term would keep -0.
  matrix A = newmat(64, 64), B = newmat(64, 64);
  for (int k = 0; k < 64 * 64; ++k) {
    A.data[k] = -0.0;
    B.data[k] = 1.0;
  }
  matrix R = A * B;
  EXPECT_TRUE(same_bits(R, torvex_oracle::product(A, B)));
  EXPECT_FALSE(std::signbit(R.data[0]));
}

TEST(Kernels, ProductOfNaNsKeepsTheLoopsPayloads) {
  // NA and another NaN meeting in one sum: the payload that comes out is
  // the one the loop as written gives.
  std::mt19937_64 rng(2);
  matrix A = random_matrix(70, 70, rng, false),
         B = random_matrix(70, 70, rng, false);
  A.data[3 * 70 + 5] = torvex_test::kNA;
  A.data[3 * 70 + 9] = -qnan;
  B.data[5 * 70 + 2] = qnan;
  EXPECT_TRUE(same_bits(A * B, torvex_oracle::product(A, B)));
}

TEST(Kernels, SweepGivesTheBitsOfTheStepsOneAtATime) {
  std::mt19937_64 rng(3);
  for (int n : {1, 2, 5, 63, 64, 65, 96, 97, 130}) {
    matrix A = dominant(n, rng, n % 2 == 0);
    matrix expected = torvex_oracle::sweep(A);
    EXPECT_TRUE(same_bits(sweep(A), expected)) << n;
    EXPECT_TRUE(same_bits(A ^ -1, expected)) << n;
    matrix B = A;
    isweep(B);
    EXPECT_TRUE(same_bits(B, expected)) << n;
  }
}

TEST(Kernels, BlockedSweepMatchesOnBothKernels) {
  // The blocked sweep itself, portable and wide, with no NaN to redo.
  std::mt19937_64 rng(4);
  for (int n : {64, 71, 100}) {
    matrix A = dominant(n, rng, false);
    matrix expected = torvex_oracle::sweep(A);
    for (int isa : {0, 1}) {
      for (int block : {torvex::sweep_block, torvex::small_sweep_block}) {
        matrix R = A;
        ASSERT_TRUE(torvex::sweep_blocked(R.data, n, nullptr, isa, block));
        EXPECT_TRUE(same_bits(R, expected))
            << n << " kernel " << isa << " block " << block;
      }
    }
  }
}

TEST(Kernels, SweepWithSpecialValuesGivesTheSameBits) {
  // Zero, infinite and NaN pivots, -0, overflow: whatever comes out, it is
  // what the steps one at a time give.
  std::mt19937_64 rng(5);
  for (int n : {3, 64, 70}) {
    matrix A = random_matrix(n, n, rng, true);
    matrix expected = torvex_oracle::sweep(A);
    EXPECT_TRUE(same_bits(sweep(A), expected)) << n;
    matrix B = A;
    isweep(B);
    EXPECT_TRUE(same_bits(B, expected)) << n;
    matrix Z = dominant(n, rng, true);
    Z.data[0] = 0.0;  // a zero first pivot: infinities and NaNs follow
    EXPECT_TRUE(same_bits(sweep(Z), torvex_oracle::sweep(Z))) << n;
    Z = dominant(n, rng, false);
    Z.data[(n / 2) * n + 1] = 1e300;
    Z.data[1 * n + n / 2] = -1e300;
    EXPECT_TRUE(same_bits(sweep(Z), torvex_oracle::sweep(Z))) << n;
  }
}

namespace {

// Operands whose sweep makes NaNs that meet other NaNs, so that a NaN's
// payload and sign could depend on the order of the operations: NaNs of
// several payloads and both signs in the operand (in a pivot column and in
// pivot rows of the same block), a zero pivot at the start and inside a
// block (0 / 0 and x / 0, then their negations), and a pivot so small that
// its row overflows (inf - inf).
std::vector<matrix> nan_makers(int n, std::mt19937_64& rng) {
  std::vector<matrix> out;
  double const payloads[] = {torvex_test::kNA, qnan, -qnan,
                             torvex_test::from_bits(0x7FF800000000BEEFull),
                             torvex_test::from_bits(0xFFF4000000000001ull)};
  matrix A = dominant(n, rng, false);
  int at = 0;
  for (int k : {3, 40, n - 2})
    for (int i : {1, k + 1 < n ? k + 1 : 0, n / 2, n - 1}) {
      A.data[i * n + k] = payloads[at++ % 5];            // in pivot column k
      A.data[k * n + (i + 7) % n] = payloads[at++ % 5];  // in pivot row k
    }
  out.push_back(A);
  matrix Z = dominant(n, rng, true);
  Z.data[0] = 0.0;
  out.push_back(Z);
  // Row and column 40 are zero up to the diagonal: the pivot of step 40 is
  // exactly 0.
  matrix M = dominant(n, rng, false);
  for (int j = 0; j <= 40; ++j) M.data[40 * n + j] = M.data[j * n + 40] = 0.0;
  out.push_back(M);
  matrix O = dominant(n, rng, false);
  O.data[37 * n + 37] = 1e-300;
  O.data[37 * n + 50] = 1e300;
  O.data[60 * n + 37] = -1e300;
  out.push_back(O);
  out.push_back(random_matrix(n, n, rng, true));
  return out;
}

}  // namespace

TEST(Kernels, IsweepGivesTheBitsOfTheStepsOneAtATimeWithNaNs) {
  std::mt19937_64 rng(11);
  for (int n : {64, 65, 97, 130, 200}) {
    int which = 0;
    for (matrix const& A : nan_makers(n, rng)) {
      matrix expected = torvex_oracle::sweep(A);
      EXPECT_TRUE(torvex::any_nan(expected.data, n * n)) << n << " " << which;
      matrix B = A;
      isweep(B);
      EXPECT_TRUE(same_bits(B, expected)) << n << " operand " << which;
      EXPECT_TRUE(same_bits(sweep(A), expected)) << n << " operand " << which;
      for (int isa : {0, 1})
        for (int block : {torvex::sweep_block, torvex::small_sweep_block}) {
          matrix R = A;
          ASSERT_TRUE(torvex::sweep_blocked(R.data, n, nullptr, isa, block));
          EXPECT_TRUE(same_bits(R, expected))
              << n << " operand " << which << " kernel " << isa << " block "
              << block;
        }
      ++which;
    }
  }
}

TEST(Kernels, IsweepWithoutWorkRowsStepsInPlace) {
  // Without memory for the work rows isweep takes the steps one at a time,
  // with the same bits.
  std::mt19937_64 rng(12);
  for (matrix const& A : nan_makers(70, rng)) {
    matrix B = A;
    double* storage = B.data;
    torvex_test::arrays_fail = true;
    isweep(B);
    torvex_test::arrays_fail = false;
    EXPECT_EQ(storage, B.data);
    EXPECT_TRUE(same_bits(B, torvex_oracle::sweep(A)));
  }
}

TEST(Kernels, SymdetGivesTheBitsOfTheStepsOneAtATime) {
  std::mt19937_64 rng(6);
  for (int n : {1, 4, 64, 65, 99}) {
    matrix A = dominant(n, rng, true);
    // Scaled down so that the product of the pivots stays finite.
    for (int k = 0; k < n * n; ++k) A.data[k] /= n + 1.0;
    matrix D = symdet(A);
    ASSERT_EQ(1, D.nrow * D.ncol);
    EXPECT_EQ(torvex_test::bits(D.data[0]),
              torvex_test::bits(torvex_oracle::symdet(A)))
        << n;
  }
  matrix Z = dominant(64, rng, true);
  Z.data[0] = 0.0;
  EXPECT_EQ(torvex_test::bits(symdet(Z).data[0]),
            torvex_test::bits(torvex_oracle::symdet(Z)));
}

TEST(Kernels, CholGivesTheBitsOfTheRowsAsWritten) {
  std::mt19937_64 rng(8);
  for (int n : {1, 2, 3, 5, 8, 17, 64, 101}) {
    matrix A = dominant(n, rng, true);
    // Values below the diagonal are never read.
    for (int i = 1; i < n; ++i) A.data[i * n] = 1e308 * (i % 2 ? 10 : -1);
    matrix U, R;
    ASSERT_EQ(0, torvex_oracle::chol(A, U)) << n;
    ASSERT_EQ(0, failure_code([&] { R = chol(A); })) << n;
    EXPECT_TRUE(same_bits(R, U)) << n;
  }
}

TEST(Kernels, CholFailsWhereTheRowsAsWrittenFail) {
  // The code of the first failing row, also when an infinity or a NaN makes
  // it fail.
  std::mt19937_64 rng(9);
  for (int n : {2, 9, 40}) {
    for (int trial = 0; trial < 4; ++trial) {
      matrix A = dominant(n, rng, true);
      int at = (trial * 7 + 1) % n;
      double const bad[] = {-1.0 * n * n, qnan, inf, 0.0};
      A.data[at * n + at] = bad[trial];
      if (trial == 3)
        for (int k = 0; k < n; ++k) A.data[at * n + k] = A.data[k * n + at] = 0;
      matrix U, R;
      int expected = torvex_oracle::chol(A, U);
      EXPECT_EQ(expected, failure_code([&] { R = chol(A); }))
          << n << " trial " << trial;
      if (expected == 0) EXPECT_TRUE(same_bits(R, U));
    }
  }
}

TEST(Kernels, LdltGivesTheBitsOfTheColumnsAsWritten) {
  std::mt19937_64 rng(10);
  for (int n : {1, 2, 7, 8, 9, 17, 40, 77}) {
    matrix A = dominant(n, rng, false);
    EXPECT_TRUE(same_bits(LDLt(A), torvex_oracle::LDLt(A))) << n;
    matrix S = random_matrix(n, n, rng, true);
    EXPECT_TRUE(same_bits(LDLt(S), torvex_oracle::LDLt(S))) << n;
  }
  matrix Z = torvex_test::mat(2, 2, {0, 1, 1, 0});
  EXPECT_TRUE(same_bits(LDLt(Z), torvex_oracle::LDLt(Z)));
}
