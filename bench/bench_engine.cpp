// The regression engine against its step-by-step form and against a plain
// streaming sum of the same predictor array, at four shapes of the same
// size, with the peak of the memory each call allocates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "core/matrix.h"
#include "engine/mreg_internal.h"
#include "oracles.h"

// Every allocation is counted, so a call's peak working memory can be read.
namespace {
// The first counter is the number of bytes currently handed out, and the second is the highest
// value it has reached since count_memory last reset it. Both are plain integers, so the figures
// hold only while one thread at a time allocates.
std::size_t live_bytes = 0, peak_bytes = 0;

void* counted(std::size_t n) {
  // The block is 16 bytes larger than asked, and its first bytes hold the size, which uncounted
  // needs to subtract the same amount later. Handing out the address 16 bytes further on keeps a
  // 16-byte alignment. A request for 100 bytes takes 116 from malloc and counts as 100.
  void* p = std::malloc(n + 16);
  if (!p) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  live_bytes += n;
  if (live_bytes > peak_bytes) peak_bytes = live_bytes;
  return static_cast<char*>(p) + 16;
}

void uncounted(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - 16;
  live_bytes -= *reinterpret_cast<std::size_t*>(block);
  std::free(block);
}
}  // namespace

// These operators must be replaced as a set: a pointer released through uncounted is stepped back
// 16 bytes to its header, which exists only if counted made the block. The sized forms ignore
// their size argument because the header already has it.
void* operator new(std::size_t n) {
  return counted(n);
}
void* operator new[](std::size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, std::size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  uncounted(p);
}

namespace {

struct Shape {
  int G, N;
};

// The array is shared by all the benchmarks and only grows. Growth refills it from the same seed,
// so a given shape sees the same leading values whatever ran before. It may also move the storage,
// so a pointer from an earlier call must not be kept across a larger request.
std::vector<double>& predictors(std::size_t count) {
  static std::vector<double> x;
  if (x.size() < count) {
    std::mt19937_64 rng(42);
    std::normal_distribution<double> z(3.0, 2.0);
    x.resize(count);
    for (double& v : x) v = z(rng);
  }
  return x;
}

std::vector<double> response(int N) {
  std::mt19937_64 rng(7);
  std::normal_distribution<double> z(0.0, 1.0);
  std::vector<double> y(N);
  for (double& v : y) v = z(rng);
  return y;
}

// The peak of what one call allocates, as a counter in MB and as a share of
// the predictor array.
template <typename Call>
void count_memory(benchmark::State& state, Shape s, Call call) {
  // Taking the bytes already live as the baseline leaves the predictor array and the caller's
  // vectors out of the figure. For 20000 x 1000 the array is 160 MB, so a peak 1.6 MB above the
  // baseline reports extra_MB 1.6 and extra_% 1.0.
  std::size_t live = live_bytes;
  peak_bytes = live;
  call();
  double extra = static_cast<double>(peak_bytes - live);
  state.counters["extra_MB"] = extra / 1e6;
  state.counters["extra_%"] =
      100.0 * extra / (static_cast<double>(s.G) * s.N * sizeof(double));
}

// With entry set, the call goes through the public mreg_engine, and form is ignored; otherwise
// form is passed straight to mreg_stream. The memory is measured in one more call after the timing
// loop, so the bookkeeping does not touch the timings.
void engine(benchmark::State& state, Shape s, torvex::engine_form form,
            bool entry) {
  double* x = predictors(static_cast<std::size_t>(s.G) * s.N).data();
  std::vector<double> y = response(s.N), b(s.G), se(s.G);
  auto call = [&] {
    // The engine reads the slopes as start values of its sums, so without this reset the second
    // iteration would start from the first one's result.
    std::fill(b.begin(), b.end(), 0.0);
    if (entry) {
      int G = s.G, N = s.N;
      mreg_engine(&G, &N, y.data(), x, b.data(), se.data());
    } else {
      torvex::mreg_stream(s.G, s.N, y.data(), x, b.data(), se.data(), form);
    }
  };
  for (auto _ : state) call();
  count_memory(state, s, call);
  benchmark::DoNotOptimize(b.data());
}

void literal(benchmark::State& state, Shape s) {
  double* x = predictors(static_cast<std::size_t>(s.G) * s.N).data();
  std::vector<double> y = response(s.N), b(s.G), se(s.G);
  auto call = [&] {
    std::fill(b.begin(), b.end(), 0.0);
    torvex_oracle::mreg(s.G, s.N, y.data(), x, b.data(), se.data());
  };
  for (auto _ : state) call();
  count_memory(state, s, call);
  benchmark::DoNotOptimize(b.data());
}

// One read of every element in storage order into one running sum, as
// plain code does it.
void plain_sum(benchmark::State& state, Shape s) {
  std::size_t count = static_cast<std::size_t>(s.G) * s.N;
  double* x = predictors(count).data();
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t k = 0; k < count; ++k) sum += x[k];
    benchmark::DoNotOptimize(sum);
  }
}

// The same read into eight independent sums: what the memory system gives.
void wide_sum(benchmark::State& state, Shape s) {
  std::size_t count = static_cast<std::size_t>(s.G) * s.N;
  double* x = predictors(count).data();
  for (auto _ : state) {
    double acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t k = 0;
    // Whole groups of eight go to separate sums, and the rest goes to the first. The smoke shape
    // 37 x 101 has 3737 elements: 467 groups cover 3736, and one is left over.
    for (; k + 8 <= count; k += 8)
      for (int l = 0; l < 8; ++l) acc[l] += x[k + l];
    for (; k < count; ++k) acc[0] += x[k];
    double sum = 0.0;
    for (double a : acc) sum += a;
    benchmark::DoNotOptimize(sum);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = torvex_bench::take_smoke_flag(argc, argv);
  bool tune = false;
  for (int i = 1; i < argc; ++i)
    if (std::string(argv[i]) == "--tune") {
      tune = true;
      // Closing the gap removes the flag before benchmark::Initialize reads the remaining
      // arguments.
      for (int k = i; k + 1 < argc; ++k) argv[k] = argv[k + 1];
      --argc;
      break;
    }
  std::vector<Shape> shapes = {
      {20000, 1000}, {200000, 100}, {1000, 20000}, {50, 400000}};
  if (smoke) shapes = {{200, 50}, {37, 101}};
  for (Shape s : shapes) {
    std::string shape = std::to_string(s.G) + "x" + std::to_string(s.N);
    auto add = [&](std::string variant, auto fn) {
      auto* b = benchmark::RegisterBenchmark(
          ("engine/" + shape + "/" + variant).c_str(), fn);
      b->Unit(benchmark::kMillisecond)->UseRealTime();
      if (smoke) b->Iterations(1);
    };
    // The shape is captured by value because the benchmark runs after this loop has ended.
    add("stream", [s](benchmark::State& st) {
      engine(st, s, torvex::engine_choice(s.G, s.N), true);
    });
    if (tune) {
      // The forms the entry point chooses from, for choosing again.
      auto const across = torvex::engine_layout::across;
      auto const chunks = torvex::engine_layout::chunks;
      torvex::engine_form const forms[] = {
          {across, 64, false, 0}, {across, 32, false, 0},
          {chunks, 16, false, 0}, {chunks, 16, true, 0},
          {chunks, 16, true, 64}, {chunks, 16, true, 128}};
      for (auto f : forms) {
        // These names must match the list given to print_ratios below, which finds runs by name;
        // {chunks, 16, true, 64} becomes chunk16copy64.
        std::string name =
            f.layout == across
                ? "block" + std::to_string(f.rows)
                : "chunk" + std::to_string(f.rows) +
                      (f.copy ? "copy" + std::to_string(f.copy_rows) : "");
        add(name, [s, f](benchmark::State& st) { engine(st, s, f, false); });
      }
    }
    add("literal", [s](benchmark::State& st) { literal(st, s); });
    add("sum", [s](benchmark::State& st) { plain_sum(st, s); });
    add("widesum", [s](benchmark::State& st) { wide_sum(st, s); });
  }
  benchmark::Initialize(&argc, argv);
  torvex_bench::KeepingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios("engine", "stream", {"sum", "widesum", "literal"});
  if (tune)
    reporter.print_ratios("engine", "stream",
                          {"block64", "block32", "chunk16", "chunk16copy0",
                           "chunk16copy64", "chunk16copy128"});
  std::printf("\nextra memory of one call (MB, %% of the predictor array):\n");
  // The filter matters because at() throws on a missing key, and the two sum variants set no
  // memory counters.
  for (auto const& r : reporter.runs)
    if (r.variant == "stream" || r.variant == "literal")
      std::printf("  %-14s %-8s %10.3f MB %9.4f %%\n", r.shape.c_str(),
                  r.variant.c_str(), r.counters.at("extra_MB"),
                  r.counters.at("extra_%"));
  benchmark::Shutdown();
  return 0;
}
