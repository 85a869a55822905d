// The matrix value type: storage, copies, assignment and the shaped builder.
#include "core/exact_fp.h"

#include "core/matrix.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <new>

namespace {

// Element count of an nrow x ncol block. Shapes whose count is negative or
// does not fit in int, or whose byte size does not fit in size_t, cannot be
// allocated: they throw rather than yield a smaller block.
std::size_t checked_count(int nrow, int ncol) {
  if (nrow < 0 || ncol < 0) throw std::bad_alloc();
  std::int64_t count = static_cast<std::int64_t>(nrow) * ncol;
  if (count > INT_MAX) throw std::bad_alloc();
  if (static_cast<std::uint64_t>(count) > SIZE_MAX / sizeof(double))
    throw std::bad_alloc();
  return static_cast<std::size_t>(count);
}

// A block of count doubles, or null for none.
double* allocate(std::size_t count) {
  return count == 0 ? nullptr : new double[count];
}

}  // namespace

matrix::matrix() : nrow(0), ncol(0), data(nullptr) {}

matrix::matrix(matrix const& source) : nrow(0), ncol(0), data(nullptr) {
  std::size_t count = checked_count(source.nrow, source.ncol);
  data = allocate(count);
  nrow = source.nrow;
  ncol = source.ncol;
  for (std::size_t k = 0; k < count; ++k) data[k] = source.data[k];
}

matrix::~matrix() {
  delete[] data;
}

void matrix::operator=(matrix source) {
  std::size_t count = checked_count(source.nrow, source.ncol);
  double* block = allocate(count);
  for (std::size_t k = 0; k < count; ++k) block[k] = source.data[k];
  delete[] data;
  data = block;
  nrow = source.nrow;
  ncol = source.ncol;
}

matrix newmat(int nrow, int ncol) {
  std::size_t count = checked_count(nrow, ncol);
  matrix m;
  m.data = allocate(count);
  m.nrow = nrow;
  m.ncol = ncol;
  for (std::size_t k = 0; k < count; ++k) m.data[k] = 0.0;
  return m;
}

void kill(matrix& m) {
  delete[] m.data;
  m.data = nullptr;
  m.nrow = 0;
  m.ncol = 0;
}

int is_square(matrix& m) {
  return m.nrow == m.ncol ? 1 : 0;
}

int length(matrix& m) {
  return m.nrow * m.ncol;
}
