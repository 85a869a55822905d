// The matrix product against the loop as written and OpenBLAS, and the
// sweep inverse against the step-by-step sweep and LAPACK's inverse, each
// single-threaded, at n = 4 ... 1024.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/matrix.h"
#include "oracles.h"

#if TORVEX_HAVE_OPENBLAS
#include <cblas.h>
extern "C" {
// LAPACK's routines follow the Fortran convention: scalars are passed by address too, and the
// status comes back through info.
void dgetrf_(int const* m, int const* n, double* a, int const* lda, int* ipiv,
             int* info);
void dgetri_(int const* n, double* a, int const* lda, int const* ipiv,
             double* work, int const* lwork, int* info);
}
#endif

namespace {

// A fixed seed gives each variant of a size the same operands. With dominant set, n is added to
// the diagonal, which keeps the pivots of an elimination away from zero: for n = 4 a diagonal
// element is at least 3, while the other three in its row add up to at most 3 in magnitude.
matrix random_square(int n, unsigned seed, bool dominant) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  matrix m = newmat(n, n);
  for (int k = 0; k < n * n; ++k) m.data[k] = u(rng);
  if (dominant)
    for (int i = 0; i < n; ++i) m.data[i * n + i] += n;
  return m;
}

void product_fast(benchmark::State& state, int n) {
  matrix A = random_square(n, 1, false), B = random_square(n, 2, false);
  for (auto _ : state) {
    matrix R = A * B;
    benchmark::DoNotOptimize(R.data);
  }
  // An n x n product takes n multiplications and about n additions for each of its n * n elements.
  // Starting with 2.0 makes the arithmetic double; at n = 1024 the count is 2147483648, one more
  // than an int holds.
  state.counters["GFLOPs"] = benchmark::Counter(
      2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

void product_literal(benchmark::State& state, int n) {
  matrix A = random_square(n, 1, false), B = random_square(n, 2, false);
  for (auto _ : state) {
    // The operands go by value, as they do to operator*.
    matrix R = torvex_oracle::product(matrix(A), matrix(B));
    benchmark::DoNotOptimize(R.data);
  }
  state.counters["GFLOPs"] = benchmark::Counter(
      2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

// The timed work includes making and releasing the result matrix, as in product_fast, because R
// lives inside the loop.
void inverse_fast(benchmark::State& state, int n) {
  matrix A = random_square(n, 3, true);
  for (auto _ : state) {
    matrix R = A ^ -1;
    benchmark::DoNotOptimize(R.data);
  }
}

void inverse_literal(benchmark::State& state, int n) {
  matrix A = random_square(n, 3, true);
  for (auto _ : state) {
    matrix R = torvex_oracle::sweep(A);
    benchmark::DoNotOptimize(R.data);
  }
}

#if TORVEX_HAVE_OPENBLAS
void product_openblas(benchmark::State& state, int n) {
  matrix A = random_square(n, 1, false), B = random_square(n, 2, false);
  std::vector<double> C(static_cast<size_t>(n) * n);
  for (auto _ : state) {
    // The factor 0.0 for C makes dgemm overwrite it without using its old contents, so one buffer
    // made before the loop serves all iterations and its allocation is not timed.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, n, n, n, 1.0, A.data,
                n, B.data, n, 0.0, C.data(), n);
    benchmark::DoNotOptimize(C.data());
  }
  state.counters["GFLOPs"] = benchmark::Counter(
      2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

void inverse_lapack(benchmark::State& state, int n) {
  matrix A = random_square(n, 3, true);
  std::vector<double> a(static_cast<size_t>(n) * n), work(64 * n);
  std::vector<int> ipiv(n);
  int lwork = 64 * n, info = 0;
  for (auto _ : state) {
    // The two LAPACK calls overwrite a, first with the factors and then with the inverse, so each
    // iteration needs a fresh copy of A, and that copy is timed. LAPACK reads the row-major data
    // as the transpose; since the inverse of a transpose is the transpose of the inverse, the
    // result is A's inverse when read by rows.
    a.assign(A.data, A.data + n * n);
    dgetrf_(&n, &n, a.data(), &n, ipiv.data(), &info);
    // dgetri works from the factors and the pivots that dgetrf has just left in a and ipiv, so the
    // order of the two calls is fixed.
    dgetri_(&n, a.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    benchmark::DoNotOptimize(a.data());
  }
}
#endif

}  // namespace

int main(int argc, char** argv) {
  bool smoke = torvex_bench::take_smoke_flag(argc, argv);
#if TORVEX_HAVE_OPENBLAS
  openblas_set_num_threads(1);
#endif
  std::vector<int> sizes = {4, 8, 16, 64, 256, 512, 1024};
  if (smoke) sizes = {4, 37};
  for (int n : sizes) {
    std::string size = std::to_string(n);
    auto add = [&](std::string name, auto fn) {
      auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
      b->Unit(n >= 256 ? benchmark::kMillisecond : benchmark::kMicrosecond)
          ->UseRealTime();
      if (smoke) b->Iterations(1);
    };
    add("product/" + size + "/exact", [n](auto& st) { product_fast(st, n); });
    add("product/" + size + "/literal",
        [n](auto& st) { product_literal(st, n); });
    add("inverse/" + size + "/exact", [n](auto& st) { inverse_fast(st, n); });
    add("inverse/" + size + "/literal",
        [n](auto& st) { inverse_literal(st, n); });
#if TORVEX_HAVE_OPENBLAS
    add("product/" + size + "/openblas",
        [n](auto& st) { product_openblas(st, n); });
    add("inverse/" + size + "/lapack",
        [n](auto& st) { inverse_lapack(st, n); });
#endif
  }
  benchmark::Initialize(&argc, argv);
  torvex_bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // When a variant was not registered, as openblas and lapack are not without the library,
  // print_ratios finds no run for it and prints n/a.
  reporter.print_ratios("product", "exact", {"literal", "openblas"});
  reporter.print_ratios("inverse", "exact", {"literal", "lapack"});
#if !TORVEX_HAVE_OPENBLAS
  std::printf(
      "\nOpenBLAS was not found when this was built: no reference "
      "timings (bash bench/setup.sh installs it).\n");
#endif
  benchmark::Shutdown();
  return 0;
}
