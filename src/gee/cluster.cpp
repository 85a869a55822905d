// Counting the clusters of a stacked identifier column and cutting a data
// matrix into one matrix per cluster.
#include "core/exact_fp.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/matrix.h"
#include "gee/kernels.h"

namespace {

// The key cluscount compares with: v truncated toward zero to an int and
// converted back. A v whose truncation is no int (NaN, or outside the int
// range) gives NaN, which equals no identifier; it is never converted.
double truncated_key(double v) {
  if (v > -2147483649.0 && v < 2147483648.0)
    return static_cast<double>(static_cast<int>(v));
  return std::numeric_limits<double>::quiet_NaN();
}

// A finite integral identifier within the int range. For such identifiers
// the exact comparisons of split and the truncated ones of cluscount find
// the same runs.
bool valid_identifier(double v) {
  return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
}

// The tests shared by both forms of split, in their order; nothing is
// allocated before them.
void check_split_operands(matrix& x, matrix& id) {
  if (id.ncol != 1) matrix_fail(38);
  if (id.nrow != x.nrow) matrix_fail(39);
  for (int i = 0; i < id.nrow; ++i)
    if (!valid_identifier(id.data[i])) matrix_fail(66);
}

// Writes the clusters of x into out[0], out[1], ... and returns their count.
// Each cluster is a maximal run of rows whose identifiers equal the first of
// the run as doubles.
int fill_clusters(matrix& x, matrix& id, matrix* out) {
  int c = 0;
  return torvex::gee::identifier_runs(
      id.data, id.nrow,
      [&](int start, int rows) { out[c++] = rowseg(x, start, rows); });
}

// Owns a calloc'd cluster array until it is handed on, so that running out
// of memory while the clusters are copied releases what was made so far.
class block_guard {
 public:
  block_guard(matrix* block, int count) : block_(block), count_(count) {}
  ~block_guard() {
    if (block_ == nullptr) return;
    for (int c = 0; c < count_; ++c) kill(block_[c]);
    std::free(block_);
  }
  matrix* release() {
    matrix* block = block_;
    block_ = nullptr;
    return block;
  }

 private:
  matrix* block_;
  int count_;
};

}  // namespace

int cluscount(matrix& id) {
  if (id.ncol != 1) matrix_fail(5);
  int n = id.nrow;
  if (n <= 0) return 0;
  double key = truncated_key(id.data[0]);
  int count = 0;
  for (int i = 1; i < n; ++i) {
    if (!(id.data[i] == key)) {
      ++count;
      key = truncated_key(id.data[i]);
    }
  }
  return count + 1;
}

matrix* split(matrix& x, matrix& id) {
  check_split_operands(x, id);
  int k = cluscount(id);
  matrix* block =
      static_cast<matrix*>(std::calloc(static_cast<size_t>(k), sizeof(matrix)));
  if (block == nullptr) matrix_fail(40);
  // calloc gives storage, not objects: each slot's lifetime begins here as an
  // empty matrix, before it is assigned. The caller's kill of each slot and
  // free of the block are then all that ending it needs.
  for (int c = 0; c < k; ++c) new (block + c) matrix();
  block_guard guard(block, k);
  fill_clusters(x, id, block);
  return guard.release();
}

int split(matrix& x, matrix& id, matrix* out) {
  check_split_operands(x, id);
  return fill_clusters(x, id, out);
}
