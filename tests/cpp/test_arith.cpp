// Elementwise arithmetic operators.
#include "support.h"

using torvex_test::elements;
using torvex_test::mat;

TEST(Arith, Smoke) {
  matrix m = mat(2, 2, {1, 2, 3, 4});
  matrix e;
  e += m;
  EXPECT_EQ(elements(e), elements(m));
  EXPECT_EQ(elements(m + m), (std::vector<double>{2, 4, 6, 8}));
}
