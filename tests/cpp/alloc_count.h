// Watches element blocks: every matrix block comes from new double[], so
// replacing the array forms of operator new (throwing and nothrow, with their
// deletes, so that every block is freed the way it was obtained) shows what
// an operation builds, and can make allocation fail on demand.
// Include it in exactly one source file of a test program.
#ifndef TORVEX_TEST_ALLOC_COUNT_H
#define TORVEX_TEST_ALLOC_COUNT_H

#include <cstddef>
#include <cstdlib>
#include <new>

namespace torvex_test {

// Array allocations made so far, and blocks not yet released.
inline long array_allocations = 0;
inline long live_blocks = 0;
// While set, every array allocation fails.
inline bool arrays_fail = false;
// While set, largest_block records the largest request in bytes.
inline bool largest_block_watch = false;
inline std::size_t largest_block = 0;
// Bytes in blocks not yet released, and the most there have been since
// peak_bytes was last set.
inline std::size_t live_bytes = 0;
inline std::size_t peak_bytes = 0;

// The number of array allocations that body makes, failure exits included.
template <typename Body>
long allocations_in(Body&& body) {
  long before = array_allocations;
  body();
  return array_allocations - before;
}

// Each block carries its size in a header of this many bytes, which keeps
// the alignment malloc gives.
constexpr std::size_t block_header = 16;

// A block of n bytes, or null when it cannot or must not be had.
inline void* array_block(std::size_t n) {
  if (arrays_fail) return nullptr;
  ++array_allocations;
  if (largest_block_watch && n > largest_block) largest_block = n;
  char* p = static_cast<char*>(std::malloc(n + block_header));
  if (p == nullptr) return nullptr;
  ++live_blocks;
  *reinterpret_cast<std::size_t*>(p) = n;
  live_bytes += n;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return p + block_header;
}

inline void release_block(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - block_header;
  --live_blocks;
  live_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}

}  // namespace torvex_test

void* operator new[](std::size_t n) {
  if (void* p = torvex_test::array_block(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
  return torvex_test::array_block(n);
}
void operator delete[](void* p) noexcept {
  torvex_test::release_block(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  torvex_test::release_block(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
  torvex_test::release_block(p);
}

#endif
