// Coverage-guided fuzzer over the whole library.
//
// The input's bytes are decoded into a pool of small matrices (0 to 8 rows
// and columns, any doubles: NaN, infinities, -0, huge and tiny values, and
// many small integers for index vectors, cluster identifiers and times) and
// into a sequence of calls of every exported operation. Each call runs with
// torvex_env established, and besides the sanitizers the harness checks:
//   * the call takes exactly the failure exit that the header documents for
//     these operands, in the documented order of the tests, or none, or
//     throws std::bad_alloc where the shape cannot be allocated;
//   * the result has the documented shape (and, where it is cheap to state,
//     the documented elements);
//   * every matrix of the pool is unchanged afterwards, except the one that
//     the operation is documented to change, which changes as documented;
//   * the diagnostics are written exactly when documented, byte for byte;
//   * mreg_engine never takes a failure exit (it runs with torvex_env
//     cleared, so a jump would end the process) and gives the same bits as
//     the step-by-step algorithm.
// A failure exit abandons the blocks alive in the frames it leaves; the
// harness records the blocks allocated during each call and releases those a
// jump left behind, so that every leak LeakSanitizer reports is a real one.
#include <sanitizer/allocator_interface.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "core/matrix.h"
#include "core/platform.h"
#include "failure_code.h"
#include "oracles.h"

#pragma clang fp contract(off)

// ---------------------------------------------------------------------------
// Platform layer of the fuzzer: diagnostics are recorded, not printed, and a
// failure exit without an established environment is a finding.

namespace {

// Holds the text of the latest diagnostic, so that an operation can compare it with the documented
// message. The counter is never reset; operations remember its value before a call and look at the
// difference.
char last_diagnostic[256];
std::size_t last_diagnostic_size = 0;
int diagnostics = 0;

}  // namespace

namespace torvex {

void write_diagnostic(char const* text, std::size_t n) {
  ++diagnostics;
  // A text of 256 bytes or more does not fit and is recorded with size 0, which makes a later
  // comparison with the expected message fail instead of overrunning the buffer.
  last_diagnostic_size = n < sizeof last_diagnostic ? n : 0;
  std::memcpy(last_diagnostic, text, last_diagnostic_size);
}

// Aborting makes the fuzzer stop and keep the input. op_engine relies on this: it clears
// torvex_env, so a failure exit in the engine ends up here.
void fail_without_env(int code) {
  std::fprintf(stderr, "fuzz: failure exit %d without an environment\n", code);
  std::abort();
}

}  // namespace torvex

namespace {

[[noreturn]] void finding(int line, char const* what) {
  std::fprintf(stderr, "fuzz: check failed at fuzz_torvex.cpp:%d: %s\n", line,
               what);
  std::abort();
}

// Unlike assert, this check stays active when NDEBUG is defined. The do-while form lets it stand
// as a single statement, also as the body of an if or a for without braces.
#define CHECK(cond)                        \
  do {                                     \
    if (!(cond)) finding(__LINE__, #cond); \
  } while (false)

// ---------------------------------------------------------------------------
// Blocks allocated during a call, so that those a failure exit abandons can
// be released. The hooks run inside the allocator and must not allocate.

constexpr std::size_t kTracked = 1 << 14;
// The table has a fixed size because the hooks that fill it must not allocate. Only allocations
// made while tracking is set are entered, which confines it to the body of one guarded call.
void const* tracked[kTracked];
std::size_t ntracked = 0;
bool tracking = false;

void on_malloc(void const volatile* p, std::size_t) {
  if (tracking && ntracked < kTracked) tracked[ntracked++] = (void const*)p;
}

void on_free(void const volatile* p) {
  if (!tracking) return;
  for (std::size_t k = 0; k < ntracked; ++k)
    if (tracked[k] == (void const*)p) {
      // The last entry fills the gap, so removal needs no shifting; the order of the entries
      // carries no meaning. A block made before the call and freed during it is simply not found.
      tracked[k] = tracked[--ntracked];
      return;
    }
}

// Outcome of a call: 0 for a normal return, a failure code, or kBadAlloc.
constexpr int kBadAlloc = -1;

// Runs body with torvex_env established. After a failure exit the blocks it
// abandoned are released: every block the library makes is an element block
// from new double[] (the cluster arrays from calloc are never left behind by
// a failure exit, which a mismatch report would show).
template <typename Body>
int guarded(Body&& body) {
  ntracked = 0;
  tracking = true;
  bool bad_alloc = false;
  // std::bad_alloc is caught inside the body, so failure_code sees a normal return and the flag
  // tells the two cases apart. The exception unwinds the stack and runs destructors, so unlike a
  // failure exit it leaves no blocks to collect.
  int code = torvex_test::failure_code([&] {
    try {
      body();
    } catch (std::bad_alloc const&) {
      bad_alloc = true;
    }
  });
  // Tracking must end before the release loop below; otherwise on_free would rearrange the table
  // while the loop is walking it.
  tracking = false;
  // After a normal return the tracked blocks still belong to live matrices, such as the result
  // that the body assigned, so they must not be released here.
  if (code == 0) return bad_alloc ? kBadAlloc : 0;
  for (std::size_t k = 0; k < ntracked; ++k)
    delete[] static_cast<double*>(const_cast<void*>(tracked[k]));
  ntracked = 0;
  return code;
}

// Tells whether an outcome is among the codes that the harness accepts at all. outcome tests this
// before it compares with the model's expectation, so a stray code is reported as such.
bool documented_code(int code) {
  static int const codes[] = {2,  3,  4,  5,  8,  9,  11, 12, 14, 15, 24, 26,
                              28, 30, 31, 32, 33, 36, 37, 38, 39, 40, 41, 42,
                              43, 44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54,
                              55, 56, 57, 58, 59, 60, 66, 67, 68, 69, 70};
  for (int c : codes)
    if (c == code) return true;
  return code == 0 || code == kBadAlloc;
}

// ---------------------------------------------------------------------------
// Decoding

class Input {
 public:
  // The reader does not own the bytes; they must outlive it. Once they run out, byte returns 0 for
  // good, so a decoder that needs more than is left still finishes and gives the same values for
  // the same input.
  Input(uint8_t const* data, std::size_t size) : p_(data), n_(size) {}
  bool empty() const { return n_ == 0; }
  uint8_t byte() {
    if (n_ == 0) return 0;
    --n_;
    return *p_++;
  }
  // Small integers most of the time, then special values, then raw bits.
  double value() {
    static double const special[] = {0.0,
                                     -0.0,
                                     0.5,
                                     -1.0,
                                     2.5,
                                     2.999,
                                     -0.5,
                                     -0.999,
                                     1.5,
                                     std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     std::numeric_limits<double>::max(),
                                     -std::numeric_limits<double>::max(),
                                     std::numeric_limits<double>::min(),
                                     std::numeric_limits<double>::denorm_min(),
                                     1e300,
                                     -1e-300,
                                     1e10,
                                     2147483647.0,
                                     2147483648.0,
                                     -2147483649.0,
                                     -2147483648.0,
                                     4294967296.0};
    constexpr int nspecial = sizeof special / sizeof special[0];
    // One byte selects the kind of value. Below 160 it gives a digit, so 57 becomes 7; the next 24
    // values index the table, so 161 is -0.0; 184 and above take eight more bytes as a raw bit
    // pattern, which can be a NaN with a payload.
    uint8_t b = byte();
    if (b < 160) return static_cast<double>(b % 10);
    if (b < 160 + nspecial) return special[b - 160];
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits = bits << 8 | byte();
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
  }
  // Counts, positions and offsets: small ones, and the edges of int.
  int integer() {
    // 46341 is the smallest int whose square, 2147488281, exceeds INT_MAX, so a square shape of
    // that order tests the overflow of the element count. The two ends of int do the same for sums
    // and negations.
    static int const table[] = {0, 1,  2,  3,       4,       5,     6, 7,
                                8, -1, -2, INT_MIN, INT_MAX, 46341, 9, 16};
    return table[byte() % 16];
  }
  int dim() { return byte() % 9; }

 private:
  uint8_t const* p_;
  std::size_t n_;
};

// ---------------------------------------------------------------------------
// Matrices and their snapshots

constexpr int kPool = 4;
// Shapes above this count are skipped, not called: shape_outcome reports them as 1 and the
// operations return early. That keeps one input from spending its time and memory on a few huge
// matrices.
constexpr long kLargest = 4096;  // elements of a shape that is built

// Comparing bit patterns tells 0.0 from -0.0 and one NaN payload from another, which == cannot do.
// It is the right test for elements that an operation should only move or leave alone.
uint64_t bits_of(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

bool same_double(double a, double b) {
  return bits_of(a) == bits_of(b);
}

// For computed values: the same bits, except that any NaN matches any NaN,
// since which operand's NaN an operation passes on is not fixed.
bool same_value(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || same_double(a, b);
}

// A snapshot with storage of its own, held by rows like the matrix. The shape is kept apart from
// the elements because an empty matrix still has one: 0 x 5 and 3 x 0 both have an empty v.
struct Copy {
  int nrow = 0, ncol = 0;
  std::vector<double> v;
  double at(int i, int j) const { return v[i * ncol + j]; }
};

Copy copy_of(matrix const& m) {
  Copy c;
  c.nrow = m.nrow;
  c.ncol = m.ncol;
  c.v.assign(m.data, m.data + m.nrow * m.ncol);
  return c;
}

bool same(matrix const& m, Copy const& c) {
  if (m.nrow != c.nrow || m.ncol != c.ncol) return false;
  // Besides the elements, this holds the matrix to the rule that data is null exactly when there
  // are no elements.
  if ((m.data == nullptr) != (c.v.empty())) return false;
  for (std::size_t k = 0; k < c.v.size(); ++k)
    if (!same_double(m.data[k], c.v[k])) return false;
  return true;
}

bool same(matrix const& a, matrix const& b) {
  return same(a, copy_of(b));
}

bool same_values(matrix const& m, Copy const& c) {
  if (m.nrow != c.nrow || m.ncol != c.ncol) return false;
  for (std::size_t k = 0; k < c.v.size(); ++k)
    if (!same_value(m.data[k], c.v[k])) return false;
  return true;
}

// The shape test used on results. It includes the null rule for data, so that an empty result
// which still owns a block is reported too.
bool shaped(matrix const& m, int nrow, int ncol) {
  return m.nrow == nrow && m.ncol == ncol &&
         (m.data == nullptr) == (nrow * ncol == 0);
}

double at(matrix const& m, int i, int j) {
  return m.data[i * m.ncol + j];
}

// The pool and its snapshot before each call.
matrix pool[kPool];
// Operations compute their expectations from these copies and not from the pool, because two
// operands may be the same slot and an in-place operation may already have overwritten it.
// snapshot therefore has to run before the call under test.
Copy before[kPool];

void snapshot() {
  for (int s = 0; s < kPool; ++s) before[s] = copy_of(pool[s]);
}

// Every pool matrix except the one numbered changed is as it was.
void unchanged_except(int changed) {
  // No slot has the number -1, so passing -1 demands that the whole pool is unchanged.
  for (int s = 0; s < kPool; ++s)
    if (s != changed) CHECK(same(pool[s], before[s]));
}

// The outcome is the expected one, and documented.
void outcome(int code, int expected) {
  CHECK(documented_code(code));
  if (code != expected) {
    std::fprintf(stderr, "fuzz: outcome %d, expected %d\n", code, expected);
    finding(__LINE__, "outcome");
  }
}

// Keeps a small result for later calls.
void keep(Input& in, matrix const& result) {
  // This may overwrite an operand, so operations call it only after their checks against the pool.
  // The limit of 16 rows and columns stops repeated joins from growing the pool matrices without
  // bound.
  int dest = in.byte() % kPool;
  if (result.nrow <= 16 && result.ncol <= 16) pool[dest] = result;
}

// Outcome of building a nrow x ncol result: bad_alloc for a shape that cannot
// be allocated, 1 for one too large to build here, 0 otherwise.
int shape_outcome(long long nrow, long long ncol) {
  // The product is formed in long long, so it cannot wrap for int arguments. 46341 x 46341 gives
  // kBadAlloc, 46341 x 1 gives 1 and is skipped by the callers, and 8 x 9 gives 0. A negative side
  // means kBadAlloc even when the other side is 0.
  if (nrow < 0 || ncol < 0 || nrow * ncol > INT_MAX) return kBadAlloc;
  return nrow * ncol > kLargest ? 1 : 0;
}

// Two draws may name the same slot, so operations also run with an operand aliased to itself.
int slot(Input& in) {
  return in.byte() % kPool;
}

// ---------------------------------------------------------------------------
// Models of the documented tests

// Code of an index vector's tests, in the order of submat: not a vector,
// empty, a position not finite or truncating below 0, the largest past count.
int index_code(matrix const& v, int count, int not_vector, int empty, int bad,
               int range) {
  if (v.nrow != 1 && v.ncol != 1) return not_vector;
  int n = v.nrow * v.ncol;
  if (n == 0) return empty;
  double largest = v.data[0];
  for (int k = 0; k < n; ++k) {
    double x = v.data[k];
    // Positions are truncated toward zero, so -0.999 counts as 0 and is accepted, while -1.0 is
    // bad. The negated comparison also catches NaN. A bad position anywhere wins over one out of
    // range, because the range is tested only after the whole loop.
    if (!(x > -1.0) || !std::isfinite(x)) return bad;
    if (x > largest) largest = x;
  }
  // The comparison is made in double because the largest position may not fit an int. With count
  // 3, 2.999 truncates to 2 and passes; with count 2 it returns the range code.
  return std::trunc(largest) > count - 1.0 ? range : 0;
}

// cluscount by its documented rule: compare each identifier with the
// truncated key of the previous run; a key whose truncation is no int equals
// nothing.
int count_clusters(matrix const& id) {
  // The bounds admit exactly the values whose truncation fits an int; converting others would be
  // undefined. The NaN returned for them equals nothing, so the next row starts a new cluster
  // whatever it holds.
  auto key_of = [](double v) {
    if (v > -2147483649.0 && v < 2147483648.0)
      return static_cast<double>(static_cast<int>(v));
    return std::numeric_limits<double>::quiet_NaN();
  };
  if (id.nrow <= 0) return 0;
  double key = key_of(id.data[0]);
  int count = 0;
  // The raw identifier is compared with a truncated key, so fractions behave unevenly: 2.5, 2.5
  // counts as two clusters, because 2.5 differs from the key 2, while 2.5, 2 counts as one.
  for (int i = 1; i < id.nrow; ++i)
    if (!(id.data[i] == key)) {
      ++count;
      key = key_of(id.data[i]);
    }
  return count + 1;
}

// Accepts only whole numbers in the range of int; NaN fails the comparisons. For such identifiers
// truncation changes nothing, so runs and count_clusters must agree, which op_clusters checks.
bool valid_identifiers(matrix const& id) {
  for (int i = 0; i < id.nrow; ++i) {
    double v = id.data[i];
    if (!(v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v)))
      return false;
  }
  return true;
}

// The runs of equal identifiers, as (first row, rows) pairs.
std::vector<std::pair<int, int>> runs(matrix const& id) {
  // Only neighbours are compared, so an identifier that returns later opens a new cluster: 5, 5,
  // 7, 5 gives (0, 2), (2, 1), (3, 1).
  std::vector<std::pair<int, int>> out;
  for (int i = 0; i < id.nrow; ++i)
    if (i == 0 || !(id.data[i] == id.data[i - 1]))
      out.push_back({i, 1});
    else
      ++out.back().second;
  return out;
}

// The block of rows first ... first + count - 1 of m equals r.
bool rows_of(matrix const& r, matrix const& m, int first, int count) {
  if (!shaped(r, count, m.ncol)) return false;
  for (int k = 0; k < count * m.ncol; ++k)
    if (!same_double(r.data[k], m.data[first * m.ncol + k])) return false;
  return true;
}

bool is_transpose(matrix const& t, matrix const& m) {
  if (!shaped(t, m.ncol, m.nrow)) return false;
  for (int i = 0; i < m.nrow; ++i)
    for (int j = 0; j < m.ncol; ++j)
      if (!same_double(at(t, j, i), at(m, i, j))) return false;
  return true;
}

// A matrix holding a snapshot, for the oracles.
matrix matrix_of(Copy const& c) {
  matrix m = newmat(c.nrow, c.ncol);
  for (std::size_t k = 0; k < c.v.size(); ++k) m.data[k] = c.v[k];
  return m;
}

// ---------------------------------------------------------------------------
// The operations, one function per family

using Unary = double (*)(double);
using Binary = double (*)(double, double);

// op_maps picks from these two tables with % 10 and % 4, so a change in their length needs the
// same change there.
Unary const unary[] = {dident,  const1,  alogit, alogitxcomp, recip,
                       nqrecip, muxcomp, square, qrecip,      reciproot};
Binary const binary[] = {ql_constv, ql_identv, ql_bincomplv, ql_quadrv};

// Replaces a slot by a decoded matrix of 0 to 8 rows and columns. Since the pool starts empty,
// this is the main way in which chosen element values reach the other operations.
void op_load(Input& in) {
  int s = slot(in);
  int r = in.dim(), c = in.dim();
  matrix m = newmat(r, c);
  for (int k = 0; k < r * c; ++k) m.data[k] = in.value();
  pool[s] = m;
}

void op_lifetime(Input& in) {
  int a = slot(in), d = slot(in);
  switch (in.byte() % 4) {
    case 0: {  // copy
      matrix m(pool[a]);
      CHECK(same(m, pool[a]));
      CHECK(m.data == nullptr || m.data != pool[a].data);
      break;
    }
    case 1:  // assignment, to itself too
      snapshot();
      pool[d] = pool[a];
      // The result is compared with the snapshot of the source, because for a self-assignment the
      // source is the very object that was just written.
      CHECK(same(pool[d], before[a]));
      unchanged_except(d);
      break;
    case 2:
      snapshot();
      kill(pool[a]);
      CHECK(shaped(pool[a], 0, 0) && pool[a].data == nullptr);
      // The second call finds the matrix already empty, and must cope with that.
      kill(pool[a]);
      unchanged_except(a);
      break;
    default:
      CHECK(is_square(pool[a]) == (pool[a].nrow == pool[a].ncol));
      CHECK(length(pool[a]) == pool[a].nrow * pool[a].ncol);
  }
}

void op_newmat(Input& in) {
  int r = in.integer(), c = in.integer();
  int expected = shape_outcome(r, c);
  if (expected == 1) return;
  matrix m;
  int code = guarded([&] { m = newmat(r, c); });
  outcome(code, expected);
  if (code == 0) {
    CHECK(shaped(m, r, c));
    for (int k = 0; k < r * c; ++k) CHECK(same_double(m.data[k], 0.0));
  }
}

void op_host(Input& in) {
  int a = slot(in);
  matrix& m = pool[a];
  int n = m.nrow * m.ncol;
  // Read the pool matrix's storage as a host array of the transposed shape,
  // then write it back.
  std::vector<double> host(m.data, m.data + n);
  snapshot();
  matrix x;
  // The pool matrix is stored by rows while from_S reads by columns, so swapping the dimensions
  // makes x its transpose. For a 2 x 3 matrix, host[2] is element (0, 2) of the pool matrix and
  // becomes element (2, 0) of x. to_S must then restore the host array bit for bit.
  int code = guarded([&] { x = from_S(host.data(), m.ncol, m.nrow); });
  outcome(code, 0);
  CHECK(shaped(x, m.ncol, m.nrow));
  for (int i = 0; i < x.nrow; ++i)
    for (int j = 0; j < x.ncol; ++j)
      CHECK(same_double(at(x, i, j), host[j * x.nrow + i]));
  std::vector<double> out(n);
  code = guarded([&] { to_S(x, out.data()); });
  outcome(code, 0);
  for (int k = 0; k < n; ++k) CHECK(same_double(out[k], host[k]));
  unchanged_except(-1);
  keep(in, x);
}

void op_builders(Input& in) {
  matrix r;
  int code = 0;
  int kind = in.byte() % 5;
  if (kind == 0) {  // mat11 and make_row
    double v[16];
    int n = 1 + in.byte() % 16;
    for (int k = 0; k < 16; ++k) v[k] = k < n ? in.value() : 0.0;
    code = guarded([&] {
      // The number of arguments is fixed at compile time, so each length from 1 to 16 needs a call
      // of its own.
      switch (n) {
        case 1:
          r = make_row(v[0]);
          break;
        case 2:
          r = make_row(v[0], v[1]);
          break;
        case 3:
          r = make_row(v[0], v[1], v[2]);
          break;
        case 4:
          r = make_row(v[0], v[1], v[2], v[3]);
          break;
        case 5:
          r = make_row(v[0], v[1], v[2], v[3], v[4]);
          break;
        case 6:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5]);
          break;
        case 7:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
          break;
        case 8:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
          break;
        case 9:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
          break;
        case 10:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9]);
          break;
        case 11:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10]);
          break;
        case 12:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10], v[11]);
          break;
        case 13:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10], v[11], v[12]);
          break;
        case 14:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10], v[11], v[12], v[13]);
          break;
        case 15:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10], v[11], v[12], v[13], v[14]);
          break;
        default:
          r = make_row(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8],
                       v[9], v[10], v[11], v[12], v[13], v[14], v[15]);
      }
    });
    outcome(code, 0);
    CHECK(shaped(r, 1, n));
    for (int k = 0; k < n; ++k) CHECK(same_double(r.data[k], v[k]));
    matrix one = mat11(v[0]), whole = mat11(in.integer());
    CHECK(shaped(one, 1, 1) && same_double(one.data[0], v[0]));
    CHECK(shaped(whole, 1, 1) && whole.data[0] == std::trunc(whole.data[0]));
  } else if (kind == 1) {  // seq
    int from = in.integer(), to = in.integer(), by = in.integer();
    // The table of integers has few negative steps, so one bit may flip the sign. INT_MIN is left
    // alone because its negation does not fit an int.
    if ((in.byte() & 1) && by != INT_MIN) by = -by;
    // A step of 0 satisfies both halves and so is wrong whenever the ends differ. Equal ends are
    // never wrong, whatever the step, and give the single element tested below.
    bool wrong = (by <= 0 && from < to) || (by >= 0 && from > to);
    long long n = 1;
    if (!wrong && from != to) {
      long long span = std::llabs(static_cast<long long>(to) - from);
      // From 1 to 8 by 3 the span is 7, so n is 7 / 3 + 1 = 3, for 1, 4 and 7. The span is taken
      // in long long because INT_MIN to INT_MAX does not fit an int. The division cannot meet a
      // step of 0, which was already classed as wrong.
      n = span / std::llabs(static_cast<long long>(by)) + 1;
    }
    int expected = wrong ? 37 : n > INT_MAX ? kBadAlloc : 0;
    if (expected == 0 && n > kLargest) return;
    code = guarded([&] { r = seq(from, to, by); });
    outcome(code, expected);
    if (code == 0) {
      CHECK(shaped(r, 1, static_cast<int>(n)));
      if (from == to) CHECK(r.data[0] == to);
      for (long long k = 0; from != to && k < n; ++k)
        CHECK(r.data[k] == static_cast<double>(from + k * by));
    }
  } else {  // ident, Kmat, col_1s
    int n = in.integer();
    int expected = shape_outcome(n, kind == 4 ? 1 : n);
    if (expected == 1) return;
    code = guarded([&] {
      r = kind == 2 ? ident(n) : kind == 3 ? Kmat(n) : col_1s(n);
    });
    outcome(code, expected);
    if (code != 0) return;
    CHECK(shaped(r, n, kind == 4 ? 1 : n));
    for (int i = 0; i < r.nrow; ++i)
      for (int j = 0; j < r.ncol; ++j) {
        // Kmat has its ones on the other diagonal: for n = 3 they stand at (0, 2), (1, 1) and (2,
        // 0).
        bool one = kind == 2 ? i == j : kind == 3 ? i + j == n - 1 : true;
        CHECK(at(r, i, j) == (one ? 1.0 : 0.0));
      }
  }
  keep(in, r);
}

void op_arith(Input& in) {
  int a = slot(in), b = slot(in);
  double s = in.value();
  int kind = in.byte() % 8;
  snapshot();
  Copy const& L = before[a];
  Copy const& R = before[b];
  bool same_shape = L.nrow == R.nrow && L.ncol == R.ncol;
  matrix r;
  int code = 0;
  int before_diagnostics = diagnostics;
  switch (kind) {
    case 0:
      code = guarded([&] { r = pool[a] + pool[b]; });
      outcome(code, same_shape ? 0 : 32);
      break;
    case 1:
      code = guarded([&] { r = pool[a] - pool[b]; });
      outcome(code, same_shape ? 0 : 28);
      break;
    case 2:
      code = guarded([&] { pool[a] += pool[b]; });
      // A left operand without rows takes on the right one whole, whatever its column count, so no
      // shape test applies to it. On failure the left operand must keep its old contents, which is
      // why the check below picks either L or R.
      outcome(code, L.nrow == 0 || same_shape ? 0 : 33);
      if (code != 0 || L.nrow == 0) {
        CHECK(same(pool[a], code != 0 ? L : R));
      } else {
        CHECK(shaped(pool[a], L.nrow, L.ncol));
        for (std::size_t k = 0; k < L.v.size(); ++k)
          CHECK(same_value(pool[a].data[k], L.v[k] + R.v[k]));
      }
      unchanged_except(a);
      return;
    case 3: {
      // Unlike +=, a mismatch here takes no failure exit: the operator writes one diagnostic and
      // leaves the left operand alone. The length check subtracts 1 because sizeof counts the
      // terminating null of the literal.
      code = guarded([&] { pool[a] -= pool[b]; });
      outcome(code, 0);
      static char const message[] =
          "Torvex: -= encounters improp dimensioned args. Die.\n";
      if (!same_shape) {
        CHECK(diagnostics == before_diagnostics + 1);
        CHECK(last_diagnostic_size == sizeof message - 1 &&
              std::memcmp(last_diagnostic, message, sizeof message - 1) == 0);
        CHECK(same(pool[a], L));
      } else {
        CHECK(diagnostics == before_diagnostics);
        CHECK(shaped(pool[a], L.nrow, L.ncol));
        for (std::size_t k = 0; k < L.v.size(); ++k)
          CHECK(same_value(pool[a].data[k], L.v[k] - R.v[k]));
      }
      unchanged_except(a);
      return;
    }
    case 4:
      code = guarded([&] { r = s + pool[a]; });
      break;
    case 5:
      code = guarded([&] { r = s - pool[a]; });
      break;
    case 6:
      code = guarded([&] { r = s * pool[a]; });
      break;
    default:
      code = guarded([&] { r = pool[a] * s; });
  }
  unchanged_except(-1);
  CHECK(diagnostics == before_diagnostics);
  // The scalar forms have no shape to disagree on, so they must return normally. Kinds 0 and 1 had
  // their outcome checked in the switch, and a failure leaves no result to compare.
  if (kind >= 4) outcome(code, 0);
  if (code != 0) return;
  CHECK(shaped(r, L.nrow, L.ncol));
  for (std::size_t k = 0; k < L.v.size(); ++k) {
    double x = L.v[k];
    double want = kind == 0   ? x + R.v[k]
                  : kind == 1 ? x - R.v[k]
                  : kind == 4 ? s + x
                  : kind == 5 ? s - x
                              : s * x;
    CHECK(same_value(r.data[k], want));
  }
  keep(in, r);
}

void op_maps(Input& in) {
  int a = slot(in), b = slot(in);
  int kind = in.byte() % 6;
  Unary f = unary[in.byte() % 10];
  Binary g = binary[in.byte() % 4];
  snapshot();
  Copy const& A = before[a];
  Copy const& B = before[b];
  matrix r;
  int code = 0, expected = 0;
  switch (kind) {
    case 0:
      code = guarded([&] { r = apply_elwise(pool[a], f); });
      break;
    case 1:
      // The second operand may be larger than the first; its surplus rows and columns are ignored.
      // With a 2 x 2 first operand, a 3 x 4 second one is accepted and a 1 x 4 one fails.
      expected = B.nrow < A.nrow || B.ncol < A.ncol ? 48 : 0;
      code = guarded([&] { r = dapply_elwise(pool[a], pool[b], g); });
      break;
    case 2:
      code = guarded([&] { r = matabs(pool[a]); });
      break;
    case 3:
      code = guarded([&] { r = matsqrt(pool[a]); });
      break;
    case 4:
      code = guarded([&] { r = matexp(pool[a]); });
      break;
    default:
      for (double x : A.v)
        if (!(x > 0.0)) expected = 24;
      code = guarded([&] { r = matlog(pool[a]); });
  }
  unchanged_except(-1);
  outcome(code, expected);
  if (code != 0) return;
  CHECK(shaped(r, A.nrow, A.ncol));
  for (int i = 0; i < A.nrow; ++i)
    for (int j = 0; j < A.ncol; ++j) {
      double x = A.at(i, j);
      double want = kind == 0   ? f(x)
                    : kind == 1 ? g(x, B.at(i, j))
                    : kind == 2 ? std::fabs(x)
                    : kind == 3 ? std::sqrt(x)
                    : kind == 4 ? std::exp(x)
                                : std::log(x);
      CHECK(same_value(at(r, i, j), want));
    }
  keep(in, r);
}

void op_reductions(Input& in) {
  int a = slot(in);
  int kind = in.byte() % 5;
  snapshot();
  Copy const& A = before[a];
  int n = A.nrow * A.ncol;
  double got = 0.0;
  int code = guarded([&] {
    switch (kind) {
      case 0:
        got = max(pool[a]);
        break;
      case 1:
        got = min(pool[a]);
        break;
      case 2:
        got = elsum(pool[a]);
        break;
      case 3:
        got = trace(pool[a]);
        break;
      default:
        got = matmaxabs(pool[a]);
    }
  });
  unchanged_except(-1);
  int expected = 0;
  if ((kind == 0 || kind == 1 || kind == 4) && n == 0) expected = 46;
  // trace walks as many diagonal elements as there are rows, so it needs at least that many
  // columns: 2 x 5 is accepted and 5 x 2 fails.
  if (kind == 3 && A.nrow > A.ncol) expected = 47;
  outcome(code, expected);
  if (code != 0) return;
  double want = 0.0;
  if (kind == 2)
    for (double x : A.v) want += x;
  else if (kind == 3)
    for (int i = 0; i < A.nrow; ++i) want += A.at(i, i);
  else {
    // The search starts from the first element and replaces it only on a strict comparison, which
    // fixes what NaN does: the maximum of NaN, 3 is NaN, but that of 3, NaN is 3.
    want = kind == 4 ? std::fabs(A.v[0]) : A.v[0];
    for (double x : A.v) {
      double y = kind == 4 ? std::fabs(x) : x;
      if (kind == 1 ? want > y : y > want) want = y;
    }
  }
  CHECK(same_value(got, want));
}

void op_joins(Input& in) {
  int a = slot(in), b = slot(in);
  int kind = in.byte() % 4;
  snapshot();
  Copy const& L = before[a];
  Copy const& R = before[b];
  matrix r;
  int code = 0, expected = 0;
  if (kind <= 1) {
    // The prefix ++ is a second spelling of the transpose. It returns a new matrix and must not
    // change its operand, as the check after it demands.
    code = guarded([&] { r = kind == 0 ? transp(pool[a]) : ++pool[a]; });
    unchanged_except(-1);
    outcome(code, 0);
    CHECK(is_transpose(r, pool[a]));
  } else if (kind == 2) {
    // || sets the operands side by side. A left operand without rows gives back the right one, so
    // a loop can build a matrix up from an empty start; otherwise the row counts must match.
    if (L.nrow != 0 && L.nrow != R.nrow) expected = 8;
    code = guarded([&] { r = pool[a] || pool[b]; });
    unchanged_except(-1);
    outcome(code, expected);
    if (code != 0) return;
    if (L.nrow == 0) {
      CHECK(same(r, R));
    } else {
      CHECK(shaped(r, L.nrow, L.ncol + R.ncol));
      for (int i = 0; i < L.nrow; ++i)
        for (int j = 0; j < r.ncol; ++j)
          CHECK(same_double(at(r, i, j),
                            j < L.ncol ? L.at(i, j) : R.at(i, j - L.ncol)));
    }
  } else {
    if (L.ncol != 0 && L.ncol != R.ncol) expected = 9;
    code = guarded([&] { r = pool[a] / pool[b]; });
    unchanged_except(-1);
    outcome(code, expected);
    if (code != 0) return;
    if (L.ncol == 0) {
      CHECK(same(r, R));
    } else {
      CHECK(shaped(r, L.nrow + R.nrow, L.ncol));
      // / stacks the operands, and since storage is by rows, the result is one operand's elements
      // followed by the other's.
      for (std::size_t k = 0; k < L.v.size() + R.v.size(); ++k)
        CHECK(same_double(r.data[k],
                          k < L.v.size() ? L.v[k] : R.v[k - L.v.size()]));
    }
  }
  keep(in, r);
}

void op_submat(Input& in) {
  int s = slot(in), a = slot(in), b = slot(in);
  int kind = in.byte() % 3;
  snapshot();
  Copy const& S = before[s];
  matrix r;
  int code = 0, expected = 0;
  matrix rows = kind == 1 ? matrix() : pool[a];
  matrix cols = kind == 2 ? matrix() : pool[b];
  if (kind == 0) {
    // Both shape tests come before any look at the contents, so bad row positions together with a
    // column operand that is no vector give 42, not 51. index_code repeats the vector test, which
    // by then cannot fail.
    expected = rows.nrow != 1 && rows.ncol != 1   ? 41
               : cols.nrow != 1 && cols.ncol != 1 ? 42
                                                  : 0;
    if (!expected) expected = index_code(rows, S.nrow, 41, 49, 51, 43);
    if (!expected) expected = index_code(cols, S.ncol, 42, 50, 52, 44);
    code = guarded([&] { r = pool[s].submat(pool[a], pool[b]); });
  } else if (kind == 1) {
    // All rows: the positions 0 ... nrow - 1 as the row vector.
    expected = cols.nrow != 1 && cols.ncol != 1 ? 42 : S.nrow == 0 ? 49 : 0;
    if (!expected) expected = index_code(cols, S.ncol, 42, 50, 52, 44);
    // The integer stands for all rows whatever its value, so an arbitrary one is passed and the
    // expectation does not depend on it.
    code = guarded([&] { r = pool[s].submat(in.integer(), pool[b]); });
  } else {
    expected = index_code(rows, S.nrow, 41, 49, 51, 43);
    if (!expected && S.ncol == 0) expected = 50;
    code = guarded([&] { r = pool[s].submat(pool[a], in.integer()); });
  }
  unchanged_except(-1);
  outcome(code, expected);
  if (code != 0) return;
  std::vector<int> ri, ci;
  if (kind == 1)
    for (int i = 0; i < S.nrow; ++i) ri.push_back(i);
  else
    for (int k = 0; k < rows.nrow * rows.ncol; ++k)
      ri.push_back(static_cast<int>(rows.data[k]));
  if (kind == 2)
    for (int j = 0; j < S.ncol; ++j) ci.push_back(j);
  else
    for (int k = 0; k < cols.nrow * cols.ncol; ++k)
      ci.push_back(static_cast<int>(cols.data[k]));
  CHECK(shaped(r, static_cast<int>(ri.size()), static_cast<int>(ci.size())));
  for (std::size_t i = 0; i < ri.size(); ++i)
    for (std::size_t j = 0; j < ci.size(); ++j)
      CHECK(same_double(at(r, i, j), S.at(ri[i], ci[j])));
  keep(in, r);
}

void op_blocks(Input& in) {
  int a = slot(in), b = slot(in);
  int x = in.integer(), y = in.integer();
  int kind = in.byte() % 5;
  snapshot();
  Copy const& A = before[a];
  Copy const& B = before[b];
  matrix r;
  int code = 0, expected = 0;
  switch (kind) {
    // The sum is widened because x + y can exceed int. Overrunning the end is tested before
    // negative arguments, so for four rows x = -1 with y = 9 gives 36, while x = -1 with y = 2
    // gives 53.
    case 0:  // rowseg(a, x, y)
      if (static_cast<long long>(x) + y > A.nrow || x > A.nrow)
        expected = 36;
      else if (x < 0 || y < 0)
        expected = 53;
      code = guarded([&] { r = rowseg(pool[a], x, y); });
      unchanged_except(-1);
      outcome(code, expected);
      if (code == 0) CHECK(rows_of(r, pool[a], x, y));
      break;
    case 1:  // corner(a, x, y)
      if (x < 0 || y < 0 || x > A.nrow || y > A.ncol) expected = 54;
      code = guarded([&] { r = corner(pool[a], x, y); });
      unchanged_except(-1);
      outcome(code, expected);
      if (code != 0) break;
      CHECK(shaped(r, x, y));
      for (int i = 0; i < x; ++i)
        for (int j = 0; j < y; ++j) CHECK(same_double(at(r, i, j), A.at(i, j)));
      break;
    case 2: {  // plug(b, a, x, y)
      if (static_cast<long long>(y) + B.ncol > A.ncol ||
          static_cast<long long>(x) + B.nrow > A.nrow)
        expected = 31;
      else if (x < 0 || y < 0)
        expected = 55;
      code = guarded([&] { plug(pool[b], pool[a], x, y); });
      outcome(code, expected);
      unchanged_except(a);
      // The expectation starts as the old target and receives the plugged block only if the call
      // succeeded, so the one comparison below covers both a correct write and an untouched target
      // after a failure.
      Copy want = A;
      if (code == 0)
        for (int i = 0; i < B.nrow; ++i)
          for (int j = 0; j < B.ncol; ++j)
            want.v[(x + i) * A.ncol + (y + j)] = B.at(i, j);
      CHECK(same(pool[a], want));
      return;
    }
    case 3:    // delete_row(a, x)
    case 4: {  // delete_col(a, x)
      bool row = kind == 3;
      // Deleting must leave at least one row or column, so a matrix with a single one, or none,
      // fails.
      expected = row ? (A.nrow <= 1 ? 12 : 0) : (A.ncol <= 1 ? 11 : 0);
      code = guarded(
          [&] { r = row ? delete_row(pool[a], x) : delete_col(pool[a], x); });
      unchanged_except(-1);
      outcome(code, expected);
      if (code != 0) break;
      int n = row ? A.nrow : A.ncol;
      // A position outside the matrix, negative or too large, removes the last row or column. When
      // row 1 of four goes, rows 0, 1, 2 of the result come from rows 0, 2, 3 of the operand.
      int gone = x < 0 || x >= n ? n - 1 : x;
      CHECK(shaped(r, A.nrow - row, A.ncol - !row));
      for (int i = 0; i < r.nrow; ++i)
        for (int j = 0; j < r.ncol; ++j) {
          int si = row && i >= gone ? i + 1 : i;
          int sj = !row && j >= gone ? j + 1 : j;
          CHECK(same_double(at(r, i, j), A.at(si, sj)));
        }
    }
  }
  if (code == 0) keep(in, r);
}

void op_patterned(Input& in) {
  int a = slot(in);
  int w = in.integer();
  int kind = in.byte() % 6;
  snapshot();
  Copy const& A = before[a];
  matrix r;
  int code = 0, expected = 0;
  int before_diagnostics = diagnostics;
  switch (kind) {
    case 0:
      expected = A.nrow != A.ncol ? 14 : 0;
      code = guarded([&] { r = extract_diag(pool[a]); });
      outcome(code, expected);
      if (code == 0) {
        CHECK(shaped(r, A.nrow, 1));
        for (int k = 0; k < A.nrow; ++k)
          CHECK(same_double(r.data[k], A.at(k, k)));
      }
      break;
    case 1:
    case 2: {
      bool vector = A.nrow <= 1 || A.ncol <= 1;
      int m = A.nrow * A.ncol;
      if (kind == 1) {
        expected = vector ? 0 : 15;
        code = guarded([&] { r = form_diag(pool[a]); });
      } else {
        // vec2diag may change its operand: a single row is turned into a column in place, so only
        // this slot is exempt from the unchanged test. A 1 x 1 operand goes down the row path,
        // where both shapes are the same.
        code = guarded([&] { r = vec2diag(pool[a]); });
        bool column = A.ncol == 1 && A.nrow != 1;
        bool row = !column && A.nrow == 1;
        CHECK(diagnostics == before_diagnostics + (column || row ? 0 : 1));
        if (row) {
          CHECK(shaped(pool[a], A.ncol, 1));
          for (int k = 0; k < A.ncol; ++k)
            CHECK(same_double(pool[a].data[k], A.v[k]));
        } else {
          CHECK(same(pool[a], A));
        }
        unchanged_except(a);
        // With neither one row nor one column, the operation reports through a diagnostic and
        // returns an empty matrix, where form_diag would take failure exit 15.
        if (!column && !row) {
          static char const message[] =
              "Torvex: vec2diag: need arg with 1 row or 1 col\n";
          CHECK(last_diagnostic_size == sizeof message - 1 &&
                std::memcmp(last_diagnostic, message, sizeof message - 1) == 0);
          CHECK(shaped(r, 0, 0));
          return;
        }
        if (row) m = A.ncol;
      }
      outcome(code, expected);
      if (code != 0) break;
      CHECK(shaped(r, m, m));
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
          CHECK(same_double(at(r, i, j), i == j ? A.v[i] : 0.0));
      break;
    }
    case 3:
      code = guarded([&] { r = band(pool[a], w); });
      outcome(code, 0);
      CHECK(shaped(r, A.nrow, A.ncol));
      for (int i = 0; i < A.nrow; ++i)
        for (int j = 0; j < A.ncol; ++j) {
          // An element survives if its distance from the diagonal is less than w: w = 1 keeps the
          // diagonal, w = 2 adds its two neighbours, and w = 0 or less clears the matrix.
          bool keep_it = i - j < w && j - i < w;
          CHECK(same_double(at(r, i, j), keep_it ? A.at(i, j) : 0.0));
        }
      break;
    case 4:
      // Only elements below the diagonal are taken from the operand, so its last needed column is
      // nrow - 2. A 4 x 3 operand is enough, and a 4 x 2 one fails.
      expected = A.nrow > 1 && A.ncol < A.nrow - 1 ? 59 : 0;
      code = guarded([&] { r = lowutri(pool[a]); });
      outcome(code, expected);
      if (code != 0) break;
      CHECK(shaped(r, A.nrow, A.nrow));
      for (int i = 0; i < A.nrow; ++i)
        for (int j = 0; j < A.nrow; ++j)
          CHECK(same_double(at(r, i, j), i == j  ? 1.0
                                         : i > j ? A.at(i, j)
                                                 : 0.0));
      break;
    default: {
      int rr = A.nrow, cc = A.ncol;
      // The longer side must be a multiple of the shorter, which is the size of a block: 6 x 2
      // gives a 6 x 6 result of 2 x 2 blocks, and 5 x 2 fails. An operand without elements gives
      // an empty result and is exempt from the test.
      if (rr != 0 && cc != 0)
        expected = (rr > cc ? rr % cc : cc % rr) != 0 ? 45 : 0;
      code = guarded([&] { r = toeplitz(pool[a]); });
      outcome(code, expected);
      if (code != 0) break;
      int n = rr == 0 || cc == 0 ? 0 : rr > cc ? rr : cc;
      CHECK(shaped(r, n, n));
      // Block (0, 0) is the first block, as it stands in the operand.
      int b = rr > cc ? cc : rr;
      for (int i = 0; i < b && n > 0; ++i)
        for (int j = 0; j < b; ++j) CHECK(same_double(at(r, i, j), A.at(i, j)));
    }
  }
  if (kind != 2) unchanged_except(-1);
  CHECK(kind == 2 || diagnostics == before_diagnostics);
  if (code == 0) keep(in, r);
}

void op_sort(Input& in) {
  int a = slot(in);
  int k = in.integer();
  snapshot();
  Copy const& A = before[a];
  int expected = 0;
  // The three bad ranges of k behave differently. With three columns, k = 4 returns an empty
  // matrix, k = 3 takes exit 44, and k = -1 takes exit 60.
  bool empty_result = A.ncol < k;
  if (!empty_result && k < 0) expected = 60;
  if (!empty_result && k >= 0 && k == A.ncol) expected = 44;
  matrix r;
  int code = guarded([&] { r = Msort_on_col(pool[a], k); });
  unchanged_except(-1);
  outcome(code, expected);
  // The two characters are left uninitialised because the expected results depend only on their
  // addresses.
  char probe[2];
  CHECK(compare(probe, probe + 1) == -1 && compare(probe + 1, probe) == 1 &&
        compare(probe, probe) == 0);
  if (code != 0) return;
  if (empty_result) {
    CHECK(shaped(r, 0, 0));
    return;
  }
  CHECK(shaped(r, A.nrow, A.ncol));
  // A permutation of whole rows: ascending keys first, then the NaN keys in
  // their own order.
  std::vector<bool> used(A.nrow, false);
  int nan_rows = 0;
  for (int i = 0; i < A.nrow; ++i) nan_rows += std::isnan(A.at(i, k));
  for (int i = 0; i < r.nrow; ++i) {
    bool found = false;
    // Each result row uses up one operand row with the same bits. Duplicate rows are
    // interchangeable, so taking the first unused match is enough to prove a permutation.
    for (int s = 0; s < A.nrow && !found; ++s) {
      if (used[s]) continue;
      bool equal = true;
      for (int j = 0; j < A.ncol; ++j)
        equal = equal && same_double(at(r, i, j), A.at(s, j));
      if (equal) used[s] = found = true;
    }
    CHECK(found);
    double key = at(r, i, k);
    CHECK(std::isnan(key) == (i >= A.nrow - nan_rows));
    if (i > 0 && !std::isnan(key)) CHECK(!(at(r, i - 1, k) > key));
  }
  keep(in, r);
}

void op_products(Input& in) {
  int a = slot(in), b = slot(in);
  int kind = in.byte() % 2;
  snapshot();
  Copy const& A = before[a];
  Copy const& B = before[b];
  matrix r;
  int code = 0, expected = 0;
  if (kind == 0) {
    expected = A.ncol != B.nrow ? 30 : 0;
    code = guarded([&] { r = pool[a] * pool[b]; });
    unchanged_except(-1);
    outcome(code, expected);
    if (code != 0) return;
    CHECK(shaped(r, A.nrow, B.ncol));
    CHECK(same_values(
        r, copy_of(torvex_oracle::product(matrix_of(A), matrix_of(B)))));
  } else {
    // One operand must be a single column, whose elements scale the rows of the other. If both are
    // single columns, the first plays the scaling role. A 3 x 2 matrix with the column 2, 0, 1 has
    // its first row doubled, its second zeroed and its third kept.
    bool a_vector = A.ncol == 1;
    if (A.nrow != B.nrow || (a_vector && B.ncol < 1) ||
        (!a_vector && B.ncol != 1) || (!a_vector && A.ncol < 1))
      expected = 30;
    code = guarded([&] { r = mult_like_S(pool[a], pool[b]); });
    unchanged_except(-1);
    outcome(code, expected);
    if (code != 0) return;
    Copy const& M = a_vector ? B : A;
    Copy const& v = a_vector ? A : B;
    CHECK(shaped(r, M.nrow, M.ncol));
    for (int i = 0; i < M.nrow; ++i)
      for (int j = 0; j < M.ncol; ++j)
        CHECK(same_value(at(r, i, j), M.at(i, j) * v.v[i]));
  }
  keep(in, r);
}

void op_sweep(Input& in) {
  int a = slot(in);
  // -1 is the one exponent that ^ accepts, so three bytes in four choose it; the rest draw from
  // the integer table to test the refusal.
  int p = in.byte() % 4 == 0 ? in.integer() : -1;
  int kind = in.byte() % 3;
  snapshot();
  Copy const& A = before[a];
  bool square = A.nrow == A.ncol;
  // The oracle runs outside guarded, so its blocks are never tracked. For an operand that is not
  // square, want only holds a copy and is not used, since the call must fail.
  Copy want = square ? copy_of(torvex_oracle::sweep(matrix_of(A))) : A;
  matrix r;
  int code = 0;
  if (kind == 0) {
    code = guarded([&] { r = sweep(pool[a]); });
    outcome(code, square ? 0 : 56);
  } else if (kind == 1) {
    code = guarded([&] { r = pool[a] ^ p; });
    // The exponent is tested before the shape, so a 2 x 3 operand raised to 2 gives 26 and not 56.
    outcome(code, p != -1 ? 26 : square ? 0 : 56);
  } else {
    code = guarded([&] { isweep(pool[a]); });
    outcome(code, square ? 0 : 56);
    if (code == 0)
      CHECK(same_values(pool[a], want));
    else
      CHECK(same(pool[a], A));
    unchanged_except(a);
    return;
  }
  unchanged_except(-1);
  if (code != 0) return;
  CHECK(same_values(r, want));
  keep(in, r);
}

void op_factor(Input& in) {
  int a = slot(in);
  int kind = in.byte() % 3;
  snapshot();
  Copy const& A = before[a];
  bool square = A.nrow == A.ncol;
  matrix r;
  int code = 0;
  if (kind == 0) {
    matrix U;
    // The oracle returns the failure code itself, since whether a factor exists depends on the
    // values and not only on the shape. U receives the factor to compare with.
    int expected = square ? torvex_oracle::chol(matrix_of(A), U) : 2;
    Copy want = copy_of(U);
    code = guarded([&] { r = chol(pool[a]); });
    unchanged_except(-1);
    outcome(code, expected);
    if (code == 0) CHECK(same_values(r, want));
  } else if (kind == 1) {
    code = guarded([&] { r = LDLt(pool[a]); });
    unchanged_except(-1);
    // An operand without rows is accepted even when it has columns, such as 0 x 5. Above the
    // diagonal the result carries the operand's own elements, which are compared bit for bit.
    outcome(code, A.nrow == 0 || square ? 0 : 57);
    if (code != 0) return;
    CHECK(shaped(r, A.nrow, A.ncol));
    for (int i = 0; i < A.nrow; ++i)
      for (int j = i + 1; j < A.ncol; ++j)
        CHECK(same_double(at(r, i, j), A.at(i, j)));
  } else {
    code = guarded([&] { r = symdet(pool[a]); });
    unchanged_except(-1);
    outcome(code, square ? 0 : 58);
    if (code != 0) return;
    CHECK(shaped(r, 1, 1));
    // The determinant of an empty matrix is 1, the value of a product without factors.
    if (A.nrow == 0) CHECK(r.data[0] == 1.0);
  }
  keep(in, r);
}

void op_links(Input& in) {
  double x = in.value(), y = in.value();
  // The results are dropped here: these calls show the sanitizers the functions with extreme
  // arguments, and op_maps also reaches them through the matrix maps.
  for (Unary f : unary) (void)f(x);
  for (Binary g : binary) (void)g(y, x);
  CHECK(const1(x) == 1.0);
  CHECK(same_double(dident(x), x));
}

void op_clusters(Input& in) {
  int x = slot(in), id = slot(in);
  int kind = in.byte() % 3;
  snapshot();
  Copy const& X = before[x];
  Copy const& I = before[id];
  matrix const& idm = pool[id];
  int code = 0, expected = 0;
  if (kind == 0) {
    int count = -1;
    code = guarded([&] { count = cluscount(pool[id]); });
    unchanged_except(-1);
    // cluscount tests only for a single column. Identifiers that split would refuse are still
    // counted, which is why its model has to handle fractions and NaN.
    outcome(code, I.ncol != 1 ? 5 : 0);
    if (code == 0) CHECK(count == count_clusters(idm));
    return;
  }
  // The order of these tests is the order in which the library must fail: column count, then row
  // count, then the values. valid_identifiers reads one element per row, so it depends on the
  // column test before it.
  expected = I.ncol != 1               ? 38
             : I.nrow != X.nrow        ? 39
             : !valid_identifiers(idm) ? 66
                                       : 0;
  std::vector<std::pair<int, int>> want;
  if (expected == 0) {
    want = runs(idm);
    CHECK(static_cast<int>(want.size()) == count_clusters(idm));
  }
  if (kind == 1) {
    matrix* block = nullptr;
    code = guarded([&] { block = split(pool[x], pool[id]); });
    unchanged_except(-1);
    outcome(code, expected);
    if (code != 0) return;
    for (std::size_t c = 0; c < want.size(); ++c)
      CHECK(rows_of(block[c], pool[x], want[c].first, want[c].second));
    // The matrices have to be emptied one by one first, because std::free releases the array
    // without running destructors.
    for (std::size_t c = 0; c < want.size(); ++c) kill(block[c]);
    std::free(block);
  } else {
    // The caller's array: exactly as many slots as there are clusters, each
    // holding a matrix that the write must release.
    std::size_t slots = expected == 0 ? want.size() : 1;
    matrix* out = new matrix[slots];
    for (std::size_t c = 0; c < slots; ++c) out[c] = newmat(1, 1);
    int written = -1;
    code = guarded([&] { written = split(pool[x], pool[id], out); });
    unchanged_except(-1);
    outcome(code, expected);
    if (code == 0) {
      CHECK(written == static_cast<int>(want.size()));
      for (std::size_t c = 0; c < want.size(); ++c)
        CHECK(rows_of(out[c], pool[x], want[c].first, want[c].second));
    } else {
      CHECK(shaped(out[0], 1, 1));
    }
    delete[] out;
  }
}

void op_estimators(Input& in) {
  int r = slot(in), id = slot(in), t = slot(in);
  double phi = in.value();
  int p = in.integer();
  int kind = in.byte() % 4;
  snapshot();
  Copy const& R = before[r];
  Copy const& I = before[id];
  Copy const& T = before[t];
  matrix const& idm = pool[id];
  matrix res;
  int code = 0, expected = 0;
  if (kind == 0) {
    code = guarded([&] {
      // The estimator ignores its operands: the same 1 x 1 zero must come back for mismatched
      // shapes and extreme scalars alike.
      res = zeralp(pool[r], pool[id], pool[t], phi, p, pool[r], phi, p);
    });
    unchanged_except(-1);
    outcome(code, 0);
    CHECK(shaped(res, 1, 1) && same_double(res.data[0], 0.0));
    return;
  }
  if (kind == 1) {
    double got = 0.0;
    code = guarded([&] { got = LZ_scalefun(pool[r], pool[id], pool[t], p); });
    unchanged_except(-1);
    outcome(code, 0);
    double s = 0.0;
    for (double v : R.v) s += v * v;
    // The subtraction is done in double, so p = INT_MIN does not overflow, and p equal to the row
    // count divides by zero and yields an infinity or NaN that must match. Squares are summed over
    // all columns, but the divisor counts rows.
    CHECK(same_value(got, s / (static_cast<double>(R.nrow) - p)));
    return;
  }
  int K = I.ncol == 1 ? count_clusters(idm) : 0;
  if (kind == 2) {
    // Fewer clusters than rows means that some cluster has at least two rows, so there are pairs
    // to multiply; residuals without a column then have nothing to offer and give 67. This is
    // tested before the identifiers' values.
    expected = I.ncol != 1                 ? 5
               : R.nrow != I.nrow          ? 39
               : R.ncol == 0 && K < R.nrow ? 67
               : !valid_identifiers(idm)   ? 66
                                           : 0;
    code = guarded([&] {
      res = LZ_exchalp(pool[r], pool[id], pool[t], phi, p, pool[t], phi, p);
    });
    unchanged_except(-1);
    outcome(code, expected);
    if (code == 0) CHECK(shaped(res, 1, 1));
    return;
  }
  // Compared with LZ_exchalp, the times matter too: they need a row per identifier, and a column
  // as soon as there is one cluster, because each cluster's last occasion is read.
  expected = I.ncol != 1                                             ? 5
             : R.nrow != I.nrow                                      ? 39
             : T.nrow != I.nrow                                      ? 39
             : (T.ncol == 0 && K > 0) || (R.ncol == 0 && K < R.nrow) ? 67
             : !valid_identifiers(idm)                               ? 66
                                                                     : 0;
  long long m = 1;
  if (expected == 0) {
    // The order of the estimate and the occasions it is addressed by.
    auto usable = [](double v) { return v > -1.0 && v < 2147483647.0; };
    std::vector<std::pair<int, int>> clusters = runs(idm);
    long long largest = 0;
    bool ok = true;
    // The order comes from the last row of each cluster alone: occasions 0, 1, 2 and 0, 1 end in 2
    // and 1, so m is 3.
    for (std::size_t j = 0; j < clusters.size() && ok; ++j) {
      double last = T.at(clusters[j].first + clusters[j].second - 1, 0);
      ok = usable(last);
      long long s = ok ? static_cast<long long>(static_cast<int>(last)) : 0;
      if (j == 0 || s > largest) largest = s;
    }
    m = clusters.empty() ? 1 : largest + 1;
    for (std::size_t j = 0; j < clusters.size() && ok; ++j) {
      // A cluster of one row has no pair, so its occasion addresses no element. In larger clusters
      // each occasion must lie below m: a lone cluster with occasions 4, 1 gives m = 2, and the 4
      // then leads to exit 68.
      if (clusters[j].second < 2) continue;
      for (int a = 0; a < clusters[j].second && ok; ++a) {
        double v = T.at(clusters[j].first + a, 0);
        ok = usable(v) && static_cast<int>(v) < m;
      }
    }
    if (!ok) expected = 68;
    // Exit 68 comes before the result is allocated, so the shape is judged only when the occasions
    // are good.
    if (expected == 0) expected = shape_outcome(m, m);
    if (expected == 1) return;
  }
  code = guarded([&] {
    res = Heidel_unstr(pool[r], pool[id], pool[t], phi, p, pool[r], phi, p);
  });
  unchanged_except(-1);
  outcome(code, expected);
  if (code != 0) return;
  CHECK(shaped(res, static_cast<int>(m), static_cast<int>(m)));
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j) CHECK(same_value(at(res, i, j), at(res, j, i)));
  keep(in, res);
}

void op_inverses(Input& in) {
  int a = slot(in), t = slot(in);
  int n = in.integer();
  int kind = in.byte() % 3;
  snapshot();
  Copy const& A = before[a];
  Copy const& T = before[t];
  // mident uses neither the correlation operand nor the times, so it can fail only on the shape.
  // The other two need an element of the first operand, and fominv with n of 2 or more also needs
  // n rows of times. These tests come before the allocation, so an empty operand with n = -1 gives
  // 69 and not kBadAlloc.
  int expected = kind != 0 && A.v.empty() ? 69 : 0;
  if (!expected && kind == 2 && n >= 2 && (T.nrow < n || T.ncol < 1))
    expected = 70;
  if (!expected) {
    expected = shape_outcome(n, n);
    if (expected == 1) return;
  }
  matrix r;
  int code = guarded([&] {
    r = kind == 0   ? mident(pool[a], n, pool[t])
        : kind == 1 ? exinv(pool[a], n, pool[t])
                    : fominv(pool[a], n, pool[t]);
  });
  unchanged_except(-1);
  outcome(code, expected);
  if (code != 0) return;
  CHECK(shaped(r, n, n));
  if (kind == 0)
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) CHECK(at(r, i, j) == (i == j ? 1.0 : 0.0));
  keep(in, r);
}

void op_engine(Input& in) {
  int x = slot(in);
  matrix const& X = pool[x];
  int G = X.nrow * (1 + in.byte() % 8), N = X.ncol;
  // G rows: the pool matrix's rows repeated, so that wide chunks are reached.
  // Never a null array, even an empty one, as R never passes one.
  std::vector<double> pred(static_cast<std::size_t>(G) * N + 1);
  // The array is filled by columns. Each repeat of the pool rows is raised by its number so that
  // the rows differ: with three pool rows, row 7 is row 1 plus 2. If the pool matrix has no rows,
  // G is 0 and the divisions by X.nrow are never reached.
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j)
      pred[j * G + i] = at(X, i % X.nrow, j) + (i / X.nrow);
  std::vector<double> resp(N + 1), slope(G), se(G);
  // Built one longer and then shortened, the vector keeps its storage, so data() is not null even
  // for N = 0.
  resp.resize(N);
  for (double& v : resp) v = in.value();
  bool starts = in.byte() & 1;
  for (double& v : slope) v = starts ? in.value() : 0.0;
  // Arbitrary start values show whether the engine reads the standard errors before writing them:
  // the oracle's array starts from zeros, and the results must still agree.
  for (double& v : se) v = in.value();
  std::vector<double> const resp0 = resp, pred0 = pred, slope0 = slope,
                            se0 = se;
  std::vector<double> want_resp = resp, want_pred = pred, want_slope = slope,
                      want_se(G);
  torvex_oracle::mreg(G, N, want_resp.data(), want_pred.data(),
                      want_slope.data(), want_se.data());
  // No environment: a failure exit would end the process.
  std::memset(&torvex_env, 0, sizeof torvex_env);
  int diagnostics_before = diagnostics;
  mreg_engine(&G, &N, resp.data(), pred.data(), slope.data(), se.data());
  CHECK(diagnostics == diagnostics_before);
  // The inputs must come back bit for bit, including the spare last element of pred, while the
  // results allow one NaN for another.
  for (std::size_t k = 0; k < resp.size(); ++k)
    CHECK(same_double(resp[k], resp0[k]));
  for (std::size_t k = 0; k < pred.size(); ++k)
    CHECK(same_double(pred[k], pred0[k]));
  for (int i = 0; i < G; ++i) {
    CHECK(same_value(slope[i], want_slope[i]));
    CHECK(same_value(se[i], want_se[i]));
  }
}

using Op = void (*)(Input&);
// A byte picks the entry modulo the table's length, 21 at present, so 22 selects op_lifetime.
// Reordering or inserting entries changes what previously saved inputs do.
Op const operations[] = {op_load,     op_lifetime, op_newmat,     op_host,
                         op_builders, op_arith,    op_maps,       op_reductions,
                         op_joins,    op_submat,   op_blocks,     op_patterned,
                         op_sort,     op_products, op_sweep,      op_factor,
                         op_links,    op_clusters, op_estimators, op_inverses,
                         op_engine};
constexpr int kOperations = sizeof operations / sizeof operations[0];

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The hooks are installed once and stay for the whole process; outside guarded calls the
  // tracking flag makes them do nothing.
  __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
  Input in(data, size);
  // The limit of 64 calls bounds the work for one input. Each operation consumes at least its
  // selecting byte, so the loop also ends with the data.
  for (int calls = 0; calls < 64 && !in.empty(); ++calls)
    operations[in.byte() % kOperations](in);
  // Emptying the pool makes the next input start from the same state, so a finding can be
  // reproduced from its input alone, and it returns the blocks before leaks are looked for.
  for (matrix& m : pool) kill(m);
  return 0;
}
