// Concurrent read-only calls: several threads run the engine and the product
// on the same inputs at once, each into its own outputs, and every result
// must be the bits of the same call made by one thread alone. Built with
// ThreadSanitizer (the tsan preset), this also shows that such calls share
// no state they write.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gee/kernels.h"
#include "linalg/sweep_internal.h"
#include "screen/workers.h"
#include "support.h"

namespace {

// Inputs from a fixed integer recurrence, so every run sees the same ones.
std::vector<double> values(std::size_t n, std::uint64_t seed) {
  std::vector<double> v(n);
  std::uint64_t s = seed;
  for (double& x : v) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    x = static_cast<double>(static_cast<std::int64_t>(s >> 11) % 20001) / 997.0;
  }
  return v;
}

matrix filled(int nrow, int ncol, std::uint64_t seed) {
  std::vector<double> v = values(static_cast<std::size_t>(nrow) * ncol, seed);
  matrix m = newmat(nrow, ncol);
  std::memcpy(m.data, v.data(), v.size() * sizeof(double));
  return m;
}

struct EngineResult {
  std::vector<double> slope, se;
};

// resp and pred are shared: the engine only reads them.
EngineResult engine(int G, int N, std::vector<double>& resp,
                    std::vector<double>& pred) {
  EngineResult r{std::vector<double>(G, 0.0), std::vector<double>(G, 0.0)};
  mreg_engine(&G, &N, resp.data(), pred.data(), r.slope.data(), r.se.data());
  return r;
}

bool same(std::vector<double> const& a, std::vector<double> const& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

}  // namespace

TEST(Threads, ConcurrentEngineAndProductCallsGiveTheSingleThreadedBits) {
  // Shapes that take the engine's chunked, copied road and the product's
  // packed kernel, and small ones that take the direct loops.
  struct Shape {
    int G, N;
  } const screens[] = {{1703, 301}, {83, 2500}, {37, 40}};
  struct Product {
    int m, k, n;
  } const products[] = {{96, 80, 72}, {5, 7, 3}};

  std::vector<std::vector<double>> resp, pred;
  std::vector<EngineResult> engine_alone;
  for (Shape s : screens) {
    resp.push_back(values(s.N, 1 + s.G));
    pred.push_back(values(static_cast<std::size_t>(s.G) * s.N, 2 + s.N));
    engine_alone.push_back(engine(s.G, s.N, resp.back(), pred.back()));
  }
  std::vector<matrix> left, right, product_alone;
  for (Product p : products) {
    left.push_back(filled(p.m, p.k, 3 + p.m));
    right.push_back(filled(p.k, p.n, 4 + p.n));
    product_alone.push_back(left.back() * right.back());
  }

  int const threads = 4, rounds = 3;
  struct Outcome {
    std::vector<EngineResult> engine;
    std::vector<matrix> product;
  };
  std::vector<Outcome> outcomes(threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      Outcome& out = outcomes[t];
      for (int r = 0; r < rounds; ++r)
        for (std::size_t k = 0; k < std::size(screens); ++k) {
          out.engine.push_back(
              engine(screens[k].G, screens[k].N, resp[k], pred[k]));
          // The operands by value: each call copies the shared matrices.
          out.product.push_back(left[k % left.size()] *
                                right[k % right.size()]);
        }
    });
  for (std::thread& th : pool) th.join();

  for (int t = 0; t < threads; ++t) {
    Outcome const& out = outcomes[t];
    ASSERT_EQ(out.engine.size(), std::size_t{rounds} * std::size(screens));
    for (std::size_t c = 0; c < out.engine.size(); ++c) {
      std::size_t k = c % std::size(screens);
      EXPECT_TRUE(same(out.engine[c].slope, engine_alone[k].slope))
          << "thread " << t << ", call " << c;
      EXPECT_TRUE(same(out.engine[c].se, engine_alone[k].se))
          << "thread " << t << ", call " << c;
      EXPECT_TRUE(torvex_test::same_bits(out.product[c],
                                         product_alone[k % left.size()]))
          << "thread " << t << ", call " << c;
    }
  }
}

// The chunks of a screen shared among threads, and stopping it: a poll on
// the calling thread that asks to stop once `after` chunks are done (never,
// below 0), counting how often it is asked and on which thread.
namespace {

using torvex::screen::share_chunks;
using torvex::screen::stop_poll;
using torvex::screen::stop_scope;
using torvex::screen::stopped;

struct counting_poll final : stop_poll {
  std::atomic<std::ptrdiff_t> const& done;
  std::ptrdiff_t after;
  std::thread::id caller = std::this_thread::get_id();
  bool asked_elsewhere = false;
  int asked = 0, holds = 0;
  counting_poll(std::atomic<std::ptrdiff_t> const& d, std::ptrdiff_t a)
      : done(d), after(a) {}
  bool requested() override {
    ++asked;
    if (std::this_thread::get_id() != caller) asked_elsewhere = true;
    return after >= 0 && done.load() >= after;
  }
  void held() override { ++holds; }
};

// Each chunk of 0 ... count - 1 (in chunks of `chunk`) marked once per
// time it is taken; a little work per chunk.
struct marking_body {
  std::vector<std::atomic<int>>& marks;
  std::atomic<std::ptrdiff_t>& done;
  std::atomic<int>& bodies;
  std::ptrdiff_t chunk;
  template <typename Take>
  void operator()(Take const& take) const {
    ++bodies;
    std::ptrdiff_t from = 0, rows = 0;
    while (take(from, rows)) {
      volatile double sink = 0;
      for (int i = 0; i < 2000; ++i) sink = sink + i * 0.5;
      ++marks[from / chunk];
      ++done;
    }
    --bodies;
  }
};

}  // namespace

TEST(Threads, SharedChunksWithAPollTakeEveryChunkOnce) {
  for (int parts : {1, 2, 3, 8}) {
    std::ptrdiff_t const count = 1000, chunk = 7;
    std::vector<std::atomic<int>> marks((count + chunk - 1) / chunk);
    std::atomic<std::ptrdiff_t> done{0};
    std::atomic<int> bodies{0};
    counting_poll poll(done, -1);
    {
      stop_scope scope(&poll);
      share_chunks(count, chunk, parts,
                   marking_body{marks, done, bodies, chunk});
    }
    for (std::size_t c = 0; c < marks.size(); ++c)
      EXPECT_EQ(marks[c].load(), 1) << "parts " << parts << ", chunk " << c;
    EXPECT_EQ(bodies.load(), 0);
    EXPECT_FALSE(poll.asked_elsewhere);
    EXPECT_EQ(torvex::screen::current_stop_poll(), nullptr);
  }
}

TEST(Threads, APollThatAsksToStopEndsSharedChunksEarly) {
  for (int parts : {1, 2, 4}) {
    // Far more chunks than the threads fit before the poll is asked.
    std::ptrdiff_t const count = std::ptrdiff_t{1} << 40, chunk = 1;
    std::vector<std::atomic<int>> marks(1 << 22);
    std::atomic<std::ptrdiff_t> done{0};
    std::atomic<int> bodies{0};
    counting_poll poll(done, 5);
    stop_scope scope(&poll);
    // Chunks beyond the marks are counted apart.
    std::atomic<std::ptrdiff_t> beyond{0};
    auto body = [&](auto const& take) {
      ++bodies;
      std::ptrdiff_t from = 0, rows = 0;
      while (take(from, rows)) {
        volatile double sink = 0;
        for (int i = 0; i < 2000; ++i) sink = sink + i * 0.5;
        if (from < static_cast<std::ptrdiff_t>(marks.size()))
          ++marks[from];
        else
          ++beyond;
        ++done;
      }
      --bodies;
    };
    EXPECT_THROW(share_chunks(count, chunk, parts, body), stopped)
        << "parts " << parts;
    EXPECT_EQ(bodies.load(), 0);
    EXPECT_GE(done.load(), 5);
    EXPECT_GE(poll.asked, 1);
    EXPECT_FALSE(poll.asked_elsewhere);
    // No chunk twice.
    std::ptrdiff_t marked = 0;
    for (auto const& m : marks) {
      EXPECT_LE(m.load(), 1);
      marked += m.load();
    }
    EXPECT_EQ(marked + beyond.load(), done.load());
  }
}

TEST(Threads, AHeldScreenEndsOnlyByItsStop) {
  for (int parts : {1, 3}) {
    std::ptrdiff_t const count = 100, chunk = 4;
    std::vector<std::atomic<int>> marks(count / chunk);
    std::atomic<std::ptrdiff_t> done{0};
    std::atomic<int> bodies{0};
    // Asks to stop only once the hold is reached.
    struct holding_poll final : stop_poll {
      std::atomic<bool> reached{false};
      int holds = 0;
      bool requested() override { return reached.load(); }
      void held() override {
        ++holds;
        reached.store(true);
      }
    } poll;
    poll.hold_after = 3;
    stop_scope scope(&poll);
    EXPECT_THROW(share_chunks(count, chunk, parts,
                              marking_body{marks, done, bodies, chunk}),
                 stopped);
    // Exactly the chunks before the hold were fitted.
    EXPECT_EQ(done.load(), 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(marks[c].load(), 1);
    EXPECT_EQ(poll.holds, 1);
    EXPECT_EQ(bodies.load(), 0);
  }
}

TEST(Threads, AFailingThreadIsRethrownWithAPoll) {
  std::atomic<std::ptrdiff_t> done{0};
  counting_poll poll(done, -1);
  stop_scope scope(&poll);
  // The thread that takes chunk 5000 fails.
  auto body = [&](auto const& take) {
    std::ptrdiff_t from = 0, rows = 0;
    while (take(from, rows)) {
      ++done;
      if (from == 5000) throw std::runtime_error("thread failed");
    }
  };
  for (int parts : {1, 3}) {
    done = 0;
    EXPECT_THROW(share_chunks(10000, 1, parts, body), std::runtime_error);
    // One thread alone stops there; among several, the others go on.
    EXPECT_EQ(done.load(), parts == 1 ? 5001 : 10000) << "parts " << parts;
  }
}

// The kernels marked safe from any thread, run by several threads at once on
// storage of their own, with no failure environment established there: the
// in-place sweep (orders that take the steps one at a time and orders that
// take blocks of pivots, whose work rows each call makes for itself) and the
// estimators' and inverses' arithmetic give the bits of the library's
// operations made on this thread.
TEST(Threads, KernelsSafeFromAnyThreadGiveTheOperationsBits) {
  using torvex_test::bits;
  int const orders[] = {1, 5, 40, 70, 130};
  std::vector<matrix> operands, swept;
  for (int n : orders) {
    matrix a = filled(n, n, 5 + n);
    // Diagonally dominant, so that every pivot is well away from 0.
    for (int i = 0; i < n; ++i) a.data[i * n + i] += 30.0 * n;
    operands.push_back(a);
    matrix b = a;
    isweep(b);
    swept.push_back(b);
  }
  // Residuals in clusters of 4 and a last one of 3, at the times 0 ... 3.
  int const nobs = 23;
  std::vector<double> r = values(nobs, 6), t(nobs);
  matrix rm = newmat(nobs, 1), tm = newmat(nobs, 1), id = newmat(nobs, 1);
  for (int i = 0; i < nobs; ++i) {
    t[i] = i % 4;
    rm.data[i] = r[i];
    tm.data[i] = t[i];
    id.data[i] = i / 4;
  }
  matrix const none;
  double scale = LZ_scalefun(rm, id, tm, 1);
  double alpha = LZ_exchalp(rm, id, tm, scale, 1, none, 0.0, 0).data[0];
  matrix unstructured = Heidel_unstr(rm, id, tm, scale, 1, none, 0.0, 0);
  matrix ar1 = fominv(mat11(0.4), 4, tm);

  struct Outcome {
    std::vector<matrix> swept, unstructured, ar1;
    std::vector<double> scale, alpha;
  };
  int const threads = 4, rounds = 3;
  std::vector<Outcome> outcomes(threads);
  std::vector<std::thread> pool;
  for (int th = 0; th < threads; ++th)
    pool.emplace_back([&, th] {
      Outcome& out = outcomes[th];
      for (int round = 0; round < rounds; ++round) {
        for (matrix const& a : operands) {
          matrix b = a;
          torvex::sweep_in_place(b.data, b.nrow);
          out.swept.push_back(b);
        }
        out.scale.push_back(
            torvex::gee::scale_estimate(r.data(), nobs, nobs, 1));
        double S = 0.0, D = 0.0;
        matrix U = newmat(4, 4), C = newmat(4, 4);
        for (int s = 0; s < nobs; s += 4) {
          int n = nobs - s < 4 ? nobs - s : 4;
          double const* x = r.data() + s;
          S += 0.5 * torvex::gee::exchangeable_products(
                         n, 1, 0.0, [x](int a, int) { return x[a]; });
          D += torvex::gee::exchangeable_pairs(n);
          torvex::gee::unstructured_add(x, 1, t.data() + s, 1, n, U.data,
                                        C.data, 4);
        }
        out.alpha.push_back(torvex::gee::exchangeable_alpha(S, D, 1, scale));
        torvex::gee::unstructured_finish(U.data, C.data, 4, (nobs + 3) / 4, 1);
        out.unstructured.push_back(U);
        matrix R = newmat(4, 4);
        torvex::gee::ar1_correlation(R.data, 4, [&t](int i, int j) {
          return std::pow(0.4, std::fabs(t[i] - t[j]));
        });
        torvex::sweep_in_place(R.data, 4);
        out.ar1.push_back(R);
      }
    });
  for (std::thread& th : pool) th.join();

  for (int th = 0; th < threads; ++th) {
    Outcome const& out = outcomes[th];
    ASSERT_EQ(out.swept.size(), std::size_t{rounds} * std::size(orders));
    for (std::size_t c = 0; c < out.swept.size(); ++c)
      EXPECT_TRUE(
          torvex_test::same_bits(out.swept[c], swept[c % std::size(orders)]))
          << "thread " << th << ", order " << orders[c % std::size(orders)];
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(testing::Message()
                   << "thread " << th << ", round " << round);
      EXPECT_EQ(bits(out.scale[round]), bits(scale));
      EXPECT_EQ(bits(out.alpha[round]), bits(alpha));
      EXPECT_TRUE(
          torvex_test::same_bits(out.unstructured[round], unstructured));
      EXPECT_TRUE(torvex_test::same_bits(out.ar1[round], ar1));
    }
  }
}
