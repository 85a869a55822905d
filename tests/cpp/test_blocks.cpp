// Index selection, row segments, corners, plug and deletion.
#include "support.h"

using torvex_test::elements;
using torvex_test::failure_code;
using torvex_test::mat;

TEST(Blocks, Smoke) {
  matrix m = mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  EXPECT_EQ(elements(m.submat(mat(1, 2, {2, 0}), mat(1, 1, {1}))),
            (std::vector<double>{8, 2}));
  EXPECT_EQ(elements(m.submat(0, mat(1, 1, {2.9}))),
            (std::vector<double>{3, 6, 9}));
  EXPECT_EQ(failure_code([&] { m.submat(mat(1, 1, {3}), mat(1, 1, {0})); }),
            43);
  EXPECT_EQ(elements(rowseg(m, 1, 2)), (std::vector<double>{4, 5, 6, 7, 8, 9}));
  matrix d = newmat(3, 3);
  plug(mat(2, 2, {1, 2, 3, 4}), d, 1, 1);
  EXPECT_EQ(elements(d), (std::vector<double>{0, 0, 0, 0, 1, 2, 0, 3, 4}));
  EXPECT_EQ(elements(delete_col(m, 0)),
            (std::vector<double>{2, 3, 5, 6, 8, 9}));
}
