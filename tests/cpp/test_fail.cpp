// The failure exit: the jump carries its code, and without an established
// environment the process ends with a message instead of jumping blindly.
#include "support.h"

using torvex_test::failure_code;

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

TEST(FailureExitDeathTest, WithoutEnvironmentEndsTheProcessNamingTheCode) {
  // The threadsafe style runs this test alone in a fresh process, in which
  // torvex_env still holds the zero bytes it had at load.
  if (char const* e = torvex_test::emulator())
    GTEST_SKIP() << e << " cannot start the test program again";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(matrix_fail(37), "Torvex: failure exit with code 37");
}
