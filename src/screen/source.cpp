// Reading blocks of a predictor matrix, converted value by value as they are
// copied (screen/source.h).
#include "screen/source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#if !defined(_WIN32)
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace torvex {
namespace screen {

namespace {

#if !defined(_WIN32)

// The maps of the block readers, as the fault handler reads them: without
// locks, each entry a map's address range, and whether a read beyond its
// file's end was answered with zeros. A reader takes an entry when it maps
// and gives it back before it unmaps.
struct guarded_map {
  std::atomic<std::uintptr_t> begin{0}, end{0};
  std::atomic<bool> faulted{false};
  std::atomic<bool> taken{false};
};
constexpr int most_maps = 4096;
guarded_map guarded[most_maps];
std::atomic<int> guarded_used{0};  // one past the highest entry ever taken

int take_entry(void const* map, std::size_t length) {
  for (int i = 0; i < most_maps; ++i) {
    bool free = false;
    if (!guarded[i].taken.compare_exchange_strong(free, true)) continue;
    std::uintptr_t at = reinterpret_cast<std::uintptr_t>(map);
    guarded[i].faulted.store(false, std::memory_order_relaxed);
    guarded[i].end.store(at + length, std::memory_order_relaxed);
    guarded[i].begin.store(at, std::memory_order_release);
    int used = guarded_used.load();
    while (used < i + 1 && !guarded_used.compare_exchange_weak(used, i + 1)) {
    }
    return i;
  }
  return -1;
}

void give_back(int i) {
  guarded[i].begin.store(0, std::memory_order_release);
  guarded[i].end.store(0, std::memory_order_relaxed);
  guarded[i].taken.store(false, std::memory_order_release);
}

bool faulted(int i) {
  return guarded[i].faulted.load(std::memory_order_acquire);
}

std::mutex guards_lock;
int guards = 0;
struct sigaction handler_before;
std::uintptr_t fault_page = 4096;

// The handler there was before ours; where that was the default, it is
// restored and the faulting instruction, run again, ends the process as it
// would have.
void chain(int sig, siginfo_t* info, void* context) {
  struct sigaction const& before = handler_before;
  if ((before.sa_flags & SA_SIGINFO) && before.sa_sigaction) {
    before.sa_sigaction(sig, info, context);
    return;
  }
  if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler != SIG_DFL &&
      before.sa_handler != SIG_IGN) {
    before.sa_handler(sig);
    return;
  }
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(sig, &fallback, nullptr);
  // A signal sent, not a fault, is not raised again by itself.
  if (info->si_code <= 0) raise(sig);
}

// SIGBUS: a read of a guarded map beyond its file's end gets zeros from
// there to the map's end (a private anonymous map laid over it; the
// reader's munmap removes it with the rest), and the map is marked; every
// call made here is async-signal-safe.
void on_bus_error(int sig, siginfo_t* info, void* context) {
  int saved_errno = errno;
  std::uintptr_t at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  int used = guarded_used.load(std::memory_order_acquire);
  for (int i = 0; i < used; ++i) {
    std::uintptr_t begin = guarded[i].begin.load(std::memory_order_acquire);
    if (begin == 0 || at < begin) continue;
    std::uintptr_t end = guarded[i].end.load(std::memory_order_relaxed);
    if (at >= end) continue;
    std::uintptr_t page = at & ~(fault_page - 1);
    void* zeros = mmap(reinterpret_cast<void*>(page), end - page, PROT_READ,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (zeros == MAP_FAILED) break;
    guarded[i].faulted.store(true, std::memory_order_release);
    errno = saved_errno;
    return;
  }
  errno = saved_errno;
  chain(sig, info, context);
}

#endif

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

fault_guard::fault_guard() {
#if !defined(_WIN32)
  std::lock_guard<std::mutex> lock(guards_lock);
  if (guards++ > 0) return;
  fault_page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  struct sigaction ours;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_sigaction = on_bus_error;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  sigaction(SIGBUS, &ours, &handler_before);
#endif
}

fault_guard::~fault_guard() {
#if !defined(_WIN32)
  std::lock_guard<std::mutex> lock(guards_lock);
  if (--guards == 0) sigaction(SIGBUS, &handler_before, nullptr);
#endif
}

block_reader::block_reader(matrix_source const& source, std::ptrdiff_t first,
                           std::ptrdiff_t count, std::ptrdiff_t window_rows)
    : source_(source), end_(first + count), window_rows_(window_rows) {}

block_reader::~block_reader() {
  unmap();
}

void block_reader::unmap() {
#if !defined(_WIN32)
  if (slot_ >= 0) give_back(slot_);
  slot_ = -1;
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
    slot_ = take_entry(p, length);
    if (slot_ < 0) {
      munmap(p, length);
      throw std::bad_alloc();
    }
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
#if !defined(_WIN32)
  if (slot_ >= 0 && faulted(slot_)) throw file_truncated(source_.fd);
#endif
}

}  // namespace screen
}  // namespace torvex
