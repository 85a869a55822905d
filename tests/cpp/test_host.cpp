// Exchange with column-major host arrays.
#include "support.h"

using torvex_test::elements;
using torvex_test::mat;

TEST(HostExchange, FromSReadsColumnMajor) {
  double x[] = {1, 2, 3, 4, 5, 6};
  struct Case {
    int nrow, ncol;
    // Expected elements row by row: element (i, j) is x[i + j * nrow], so row 0 of the 2 x 3 case
    // is x[0], x[2], x[4] = 1, 3, 5.
    std::vector<double> rows;
  } const cases[] = {{2, 3, {1, 3, 5, 2, 4, 6}},
                     {3, 2, {1, 4, 2, 5, 3, 6}},
                     {3, 1, {1, 2, 3}},
                     {1, 3, {1, 2, 3}},
                     {0, 4, {}},
                     {4, 0, {}}};
  // Shapes with fewer than six elements use only the front of x, and an empty one still keeps its
  // nonzero dimension.
  for (auto const& c : cases) {
    matrix m = from_S(x, c.nrow, c.ncol);
    EXPECT_EQ(m.nrow, c.nrow);
    EXPECT_EQ(m.ncol, c.ncol);
    EXPECT_EQ(elements(m), c.rows) << c.nrow << " x " << c.ncol;
  }
  EXPECT_EQ(elements(from_S(x, 6, 1)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

TEST(HostExchange, FromSOwnsItsCopy) {
  double x[] = {1, 2};
  matrix m = from_S(x, 1, 2);
  // Would show through in m if it aliased x.
  x[0] = 9;
  EXPECT_EQ(m.data[0], 1);
}

TEST(HostExchange, ToSWritesColumnMajorAndNothingElse) {
  // Two elements longer than the 2 x 2 result, so a write past nrow * ncol would replace a -1.
  double out[6] = {-1, -1, -1, -1, -1, -1};
  to_S(mat(2, 2, {1, 2, 3, 4}), out);
  EXPECT_EQ(std::vector<double>(out, out + 6),
            (std::vector<double>{1, 3, 2, 4, -1, -1}));

  double untouched[2] = {7, 7};
  to_S(newmat(0, 3), untouched);
  to_S(newmat(3, 0), untouched);
  EXPECT_EQ(untouched[0], 7);
  EXPECT_EQ(untouched[1], 7);
}

TEST(HostExchange, RoundTripReproducesTheArray) {
  double x[12];
  // Twelve distinct multiples of 0.5, from -3 to 2.5, are exact in binary, so a misplaced element
  // cannot go unnoticed.
  for (int k = 0; k < 12; ++k) x[k] = 0.5 * k - 3;
  for (auto shape : {std::pair<int, int>{3, 4}, {4, 3}, {1, 12}, {12, 1}}) {
    double out[12] = {};
    matrix m = from_S(x, shape.first, shape.second);
    to_S(m, out);
    EXPECT_EQ(std::vector<double>(out, out + 12),
              std::vector<double>(x, x + 12));
  }
}
