// Builders: 1 x 1 matrices, rows, sequences, identity, exchange, ones.
#include <climits>

#include "support.h"

using torvex_test::elements;
using torvex_test::failure_code;

TEST(Builders, Smoke) {
  EXPECT_EQ(elements(mat11(2.5)), (std::vector<double>{2.5}));
  EXPECT_EQ(
      elements(make_row(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16))
          .size(),
      16u);
  EXPECT_EQ(elements(seq(3, 3, 0)), (std::vector<double>{3}));
  EXPECT_EQ(failure_code([&] { seq(1, 5, 0); }), 37);
  EXPECT_EQ(elements(seq(INT_MIN, INT_MAX, INT_MAX)),
            (std::vector<double>{INT_MIN, -1, INT_MAX - 1.0}));
  EXPECT_EQ(elements(ident(2)), (std::vector<double>{1, 0, 0, 1}));
}
