// The golden fixture: every family of operations and the engine, run on
// inputs from a seeded generator of this file's own, must give the bits
// recorded in golden_fixture.inc, on every machine and compiler the test
// command builds for (x86_64 with GCC and with clang, aarch64).
//
// Each case is recorded as a hash of its result's shape and element bits.
// A NaN counts as one value whatever its sign and payload, which the
// hardware picks (x86 and ARM make different NaNs from 0 / 0, and choose
// differently between two NaN operands); every other bit counts, -0 and
// subnormals included.
//
// To regenerate the fixture after a deliberate change of results (say why
// in the commit):
//
//   TORVEX_GOLDEN_WRITE=tests/cpp/golden_fixture.inc \
//     build/release/tests/cpp/torvex_test_golden
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support.h"

namespace {

double const NaN = std::numeric_limits<double>::quiet_NaN();
double const Inf = std::numeric_limits<double>::infinity();

// splitmix64: a fixed recurrence, unlike the standard library's
// distributions, whose output differs between implementations. Every draw
// is a statement of its own, since the order in which a call's arguments are
// evaluated is unspecified.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

  // A multiple of 2^-53 in [lo, hi): exact, so no rounding of a library's.
  double uniform(double lo, double hi) {
    double u = static_cast<double>(next() >> 11) * 0x1p-53;
    return lo + (hi - lo) * u;
  }

  int below(int n) {
    return static_cast<int>(next() % static_cast<unsigned>(n));
  }

 private:
  std::uint64_t state_;
};

// Values met in R's data: NA (a signalling NaN), NaN, both infinities, -0,
// subnormals, huge and tiny values.
double special(int k) {
  double const values[] = {NaN,
                           Inf,
                           -Inf,
                           -0.0,
                           std::numeric_limits<double>::denorm_min(),
                           -2.5e-310,
                           1e300,
                           -1e-300,
                           std::numeric_limits<double>::max()};
  if (k == 0) {
    double na;
    std::uint64_t const bits = 0x7FF00000000007A2ull;
    std::memcpy(&na, &bits, sizeof na);
    return na;
  }
  return values[k - 1];
}

// nrow x ncol values in [lo, hi); with specials, about one element in eight
// is a special value.
matrix random_matrix(Generator& g, int nrow, int ncol, double lo, double hi,
                     bool specials = false) {
  matrix m = newmat(nrow, ncol);
  for (int k = 0; k < nrow * ncol; ++k) {
    double x = g.uniform(lo, hi);
    if (specials && g.below(8) == 0) {
      int which = g.below(10);
      x = special(which);
    }
    m.data[k] = x;
  }
  return m;
}

// A well-conditioned symmetric positive definite n x n matrix, M'M + n I.
matrix spd(Generator& g, int n) {
  matrix M = random_matrix(g, n, n, -1.0, 1.0);
  matrix S = transp(M) * M;
  for (int k = 0; k < n; ++k) S.data[k * n + k] += n;
  return S;
}

std::uint64_t canonical_bits(double x) {
  if (std::isnan(x)) return 0x7FF8000000000000ull;
  return torvex_test::bits(x);
}

// FNV-1a over the shape and the elements' bits.
class Hash {
 public:
  void add(std::uint64_t word) {
    for (int b = 0; b < 8; ++b) {
      h_ ^= (word >> (8 * b)) & 0xFF;
      h_ *= 0x100000001B3ull;
    }
  }
  std::uint64_t value() const { return h_; }

 private:
  std::uint64_t h_ = 0xCBF29CE484222325ull;
};

std::uint64_t hash_of(int nrow, int ncol, double const* x, std::size_t n) {
  Hash h;
  h.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(nrow)));
  h.add(static_cast<std::uint64_t>(static_cast<std::uint32_t>(ncol)));
  for (std::size_t k = 0; k < n; ++k) h.add(canonical_bits(x[k]));
  return h.value();
}

class Results {
 public:
  void add(std::string const& name, matrix const& m) {
    add_hash(name, hash_of(m.nrow, m.ncol, m.data,
                           static_cast<std::size_t>(m.nrow) * m.ncol));
  }
  void add(std::string const& name, double x) {
    add_hash(name, hash_of(1, 1, &x, 1));
  }
  void add(std::string const& name, std::vector<double> const& v) {
    add_hash(name, hash_of(static_cast<int>(v.size()), 1, v.data(), v.size()));
  }
  void add_hash(std::string const& name, std::uint64_t h) {
    EXPECT_TRUE(hashes.emplace(name, h).second) << "case " << name << " twice";
  }
  std::map<std::string, std::uint64_t> hashes;
};

void builders(Results& out) {
  out.add("builders/mat11", mat11(-0.0));
  out.add("builders/mat11_int", mat11(-2147483647 - 1));
  out.add("builders/make_row16", make_row(1, -0.0, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                          12, 13, 14, 15, 1e-310));
  out.add("builders/seq_up", seq(-7, 20, 3));
  out.add("builders/seq_down", seq(5, -6, -2));
  out.add("builders/ident", ident(5));
  out.add("builders/Kmat", Kmat(4));
  out.add("builders/col_1s", col_1s(3));
  Generator g(1);
  matrix a = random_matrix(g, 4, 3, -5.0, 5.0, true);
  out.add("host/from_S", from_S(a.data, 3, 4));
  std::vector<double> column_major(12);
  to_S(a, column_major.data());
  out.add("host/to_S", column_major);
}

void elementwise(Results& out) {
  Generator g(2);
  matrix A = random_matrix(g, 7, 9, -4.0, 4.0, true);
  matrix B = random_matrix(g, 7, 9, -4.0, 4.0, true);
  matrix P = random_matrix(g, 6, 5, 1e-3, 50.0);
  out.add("arith/plus", A + B);
  out.add("arith/minus", A - B);
  matrix C = A;
  C += B;
  out.add("arith/plus_assign", C);
  C -= A;
  out.add("arith/minus_assign", C);
  out.add("arith/scalar_plus", 0.1 + A);
  out.add("arith/scalar_minus", 0.3 - A);
  out.add("arith/scalar_times", 1.7 * A);
  out.add("arith/times_scalar", A * -1e-308);
  out.add("maps/apply_elwise",
          apply_elwise(A, [](double x) { return x * 0.5 - 1.0; }));
  out.add("maps/dapply_elwise",
          dapply_elwise(A, B, [](double a, double b) { return a * b - a; }));
  out.add("maps/matabs", matabs(A));
  out.add("maps/matsqrt", matsqrt(A));
  out.add("maps/matexp", matexp(A));
  out.add("maps/matlog", matlog(P));
  out.add("maps/max", max(P));
  out.add("maps/min", min(A));
  out.add("maps/elsum", elsum(P));
  out.add("maps/trace", trace(transp(P)));
  out.add("maps/matmaxabs", matmaxabs(B));
}

void shapes(Results& out) {
  Generator g(3);
  matrix A = random_matrix(g, 6, 8, -3.0, 3.0, true);
  matrix B = random_matrix(g, 6, 3, -3.0, 3.0, true);
  matrix C = random_matrix(g, 2, 8, -3.0, 3.0);
  out.add("transpose/transp", transp(A));
  out.add("transpose/prefix_plus", ++A);
  out.add("joins/side_by_side", A || B);
  out.add("joins/stack", A / C);
  out.add("blocks/rowseg", rowseg(A, 2, 3));
  out.add("blocks/corner", corner(A, 4, 5));
  matrix D = A;
  plug(B, D, 0, 4);
  out.add("blocks/plug", D);
  out.add("blocks/delete_row", delete_row(A, 3));
  out.add("blocks/delete_col", delete_col(A, 0));
  matrix rows = make_row(5, 0, 2.9, 5);
  matrix cols = make_row(7, 1, 1);
  out.add("blocks/submat", A.submat(rows, cols));
  out.add("blocks/submat_cols", A.submat(0, cols));
  out.add("blocks/submat_rows", A.submat(rows, 0));

  matrix S = random_matrix(g, 5, 5, -2.0, 2.0, true);
  matrix v = random_matrix(g, 1, 6, -2.0, 2.0, true);
  out.add("patterned/extract_diag", extract_diag(S));
  out.add("patterned/form_diag", form_diag(v));
  matrix w = v;
  out.add("patterned/vec2diag", vec2diag(w));
  out.add("patterned/band", band(S, 2));
  out.add("patterned/lowutri", lowutri(S));
  matrix blocks = random_matrix(g, 9, 3, -1.0, 1.0);
  out.add("patterned/toeplitz_column", toeplitz(blocks));
  out.add("patterned/toeplitz_row", toeplitz(transp(blocks)));

  // Distinct keys (equal ones may come in any order), one NaN key.
  matrix keyed = random_matrix(g, 9, 3, -5.0, 5.0);
  keyed.data[4 * 3 + 1] = NaN;
  out.add("sort/Msort_on_col", Msort_on_col(keyed, 1));
}

void linear_algebra(Results& out) {
  Generator g(4);
  for (int n : {3, 17, 70}) {
    std::string const size = std::to_string(n);
    matrix A = random_matrix(g, n, n + 3, -2.0, 2.0, n == 3);
    matrix B = random_matrix(g, n + 3, n - 1, -2.0, 2.0);
    out.add("product/times_" + size, A * B);
    matrix S = spd(g, n);
    out.add("sweep/sweep_" + size, sweep(S));
    matrix T = S;
    isweep(T);
    out.add("sweep/isweep_" + size, T);
    out.add("sweep/inverse_" + size, S ^ -1);
    out.add("factor/chol_" + size, chol(S));
    out.add("factor/LDLt_" + size, LDLt(S));
    out.add("factor/symdet_" + size, symdet(S));
  }
  matrix M = random_matrix(g, 5, 4, -2.0, 2.0, true);
  matrix v = random_matrix(g, 5, 1, -2.0, 2.0, true);
  out.add("product/mult_like_S", mult_like_S(M, v));
  // A singular matrix: the zero pivot's infinities and NaNs as they come.
  matrix Z = newmat(3, 3);
  for (int k = 0; k < 9; ++k) Z.data[k] = k + 1;
  out.add("sweep/singular", sweep(Z));
  out.add("factor/symdet_singular", symdet(Z));
}

void links(Results& out) {
  Generator g(5);
  matrix x = random_matrix(g, 4, 10, -6.0, 6.0, true);
  matrix p = random_matrix(g, 4, 10, 0.01, 0.99, true);
  matrix y = random_matrix(g, 4, 10, 0.0, 3.0);
  struct Unary {
    char const* name;
    double (*f)(double);
  } const unary[] = {{"dident", dident},   {"const1", const1},
                     {"alogit", alogit},   {"alogitxcomp", alogitxcomp},
                     {"recip", recip},     {"nqrecip", nqrecip},
                     {"muxcomp", muxcomp}, {"square", square},
                     {"qrecip", qrecip},   {"reciproot", reciproot}};
  for (Unary const& u : unary)
    out.add(std::string("links/") + u.name, apply_elwise(x, u.f));
  struct Binary {
    char const* name;
    double (*f)(double, double);
  } const binary[] = {{"ql_constv", ql_constv},
                      {"ql_identv", ql_identv},
                      {"ql_bincomplv", ql_bincomplv},
                      {"ql_quadrv", ql_quadrv}};
  for (Binary const& b : binary)
    out.add(std::string("links/") + b.name, dapply_elwise(y, p, b.f));
}

void clusters(Results& out) {
  Generator g(6);
  double const ids[] = {1, 1, 1, 2, 2, 3, 3, 3, 3, 4};
  double const times[] = {0, 1, 2, 0, 2, 0, 1, 2, 3, 0};
  matrix id = newmat(10, 1), t = newmat(10, 2);
  for (int i = 0; i < 10; ++i) {
    id.data[i] = ids[i];
    t.data[2 * i] = times[i];
    t.data[2 * i + 1] = i;
  }
  matrix x = random_matrix(g, 10, 3, -2.0, 2.0, true);
  matrix r = random_matrix(g, 10, 1, -2.0, 2.0);
  out.add("cluster/cluscount", static_cast<double>(cluscount(id)));
  int k = cluscount(id);
  matrix* parts = split(x, id);
  matrix joined;
  for (int c = 0; c < k; ++c) {
    joined = joined / parts[c];
    kill(parts[c]);
  }
  std::free(parts);
  out.add("cluster/split", joined);
  matrix none;
  out.add("estimators/zeralp", zeralp(r, id, t, 1.0, 0, none, 0, 0));
  double phi = LZ_scalefun(r, id, t, 2);
  out.add("estimators/LZ_scalefun", phi);
  out.add("estimators/LZ_exchalp", LZ_exchalp(r, id, t, phi, 2, none, 0, 0));
  out.add("estimators/Heidel_unstr",
          Heidel_unstr(r, id, t, phi, 1, none, 0, 0));
  matrix alpha = mat11(0.35);
  out.add("inverses/mident", mident(alpha, 4, t));
  out.add("inverses/exinv", exinv(alpha, 5, t));
  out.add("inverses/fominv", fominv(alpha, 6, t));
}

// The engine on shapes that take each of its roads (rows many at a time,
// short rows, chunks copied and read in place), with specials and start
// values.
void engine(Results& out) {
  Generator g(7);
  struct Shape {
    int G, N;
  } const shapes[] = {{1, 3},     {5, 2},      {37, 1001},
                      {301, 129}, {1703, 301}, {83, 2500}};
  for (Shape s : shapes) {
    int G = s.G, N = s.N;
    std::vector<double> resp(N), pred(static_cast<std::size_t>(G) * N);
    for (double& y : resp) y = g.uniform(-3.0, 5.0);
    for (std::size_t k = 0; k < pred.size(); ++k) {
      double x = g.uniform(-3.0, 5.0);
      if (g.below(64) == 0) {
        int which = g.below(10);
        x = special(which);
      }
      pred[k] = x;
    }
    // A constant row and start values on some rows.
    for (int j = 0; j < N; ++j) pred[static_cast<std::size_t>(j) * G] = 2.5;
    std::vector<double> slope(G), se(G, -1.0);
    for (double& b : slope) b = g.below(4) == 0 ? g.uniform(-1.0, 1.0) : 0.0;
    mreg_engine(&G, &N, resp.data(), pred.data(), slope.data(), se.data());
    std::string const name =
        "engine/" + std::to_string(G) + "x" + std::to_string(N);
    out.add(name + "_slope", slope);
    out.add(name + "_se", se);
  }
}

std::map<std::string, std::uint64_t> const& fixture() {
  static std::map<std::string, std::uint64_t> const expected = {
#include "golden_fixture.inc"
  };
  return expected;
}

}  // namespace

TEST(Golden, EveryFamilyGivesTheRecordedBits) {
  Results results;
  builders(results);
  elementwise(results);
  shapes(results);
  linear_algebra(results);
  links(results);
  clusters(results);
  engine(results);

  if (char const* path = std::getenv("TORVEX_GOLDEN_WRITE")) {
    std::FILE* f = std::fopen(path, "w");
    ASSERT_NE(f, nullptr) << "cannot write " << path;
    std::fprintf(f,
                 "// Written by torvex_test_golden with TORVEX_GOLDEN_WRITE set"
                 " (see test_golden.cpp):\n// each case's name and the hash of"
                 " its result's bits.\n");
    for (auto const& [name, h] : results.hashes)
      std::fprintf(f, "{\"%s\", 0x%016llXull},\n", name.c_str(),
                   static_cast<unsigned long long>(h));
    std::fclose(f);
    GTEST_SKIP() << "fixture written to " << path;
  }

  std::map<std::string, std::uint64_t> const& expected = fixture();
  for (auto const& [name, h] : results.hashes) {
    auto it = expected.find(name);
    if (it == expected.end())
      ADD_FAILURE() << name << ": not in the fixture";
    else
      EXPECT_EQ(it->second, h) << name << ": bits differ from the fixture";
  }
  for (auto const& [name, h] : expected)
    EXPECT_TRUE(results.hashes.count(name)) << name << ": case not computed";
  EXPECT_GE(results.hashes.size(), 100u);
}
