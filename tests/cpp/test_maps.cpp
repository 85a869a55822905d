// Elementwise maps and reductions.
#include "support.h"

using torvex_test::elements;
using torvex_test::mat;

TEST(Maps, Smoke) {
  matrix m = mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(max(m), 9);
  EXPECT_EQ(elsum(m), 45);
  EXPECT_EQ(matmaxabs(mat(1, 2, {-5, 3})), 5);
}
