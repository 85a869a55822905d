// Kernels shared by the linear-algebra operations. Internal: not installed,
// not exported. The lanes, the AVX2 versions and the reason a result with a
// NaN is redone are in core/lanes.h.
#ifndef TORVEX_LINALG_KERNELS_H
#define TORVEX_LINALG_KERNELS_H

#include "core/lanes.h"
#include "core/matrix.h"

namespace torvex {

// R += A B in the order of the vector kernels (each element's terms in
// ascending k); R is A.nrow x B.ncol. isa_portable keeps to the portable
// kernel. NaN payloads may differ from the loop as written. Tested against
// the oracle's product.
void multiply_fast(matrix const& A, matrix const& B, matrix& R, int isa);

// w[q] = w[q] + u * row[q] for q in [0, m): the product first, then the sum.
TORVEX_INLINE void add_scaled(double* w, double u, double const* row, int m) {
  int q = 0;
#if TORVEX_HAVE_LANES
  lanes4 uv;
  splat(uv, u);
  for (; q + 4 <= m; q += 4) {
    lanes4 wv, rv;
    load(wv, w + q);
    load(rv, row + q);
    lanes4 t = uv * rv;
    wv = wv + t;
    store(w + q, wv);
  }
#endif
  for (; q < m; ++q) w[q] = w[q] + u * row[q];
}

}  // namespace torvex

#endif
