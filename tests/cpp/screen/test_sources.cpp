// Reading a predictor matrix from its file while another process cuts the
// file short: under a fault_guard, the reads beyond the file's new end find
// zeros and the reader throws file_truncated instead of the process dying
// of SIGBUS; a fault anywhere else still reaches the handler there was
// before, and the guard's end restores that handler.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numeric>
#include <string>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

#include "screen/source.h"

#if !defined(_WIN32)

namespace {

using torvex::screen::block_reader;
using torvex::screen::fault_guard;
using torvex::screen::file_truncated;
using torvex::screen::layout;
using torvex::screen::matrix_source;

// A file of predictors x observations doubles, predictor i at observation
// j holding i + 1000 j, laid out as `order` says.
struct matrix_file {
  std::string path;
  matrix_source source;
  matrix_file(std::ptrdiff_t predictors, std::ptrdiff_t observations,
              layout order) {
    char name[] = "/tmp/torvex-sources-XXXXXX";
    int fd = mkstemp(name);
    path = name;
    source.fd = fd;
    source.order = order;
    source.predictors = predictors;
    source.observations = observations;
    bool rows = order == layout::predictor_rows;
    source.ld = rows ? predictors : observations;
    std::vector<double> values(predictors * observations);
    for (std::ptrdiff_t i = 0; i < predictors; ++i)
      for (std::ptrdiff_t j = 0; j < observations; ++j)
        values[rows ? i + j * predictors : j + i * observations] =
            static_cast<double>(i + 1000 * j);
    std::size_t bytes = values.size() * sizeof(double);
    EXPECT_EQ(write(fd, values.data(), bytes), static_cast<ssize_t>(bytes));
  }
  ~matrix_file() {
    close(source.fd);
    unlink(path.c_str());
  }
  // Lines of this process's maps that name the file.
  int maps() const {
    std::ifstream in("/proc/self/maps");
    std::string line;
    int found = 0;
    while (std::getline(in, line))
      found += line.find(path) != std::string::npos;
    return found;
  }
};

std::vector<int> every(std::ptrdiff_t n) {
  std::vector<int> obs(n);
  std::iota(obs.begin(), obs.end(), 0);
  return obs;
}

}  // namespace

TEST(Sources, AFileCutShortUnderTheReaderThrowsInsteadOfEndingTheProcess) {
  for (layout order : {layout::predictor_rows, layout::predictor_columns}) {
    std::ptrdiff_t const G = 4096, N = 64;
    matrix_file file(G, N, order);
    std::vector<int> obs = every(N);
    std::vector<double> out(16 * N);
    {
      fault_guard guard;
      // Windows of 16 predictors, so that the later ones are mapped after
      // the cut.
      block_reader reader(file.source, 0, G, 16);
      reader.copy(0, 16, obs, out.data());
      EXPECT_EQ(out[3 * 16 + 5], 5 + 1000 * 3);
      ASSERT_EQ(ftruncate(file.source.fd, 4096), 0);
      bool thrown = false;
      for (std::ptrdiff_t first = 16; first < G && !thrown; first += 16) {
        try {
          reader.copy(first, 16, obs, out.data());
        } catch (file_truncated const& e) {
          thrown = true;
          EXPECT_EQ(e.fd, file.source.fd);
        }
      }
      EXPECT_TRUE(thrown);
    }
    // The reader's maps, and the zeros laid over them, are gone.
    EXPECT_EQ(file.maps(), 0);
  }
}

TEST(Sources, AReaderReadsAWholeFileUnderTheGuardAsWithout) {
  std::ptrdiff_t const G = 300, N = 50;
  matrix_file file(G, N, layout::predictor_columns);
  std::vector<int> obs = every(N);
  std::vector<double> guarded(G * N), plain(G * N);
  {
    block_reader reader(file.source, 0, G);
    reader.copy(0, G, obs, plain.data());
  }
  {
    fault_guard guard;
    block_reader reader(file.source, 0, G, 7);
    for (std::ptrdiff_t first = 0; first < G; first += 100)
      reader.copy(first, 100, obs, guarded.data() + first * N);
  }
  // plain holds predictor r at observation t at t * G + r; guarded holds
  // blocks of 100.
  for (std::ptrdiff_t r = 0; r < G; ++r)
    for (std::ptrdiff_t t = 0; t < N; ++t)
      EXPECT_EQ(guarded[(r / 100) * 100 * N + t * 100 + r % 100],
                plain[t * G + r]);
}

namespace {
void earlier_handler(int) {
  std::_Exit(42);
}
}  // namespace

TEST(Sources, FaultsElsewhereReachTheHandlerThereWasBefore) {
  // A bus error outside the readers' maps: the earlier handler runs.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, earlier_handler);
        fault_guard guard;
        raise(SIGBUS);
      },
      ::testing::ExitedWithCode(42), "");
  // With the default before, the process dies of it as it would have,
  // both of a real fault (a map of a file cut short, read outside any
  // reader) and of a signal sent.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        fault_guard guard;
        matrix_file file(1024, 8, layout::predictor_rows);
        void* p =
            mmap(nullptr, 65536, PROT_READ, MAP_SHARED, file.source.fd, 0);
        if (ftruncate(file.source.fd, 0) != 0) std::_Exit(1);
        volatile char c = static_cast<char const*>(p)[8192];
        (void)c;
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);
        fault_guard guard;
        raise(SIGBUS);
        std::_Exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
}

TEST(Sources, TheLastGuardRestoresTheHandlerBefore) {
  struct sigaction before, during, after;
  std::signal(SIGBUS, earlier_handler);
  sigaction(SIGBUS, nullptr, &before);
  {
    fault_guard outer;
    { fault_guard inner; }
    sigaction(SIGBUS, nullptr, &during);
    EXPECT_NE(during.sa_flags & SA_SIGINFO, 0);
  }
  sigaction(SIGBUS, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_EQ(after.sa_handler, &earlier_handler);
  std::signal(SIGBUS, SIG_DFL);
}

#endif
