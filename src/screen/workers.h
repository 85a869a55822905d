// Work shared among threads: each thread takes the next chunk of a range as
// it comes free, so that a thread slowed by other work on its core holds up
// the others by one chunk at most. Nothing here touches R.
#ifndef TORVEX_SCREEN_WORKERS_H
#define TORVEX_SCREEN_WORKERS_H

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace torvex {
namespace screen {

// Runs thread_body(take) on `parts` threads, the calling thread one of
// them; take(from, rows) hands the thread the next chunk of 0 ... count - 1
// not yet taken (from = 0, chunk, 2 chunk, ..., rows = chunk but for the
// last) and is false when none is left. A thread's working state lives in
// its thread_body. A thread that cannot start leaves its share to the
// others. The first exception a thread throws is rethrown once all have
// ended; the chunks it would have taken go to the other threads.
template <typename Body>
void share_chunks(std::ptrdiff_t count, std::ptrdiff_t chunk, int parts,
                  Body const& thread_body) {
  std::atomic<std::ptrdiff_t> next{0};
  std::vector<std::exception_ptr> failed(std::max(parts, 1));
  auto take = [&](std::ptrdiff_t& from, std::ptrdiff_t& rows) {
    from = next.fetch_add(chunk);
    if (from >= count) return false;
    rows = std::min(chunk, count - from);
    return true;
  };
  auto run = [&](int k) {
    try {
      thread_body(take);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(parts > 1 ? parts - 1 : 0);
  for (int k = 1; k < parts; ++k) {
    try {
      workers.emplace_back(run, k);
    } catch (std::system_error const&) {
      break;  // fewer threads: the chunks are shared by those there are
    }
  }
  run(0);
  for (std::thread& t : workers) t.join();
  for (std::exception_ptr const& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace screen
}  // namespace torvex

#endif
