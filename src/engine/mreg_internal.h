// The streaming regression engine behind mreg_engine, for the library's own
// tests and benchmarks. Internal: not installed, not exported.
#ifndef TORVEX_MREG_INTERNAL_H
#define TORVEX_MREG_INTERNAL_H

#include <cstddef>

#include "core/lanes.h"

namespace torvex {

// The row-independent values of one call: n = N, df = n - 2, the response
// mean.
struct engine_scalars {
  double n, df, ybar;
};

// How the rows of the predictor array are taken.
enum class engine_layout {
  // Blocks of `rows` rows (1 ... wide_rows) as lanes at once, observation by
  // observation: each of the three passes reads the block's part of every
  // observation once, front to back.
  across,
  // Chunks of `rows` rows (16, 8 or 4) through the three passes, their sums
  // in registers; the rows left at the end go four and one at a time.
  chunks,
};

// The most rows the across layout takes at once.
constexpr int wide_rows = 64;

struct engine_form {
  engine_layout layout;
  int rows;
  // chunks only: each chunk is copied to a contiguous buffer by its first
  // pass (read in place when the buffer cannot be had)...
  bool copy;
  // ... or, with rows 16 and copy_rows a multiple of 16, blocks of copy_rows
  // rows are copied out together first, one run of copy_rows values per
  // observation, into a buffer of copy_rows * N doubles. 0: chunk by chunk.
  int copy_rows;
};

// mreg_engine in the given form; isa_portable keeps to the portable
// kernels. resp and pred are only read. The results are those of the
// fifteen steps of the literal road, which copies all four arrays before it
// writes, also when the arrays overlap (the outputs then go through a buffer
// of 2 G doubles, whose allocation may throw std::bad_alloc as the literal
// road's would). G <= 0 writes nothing; a negative N writes NaN to both
// outputs.
void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, engine_form form,
                 int isa = isa_best);

// The form mreg_engine uses for a G x N predictor array.
engine_form engine_choice(std::size_t G, int N);

}  // namespace torvex

#endif
