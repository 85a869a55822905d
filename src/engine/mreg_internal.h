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

// mreg_engine with the chunk of rows held in registers chosen by the caller
// (16, 8 or 4; fewer rows at the end go four and one at a time). resp and
// pred are only read. G <= 0 writes nothing; a negative N, or no memory for
// the N centred responses, writes NaN to both outputs.
void mreg_stream(int G, int N, double const* resp, double const* pred,
                 double* slope, double* slope_se, int chunk);

// The chunk mreg_engine uses for a G x N predictor array.
int engine_chunk(std::size_t G, int N);

}  // namespace torvex

#endif
