// Ordering the rows of a matrix by one of its columns, with qsort over whole
// rows: the key is copied in front of each row, the rows are sorted as
// records on that first double, and the copy is dropped again.
#include "core/exact_fp.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "core/matrix.h"
#include "shape/sort_internal.h"

namespace torvex {

int compare_key(void const* a, void const* b) {
  double x = *static_cast<double const*>(a);
  double y = *static_cast<double const*>(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}

}  // namespace torvex

namespace {

// compare_key calls a NaN key equal to every key, which is no order, and
// some qsort implementations misbehave on such a comparison. Moves the rows
// of W whose key (column 0) is NaN after all the others, each group keeping
// its order, and returns the number of rows with a key, which are the ones
// to sort.
int nan_keys_last(matrix& W) {
  int keyed = 0;
  for (int i = 0; i < W.nrow; ++i)
    if (!std::isnan(W.data[i * W.ncol])) ++keyed;
  if (keyed == W.nrow) return keyed;
  matrix P = W;
  int front = 0;
  int back = keyed;
  for (int i = 0; i < P.nrow; ++i) {
    double const* row = P.data + i * P.ncol;
    int to = std::isnan(row[0]) ? back++ : front++;
    for (int j = 0; j < P.ncol; ++j) W.data[to * W.ncol + j] = row[j];
  }
  return keyed;
}

}  // namespace

matrix Msort_on_col(matrix& m, int k) {
  if (m.ncol < k) return newmat(0, 0);
  if (k < 0) matrix_fail(60);
  if (m.nrow == 0) {
    if (k == m.ncol) matrix_fail(44);
    return newmat(0, m.ncol);
  }
  matrix K = m.submat(0, mat11(k));
  matrix W = K || m;
  int keyed = nan_keys_last(W);
  std::qsort(W.data, keyed, W.ncol * sizeof(double), torvex::compare_key);
  W = W.submat(0, seq(1, W.ncol - 1, 1));
  return W;
}

int compare(void const* a, void const* b) {
  std::uintptr_t x = reinterpret_cast<std::uintptr_t>(a);
  std::uintptr_t y = reinterpret_cast<std::uintptr_t>(b);
  if (x < y) return -1;
  if (x > y) return 1;
  return 0;
}
