// Work shared among threads: each thread takes the next chunk of a range as
// it comes free, so that a thread slowed by other work on its core holds up
// the others by one chunk at most. A screen can be stopped between chunks:
// the caller installs a stop_poll, which the calling thread asks while the
// other threads work. Nothing here touches R.
#ifndef TORVEX_SCREEN_WORKERS_H
#define TORVEX_SCREEN_WORKERS_H

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#if !defined(_WIN32)
#include <pthread.h>
#include <signal.h>
#endif

namespace torvex {
namespace screen {

// Asked, on the thread that installed it, whether the work under way is to
// stop (an interrupt, say). Installed for a scope by a stop_scope.
class stop_poll {
 public:
  virtual ~stop_poll() = default;
  virtual bool requested() = 0;

  // For tests of what stops a screen: once this many chunks of a
  // share_chunks() are taken (below 0: never), held() is called once, on
  // the thread that would take the next, and every thread waits for the
  // stop instead of taking more chunks. A screen held so can only end by
  // being stopped, whatever its size.
  std::ptrdiff_t hold_after = -1;
  virtual void held() {}
};

// The stop_poll of the calling thread, or null.
inline stop_poll*& current_stop_poll() {
  static thread_local stop_poll* poll = nullptr;
  return poll;
}

// Installs a poll for the calling thread for the scope's life.
class stop_scope {
 public:
  explicit stop_scope(stop_poll* poll) : before_(current_stop_poll()) {
    current_stop_poll() = poll;
  }
  ~stop_scope() { current_stop_poll() = before_; }
  stop_scope(stop_scope const&) = delete;
  stop_scope& operator=(stop_scope const&) = delete;

 private:
  stop_poll* before_;
};

// Thrown, once every thread has ended, when the poll asked a screen to stop.
struct stopped : std::runtime_error {
  stopped() : std::runtime_error("the screen was stopped") {}
};

// Between the steps of work done on the calling thread alone: throws
// stopped when the calling thread's poll asks to stop.
inline void check_stop() {
  stop_poll* poll = current_stop_poll();
  if (poll && poll->requested()) throw stopped();
}

namespace detail {

// Signals that a process gets at any moment are for the calling thread,
// which may be the R session's: the threads it starts block them (faults,
// which concern the thread that causes them, stay open). Restores the
// calling thread's mask when it ends.
class async_signals_blocked {
 public:
  async_signals_blocked() {
#if !defined(_WIN32)
    sigset_t all;
    sigfillset(&all);
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
      sigdelset(&all, s);
    blocked_ = pthread_sigmask(SIG_BLOCK, &all, &before_) == 0;
#endif
  }
  ~async_signals_blocked() {
#if !defined(_WIN32)
    if (blocked_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
#endif
  }
  async_signals_blocked(async_signals_blocked const&) = delete;
  async_signals_blocked& operator=(async_signals_blocked const&) = delete;

 private:
#if !defined(_WIN32)
  sigset_t before_;
  bool blocked_ = false;
#endif
};

// How often the calling thread asks its poll while the others work.
constexpr std::chrono::milliseconds poll_interval{20};
// The longest a held screen waits for its stop (see stop_poll::hold_after).
constexpr std::chrono::seconds longest_hold{120};

}  // namespace detail

// Runs thread_body(take) on `parts` threads; take(from, rows) hands the
// thread the next chunk of 0 ... count - 1 not yet taken (from = 0, chunk,
// 2 chunk, ..., rows = chunk but for the last) and is false when none is
// left, or when the work is to stop. A thread's working state lives in its
// thread_body. Without a stop_poll installed on the calling thread, the
// calling thread is one of the parts; with one, the parts are threads of
// their own while the calling thread asks the poll every few milliseconds,
// and once it asks to stop, no chunk is handed out any more. A thread that
// cannot start leaves its share to the others (the calling thread, asking
// the poll between its chunks, if none starts). Once all have ended, the
// first exception a thread threw is rethrown (the chunks it would have
// taken went to the other threads), or `stopped` if the poll asked to stop.
template <typename Body>
void share_chunks(std::ptrdiff_t count, std::ptrdiff_t chunk, int parts,
                  Body const& thread_body) {
  stop_poll* poll = current_stop_poll();
  parts = std::max(parts, 1);
  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> hold_reached{false};
  std::vector<std::exception_ptr> failed(parts);
  std::ptrdiff_t hold = poll ? poll->hold_after : -1;
  // While held, threads wait here for the stop.
  std::mutex hold_lock;
  std::condition_variable hold_end;
  auto take = [&](std::ptrdiff_t& from, std::ptrdiff_t& rows) {
    if (stop.load(std::memory_order_acquire)) return false;
    from = next.fetch_add(chunk);
    if (hold >= 0 && from >= hold * chunk) {
      if (!hold_reached.exchange(true)) poll->held();
      std::unique_lock<std::mutex> lock(hold_lock);
      if (!hold_end.wait_for(lock, detail::longest_hold, [&] {
            return stop.load(std::memory_order_acquire);
          }))
        throw std::runtime_error("a held screen was never stopped");
      return false;
    }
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
  auto finish = [&] {
    for (std::exception_ptr const& e : failed)
      if (e) std::rethrow_exception(e);
    if (stop.load()) throw stopped();
  };
  auto request_stop = [&] {
    {
      std::lock_guard<std::mutex> lock(hold_lock);
      stop.store(true, std::memory_order_release);
    }
    hold_end.notify_all();
  };

  std::vector<std::thread> workers;
  if (!poll) {
    workers.reserve(parts - 1);
    {
      detail::async_signals_blocked quiet;
      for (int k = 1; k < parts; ++k) {
        try {
          workers.emplace_back(run, k);
        } catch (std::system_error const&) {
          break;  // fewer threads: the chunks are shared by those there are
        }
      }
    }
    run(0);
    for (std::thread& t : workers) t.join();
    finish();
    return;
  }

  // The calling thread asks the poll while `running` threads work.
  std::mutex done_lock;
  std::condition_variable done;
  int running = 0;
  auto work = [&](int k) {
    run(k);
    {
      std::lock_guard<std::mutex> lock(done_lock);
      --running;
    }
    done.notify_one();
  };
  workers.reserve(parts);
  {
    detail::async_signals_blocked quiet;
    for (int k = 0; k < parts; ++k) {
      {
        std::lock_guard<std::mutex> lock(done_lock);
        ++running;
      }
      try {
        workers.emplace_back(work, k);
      } catch (std::system_error const&) {
        std::lock_guard<std::mutex> lock(done_lock);
        --running;
        break;
      }
    }
  }
  if (workers.empty()) {
    // No thread: the calling thread works, asking the poll between chunks
    // (no thread could wait for a hold's stop here).
    hold = -1;
    auto asking = [&](std::ptrdiff_t& from, std::ptrdiff_t& rows) {
      if (!stop.load() && poll->requested()) request_stop();
      return take(from, rows);
    };
    try {
      thread_body(asking);
    } catch (...) {
      failed[0] = std::current_exception();
    }
  } else {
    std::unique_lock<std::mutex> lock(done_lock);
    while (running > 0) {
      if (done.wait_for(lock, detail::poll_interval,
                        [&] { return running == 0; }))
        break;
      if (stop.load()) continue;
      lock.unlock();
      bool asked = poll->requested();
      if (asked) request_stop();
      lock.lock();
    }
  }
  for (std::thread& t : workers) t.join();
  finish();
}

}  // namespace screen
}  // namespace torvex

#endif
