// Where a screen's predictor matrix lies and how its values are read: a
// block source gives the values of a block of predictors at a set of
// observations as doubles, copied into a buffer the caller owns, whatever
// the matrix holds (doubles, or 32-bit integers where INT_MIN is missing, as
// R's integer and logical matrices), whichever way it is laid out (one
// predictor per row or per column of a column-major array), and wherever it
// is (in memory, or in a file mapped a window at a time). Nothing is
// converted or copied beyond the block asked for. Called from any thread:
// nothing here touches R.
#ifndef TORVEX_SCREEN_SOURCE_H
#define TORVEX_SCREEN_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace torvex {
namespace screen {

// The type of a matrix's elements. int32 values convert exactly; INT_MIN,
// R's NA_integer_ and NA (logical), becomes a NaN.
enum class element_type : int { float64 = 0, int32 = 1 };

// predictor_rows: predictor i, observation j at element i + j * ld (G rows,
// N columns). predictor_columns: at element j + i * ld (N rows, G columns).
enum class layout : int { predictor_rows = 0, predictor_columns = 1 };

std::size_t element_size(element_type type);

// A predictor matrix of `predictors` x `observations` values: in memory at
// `data`, or, when data is null, in the open file `fd` from byte `offset`
// (a column-major array with no gaps). ld is the leading dimension of the
// array: the number of predictors (predictor_rows) or of observations
// (predictor_columns).
struct matrix_source {
  void const* data = nullptr;
  int fd = -1;
  std::int64_t offset = 0;
  element_type type = element_type::float64;
  layout order = layout::predictor_rows;
  std::ptrdiff_t predictors = 0;
  std::ptrdiff_t observations = 0;
  std::ptrdiff_t ld = 0;

  // Bytes of the array, from its first element to its last.
  std::int64_t bytes() const;
};

// Thrown by block_reader::copy() when the file it maps was cut short while
// it was read (another process truncated it): fd is the source's file.
struct file_truncated : std::runtime_error {
  explicit file_truncated(int file)
      : std::runtime_error("a mapped file was truncated"), fd(file) {}
  int fd;
};

// While one exists (in any thread), a read of a block_reader's map beyond
// the end of its file, which the system answers with SIGBUS, finds zeros
// instead, and that reader's copy() throws file_truncated: the screen ends
// with an error instead of the process. A fault anywhere else goes to the
// handler there was before. The first guard installs the handler and the
// last restores the one before it; made and destroyed outside any screen's
// threads.
class fault_guard {
 public:
  fault_guard();
  ~fault_guard();
  fault_guard(fault_guard const&) = delete;
  fault_guard& operator=(fault_guard const&) = delete;
};

// Reads blocks of a source's predictors. For a file, the predictors
// first ... first + count - 1 given at construction are read through a
// read-only memory map: with predictor_columns a window of at most
// `window_bytes` (or one block, if more) mapped at a time, since a block's
// values are contiguous; with predictor_rows, whose blocks each span nearly
// the whole array, the span of those predictors once. One reader per thread.
class block_reader {
 public:
  static constexpr std::int64_t window_bytes = std::int64_t{64} << 20;

  // With window_rows, a window holds at most that many predictors (or one
  // block, if more): for a reader that jumps from run to run of that many.
  block_reader(matrix_source const& source, std::ptrdiff_t first,
               std::ptrdiff_t count, std::ptrdiff_t window_rows = 0);
  ~block_reader();
  block_reader(block_reader const&) = delete;
  block_reader& operator=(block_reader const&) = delete;

  // Copies predictors first ... first + rows - 1 (numbered as in the
  // source) at observations obs (ascending, below the source's count) into
  // out, the value of predictor first + r at obs[t] at out[t * rows + r].
  // Throws std::bad_alloc when the file cannot be mapped, file_truncated
  // (under a fault_guard) when it was cut short under the map.
  void copy(std::ptrdiff_t first, int rows, std::vector<int> const& obs,
            double* out);

 private:
  // Pointer to element 0 of the array, valid for predictors
  // first ... first + rows - 1.
  void const* elements(std::ptrdiff_t first, int rows);
  void unmap();

  matrix_source source_;
  std::ptrdiff_t end_;          // one past the reader's last predictor
  std::ptrdiff_t window_rows_;  // the most predictors of a window, or 0
  void* map_ = nullptr;         // the current mapping
  int slot_ = -1;               // its entry among the guarded maps
  std::size_t map_bytes_ = 0;   // its length
  std::int64_t map_from_ = 0;   // its first byte in the array (from offset)
  std::ptrdiff_t mapped_first_ = 0, mapped_end_ = 0;  // predictors it holds
};

}  // namespace screen
}  // namespace torvex

#endif
