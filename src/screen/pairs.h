// Screens of every predictor row against every response row: the simple
// regression of response j on predictor i for each pair (i, j), keeping only
// the pairs whose t statistic reaches a threshold and counting every pair's
// statistic in fixed bins. Called by the R package's glue only; the library
// does not include this header.
//
// Each side is centred once, a block of rows at a time, and the pairs'
// cross-products come from a register- and cache-blocked product whose every
// sum runs one term at a time in ascending observation order, starting from
// zero, whatever the tile, block or thread it is computed in. Results are
// therefore the same bits for every block size, thread count and worker
// split, and those of cross_products_simple(), the plain loop kept as the
// product's oracle.
#ifndef TORVEX_SCREEN_PAIRS_H
#define TORVEX_SCREEN_PAIRS_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "screen/constants.h"

namespace torvex {
namespace pairs {

// The rows of a column-major nrow x nobs array: row r, observation t at
// data[r + nrow * t]. Read in place, never written.
struct rows_view {
  double const* data = nullptr;
  std::ptrdiff_t nrow = 0;
  int nobs = 0;
};

// Positions for cis windows: a predictor at (chromosome, position), a
// response spanning [start, end] on its chromosome. Chromosomes are codes
// shared by both sides. Null pointers mean no cis windows: every pair is a
// trans pair.
struct cis_positions {
  int const* x_chr = nullptr;
  double const* x_pos = nullptr;
  int const* y_chr = nullptr;
  double const* y_start = nullptr;
  double const* y_end = nullptr;
  double window = 0;
  bool active() const { return x_chr != nullptr; }
};

// How far the predictor at pos lies outside [start, end] (0 inside).
double distance(double pos, double start, double end);

// The covariates' side of every pair: an orthonormal basis of the intercept
// and the covariates (column-major nobs x rank), off which both rows of a
// pair are projected. Null: no covariates, the rows are centred.
struct covariate_basis {
  double const* q = nullptr;
  int rank = 0;
  // rank x rank, row-major, or null: row c the column basis column c was
  // made from, in basis columns 0 ... c (screen::basis::span), which the
  // per-pair alias test takes its reference from.
  double const* span = nullptr;
};

// What decides which pairs are kept, how every pair is counted, and how the
// work is split. |t| is compared with the critical values, so that no
// p-value is computed off the caller's thread.
struct screen_settings {
  double t_trans = 0;  // keep a trans pair when |t| >= t_trans
  double t_cis = 0;    // keep a cis pair when |t| >= t_cis
  // Ascending bin edges of |t|, the first 0: bin b counts the pairs with
  // edges[b] <= |t| < edges[b + 1], the last bin everything from its edge.
  std::vector<double> edges;
  // Pairs with missing values (omit): a pair of which a row holds a value
  // that is not finite is fitted on the n observations where both rows are
  // finite, on df = n - 1 - rank degrees of freedom, rank that of the basis
  // (with the intercept) on those observations (n - 2 without covariates).
  // Its |t| edges are those for df in edges_by_df (edges.size() of them
  // from (df - df_low) * edges.size()), its critical values
  // t_trans_by_df[df - df_low] and t_cis_by_df[df - df_low]; the tables
  // reach df = nobs - 2. Without omit such pairs are not tested.
  bool omit = false;
  int df_low = 0;
  std::vector<double> edges_by_df, t_trans_by_df, t_cis_by_df;
  // The observations every pair is fitted on (ascending, below nobs), those
  // where the covariates are finite; empty: all of them. The basis has a
  // row per observation listed.
  std::vector<int> obs;
  int block_x = screen::pair_block_predictors;  // predictor rows per block
  int block_y = screen::pair_block_responses;   // response rows per block
  int threads = 1;
};

// One kept pair. Positions count from 0.
struct pair_hit {
  std::ptrdiff_t predictor;
  std::ptrdiff_t response;
  double slope, se, t;
  double n;   // observations used
  double df;  // residual degrees of freedom
  bool cis;
};

// The kept pairs of a screen, by predictor, then response, held as the runs
// the screen's blocks gave (each in that order, the runs in predictor
// order), so that they are never copied into one array: the R glue hands
// them on a run at a time, freeing each as it goes. Read as one sequence
// through size(), operator[] and iteration.
class kept_pairs {
 public:
  class const_iterator {
   public:
    const_iterator(std::vector<std::vector<pair_hit>> const* runs,
                   std::size_t run, std::size_t at)
        : runs_(runs), run_(run), at_(at) {
      settle();
    }
    pair_hit const& operator*() const { return (*runs_)[run_][at_]; }
    pair_hit const* operator->() const { return &**this; }
    const_iterator& operator++() {
      ++at_;
      settle();
      return *this;
    }
    bool operator==(const_iterator const& o) const {
      return run_ == o.run_ && at_ == o.at_;
    }
    bool operator!=(const_iterator const& o) const { return !(*this == o); }

   private:
    void settle() {
      while (run_ < runs_->size() && at_ == (*runs_)[run_].size()) {
        ++run_;
        at_ = 0;
      }
    }
    std::vector<std::vector<pair_hit>> const* runs_;
    std::size_t run_, at_;
  };

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // The k-th kept pair: a walk over the runs, for tests and small results.
  pair_hit const& operator[](std::size_t k) const {
    std::size_t run = 0;
    while (k >= runs_[run].size()) k -= runs_[run++].size();
    return runs_[run][k];
  }
  const_iterator begin() const { return const_iterator(&runs_, 0, 0); }
  const_iterator end() const { return const_iterator(&runs_, runs_.size(), 0); }
  // Appends a run whose pairs all follow those held.
  void append(std::vector<pair_hit>&& run) {
    if (run.empty()) return;
    size_ += run.size();
    runs_.push_back(std::move(run));
  }
  void append(kept_pairs&& more) {
    for (auto& run : more.runs_) append(std::move(run));
    more.runs_.clear();
    more.size_ = 0;
  }
  // The runs themselves, to shift positions or hand them on; a caller that
  // empties runs here must not read the pairs through this object after.
  std::vector<std::vector<pair_hit>>& runs() { return runs_; }

 private:
  std::vector<std::vector<pair_hit>> runs_;
  std::size_t size_ = 0;
};

struct screen_result {
  kept_pairs hits;                           // by predictor, then response
  std::vector<double> trans_bins, cis_bins;  // counts per bin
  double trans_tested = 0, cis_tested = 0;
  // Rows with a value that is not finite (NA, NaN, +-Inf), not tested.
  double x_incomplete = 0, y_incomplete = 0;
};

// Screens every row of x against every row of y (same nobs, at least
// rank + 3 of them listed in obs). A row with a value that is not finite is
// counted, and its pairs are fitted on their usable observations or not
// tested (see omit above). A pair whose predictor or response is constant on
// its observations, or aliased with the covariates there (to lm()'s
// tolerance for an aliased column), or that is left without residual
// degrees of freedom, is not tested. Each row is scaled by a power of two
// (exact) where its largest magnitude is beyond 2^+-200, so that no sum of
// squares overflows or falls below the normal range; the slope and standard
// error are scaled back. Without covariates a kept complete pair that
// mreg() would fit through mreg_engine (screen/scaling.h) has the slope and
// standard error mreg_engine gives for that response and predictor row; any
// other, from the centred rows' residuals; with covariates, the coefficient of
// the predictor in the least-squares fit of the response on it and the
// covariates, by projection of both rows off the basis (twice, for rounding),
// on nobs - 2 - (rank - 1) degrees of freedom.
//
// With omit, a row with missing values D is projected (twice) off the basis
// (without covariates, the intercept's: the row is centred) on its own
// usable observations M: the basis's cross-products there,
// H = I - sum over D of q_t q_t', are factored (Cholesky, a direction left
// out where it is aliased on M) once per row, and the row's residuals on M,
// zero on D, take its place in the blocked product. A pair's product is
// then the sum of the two rows' residuals over the observations both use,
// and its sums on those observations follow from each row's own sums less
// the terms of the observations only the other misses and a correction of
// rank at most `rank` through the factor of H for those observations (the
// row's own for a partner without missing values, made for the pair when
// both have some); a pair whose sums lose more than four decimal digits to
// cancellation there, and every kept pair, is refitted from its values on
// its observations, the basis's cross-products there factored and both rows
// projected off twice. Working storage: y's size once (twice where obs
// leaves some observations out), plus O(block_x * (nobs + block_y)) doubles
// per thread. Throws std::bad_alloc when memory runs out, std::invalid_argument
// when a pair with missing values has fewer degrees of freedom than df_low.
screen_result screen(rows_view x, rows_view y, covariate_basis const& basis,
                     cis_positions const& cis, screen_settings const& settings);

// The blocked product alone: c[i * ny + j] = sum over t of a[i, t] * b[j, t]
// for the row-major nx x nobs array a and ny x nobs array b.
void cross_products(double const* a, std::ptrdiff_t nx, double const* b,
                    std::ptrdiff_t ny, int nobs, double* c, int block_x,
                    int block_y);

// The same sums in the plainest loop: the oracle of cross_products().
void cross_products_simple(double const* a, std::ptrdiff_t nx, double const* b,
                           std::ptrdiff_t ny, int nobs, double* c);

}  // namespace pairs
}  // namespace torvex

#endif
