// Transposition and the two joins.
#include "support.h"

using torvex_test::elements;
using torvex_test::mat;

TEST(Transpose, Smoke) {
  matrix a = mat(2, 3, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(elements(transp(a)), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  EXPECT_EQ(elements(++a), (std::vector<double>{1, 4, 2, 5, 3, 6}));
  matrix b = mat(2, 1, {7, 8});
  EXPECT_EQ(elements(a || b), (std::vector<double>{1, 2, 3, 7, 4, 5, 6, 8}));
  matrix s = a / a;
  EXPECT_EQ(s.nrow, 4);
}
