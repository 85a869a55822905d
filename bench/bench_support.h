// Shared by the benchmark programs: a console reporter that also keeps every
// run, and a table of ratios between the variants measured in this one run.
#ifndef TORVEX_BENCH_SUPPORT_H
#define TORVEX_BENCH_SUPPORT_H

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace torvex_bench {

// Runs are named "<family>/<case>/<variant>"; the ratio table divides each
// variant's time by the time of every other variant of the same case.
struct Timing {
  std::string family, shape, variant;
  double seconds;
  std::map<std::string, double> counters;
};

class KeepingReporter : public benchmark::ConsoleReporter {
 public:
  std::vector<Timing> runs;

  void ReportRuns(
      std::vector<benchmark::BenchmarkReporter::Run> const& report) override {
    ConsoleReporter::ReportRuns(report);
    for (auto const& r : report) {
      if (r.run_type != benchmark::BenchmarkReporter::Run::RT_Iteration ||
          r.error_occurred)
        continue;
      std::string name = r.benchmark_name();
      std::size_t a = name.find('/'), b = name.find('/', a + 1);
      if (a == std::string::npos || b == std::string::npos) continue;
      std::size_t c = name.find('/', b + 1);
      Timing run{name.substr(0, a),
                 name.substr(a + 1, b - a - 1),
                 name.substr(b + 1, c == std::string::npos ? c : c - b - 1),
                 r.GetAdjustedRealTime() /
                     benchmark::GetTimeUnitMultiplier(r.time_unit),
                 {}};
      for (auto const& kv : r.counters) run.counters[kv.first] = kv.second;
      runs.push_back(run);
    }
  }

  Timing const* find(std::string const& family, std::string const& shape,
                     std::string const& variant) const {
    for (auto const& r : runs)
      if (r.family == family && r.shape == shape && r.variant == variant)
        return &r;
    return nullptr;
  }

  // One line per case: time of `variant` over the time of each of `others`
  // (a ratio below 1 means `variant` is faster).
  void print_ratios(std::string const& family, std::string const& variant,
                    std::vector<std::string> const& others) const {
    std::vector<std::string> shapes;
    for (auto const& r : runs)
      if (r.family == family && r.variant == variant) shapes.push_back(r.shape);
    if (shapes.empty()) return;
    std::printf("\n%s: time of %s divided by the time of", family.c_str(),
                variant.c_str());
    for (auto const& o : others) std::printf(" | %s", o.c_str());
    std::printf("   (below 1: %s is faster)\n", variant.c_str());
    for (auto const& s : shapes) {
      Timing const* base = find(family, s, variant);
      std::printf("  %-14s %10.3f ms", s.c_str(), base->seconds * 1e3);
      for (auto const& o : others) {
        Timing const* other = find(family, s, o);
        if (other)
          std::printf(" | %-8s %8.3f", o.c_str(),
                      base->seconds / other->seconds);
        else
          std::printf(" | %-8s      n/a", o.c_str());
      }
      std::printf("\n");
    }
  }
};

// Removes "--smoke" from argv; true when it was there.
inline bool take_smoke_flag(int& argc, char** argv) {
  bool smoke = false;
  int k = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--smoke") == 0)
      smoke = true;
    else
      argv[k++] = argv[i];
  }
  argc = k;
  return smoke;
}

}  // namespace torvex_bench

#endif
