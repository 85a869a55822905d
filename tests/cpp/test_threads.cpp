// Concurrent read-only calls: several threads run the engine and the product
// on the same inputs at once, each into its own outputs, and every result
// must be the bits of the same call made by one thread alone. Built with
// ThreadSanitizer (the tsan preset), this also shows that such calls share
// no state they write.
#include <cstdint>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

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
