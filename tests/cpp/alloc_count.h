// Counts element blocks: every matrix block comes from new double[], so
// replacing the array forms of operator new (throwing and nothrow, with their
// deletes, so that every block is freed the way it was obtained) counts what
// an operation builds.
// Include it in exactly one source file of a test program.
#ifndef TORVEX_TEST_ALLOC_COUNT_H
#define TORVEX_TEST_ALLOC_COUNT_H

#include <cstdlib>
#include <new>

namespace torvex_test {

inline long array_allocations = 0;

// The number of array allocations that body makes, failure exits included.
template <typename Body>
long allocations_in(Body&& body) {
  long before = array_allocations;
  body();
  return array_allocations - before;
}

}  // namespace torvex_test

void* operator new[](std::size_t n) {
  ++torvex_test::array_allocations;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::nothrow_t const&) noexcept {
  ++torvex_test::array_allocations;
  return std::malloc(n == 0 ? 1 : n);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::nothrow_t const&) noexcept {
  std::free(p);
}

#endif
