// The one error guard of the .Call roads. A routine checks its R arguments
// first (an R error there comes before any C++ object exists), then does its
// C++ work under guarded(), in a scope of its own, and raises its R error
// only once that scope has ended, every destructor run and every file closed
// (glue::finish() in source_call.h); the R objects of its results are made
// after that scope too. No exception crosses the routine's extern "C"
// boundary, and no R error jumps over a C++ object.
//
// This header uses no R API, so that the C++ tests check the guard alone.
#ifndef TORVEX_GLUE_GUARD_H
#define TORVEX_GLUE_GUARD_H

#include <cstdio>
#include <exception>
#include <new>
#include <string>

#include "screen/source.h"
#include "screen/workers.h"

namespace glue {

// The text of a routine's failure, empty for none; kept in a fixed buffer,
// so that setting it allocates nothing (it is set while memory runs out) and
// R's error may jump over it.
class failure {
 public:
  void set(char const* text) noexcept {
    std::snprintf(text_, sizeof text_, "%s", text);
  }
  bool failed() const noexcept { return text_[0] != '\0'; }
  char const* text() const noexcept { return text_; }

 private:
  char text_[1024] = "";
};

// The message of an exception that is no std::exception.
inline constexpr char const* unknown_failure =
    "the native code failed with an exception of an unknown kind";

// Runs body() and catches whatever it throws, setting the failure's text:
//   screen::stopped          none: the screen was stopped, and the poll holds
//                            the interrupt that stopped it
//   screen::file_truncated   truncated(e), the message naming the file (made
//                            while the routine's sources are still open)
//   std::bad_alloc           out_of_memory
//   any other std::exception its what() (std::invalid_argument's among them)
//   anything else            unknown_failure
// True when body() returned. Throws nothing.
template <typename Body, typename Truncated>
bool guarded(failure& f, char const* out_of_memory, Truncated const& truncated,
             Body&& body) noexcept {
  try {
    body();
    return true;
  } catch (torvex::screen::stopped const&) {
  } catch (torvex::screen::file_truncated const& e) {
    try {
      f.set(truncated(e).c_str());
    } catch (...) {
      f.set(out_of_memory);
    }
  } catch (std::bad_alloc const&) {
    f.set(out_of_memory);
  } catch (std::exception const& e) {
    f.set(e.what());
  } catch (...) {
    f.set(unknown_failure);
  }
  return false;
}

// The same for a routine that reads no file.
template <typename Body>
bool guarded(failure& f, char const* out_of_memory, Body&& body) noexcept {
  return guarded(
      f, out_of_memory,
      [](torvex::screen::file_truncated const& e) {
        return std::string(e.what());
      },
      static_cast<Body&&>(body));
}

}  // namespace glue

#endif
