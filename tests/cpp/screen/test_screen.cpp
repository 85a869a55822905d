// The linear row screen (screen/screen.h): every row's fit against a plain
// least-squares fit of that row alone, over a table of missing-value modes,
// layouts, storage types, places (memory, file) and patterns of missing
// values; the same bits for every layout, storage type, place, range of
// rows, neighbour and thread count; mreg_engine's bits for complete rows
// without covariates; and a file by columns mapped 64 MiB at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/matrix.h"
#include "screen/screen.h"
#include "screen/source.h"

#if defined(__linux__)
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using torvex::screen::basis;
using torvex::screen::element_type;
using torvex::screen::layout;
using torvex::screen::matrix_source;
using torvex::screen::row_results;

double const NaN = std::numeric_limits<double>::quiet_NaN();
double const Inf = std::numeric_limits<double>::infinity();

bool usable_value(double v) {
  return std::fabs(v) <= DBL_MAX;
}

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// How the values of X are held: doubles; 32-bit integers (R's integer
// matrices); 32-bit integers 0 and 1 (R's logical matrices). Missing values
// are NaN, infinities and R's NA for doubles, INT_MIN otherwise.
enum class storage { float64, int32, logical };

char const* name_of(storage s) {
  return s == storage::float64 ? "double"
         : s == storage::int32 ? "integer"
                               : "logical";
}

// A screen's data: X (G predictors of N observations, predictor i at
// observation j in x[i + j * G], NaN where missing), y, and the N x k
// column-major covariates z, NaN where missing.
struct data {
  std::string what;
  int G = 0, N = 0, k = 0;
  std::vector<double> x, y, z;
  double& at(int i, int j) { return x[i + static_cast<std::size_t>(j) * G]; }
  double value(int i, int j) const {
    return x[i + static_cast<std::size_t>(j) * G];
  }
};

// The missing-value patterns. Each sets y, z and the values of X for one
// storage type, then marks X's missing values; rows of a given number have
// the same role in every storage type.
enum class pattern {
  complete,           // no covariates, nothing missing
  missing_x,          // no covariates, values of X missing
  covariates,         // covariates (one aliased), missing in X, y and z
  many_observations,  // one covariate, 600 observations: blocks of rows
};

char const* name_of(pattern p) {
  switch (p) {
    case pattern::complete:
      return "complete";
    case pattern::missing_x:
      return "missing values in X";
    case pattern::covariates:
      return "covariates and missing values in X, y and the covariates";
    default:
      return "600 observations, one covariate, missing values in X";
  }
}

// Rows that have a role of their own (the others are random values with or
// without random missing values).
constexpr int row_ends_missing = 1;  // missing at the first and last
constexpr int row_two_left = 2;      // rank + 1 usable observations: no se
constexpr int row_one_left = 4;      // too few observations
constexpr int row_none_left = 5;     // every value missing
constexpr int row_constant = 7;      // constant where usable
constexpr int row_aliased = 8;       // a covariate's values (covariates)
constexpr int row_one_sex = 9;       // usable only where z2 is 1
constexpr int row_large = 10;        // times 1e200 (doubles)
constexpr int row_small = 11;        // times 1e-200 (doubles)
constexpr int row_beyond = 12;       // times 2^600 (doubles)
constexpr int row_three_left = 13;   // rank + 2 usable: one degree of freedom

data make_data(pattern p, storage s) {
  data d;
  d.what = std::string(name_of(p)) + ", " + name_of(s);
  d.G = 70;
  d.N = p == pattern::many_observations ? 600 : 40;
  d.k = p == pattern::covariates ? 3 : p == pattern::many_observations ? 1 : 0;
  std::mt19937_64 gen(1000 * static_cast<int>(p) + static_cast<int>(s));
  std::normal_distribution<double> normal(0.0, 1.0);
  std::uniform_int_distribution<int> integer(-3, 5), age(20, 70), coin(0, 1);
  int N = d.N, G = d.G;

  // Covariates: an age (integral), a 0/1 sex and 2 sex + 1, which the
  // intercept and sex alias.
  d.z.assign(static_cast<std::size_t>(N) * d.k, 0.0);
  for (int j = 0; j < N; ++j) {
    if (d.k >= 1) d.z[j] = age(gen);
    if (d.k >= 2) d.z[N + j] = j % 3 == 0 ? 1 : coin(gen);
    if (d.k >= 3) d.z[2 * N + j] = 2 * d.z[N + j] + 1;
  }
  d.y.resize(N);
  for (int j = 0; j < N; ++j) {
    d.y[j] = normal(gen) - 0.5;
    if (d.k >= 1) d.y[j] += 0.03 * d.z[j];
    if (d.k >= 2) d.y[j] += 0.5 * d.z[N + j];
  }

  d.x.resize(static_cast<std::size_t>(G) * N);
  for (int i = 0; i < G; ++i)
    for (int j = 0; j < N; ++j) {
      double v = s == storage::float64 ? 3.0 + 2.0 * normal(gen)
                 : s == storage::int32 ? integer(gen)
                                       : coin(gen);
      // Some effect of the first rows on y, so that slopes differ from 0.
      d.at(i, j) = v;
    }
  for (int j = 0; j < N; ++j) d.y[j] += 0.4 * d.value(0, j);
  for (int j = 0; j < N; ++j) d.at(row_constant, j) = 1.0;
  if (d.k >= 2)
    for (int j = 0; j < N; ++j) d.at(row_aliased, j) = d.z[N + j];
  if (s == storage::float64)
    for (int j = 0; j < N; ++j) {
      d.at(row_large, j) *= 1e200;
      d.at(row_small, j) *= 1e-200;
      d.at(row_beyond, j) = std::ldexp(d.at(row_beyond, j), 600);
    }
  if (p == pattern::complete) return d;

  // Missing values in X: the kinds doubles have, in turn.
  double const kinds[] = {NaN, Inf, -Inf};
  int kind = 0;
  auto drop = [&](int i, int j) {
    d.at(i, j) = s == storage::float64 ? kinds[kind++ % 3] : NaN;
  };
  std::uniform_int_distribution<int> where(0, N - 1), how_many(1, 5);
  for (int i = 0; i < G; ++i) {
    if (i % 3 == 0 && i != 0) continue;  // complete rows among the others
    int count = how_many(gen);
    for (int c = 0; c < count; ++c) drop(i, where(gen));
  }
  drop(row_ends_missing, 0);
  drop(row_ends_missing, N - 1);
  // The covariates' own missing values.
  if (p == pattern::covariates) {
    d.y[3] = NaN;
    d.z[10] = NaN;
    d.z[N + 17] = NaN;
  }
  if (p == pattern::many_observations) d.y[599] = NaN;
  int rank = p == pattern::covariates          ? 3
             : p == pattern::many_observations ? 2
                                               : 1;
  // Rows left with a given number of usable observations, whose values
  // there differ (0, 1, 0, 0, ... for logical values).
  auto leave = [&](int i, int usable) {
    int kept = 0;
    for (int j = 0; j < N; ++j) {
      bool basis_obs = usable_value(d.y[j]);
      for (int c = 0; c < d.k; ++c)
        basis_obs = basis_obs && usable_value(d.z[c * N + j]);
      if (basis_obs && usable_value(d.value(i, j)) && kept < usable) {
        if (s != storage::float64)
          d.at(i, j) = s == storage::logical ? kept == 1 : kept;
        ++kept;
        continue;
      }
      drop(i, j);
    }
  };
  leave(row_two_left, rank + 1);
  leave(row_three_left, rank + 2);
  leave(row_one_left, 1);
  leave(row_none_left, 0);
  if (d.k >= 2)
    for (int j = 0; j < N; ++j)
      if (d.z[N + j] != 1) drop(row_one_sex, j);
  return d;
}

// What a row's fit gives.
struct row_fit {
  int status = torvex::screen::no_slope;
  double slope = NaN, se = NaN, n = NaN, df = NaN, t = NaN;
};

typedef long double real;

real dot(std::vector<real> const& a, std::vector<real> const& b) {
  real s = 0;
  for (std::size_t t = 0; t < a.size(); ++t) s += a[t] * b[t];
  return s;
}

// v less its projections on the columns of q, column by column, twice.
void project_off(std::vector<real>& v,
                 std::vector<std::vector<real>> const& q) {
  for (int pass = 0; pass < 2; ++pass)
    for (auto const& c : q) {
      real r = dot(c, v);
      for (std::size_t t = 0; t < v.size(); ++t) v[t] -= r * c[t];
    }
}

// The largest finite magnitude's binary exponent among the positions.
int exponent_of(std::vector<double> const& v, std::vector<int> const& at) {
  double top = 0;
  for (int j : at) top = std::max(top, std::fabs(v[j]));
  return top > 0 ? std::ilogb(top) : 0;
}

// Row i fitted by least squares in long double on its own usable
// observations: those where x, y and every covariate are finite (with omit
// off, a row with a missing value there has no slope). The intercept and
// the covariates are made orthonormal there (Gram-Schmidt, twice), a column
// of which less than 1e-7 of its norm is left off the ones before left out;
// x and y are projected off them, and a row or a y of which less than 1e-7
// is left has no slope. Values are first scaled by powers of two (exactly),
// which long double needs no more than double for its accuracy but keeps
// its sums in range.
row_fit least_squares(data const& d, int i, bool omit) {
  row_fit out;
  int N = d.N;
  std::vector<int> base;
  for (int j = 0; j < N; ++j) {
    bool ok = usable_value(d.y[j]);
    for (int c = 0; c < d.k; ++c) ok = ok && usable_value(d.z[c * N + j]);
    if (ok) base.push_back(j);
  }
  std::vector<int> used;
  for (int j : base)
    if (usable_value(d.value(i, j))) used.push_back(j);
  if (!omit && used.size() < base.size()) return out;
  std::size_t n = used.size();
  out.n = static_cast<double>(n);
  std::vector<double> x(N);
  for (int j = 0; j < N; ++j) x[j] = d.value(i, j);
  int ex = exponent_of(x, used), ey = exponent_of(d.y, used);
  std::vector<real> xs(n), ys(n);
  for (std::size_t t = 0; t < n; ++t) {
    xs[t] = std::ldexp(x[used[t]], -ex);
    ys[t] = std::ldexp(d.y[used[t]], -ey);
  }
  real const tol = 1e-7L;
  std::vector<std::vector<real>> q;
  if (n > 0) q.push_back(std::vector<real>(n, 1 / std::sqrt(real(n))));
  for (int c = 0; c < d.k; ++c) {
    std::vector<real> v(n);
    for (std::size_t t = 0; t < n; ++t) v[t] = d.z[c * N + used[t]];
    real before = std::sqrt(dot(v, v));
    project_off(v, q);
    real after = std::sqrt(dot(v, v));
    if (!(after > tol * before)) continue;
    for (real& e : v) e /= after;
    q.push_back(v);
  }
  int rank = static_cast<int>(q.size());
  out.df = static_cast<double>(n) - 1 - rank;
  std::vector<real> rx = xs, ry = ys;
  project_off(rx, q);
  project_off(ry, q);
  real sxx = dot(rx, rx), syy = dot(ry, ry);
  if (out.df < 0 || !(sxx > tol * tol * dot(xs, xs)) ||
      !(syy > tol * tol * dot(ys, ys))) {
    out.status = torvex::screen::no_slope;
    return out;
  }
  real slope = dot(rx, ry) / sxx;
  out.slope = std::ldexp(static_cast<double>(slope), ey - ex);
  if (out.df == 0) {
    out.status = torvex::screen::no_se;
    return out;
  }
  std::vector<real> r(n);
  for (std::size_t t = 0; t < n; ++t) r[t] = ry[t] - slope * rx[t];
  real se = std::sqrt(dot(r, r) / out.df / sxx);
  out.se = std::ldexp(static_cast<double>(se), ey - ex);
  out.status = torvex::screen::fitted;
  return out;
}

// The results of a screen, NaN where nothing was written.
struct results {
  std::vector<double> slope, se, n, df, t;
  std::vector<int> status;
  explicit results(int G)
      : slope(G, NaN),
        se(G, NaN),
        n(G, NaN),
        df(G, NaN),
        t(G, NaN),
        status(G, -1) {}
  row_results view(std::ptrdiff_t from = 0) {
    return row_results{slope.data() + from,  se.data() + from,
                       n.data() + from,      df.data() + from,
                       status.data() + from, t.data() + from};
  }
  row_fit row(int i) const {
    row_fit r;
    r.status = status[i];
    r.slope = slope[i];
    r.se = se[i];
    r.n = n[i];
    r.df = df[i];
    r.t = t[i];
    return r;
  }
};

// The same bits in every field the status says is written.
::testing::AssertionResult same_bits(row_fit const& a, row_fit const& b) {
  bool same = a.status == b.status && bits(a.n) == bits(b.n) &&
              bits(a.df) == bits(b.df) &&
              (a.status == torvex::screen::no_slope ||
               bits(a.slope) == bits(b.slope)) &&
              (a.status != torvex::screen::fitted ||
               (bits(a.se) == bits(b.se) && bits(a.t) == bits(b.t)));
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "status " << a.status << " and " << b.status << ", slope "
         << a.slope << " and " << b.slope << ", se " << a.se << " and " << b.se
         << ", n " << a.n << " and " << b.n << ", df " << a.df << " and "
         << b.df;
}

// Within 1e-12 of the least-squares fit: the slope relative to its size
// plus its standard error, the standard error relative to itself.
::testing::AssertionResult near_fit(row_fit const& got, row_fit const& want) {
  auto fail = [&]() {
    return ::testing::AssertionFailure()
           << "status " << got.status << " (want " << want.status << "), slope "
           << got.slope << " (" << want.slope << "), se " << got.se << " ("
           << want.se << "), n " << got.n << " (" << want.n << "), df "
           << got.df << " (" << want.df << ")";
  };
  if (got.status != want.status) return fail();
  if (want.status == torvex::screen::no_slope) {
    // A row with too few observations (or none) still says how many.
    if (!std::isnan(want.n) && want.df < 0 && got.n != want.n) return fail();
    return ::testing::AssertionSuccess();
  }
  if (got.n != want.n || got.df != want.df) return fail();
  double scale = std::fabs(want.slope) +
                 (want.status == torvex::screen::fitted ? want.se : 0.0);
  if (!(std::fabs(got.slope - want.slope) <= 1e-12 * scale)) return fail();
  if (want.status == torvex::screen::fitted &&
      !(std::fabs(got.se - want.se) <= 1e-12 * want.se))
    return fail();
  // t is the ratio of the two, whatever their units.
  if (want.status == torvex::screen::fitted && want.se > 0 &&
      !(std::fabs(got.t - want.slope / want.se) <=
        1e-12 * std::fabs(want.slope / want.se) + 1e-300))
    return fail();
  return ::testing::AssertionSuccess();
}

// X as the screen reads it: held as the storage type says, in the layout
// asked, in memory or in a file (after a header of 24 bytes that is not
// read). The source points into this object.
class held_matrix {
 public:
  held_matrix(data const& d, storage s, layout order, bool in_file) {
    std::size_t count = static_cast<std::size_t>(d.G) * d.N;
    bool rows = order == layout::predictor_rows;
    auto index = [&](int i, int j) {
      return rows ? i + static_cast<std::size_t>(j) * d.G
                  : j + static_cast<std::size_t>(i) * d.N;
    };
    if (s == storage::float64) {
      doubles_.resize(count);
      for (int i = 0; i < d.G; ++i)
        for (int j = 0; j < d.N; ++j) doubles_[index(i, j)] = d.value(i, j);
    } else {
      ints_.resize(count);
      for (int i = 0; i < d.G; ++i)
        for (int j = 0; j < d.N; ++j) {
          double v = d.value(i, j);
          ints_[index(i, j)] =
              usable_value(v) ? static_cast<std::int32_t>(v) : INT_MIN;
        }
    }
    source_.type =
        s == storage::float64 ? element_type::float64 : element_type::int32;
    source_.order = order;
    source_.predictors = d.G;
    source_.observations = d.N;
    source_.ld = rows ? d.G : d.N;
    void const* values = s == storage::float64
                             ? static_cast<void const*>(doubles_.data())
                             : static_cast<void const*>(ints_.data());
    if (!in_file) {
      source_.data = values;
      return;
    }
    file_ = std::tmpfile();
    if (!file_) return;
    char header[24] = "not part of the matrix";
    std::size_t bytes = count * torvex::screen::element_size(source_.type);
    if (std::fwrite(header, 1, sizeof header, file_) != sizeof header ||
        std::fwrite(values, 1, bytes, file_) != bytes ||
        std::fflush(file_) != 0) {
      std::fclose(file_);
      file_ = nullptr;
      return;
    }
    source_.fd = fileno(file_);
    source_.offset = sizeof header;
  }
  ~held_matrix() {
    if (file_) std::fclose(file_);
  }
  held_matrix(held_matrix const&) = delete;
  held_matrix& operator=(held_matrix const&) = delete;

  bool ready() const { return source_.data || file_; }
  matrix_source const& source() const { return source_; }

 private:
  std::vector<double> doubles_;
  std::vector<std::int32_t> ints_;
  std::FILE* file_ = nullptr;
  matrix_source source_;
};

// Every row of the screen in one call.
results fit_all(matrix_source const& x, data const& d, basis const& b,
                bool omit, int threads = 1) {
  results r(d.G);
  if (threads == 1)
    torvex::screen::fit_rows(x, 0, d.G, d.y.data(), b, omit, r.view());
  else
    torvex::screen::fit_rows_threaded(x, 0, d.G, d.y.data(), b, omit, r.view(),
                                      threads);
  return r;
}

// The rows with roles of their own are what they are meant to be, so that
// the table holds every case it claims to.
void expect_roles(pattern p, data const& d, std::vector<row_fit> const& want,
                  bool omit) {
  using torvex::screen::fitted;
  using torvex::screen::no_se;
  using torvex::screen::no_slope;
  int fitted_rows = 0;
  for (row_fit const& w : want) fitted_rows += w.status == fitted;
  EXPECT_GT(fitted_rows, omit ? d.G / 2 : d.G / 4) << d.what;
  EXPECT_EQ(want[row_constant].status, no_slope) << d.what;
  if (p == pattern::complete) return;
  EXPECT_EQ(want[row_none_left].status, no_slope) << d.what;
  EXPECT_EQ(want[row_one_left].status, no_slope) << d.what;
  if (!omit) {
    EXPECT_EQ(want[row_two_left].status, no_slope) << d.what;
    return;
  }
  EXPECT_EQ(want[row_none_left].n, 0) << d.what;
  EXPECT_EQ(want[row_one_left].n, 1) << d.what;
  EXPECT_EQ(want[row_two_left].status, no_se) << d.what;
  EXPECT_EQ(want[row_three_left].status, fitted) << d.what;
  EXPECT_EQ(want[row_three_left].df, 1) << d.what;
  EXPECT_EQ(want[row_ends_missing].status, fitted) << d.what;
  if (p == pattern::covariates) {
    EXPECT_EQ(want[row_aliased].status, no_slope) << d.what;
    // Sex is constant on the row's observations: one direction fewer.
    EXPECT_EQ(want[row_one_sex].status, fitted) << d.what;
    EXPECT_EQ(want[row_one_sex].df, want[row_one_sex].n - 3) << d.what;
    EXPECT_EQ(want[row_two_left].df, 0) << d.what;
  }
}

}  // namespace

TEST(LinearScreen, EveryRowIsItsLeastSquaresFitInEveryFormOfX) {
  pattern const patterns[] = {pattern::complete, pattern::missing_x,
                              pattern::covariates, pattern::many_observations};
  storage const storages[] = {storage::float64, storage::int32,
                              storage::logical};
  layout const layouts[] = {layout::predictor_rows, layout::predictor_columns};
#if defined(_WIN32)
  bool const places[] = {false};  // the reader maps files only elsewhere
#else
  bool const places[] = {false, true};
#endif
  for (pattern p : patterns)
    for (storage s : storages) {
      data d = make_data(p, s);
      basis b = torvex::screen::make_basis(d.y.data(), d.N,
                                           d.k > 0 ? d.z.data() : nullptr, d.k);
      if (p == pattern::covariates) {
        // 2 sex + 1 is aliased with the intercept and sex.
        EXPECT_EQ(b.kept, (std::vector<int>{1, 1, 0})) << d.what;
      }
      for (bool omit : {true, false}) {
        std::vector<row_fit> want(d.G);
        for (int i = 0; i < d.G; ++i) want[i] = least_squares(d, i, omit);
        expect_roles(p, d, want, omit);
        // The canonical form: doubles by rows in memory.
        held_matrix plain(d, storage::float64, layout::predictor_rows, false);
        results first = fit_all(plain.source(), d, b, omit);
        for (int i = 0; i < d.G; ++i)
          EXPECT_TRUE(near_fit(first.row(i), want[i]))
              << d.what << ", omit " << omit << ", row " << i;
        for (layout order : layouts)
          for (bool in_file : places) {
            held_matrix held(d, s, order, in_file);
            ASSERT_TRUE(held.ready()) << "no temporary file";
            std::string form =
                d.what + ", omit " + std::to_string(omit) +
                (order == layout::predictor_rows ? ", by rows"
                                                 : ", by columns") +
                (in_file ? ", in a file" : ", in memory");
            results all = fit_all(held.source(), d, b, omit);
            results threaded = fit_all(held.source(), d, b, omit, 3);
            for (int i = 0; i < d.G; ++i) {
              EXPECT_TRUE(same_bits(all.row(i), first.row(i)))
                  << form << ", row " << i;
              EXPECT_TRUE(same_bits(threaded.row(i), first.row(i)))
                  << form << ", 3 threads, row " << i;
            }
            // Each row alone, and a range that starts and ends inside the
            // matrix: the same bits whatever is fitted beside a row.
            for (int i = 0; i < d.G; i += 3) {
              results alone(d.G);
              torvex::screen::fit_rows(held.source(), i, 1, d.y.data(), b, omit,
                                       alone.view(i));
              EXPECT_TRUE(same_bits(alone.row(i), first.row(i)))
                  << form << ", row " << i << " alone";
            }
            results range(d.G);
            torvex::screen::fit_rows(held.source(), 5, d.G - 9, d.y.data(), b,
                                     omit, range.view(5));
            for (int i = 5; i < d.G - 4; ++i)
              EXPECT_TRUE(same_bits(range.row(i), first.row(i)))
                  << form << ", rows 5 to " << d.G - 5 << ", row " << i;
            EXPECT_EQ(range.status[4], -1) << form << ": wrote before range";
            EXPECT_EQ(range.status[d.G - 4], -1)
                << form << ": wrote after range";
          }
      }
    }
}

// Complete rows of ordinary magnitude, without covariates and with y
// complete, go through mreg_engine and get its bits; the same rows among
// others with missing values too.
TEST(LinearScreen, CompleteRowsWithoutCovariatesHaveTheEnginesBits) {
  for (pattern p : {pattern::complete, pattern::missing_x})
    for (storage s : {storage::float64, storage::int32}) {
      data d = make_data(p, s);
      basis b = torvex::screen::make_basis(d.y.data(), d.N, nullptr, 0);
      held_matrix held(d, s, layout::predictor_rows, false);
      for (bool omit : {true, false}) {
        results r = fit_all(held.source(), d, b, omit);
        int engine_rows = 0;
        for (int i = 0; i < d.G; ++i) {
          if (i == row_constant || i == row_large || i == row_small ||
              i == row_beyond)
            continue;
          std::vector<double> x(d.N);
          bool complete = true;
          for (int j = 0; j < d.N; ++j) {
            x[j] = d.value(i, j);
            complete = complete && usable_value(x[j]);
          }
          if (!complete) continue;
          ++engine_rows;
          int one = 1, N = d.N;
          double slope = 0.0, se = NaN;
          std::vector<double> y = d.y;
          mreg_engine(&one, &N, y.data(), x.data(), &slope, &se);
          EXPECT_EQ(r.status[i], torvex::screen::fitted) << d.what << " " << i;
          EXPECT_EQ(bits(r.slope[i]), bits(slope)) << d.what << ", row " << i;
          EXPECT_EQ(bits(r.se[i]), bits(se)) << d.what << ", row " << i;
          EXPECT_EQ(r.n[i], d.N);
          EXPECT_EQ(r.df[i], d.N - 2);
        }
        EXPECT_GT(engine_rows, 20) << d.what;
      }
    }
}

#if defined(__linux__)
namespace {

// The bytes of the mappings of the file with inode `inode` in this process,
// one entry per mapping, from /proc/self/maps.
std::vector<long> mappings_of(ino_t inode) {
  std::vector<long> out;
  std::FILE* maps = std::fopen("/proc/self/maps", "r");
  if (!maps) return out;
  char line[4096];
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long from, to, offset, ino;
    unsigned major, minor;
    char perms[8];
    if (std::sscanf(line, "%lx-%lx %7s %lx %x:%x %lu", &from, &to, perms,
                    &offset, &major, &minor, &ino) == 7 &&
        ino == static_cast<unsigned long>(inode))
      out.push_back(static_cast<long>(to - from));
  }
  std::fclose(maps);
  return out;
}

}  // namespace

// A file with one predictor per column is mapped a window of at most
// 64 MiB at a time (block_reader::window_bytes, as the help pages say): a
// sparse file of 200 MiB, read a predictor at a time from the first and
// from the second window, is never mapped whole, and each window holds the
// values written there.
TEST(LinearScreen, AFileByColumnsIsMappedSixtyFourMiBAtATime) {
  if (std::getenv("TORVEX_TEST_EMULATOR"))
    GTEST_SKIP() << "the emulator's own mappings are not the program's";
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  int fd = fileno(file);
  int const N = 1000;
  std::ptrdiff_t const G = (std::ptrdiff_t{200} << 20) / (N * 8);
  ASSERT_EQ(ftruncate(fd, static_cast<off_t>(G) * N * 8), 0);
  std::ptrdiff_t per_window = (std::int64_t{64} << 20) / (N * 8);
  std::ptrdiff_t const marked[] = {3, per_window + 5, G - 1};
  for (std::ptrdiff_t p : marked) {
    double v = static_cast<double>(p) + 0.5;
    off_t at = static_cast<off_t>(p * N + 7) * 8;
    ASSERT_EQ(pwrite(fd, &v, sizeof v, at), static_cast<ssize_t>(sizeof v));
  }
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  matrix_source x;
  x.fd = fd;
  x.order = layout::predictor_columns;
  x.predictors = G;
  x.observations = N;
  x.ld = N;
  std::vector<int> obs = {0, 7};
  {
    torvex::screen::block_reader reader(x, 0, G);
    for (std::ptrdiff_t p : marked) {
      double out[2] = {NaN, NaN};
      reader.copy(p, 1, obs, out);
      EXPECT_EQ(out[0], 0.0) << "predictor " << p;
      EXPECT_EQ(out[1], static_cast<double>(p) + 0.5) << "predictor " << p;
      std::vector<long> maps = mappings_of(st.st_ino);
      ASSERT_EQ(maps.size(), 1u) << "predictor " << p;
      EXPECT_LE(maps[0], (long{64} << 20) + 4096) << "predictor " << p;
    }
  }
  EXPECT_TRUE(mappings_of(st.st_ino).empty());
  std::fclose(file);
}
#endif
