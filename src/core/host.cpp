// Exchange with the host's column-major arrays.
#include "core/exact_fp.h"

#include <cstddef>

#include "core/matrix.h"

// For a 2 x 3 matrix, x[1] is element (1, 0) and lands in data[3].
matrix from_S(double* x, int nrow, int ncol) {
  matrix m = newmat(nrow, ncol);
  for (int i = 0; i < nrow; ++i)
    for (int j = 0; j < ncol; ++j)
      m.data[i * ncol + j] = x[static_cast<std::ptrdiff_t>(j) * nrow + i];
  return m;
}

void to_S(matrix m, double* out) {
  // Columns form the outer loop, so out is filled strictly in sequence.
  for (int j = 0; j < m.ncol; ++j)
    for (int i = 0; i < m.nrow; ++i) *out++ = m.data[i * m.ncol + j];
}
