// The streaming regression engine behind mreg_engine, for the library's own
// tests and benchmarks. Internal: not installed, not exported.
#ifndef TORVEX_MREG_INTERNAL_H
#define TORVEX_MREG_INTERNAL_H

#include <cstddef>

namespace torvex {

// The row-independent values of one call: n = N, df = n - 2, the response
// mean.
struct engine_scalars {
  double n, df, ybar;
};

// How the rows are taken. chunk 16, 8 or 4: that many rows at a time
// through the three passes, in registers (fewer rows at the end go four and
// one at a time), each chunk copied to a contiguous buffer of 16 * N doubles
// by its first pass when copy is set (and read in place when the buffer
// cannot be had). chunk 0 or below: blocks of -chunk rows (64 for 0, at most
// 64) as lanes at once, observation by observation.
struct engine_form {
  int chunk;
  bool copy;
  // With copy and chunk 16: blocks of this many rows (a multiple of 16) are
  // copied out together, one run of copy_rows values per observation, into
  // a buffer of copy_rows * N doubles; 0 copies each chunk by its first pass.
  int copy_rows;
};

// mreg_engine in the given form. resp and pred are only read. G <= 0 writes
// nothing; a negative N writes NaN to both outputs.
void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, engine_form form);

// The form mreg_engine uses for a G x N predictor array.
engine_form engine_choice(std::size_t G, int N);

}  // namespace torvex

#endif
