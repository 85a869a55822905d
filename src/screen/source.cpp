// Reading blocks of a predictor matrix, converted value by value as they are
// copied (screen/source.h).
#include "screen/source.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace torvex {
namespace screen {

namespace {

inline double value_of(double v) {
  return v;
}
inline double value_of(std::int32_t v) {
  return v == INT_MIN ? std::numeric_limits<double>::quiet_NaN()
                      : static_cast<double>(v);
}

// predictor_rows: each observation's values of the block are contiguous,
// read in one sweep.
template <typename T>
void copy_rows(T const* x, std::ptrdiff_t ld, std::ptrdiff_t first, int rows,
               std::vector<int> const& obs, double* __restrict out) {
  std::size_t n = obs.size();
  for (std::size_t t = 0; t < n; ++t) {
    T const* __restrict col = x + obs[t] * ld + first;
    double* __restrict to = out + t * rows;
    for (int r = 0; r < rows; ++r) to[r] = value_of(col[r]);
  }
}

// predictor_columns: each predictor's values are contiguous; eight
// predictors are read side by side, so that each observation's eight values
// fill one cache line of the copy.
template <typename T>
void copy_columns(T const* x, std::ptrdiff_t ld, std::ptrdiff_t first, int rows,
                  std::vector<int> const& obs, double* __restrict out) {
  constexpr int tile = 8;
  std::size_t n = obs.size();
  bool every = n > 0 && obs.back() == static_cast<int>(n) - 1;
  for (int r0 = 0; r0 < rows; r0 += tile) {
    int width = std::min(tile, rows - r0);
    T const* src[tile];
    for (int r = 0; r < width; ++r) src[r] = x + (first + r0 + r) * ld;
    if (width == tile && every) {
      for (std::size_t t = 0; t < n; ++t) {
        double* __restrict to = out + t * rows + r0;
        for (int r = 0; r < tile; ++r) to[r] = value_of(src[r][t]);
      }
    } else {
      for (std::size_t t = 0; t < n; ++t) {
        double* __restrict to = out + t * rows + r0;
        for (int r = 0; r < width; ++r) to[r] = value_of(src[r][obs[t]]);
      }
    }
  }
}

template <typename T>
void copy_block(matrix_source const& s, void const* data, std::ptrdiff_t first,
                int rows, std::vector<int> const& obs, double* out) {
  T const* x = static_cast<T const*>(data);
  if (s.order == layout::predictor_rows) {
    copy_rows(x, s.ld, first, rows, obs, out);
  } else {
    copy_columns(x, s.ld, first, rows, obs, out);
  }
}

// The bytes of the array that predictors first ... end - 1 span.
void span_of(matrix_source const& s, std::ptrdiff_t first, std::ptrdiff_t end,
             std::int64_t& from, std::int64_t& to) {
  std::int64_t size = static_cast<std::int64_t>(element_size(s.type));
  std::int64_t n = s.observations, ld = s.ld;
  if (s.order == layout::predictor_rows) {
    from = first * size;
    to = ((n - 1) * ld + end) * size;
  } else {
    from = first * ld * size;
    to = ((end - 1) * ld + n) * size;
  }
}

}  // namespace

std::size_t element_size(element_type type) {
  return type == element_type::float64 ? sizeof(double) : sizeof(std::int32_t);
}

std::int64_t matrix_source::bytes() const {
  if (predictors == 0 || observations == 0) return 0;
  std::int64_t from, to;
  span_of(*this, 0, predictors, from, to);
  return to;
}

block_reader::block_reader(matrix_source const& source, std::ptrdiff_t first,
                           std::ptrdiff_t count, std::ptrdiff_t window_rows)
    : source_(source), end_(first + count), window_rows_(window_rows) {}

block_reader::~block_reader() {
  unmap();
}

void block_reader::unmap() {
#if !defined(_WIN32)
  if (map_) munmap(map_, map_bytes_);
#endif
  map_ = nullptr;
  map_bytes_ = 0;
}

void const* block_reader::elements(std::ptrdiff_t first, int rows) {
  if (source_.data) return source_.data;
#if defined(_WIN32)
  (void)first;
  (void)rows;
  throw std::bad_alloc();
#else
  std::ptrdiff_t end = first + rows;
  if (!map_ || first < mapped_first_ || end > mapped_end_) {
    unmap();
    std::ptrdiff_t last = end_;
    bool window = source_.order == layout::predictor_columns;
    if (window) {
      std::int64_t per = static_cast<std::int64_t>(source_.ld) *
                         static_cast<std::int64_t>(element_size(source_.type));
      std::int64_t fits = window_bytes / per;
      if (window_rows_ > 0) fits = std::min<std::int64_t>(fits, window_rows_);
      fits = std::max<std::int64_t>(fits, rows);
      last = static_cast<std::ptrdiff_t>(
          std::min<std::int64_t>(end_, first + fits));
    }
    std::int64_t from, to;
    span_of(source_, first, last, from, to);
    std::int64_t page = sysconf(_SC_PAGESIZE);
    std::int64_t start = (source_.offset + from) / page * page;
    std::size_t length = static_cast<std::size_t>(source_.offset + to - start);
    int flags = MAP_SHARED;
#if defined(MAP_POPULATE)
    // A window is read whole: its pages are mapped in one call.
    if (window) flags |= MAP_POPULATE;
#endif
    void* p = mmap(nullptr, length, PROT_READ, flags, source_.fd,
                   static_cast<off_t>(start));
    if (p == MAP_FAILED) throw std::bad_alloc();
    map_ = p;
    map_bytes_ = length;
    map_from_ = start - source_.offset;
    mapped_first_ = first;
    mapped_end_ = last;
  }
  // Element 0 of the array, as an address relative to the mapping; only
  // the mapped elements are read through it.
  return static_cast<char const*>(map_) - map_from_;
#endif
}

void block_reader::copy(std::ptrdiff_t first, int rows,
                        std::vector<int> const& obs, double* out) {
  if (rows <= 0 || obs.empty()) return;
  void const* data = elements(first, rows);
  if (source_.type == element_type::float64) {
    copy_block<double>(source_, data, first, rows, obs, out);
  } else {
    copy_block<std::int32_t>(source_, data, first, rows, obs, out);
  }
}

}  // namespace screen
}  // namespace torvex
