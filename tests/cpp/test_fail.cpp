// The failure exit: the jump carries its code, torvex_try and
// torvex::checked catch it and put the caller's environment back, and a
// failure without a valid environment ends the process with a message
// instead of jumping blindly.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support.h"

using torvex_test::failure_code;
using torvex_test::mat;
using torvex_test::same_bits;

namespace {

// A copy of torvex_env's bytes, to show that a call left it as it was.
struct env_bytes {
  env_bytes() { std::memcpy(bytes, torvex_env, sizeof bytes); }
  bool operator==(env_bytes const& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
  }
  unsigned char bytes[sizeof(jmp_buf)];
};

bool env_is_zero() {
  static jmp_buf const zero = {};
  return std::memcmp(torvex_env, zero, sizeof(jmp_buf)) == 0;
}

// Fails from depth frames below the caller.
[[gnu::noinline]] void fail_at_depth(int depth, int code) {
  volatile char pad[256];
  pad[0] = 0;
  if (depth > 0) fail_at_depth(depth - 1, code);
  matrix_fail(code + pad[0]);
}

// Calls that fail in several families, each before it allocates anything,
// so that nothing is abandoned.
struct failing_call {
  char const* name;
  std::function<void()> call;
  int code;
};

std::vector<failing_call> failing_calls() {
  static matrix a = newmat(2, 3), b = newmat(3, 2), two = newmat(3, 2), empty;
  return {
      {"seq", [] { seq(1, 5, -1); }, torvex::seq_wrong_direction},
      {"operator-", [] { a - b; }, torvex::minus_shapes_differ},
      {"operator/", [] { a / b; }, torvex::stack_columns_differ},
      {"max", [] { max(empty); }, torvex::reduction_of_empty},
      {"operator^", [] { a ^ 2; }, torvex::power_not_minus_one},
      {"rowseg", [] { rowseg(a, 3, 1); }, torvex::rowseg_past_end},
      {"cluscount", [] { cluscount(two); }, torvex::cluscount_not_one_column},
      {"split", [] { split(a, two); }, torvex::split_not_one_column},
  };
}

}  // namespace

TEST(FailureExit, JumpCarriesTheCode) {
  for (int code : {2, 30, 45}) {
    EXPECT_EQ(failure_code([&] { matrix_fail(code); }), code);
  }
}

TEST(FailureExit, EnvironmentCanBeEstablishedAgain) {
  EXPECT_EQ(failure_code([] { matrix_fail(5); }), 5);
  EXPECT_EQ(failure_code([] {}), 0);
  EXPECT_EQ(failure_code([] { matrix_fail(8); }), 8);
}

TEST(FailureExit, TryCatchesEachFamilyAndRestoresTheEnvironment) {
  env_bytes before;
  for (auto const& f : failing_calls()) {
    EXPECT_EQ(torvex_try(f.call), f.code) << f.name;
    EXPECT_TRUE(env_bytes() == before) << f.name;
  }
  EXPECT_EQ(torvex_try([] {}), 0);
  EXPECT_TRUE(env_bytes() == before);
}

TEST(FailureExit, TryReachesAFailureManyFramesDown) {
  EXPECT_EQ(torvex_try([] { fail_at_depth(200, 37); }), 37);
}

TEST(FailureExit, TryCallsNest) {
  std::vector<int> seen;
  int outer = torvex_try([&] {
    seen.push_back(torvex_try([] { matrix_fail(12); }));
    seen.push_back(torvex_try([] {}));
    // The inner calls are over: this lands in the outer one.
    matrix_fail(14);
  });
  EXPECT_EQ(outer, 14);
  EXPECT_EQ(seen, (std::vector<int>{12, 0}));
}

TEST(FailureExit, TryPutsBackAnEnvironmentEstablishedBySetjmp) {
  torvex::detail::env_keeper keep;  // this test's setjmp dies with it
  volatile int inner = -1;
  switch (setjmp(torvex_env)) {
    case 0:
      inner = torvex_try([] { matrix_fail(24); });
      matrix_fail(9);  // must land here, in the environment of the switch
      FAIL() << "the failure exit returned";
      break;
    case 9:
      EXPECT_EQ(inner, 24);
      break;
    default:
      FAIL() << "landed with another code";
  }
}

TEST(FailureExit, TryLetsExceptionsThroughAndRestores) {
  env_bytes before;
  EXPECT_THROW(torvex_try([] { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_TRUE(env_bytes() == before);
  // An inner failure that checked turns into an exception crosses an outer
  // torvex_try, which puts its caller's environment back too.
  EXPECT_THROW(torvex_try([] { torvex::checked([] { matrix_fail(31); }); }),
               torvex::error);
  EXPECT_TRUE(env_bytes() == before);
}

TEST(FailureExit, CheckedThrowsAnErrorNamingTheFailure) {
  env_bytes before;
  for (auto const& f : failing_calls()) {
    try {
      torvex::checked(f.call);
      ADD_FAILURE() << f.name << " did not throw";
    } catch (torvex::error const& e) {
      EXPECT_EQ(e.code(), f.code) << f.name;
      EXPECT_EQ(std::string(e.what()), "Torvex failure " +
                                           std::to_string(f.code) + ": " +
                                           torvex_code_message(f.code));
      // The operation's name leads the message.
      EXPECT_EQ(std::string(e.what()).find(f.name),
                std::string("Torvex failure ").size() +
                    std::to_string(f.code).size() + 2)
          << e.what();
    }
    EXPECT_TRUE(env_bytes() == before) << f.name;
  }
  // A std::runtime_error to code that knows nothing of the library.
  EXPECT_THROW(torvex::checked([] { matrix_fail(45); }), std::runtime_error);
}

TEST(FailureExit, CheckedReturnsTheResult) {
  env_bytes before;
  matrix a = mat(1, 2, {1, 2}), b = mat(1, 2, {10, 20});
  matrix sum = torvex::checked([&] { return a + b; });
  EXPECT_TRUE(same_bits(sum, mat(1, 2, {11, 22})));
  EXPECT_EQ(torvex::checked([&] { return length(a); }), 2);
  int calls = 0;
  torvex::checked([&] { ++calls; });
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(env_bytes() == before);
}

TEST(FailureExit, CheckedNests) {
  env_bytes before;
  std::vector<int> caught;
  try {
    torvex::checked([&] {
      try {
        torvex::checked([] { matrix_fail(36); });
      } catch (torvex::error const& e) {
        caught.push_back(e.code());
      }
      matrix empty;
      max(empty);  // lands in the outer checked
    });
  } catch (torvex::error const& e) {
    caught.push_back(e.code());
  }
  EXPECT_EQ(caught, (std::vector<int>{36, 46}));
  EXPECT_TRUE(env_bytes() == before);
}

// Every code of the header's table, as the table states it: the comment
// above each named code is its message, word for word.
TEST(FailureExit, CodeMessagesAreTheHeadersTable) {
  std::string header = __FILE__;
  header = header.substr(0, header.rfind("tests/")) + "src/core/matrix.h";
  std::ifstream in(header);
  ASSERT_TRUE(in) << header;
  std::string line, text;
  bool in_enum = false;
  std::map<int, std::string> table;
  std::regex const comment(R"(^\s*// (.*)$)"), code(R"(^\s*\w+ = (\d+),$)");
  std::smatch m;
  while (std::getline(in, line)) {
    if (line.find("enum failure : int {") != std::string::npos) {
      in_enum = true;
    } else if (in_enum && line.find("};") != std::string::npos) {
      break;
    } else if (in_enum && std::regex_match(line, m, comment)) {
      text += (text.empty() ? "" : " ") + m[1].str();
    } else if (in_enum && std::regex_match(line, m, code)) {
      EXPECT_TRUE(table.emplace(std::stoi(m[1].str()), text).second)
          << "code " << m[1] << " named twice";
      text.clear();
    }
  }
  std::set<int> codes;
  for (auto const& entry : table) codes.insert(entry.first);
  std::set<int> const documented = {
      2,  3,  4,  5,  8,  9,  11, 12, 14, 15, 24, 26, 28, 30, 31, 32,
      33, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
      51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 66, 67, 68, 69, 70};
  EXPECT_EQ(codes, documented);
  for (auto const& [c, meaning] : table) {
    EXPECT_FALSE(meaning.empty()) << c;
    EXPECT_EQ(torvex_code_message(c), meaning) << "code " << c;
  }
  for (int c : {-1, 0, 1, 6, 10, 25, 29, 35, 61, 65, 71, 1000})
    EXPECT_STREQ(torvex_code_message(c), "no operation fails with this code");
}

TEST(FailureExitDeathTest, WithoutEnvironmentEndsTheProcessNamingTheCode) {
  // The threadsafe style runs this test alone in a fresh process, in which
  // torvex_env still holds the zero bytes it had at load.
  if (char const* e = torvex_test::emulator())
    GTEST_SKIP() << e << " cannot start the test program again";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(matrix_fail(37), "Torvex: failure exit with code 37");
}

TEST(FailureExitDeathTest, EnvironmentClearedOnLeavingTryIsRefused) {
  // The child sets up and clears the environment itself, so the fast style
  // (a plain fork, which emulators run too) serves.
  EXPECT_DEATH(
      {
        EXPECT_EQ(torvex_try([] { matrix_fail(2); }), 2);
        EXPECT_TRUE(env_is_zero());
        matrix_fail(37);  // its torvex_try has returned
      },
      "Torvex: failure exit with code 37, but torvex_env holds no valid "
      "environment");
}

#if defined(__GLIBC__) && !defined(__ILP32__) && \
    (defined(__x86_64__) || defined(__aarch64__))
namespace {

// Establishes torvex_env depth frames down, then returns: the environment is
// stale, and its stack pointer lies below that of any shallower caller.
[[gnu::noinline]] void establish_and_return(int depth) {
  volatile char pad[512];
  pad[0] = 0;
  if (depth > 0) {
    establish_and_return(depth - 1);
  } else if (setjmp(torvex_env)) {
    std::fputs("jumped into a frame that had returned\n", stderr);
    std::abort();
  }
  pad[1] = pad[0];
}

}  // namespace

TEST(FailureExitDeathTest, EnvironmentOfAReturnedFunctionIsRefused) {
  EXPECT_DEATH(
      {
        establish_and_return(8);
        matrix_fail(37);
      },
      "Torvex: failure exit with code 37, but torvex_env holds no valid "
      "environment");
}
#endif
