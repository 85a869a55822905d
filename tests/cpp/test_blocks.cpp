// Index selection, row segments, corners, plug and deletion.
#include <climits>
#include <limits>

#include "alloc_count.h"
#include "support.h"

using torvex_test::allocations_in;
using torvex_test::failure_code;
using torvex_test::kInf;
using torvex_test::kNaN;
using torvex_test::mat;
using torvex_test::same_bits;

namespace {

// Rows (1, 2, 3), (4, 5, 6), (7, 8, 9).
matrix three() {
  // The nine values are distinct, with 3r + c + 1 at row r and column c, so a wrong element in a
  // result shows which position it was taken from.
  return mat(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
}

}  // namespace

// Element (i, j) of the result is the source element at row rows[i] and column cols[j], counted
// from zero. Rows {2, 0} with column {1} therefore give 8 and then 2, in the order asked for
// rather than the source's order.
TEST(Blocks, SubmatSelects) {
  struct Case {
    // Positions are held as doubles in a single row or a single column. Which of the two makes no
    // difference to the result: its shape comes from the two lengths, so 1 x 2 and 2 x 1 row
    // vectors both give two rows.
    matrix rows, cols, expected;
  } const cases[] = {
      {mat(1, 2, {2, 0}), mat(1, 1, {1}), mat(2, 1, {8, 2})},
      {mat(2, 1, {2, 0}), mat(1, 1, {1}), mat(2, 1, {8, 2})},  // a column
      {mat(1, 1, {1}), mat(1, 2, {1, 1}), mat(1, 2, {5, 5})},  // repeats
      {mat(1, 3, {0, 1, 2}), mat(3, 1, {2, 1, 0}),
       mat(3, 3, {3, 2, 1, 6, 5, 4, 9, 8, 7})},
      // Truncation toward zero: 2.7 and 2.999 select 2, -0.5 selects 0.
      {mat(1, 2, {2.7, -0.5}), mat(1, 1, {2.999}), mat(2, 1, {9, 3})},
      {mat(1, 1, {-0.0}), mat(1, 1, {0.9}), mat(1, 1, {1})},
  };
  for (auto const& c : cases) {
    matrix s = three(), out;
    // ASSERT rather than EXPECT, because after a failure exit out would still be the empty matrix
    // and comparing it would say nothing more.
    ASSERT_EQ(failure_code([&] { out = s.submat(c.rows, c.cols); }), 0);
    EXPECT_TRUE(same_bits(out, c.expected));
    EXPECT_TRUE(same_bits(s, three()));
  }
}

// The tests run in the order 41, 42, then the row vector (49, 51, 43), then
// the column vector (50, 52, 44); the first that fails decides.
TEST(Blocks, SubmatFailureOrder) {
  // Position 0 is valid in both directions of a 3 x 3 source, so a case that pairs ok with another
  // argument can fail on that argument alone.
  matrix const ok = mat(1, 1, {0});
  // Its elements are valid positions, so what is refused here is the shape, two rows by two
  // columns, and not a value.
  matrix const square = mat(2, 2, {0, 0, 0, 0});
  // The pairs with two faults pin the order. Row position 3 is out of range, yet with square
  // columns the code is 42, so both shapes are tested before a position is looked at. A row NaN
  // beside column 5 gives 51 and not 44, so the rows are finished before the columns begin. A
  // position of -1 fails, although -0.5 is accepted because it truncates to 0.
  struct Case {
    matrix rows, cols;
    int code;
  } const cases[] = {
      {square, ok, 41},
      {square, mat(1, 1, {3}), 41},
      {matrix(), ok, 41},  // 0 x 0 is neither one row nor one column
      {newmat(2, 0), ok, 41},
      {ok, square, 42},
      {ok, matrix(), 42},
      {mat(1, 1, {3}), square, 42},
      {newmat(1, 0), square, 42},
      {mat(1, 1, {3}), ok, 43},
      {mat(1, 2, {0, 3}), mat(1, 1, {3}), 43},
      {mat(3, 1, {1, 5, 2}), ok, 43},
      {mat(1, 1, {1e300}), ok, 43},  // never converted to int
      {mat(1, 1, {3e9}), ok, 43},
      {ok, mat(1, 1, {3}), 44},
      {ok, mat(2, 1, {2.999, 3}), 44},
      {ok, mat(1, 1, {2.5e9}), 44},
      // Inputs without a defined selection.
      {newmat(1, 0), ok, 49},
      {newmat(0, 1), mat(1, 1, {3}), 49},
      {ok, newmat(1, 0), 50},
      {ok, newmat(0, 1), 50},
      {mat(1, 1, {kNaN}), ok, 51},
      {mat(1, 2, {1, kNaN}), ok, 51},  // max would pass this NaN over
      {mat(1, 1, {kInf}), ok, 51},
      {mat(1, 1, {-kInf}), ok, 51},
      {mat(1, 1, {-1}), ok, 51},
      {mat(1, 2, {2, -1.5}), ok, 51},
      {mat(1, 1, {kNaN}), mat(1, 1, {5}), 51},
      {mat(1, 1, {3}), newmat(1, 0), 43},  // rows are settled first
      {ok, mat(1, 1, {kNaN}), 52},
      {ok, mat(2, 1, {0, -1}), 52},
      {ok, mat(1, 1, {kInf}), 52},
  };
  for (auto const& c : cases) {
    // Working copies, so that the table's own matrices remain as the reference for the comparisons
    // after the failed call.
    matrix s = three(), rows = c.rows, cols = c.cols;
    EXPECT_EQ(failure_code([&] { s.submat(rows, cols); }), c.code)
        << rows.nrow << "x" << rows.ncol << " " << cols.nrow << "x"
        << cols.ncol;
    EXPECT_TRUE(same_bits(s, three()));
    EXPECT_TRUE(same_bits(rows, c.rows));
    EXPECT_TRUE(same_bits(cols, c.cols));
  }
}

// A source without rows (or columns) fails every row (or column) position.
TEST(Blocks, SubmatOfEmptySource) {
  // An int in place of a position vector asks for the whole of that dimension. With no rows even
  // position 0 is out of range, and so is 0.5, which truncates to 0.
  matrix no_rows = newmat(0, 3), no_cols = newmat(3, 0);
  EXPECT_EQ(failure_code([&] { no_rows.submat(mat(1, 1, {0}), 0); }), 43);
  EXPECT_EQ(failure_code([&] { no_rows.submat(mat(1, 1, {0.5}), 0); }), 43);
  EXPECT_EQ(failure_code([&] { no_cols.submat(0, mat(1, 1, {0})); }), 44);
  // The generated vector of all positions is then empty.
  EXPECT_EQ(failure_code([&] { no_rows.submat(0, mat(1, 1, {0})); }), 49);
  // Row 0 exists in the 3 x 0 source, so the row vector passes and the failure comes from the
  // empty column vector, hence 50 where the call above gives 49.
  EXPECT_EQ(failure_code([&] { no_cols.submat(mat(1, 1, {0}), 0); }), 50);
}

TEST(Blocks, SubmatAllRowsOrAllColumns) {
  matrix s = three();
  // The int serves to choose the overload and its value is ignored. Positions that would be out of
  // range, such as 7 or INT_MIN, must give the same result as 0.
  int const unused[] = {0, 7, -1, INT_MIN};
  for (int u : unused) {
    EXPECT_TRUE(same_bits(s.submat(u, mat(1, 1, {1})), mat(3, 1, {2, 5, 8})));
    EXPECT_TRUE(same_bits(s.submat(u, mat(2, 1, {2, 0})),
                          mat(3, 2, {3, 1, 6, 4, 9, 7})));
    EXPECT_TRUE(same_bits(s.submat(mat(1, 1, {2}), u), mat(1, 3, {7, 8, 9})));
    EXPECT_TRUE(same_bits(s.submat(mat(1, 2, {1, 1}), u),
                          mat(2, 3, {4, 5, 6, 4, 5, 6})));
  }
  // A source that is not square exposes a mix-up of the two dimensions: taking all rows must
  // generate two positions and taking all columns four, which three() could not tell apart.
  matrix wide = mat(2, 4, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_TRUE(same_bits(wide.submat(0, mat(1, 1, {3})), mat(2, 1, {4, 8})));
  EXPECT_TRUE(
      same_bits(wide.submat(mat(1, 1, {1}), 0), mat(1, 4, {5, 6, 7, 8})));
  EXPECT_TRUE(same_bits(s, three()));

  // The forms with an int report the same codes as the form with two vectors, for a bad shape as
  // well as for a position out of range.
  matrix const square = mat(2, 2, {0, 0, 0, 0});
  EXPECT_EQ(failure_code([&] { s.submat(0, square); }), 42);
  EXPECT_EQ(failure_code([&] { s.submat(0, mat(1, 1, {3})); }), 44);
  EXPECT_EQ(failure_code([&] { s.submat(square, 0); }), 41);
  EXPECT_EQ(failure_code([&] { s.submat(mat(1, 1, {3}), 0); }), 43);
}

// Row r holds 10r and 10r + 1, so the values name their row: first 3 with count 2 must give 30,
// 31, 40, 41.
TEST(Blocks, Rowseg) {
  matrix m = mat(5, 2, {0, 1, 10, 11, 20, 21, 30, 31, 40, 41});
  matrix const original = m;
  struct Case {
    int first, count;
    matrix expected;
  } const cases[] = {
      {3, 2, mat(2, 2, {30, 31, 40, 41})},
      {0, 5, original},
      {2, 1, mat(1, 2, {20, 21})},
      {5, 0, newmat(0, 2)},  // an empty run just past the last row
      {0, 0, newmat(0, 2)},
  };
  for (auto const& c : cases) {
    matrix seg;
    ASSERT_EQ(failure_code([&] { seg = rowseg(m, c.first, c.count); }), 0);
    EXPECT_TRUE(same_bits(seg, c.expected)) << c.first << " " << c.count;
  }
  // Without columns there are no elements to compare, but the result must still carry the number
  // of rows asked for.
  matrix wide = newmat(3, 0);
  matrix seg = rowseg(wide, 1, 2);
  EXPECT_EQ(seg.nrow, 2);
  EXPECT_EQ(seg.ncol, 0);
  EXPECT_TRUE(same_bits(m, original));
}

// Code 36 means that first + count passes the last row, and 53 that one of them is negative while
// the sum fits. With five rows, (-1, 7) reaches 6 and gives 36, whereas (-1, 2) reaches 1 and
// gives 53.
TEST(Blocks, RowsegOutOfRangeFails) {
  matrix m = mat(5, 2, {0, 1, 10, 11, 20, 21, 30, 31, 40, 41});
  matrix const original = m;
  struct Case {
    int first, count, code;
  } const cases[] = {
      {4, 2, 36},       {6, 0, 36},  {0, 6, 36},
      {INT_MAX, 1, 36},               // first + count would overflow an int
      {1, INT_MAX, 36}, {-1, 7, 36},  // the defined test comes first
      {-1, 2, 53},      {2, -1, 53}, {INT_MIN, INT_MAX, 53},
      {0, -1, 53},
  };
  for (auto const& c : cases) {
    int code = 0;
    // A count of zero shows both that m is not copied for the call and that the range is tested
    // before a block for the result is requested.
    EXPECT_EQ(allocations_in([&] {
                code = failure_code([&] { rowseg(m, c.first, c.count); });
              }),
              0);
    EXPECT_EQ(code, c.code) << c.first << " " << c.count;
    EXPECT_TRUE(same_bits(m, original));
  }
}

TEST(Blocks, Corner) {
  matrix m = three();
  EXPECT_TRUE(same_bits(corner(m, 2, 3), mat(2, 3, {1, 2, 3, 4, 5, 6})));
  // Taking fewer columns than the source has checks the step between rows: the second value must
  // be 4, three elements on from 1, and not the adjacent 2.
  EXPECT_TRUE(same_bits(corner(m, 2, 1), mat(2, 1, {1, 4})));
  EXPECT_TRUE(same_bits(corner(m, 3, 3), three()));
  // A count of zero is valid and the other count is kept in the shape, which same_bits compares
  // before the elements.
  EXPECT_TRUE(same_bits(corner(m, 0, 3), newmat(0, 3)));
  EXPECT_TRUE(same_bits(corner(m, 0, 0), matrix()));
  EXPECT_TRUE(same_bits(corner(m, 2, 0), newmat(2, 0)));
  EXPECT_TRUE(same_bits(m, three()));
}

// A block larger than the matrix, or a negative count, is refused.
TEST(Blocks, CornerOutsideFails) {
  matrix m = three();
  // The last two pairs describe blocks without elements and are still refused, since a count of
  // zero in one direction does not excuse one that is too large in the other.
  int const cases[][2] = {{4, 1}, {1, 4}, {-1, 1}, {1, -1}, {0, 4}, {4, 0}};
  for (auto const& c : cases) {
    int code = 0;
    EXPECT_EQ(allocations_in(
                  [&] { code = failure_code([&] { corner(m, c[0], c[1]); }); }),
              0);
    EXPECT_EQ(code, 54) << c[0] << " " << c[1];
  }
  EXPECT_TRUE(same_bits(m, three()));
}

// The block's first element lands at (row, col) of the destination. An empty block may sit at (3,
// 3), just past the end, because 3 + 0 does not exceed 3.
TEST(Blocks, Plug) {
  struct Case {
    matrix block;
    int row, col;
    matrix expected;
  } const cases[] = {
      {mat(2, 2, {1, 2, 3, 4}), 1, 1, mat(3, 3, {0, 0, 0, 0, 1, 2, 0, 3, 4})},
      {mat(2, 2, {1, 2, 3, 4}), 0, 0, mat(3, 3, {1, 2, 0, 3, 4, 0, 0, 0, 0})},
      {mat(1, 3, {7, 8, 9}), 2, 0, mat(3, 3, {0, 0, 0, 0, 0, 0, 7, 8, 9})},
      {mat(3, 1, {7, 8, 9}), 0, 2, mat(3, 3, {0, 0, 7, 0, 0, 8, 0, 0, 9})},
      {matrix(), 3, 3, newmat(3, 3)},
      {newmat(2, 0), 1, 3, newmat(3, 3)},
  };
  for (auto const& c : cases) {
    // The expected matrices rely on newmat filling its elements with zeros.
    matrix dest = newmat(3, 3), block = c.block;
    ASSERT_EQ(failure_code([&] { plug(block, dest, c.row, c.col); }), 0);
    EXPECT_TRUE(same_bits(dest, c.expected));
    EXPECT_TRUE(same_bits(block, c.block));
  }
  // Elements outside the block's place keep their values.
  matrix dest = three();
  plug(mat(1, 1, {-1}), dest, 1, 1);
  EXPECT_TRUE(same_bits(dest, mat(3, 3, {1, 2, 3, 4, -1, 6, 7, 8, 9})));
}

// A block that does not fit (31, columns tested first) or a negative offset
// (55) leaves the destination untouched.
TEST(Blocks, PlugOutsideFails) {
  // A 2 x 2 block fits a 3 x 3 destination at offsets 0 and 1 in each direction. Offset 2 would
  // need 2 + 2 = 4 rows or columns, while -1 needs just 1 and so passes the fit test, leaving the
  // sign test to give 55. INT_MAX must give 31 even though adding 2 to it would overflow an int.
  matrix const block = mat(2, 2, {1, 2, 3, 4});
  struct Case {
    int row, col, code;
  } const cases[] = {
      {2, 1, 31},
      {1, 2, 31},
      {2, 2, 31},
      {-1, 2, 31},  // columns do not fit: 31 before the negative row
      {2, -1, 31},  // columns fit, rows do not
      {0, INT_MAX, 31},
      {INT_MAX, 0, 31},
      {-1, 0, 55},
      {0, -1, 55},
      {INT_MIN, INT_MIN, 55},
  };
  for (auto const& c : cases) {
    matrix dest = three(), b = block;
    int code = 0;
    // Only the by-value copy of the block is made.
    EXPECT_EQ(allocations_in([&] {
                code = failure_code([&] { plug(b, dest, c.row, c.col); });
              }),
              1);
    EXPECT_EQ(code, c.code) << c.row << " " << c.col;
    EXPECT_TRUE(same_bits(dest, three()));
    EXPECT_TRUE(same_bits(b, block));
  }
}

TEST(Blocks, DeleteRow) {
  struct Case {
    int r;
    matrix expected;
  } const cases[] = {
      {1, mat(2, 3, {1, 2, 3, 7, 8, 9})},
      {0, mat(2, 3, {4, 5, 6, 7, 8, 9})},
      {2, mat(2, 3, {1, 2, 3, 4, 5, 6})},
      // Any position outside the rows removes the last one.
      {3, mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {-1, mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {INT_MAX, mat(2, 3, {1, 2, 3, 4, 5, 6})},
      {INT_MIN, mat(2, 3, {1, 2, 3, 4, 5, 6})},
  };
  for (auto const& c : cases) {
    matrix m = three();
    EXPECT_TRUE(same_bits(delete_row(m, c.r), c.expected)) << c.r;
    EXPECT_TRUE(same_bits(m, three()));
  }
  // The row count drops by one even when there are no elements to move.
  EXPECT_TRUE(same_bits(delete_row(newmat(2, 0), 0), newmat(1, 0)));
  // Two rows are the fewest that delete_row accepts; a single row fails with 12.
  EXPECT_TRUE(same_bits(delete_row(mat(2, 1, {1, 2}), 0), mat(1, 1, {2})));
}

TEST(Blocks, DeleteColumn) {
  struct Case {
    int c;
    matrix expected;
  } const cases[] = {
      {0, mat(3, 2, {2, 3, 5, 6, 8, 9})},
      {1, mat(3, 2, {1, 3, 4, 6, 7, 9})},
      {2, mat(3, 2, {1, 2, 4, 5, 7, 8})},
      {3, mat(3, 2, {1, 2, 4, 5, 7, 8})},
      {-1, mat(3, 2, {1, 2, 4, 5, 7, 8})},
      {INT_MIN, mat(3, 2, {1, 2, 4, 5, 7, 8})},
  };
  for (auto const& c : cases) {
    matrix m = three();
    // Positions outside the columns remove the last column, as delete_row does with rows.
    EXPECT_TRUE(same_bits(delete_col(m, c.c), c.expected)) << c.c;
    EXPECT_TRUE(same_bits(m, three()));
  }
  // One row is enough: the transpose has the rows to spare.
  EXPECT_TRUE(
      same_bits(delete_col(mat(1, 3, {1, 2, 3}), 1), mat(1, 2, {1, 3})));
  // A source without rows still loses a column from its shape.
  EXPECT_TRUE(same_bits(delete_col(newmat(0, 3), 0), newmat(0, 2)));
}

// Deleting needs at least two rows (else 12) or two columns (else 11). Position 0 is passed
// throughout, so the size of the matrix decides the outcome. The 4 x 1 case has rows enough and
// must still fail, with the code for columns.
TEST(Blocks, DeleteFromTooFewFails) {
  struct Case {
    matrix m;
    // True calls delete_row, false delete_col.
    bool row;
    int code;
  } const cases[] = {
      {mat(1, 4, {1, 2, 3, 4}), true, 12},
      {newmat(0, 3), true, 12},
      {matrix(), true, 12},
      {mat(4, 1, {1, 2, 3, 4}), false, 11},  // never 12
      {newmat(3, 0), false, 11},
      {matrix(), false, 11},
  };
  for (auto const& c : cases) {
    matrix m = c.m;
    int code = 0;
    // A matrix whose data is null has no block to copy, so the expected count is then 0 and
    // otherwise 1. A higher count would mean that something was built before the size was tested.
    long copies = m.data != nullptr;  // the by-value operand only
    EXPECT_EQ(allocations_in([&] {
                code = failure_code(
                    [&] { c.row ? delete_row(m, 0) : delete_col(m, 0); });
              }),
              copies);
    EXPECT_EQ(code, c.code);
    EXPECT_TRUE(same_bits(m, c.m));
  }
}
