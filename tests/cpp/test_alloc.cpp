// Running out of memory for real: each test runs in a child process whose
// address space is limited (setrlimit RLIMIT_AS) to a little more than it
// already maps, so that large blocks cannot be had while small ones still
// can. The limit ends with the child.
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

#include "support.h"

namespace {

// Limits the address space to what the process maps now plus headroom.
void limit_address_space(long headroom) {
  long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + headroom;
  rlimit r{limit, limit};
  if (pages == 0 || setrlimit(RLIMIT_AS, &r) != 0) {
    std::fprintf(stderr, "could not limit the address space\n");
    std::_Exit(2);
  }
}

// In the child, where gtest's assertions do not reach the parent: names the
// first failed check on standard error and ends the child with status 1.
#define REQUIRE(cond)                              \
  do {                                             \
    if (!(cond)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #cond); \
      std::_Exit(1);                               \
    }                                              \
  } while (false)

template <typename Body>
bool throws_bad_alloc(Body&& body) {
  try {
    body();
  } catch (std::bad_alloc const&) {
    return true;
  }
  return false;
}

constexpr long MiB = 1L << 20;

class AllocationLimit : public testing::Test {
 protected:
  void SetUp() override {
#ifdef TORVEX_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer and ThreadSanitizer reserve terabytes "
                    "of address space for their shadow memory, so no "
                    "address-space limit can be set under them";
#endif
    if (char const* e = torvex_test::emulator())
      GTEST_SKIP() << e << " ignores the address-space limit of the program "
                   << "it emulates, and could not start it again in a child";
    // A fresh process for each child, which then maps little.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
  }
};

// The children, each ending with status 0 when every check holds.

[[noreturn]] void counts_beyond_the_limit_throw() {
  limit_address_space(256 * MiB);
  // Element counts that fit in int but whose blocks (4 to 16 GiB) do
  // not fit under the limit, then counts whose size overflows: all
  // throw, none yields a smaller block.
  struct {
    int nrow, ncol;
  } const cases[] = {{INT_MAX, 1},       {1, INT_MAX},       {46340, 46340},
                     {1 << 15, 1 << 15}, {1 << 16, 1 << 16}, {-1, 4}};
  for (auto const& c : cases)
    REQUIRE(throws_bad_alloc([&] { newmat(c.nrow, c.ncol); }));
  // A shape that no block backs: the copy must fail on allocating,
  // before it reads a single element.
  matrix forged;
  forged.nrow = 1 << 15;
  forged.ncol = 1 << 14;
  REQUIRE(throws_bad_alloc([&] { matrix copy(forged); }));
  forged.nrow = forged.ncol = 0;
  // Small blocks are still there to be had.
  matrix small = newmat(100, 100);
  REQUIRE(small.nrow == 100 && small.data[9999] == 0.0);
  std::_Exit(0);
}

[[noreturn]] void failed_copy_and_assignment() {
  limit_address_space(256 * MiB);
  // A block of 160 MiB fits once under the limit, not twice.
  int const n = static_cast<int>(160 * MiB / sizeof(double));
  matrix big = newmat(n, 1);
  big.data[n - 1] = 7.0;
  REQUIRE(throws_bad_alloc([&] { matrix copy(big); }));
  REQUIRE(big.nrow == n && big.data[n - 1] == 7.0);

  // The right operand is built in place, so what fails is the
  // assignment's own block; the left operand keeps its value.
  matrix left = torvex_test::mat(1, 2, {1, 2});
  kill(big);
  REQUIRE(throws_bad_alloc([&] { left = newmat(n, 1); }));
  REQUIRE(left.nrow == 1 && left.ncol == 2);
  REQUIRE(left.data[0] == 1.0 && left.data[1] == 2.0);
  // And it can still be assigned and destroyed.
  left = torvex_test::mat(1, 1, {3});
  REQUIRE(left.nrow == 1 && left.ncol == 1 && left.data[0] == 3.0);
  std::_Exit(0);
}

[[noreturn]] void engine_out_of_memory() {
  // The host's arrays exist before the limit, and so do the results of the
  // same call without it. Under the limit no block the size of a row of the
  // predictor array can be had: the engine must still return, with those
  // results or, if it cannot work without such a block, NaN everywhere.
  int G = 16, N = 1 << 19;
  std::vector<double> resp(N), pred(static_cast<size_t>(G) * N);
  for (int j = 0; j < N; ++j) {
    resp[j] = j % 7;
    for (int i = 0; i < G; ++i)
      pred[static_cast<size_t>(j) * G + i] = (j + i) % 5 + 0.25 * (j % 3);
  }
  std::vector<double> free_slope(G), free_se(G), slope(G), se(G);
  mreg_engine(&G, &N, resp.data(), pred.data(), free_slope.data(),
              free_se.data());
  limit_address_space(8 * MiB);
  mreg_engine(&G, &N, resp.data(), pred.data(), slope.data(), se.data());
  bool same = true, all_nan = true;
  for (int i = 0; i < G; ++i) {
    REQUIRE(std::isfinite(free_slope[i]) && std::isfinite(free_se[i]));
    same = same && slope[i] == free_slope[i] && se[i] == free_se[i];
    all_nan = all_nan && std::isnan(slope[i]) && std::isnan(se[i]);
  }
  REQUIRE(same || all_nan);
  // Under the same limit a small call still fits.
  int g = 1, m = 3;
  double y[] = {1, 2, 3}, x[] = {1, 2, 3}, b = 0, s = -1;
  mreg_engine(&g, &m, y, x, &b, &s);
  REQUIRE(b == 1.0 && s == 0.0);
  std::_Exit(0);
}

}  // namespace

TEST_F(AllocationLimit, CountsBeyondTheLimitThrow) {
  EXPECT_EXIT(counts_beyond_the_limit_throw(), testing::ExitedWithCode(0), "");
}

TEST_F(AllocationLimit, FailedCopyAndAssignmentLeaveValidMatrices) {
  EXPECT_EXIT(failed_copy_and_assignment(), testing::ExitedWithCode(0), "");
}

TEST_F(AllocationLimit, EngineReturnsWithoutItsWorkingStorage) {
  EXPECT_EXIT(engine_out_of_memory(), testing::ExitedWithCode(0), "");
}
