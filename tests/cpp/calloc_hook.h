// Replaces calloc for a whole test program, so that a test can count the
// calloc requests a body makes and make a chosen one fail. Include it in
// exactly one source file of a test program.
#ifndef TORVEX_TEST_CALLOC_HOOK_H
#define TORVEX_TEST_CALLOC_HOOK_H

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace torvex_test {

// Requests so far; the one whose number (counted from 1) is
// failing_calloc returns null, and none does while it is 0.
inline long calloc_requests = 0;
inline long failing_calloc = 0;

// While set, blocks are filled with the byte 0xA5 instead of zeros, to show
// that code does not take calloc's zero bytes for objects.
inline bool scribbling_calloc = false;

// Makes the k-th request from now, counted from 1, return null.
inline void fail_calloc_request(long k) {
  failing_calloc = calloc_requests + k;
}

// The number of calloc requests that body makes, failure exits included.
template <typename Body>
long callocs_in(Body&& body) {
  long before = calloc_requests;
  body();
  return calloc_requests - before;
}

// Whether requests reach the function below. A leak checker may put its own
// calloc in place of the program's; tests that need this one then skip.
// (valgrind keeps it with --soname-synonyms=somalloc=nouserintercepts.)
inline bool calloc_hook_active() {
  void* (*volatile request)(std::size_t, std::size_t) = std::calloc;
  long before = calloc_requests;
  std::free(request(1, 1));
  return calloc_requests != before;
}

}  // namespace torvex_test

extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  if (++torvex_test::calloc_requests == torvex_test::failing_calloc) {
    torvex_test::failing_calloc = 0;
    return nullptr;
  }
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  // Through a volatile pointer, so that malloc and memset are not folded
  // back into a call of calloc, that is, of this function.
  void* (*volatile allocate)(std::size_t) = std::malloc;
  void* p = allocate(count * size);
  if (p != nullptr)
    std::memset(p, torvex_test::scribbling_calloc ? 0xA5 : 0, count * size);
  return p;
}

#endif
