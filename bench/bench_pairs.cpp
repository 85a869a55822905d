// The pair screen's product, c = a b' for n x n operands, against the plain
// loop that is its oracle and OpenBLAS's dgemm (one thread), at n = 64 ...
// 1024. OpenBLAS picks its own kernel for this machine, with fused
// multiply-add where the machine has it; OPENBLAS_CORETYPE=Sandybridge in
// the environment makes it use its AVX kernel without, for the comparison at
// equal arithmetic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "screen/pairs.h"

#if TORVEX_HAVE_OPENBLAS
#include <cblas.h>
#endif

namespace {

std::vector<double> random_square(int n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> m(static_cast<std::size_t>(n) * n);
  for (double& e : m) e = u(rng);
  return m;
}

template <typename Product>
void run(benchmark::State& state, int n, Product product) {
  std::vector<double> a = random_square(n, 1), b = random_square(n, 2);
  std::vector<double> c(static_cast<std::size_t>(n) * n);
  for (auto _ : state) {
    product(a.data(), b.data(), c.data());
    benchmark::DoNotOptimize(c.data());
  }
  state.counters["GFLOPs"] = benchmark::Counter(
      2.0 * n * n * n, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = torvex_bench::take_smoke_flag(argc, argv);
#if TORVEX_HAVE_OPENBLAS
  openblas_set_num_threads(1);
#endif
  std::vector<int> sizes = {64, 256, 512, 1024};
  if (smoke) sizes = {5, 37};
  for (int n : sizes) {
    std::string size = std::to_string(n);
    auto add = [&](std::string name, auto fn) {
      auto* b = benchmark::RegisterBenchmark(name.c_str(), fn);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke) b->Iterations(1);
    };
    add("cross/" + size + "/blocked", [n](auto& st) {
      run(st, n, [n](double const* a, double const* b, double* c) {
        torvex::pairs::cross_products(a, n, b, n, n, c, 128, 256);
      });
    });
    if (n <= 512)
      add("cross/" + size + "/simple", [n](auto& st) {
        run(st, n, [n](double const* a, double const* b, double* c) {
          torvex::pairs::cross_products_simple(a, n, b, n, n, c);
        });
      });
#if TORVEX_HAVE_OPENBLAS
    add("cross/" + size + "/openblas", [n](auto& st) {
      run(st, n, [n](double const* a, double const* b, double* c) {
        cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, a, n,
                    b, n, 0.0, c, n);
      });
    });
#endif
  }
  benchmark::Initialize(&argc, argv);
  torvex_bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios("cross", "blocked", {"simple", "openblas"});
#if TORVEX_HAVE_OPENBLAS
  std::printf("\nOpenBLAS core: %s\n", openblas_get_corename());
#else
  std::printf(
      "\nOpenBLAS was not found when this was built: no reference "
      "timings (bash bench/setup.sh installs it).\n");
#endif
}
