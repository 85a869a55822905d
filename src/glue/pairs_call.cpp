// The .Call road to the pair screen. X and Y are matrix sources
// (source_call.h): R's matrices of any storage type and layout, read in
// place, or file-backed matrices, mapped. The screen reads a double matrix of
// one row per predictor and per response: Y is used in place when it is one
// and otherwise read once into a working copy of its values (the responses
// are few beside the predictors); X is used in place when it is one and the
// whole of it is screened, and otherwise read a chunk of predictors at a
// time, each chunk screened against every response, so that no more of X is
// held than a chunk. Every pair depends on its two rows alone, and the kept
// pairs of successive chunks come in predictor order, so the results are
// those of one screen of the whole. Threads run inside the screen over plain
// memory and never touch R's API; R objects are made here, on the calling
// thread, after they are done.
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "glue/source_call.h"
#include "screen/pairs.h"
#include "screen/screen.h"
#include "screen/source.h"

namespace {

using torvex::pairs::cis_positions;
using torvex::pairs::covariate_basis;
using torvex::pairs::pair_hit;
using torvex::pairs::rows_view;
using torvex::pairs::screen_result;
using torvex::pairs::screen_settings;

// The element `name` of the list, of the given type and length.
SEXP element(SEXP list, char const* name, SEXPTYPE type, R_xlen_t n) {
  SEXP e = glue::element_of(list, name);
  if (Rf_isNull(e)) Rf_error("cis positions lack '%s'", name);
  if (TYPEOF(e) != static_cast<int>(type) || XLENGTH(e) != n)
    Rf_error("cis element '%s' has the wrong type or length", name);
  return e;
}

SEXP doubles(double const* values, R_xlen_t n) {
  SEXP v = PROTECT(Rf_allocVector(REALSXP, n));
  if (n > 0) std::memcpy(REAL(v), values, n * sizeof(double));
  UNPROTECT(1);
  return v;
}

using torvex::screen::block_reader;
using torvex::screen::matrix_source;

// The most elements a chunk of X holds, unless a chunk of every thread's
// block needs more (screen/constants.h: 2^22 doubles, 32 MiB). A count of
// missing values reads chunks of count_elements.
using torvex::screen::block_elements;
constexpr std::ptrdiff_t count_elements = std::ptrdiff_t{1} << 18;

// Whether the screen can read the source where it lies: a double matrix in
// memory of one predictor per row.
bool in_place(matrix_source const& s) {
  return s.data != nullptr && s.type == torvex::screen::element_type::float64 &&
         s.order == torvex::screen::layout::predictor_rows;
}

std::vector<int> every_observation(matrix_source const& s) {
  std::vector<int> obs(static_cast<std::size_t>(s.observations));
  std::iota(obs.begin(), obs.end(), 0);
  return obs;
}

// Predictors per chunk: at least 4096, so that the responses, centred again
// for each chunk, cost little beside the chunk's products, and several
// blocks for every thread, so that the threads share a chunk's blocks
// evenly; but at most block_elements values where that leaves each thread a
// block.
std::ptrdiff_t chunk_rows(screen_settings const& settings, std::ptrdiff_t n,
                          std::ptrdiff_t count) {
  std::ptrdiff_t per_round =
      static_cast<std::ptrdiff_t>(std::max(1, settings.block_x)) *
      std::max(1, settings.threads);
  std::ptrdiff_t cap =
      std::max(per_round, block_elements / std::max<std::ptrdiff_t>(n, 1));
  std::ptrdiff_t rows =
      std::min(std::max<std::ptrdiff_t>(8 * per_round, 4096), cap);
  return std::max<std::ptrdiff_t>(
      1, std::min({rows, count, std::ptrdiff_t{INT_MAX}}));
}

// Adds a chunk's results to the whole's: its kept pairs (predictor positions
// from the chunk's first, which is predictor `first`) and its counts.
void add_chunk(screen_result& whole, screen_result&& part, std::ptrdiff_t first,
               bool is_first) {
  for (auto& run : part.hits.runs())
    for (auto& hit : run) hit.predictor += first;
  if (is_first) {
    whole = std::move(part);
    return;
  }
  whole.hits.append(std::move(part.hits));
  for (std::size_t b = 0; b < whole.trans_bins.size(); ++b) {
    whole.trans_bins[b] += part.trans_bins[b];
    whole.cis_bins[b] += part.cis_bins[b];
  }
  whole.trans_tested += part.trans_tested;
  whole.cis_tested += part.cis_tested;
  whole.x_incomplete += part.x_incomplete;
}

// The screen of predictors first ... first + count - 1 of the source xs
// against every response of the source ys (both opened). Predictor positions
// in the result, and in the cis positions, count from first.
screen_result screen_sources(matrix_source const& xs, std::ptrdiff_t first,
                             std::ptrdiff_t count, matrix_source const& ys,
                             covariate_basis const& basis,
                             cis_positions const& cis,
                             screen_settings const& settings) {
  int n = static_cast<int>(xs.observations);
  std::vector<double> y_values;
  rows_view y;
  y.nrow = ys.predictors;
  y.nobs = n;
  if (in_place(ys)) {
    y.data = static_cast<double const*>(ys.data);
  } else {
    y_values.resize(static_cast<std::size_t>(ys.predictors) * n);
    if (ys.predictors > 0) {
      block_reader reader(ys, 0, ys.predictors);
      reader.copy(0, static_cast<int>(ys.predictors), every_observation(ys),
                  y_values.data());
    }
    y.data = y_values.data();
  }
  if (in_place(xs) && first == 0 && count == xs.predictors) {
    rows_view x;
    x.data = static_cast<double const*>(xs.data);
    x.nrow = count;
    x.nobs = n;
    return torvex::pairs::screen(x, y, basis, cis, settings);
  }
  // A chunk of predictors in a buffer of its own, as a matrix of one row per
  // predictor; an empty range is screened once for the shape of the counts.
  std::ptrdiff_t rows = chunk_rows(settings, n, count);
  std::vector<double> chunk(static_cast<std::size_t>(count > 0 ? rows : 0) * n);
  std::vector<int> obs = every_observation(xs);
  screen_result whole;
  if (count == 0) {
    rows_view x;
    x.data = chunk.data();
    x.nobs = n;
    return torvex::pairs::screen(x, y, basis, cis, settings);
  }
  block_reader reader(xs, first, count, rows);
  for (std::ptrdiff_t at = 0; at < count; at += rows) {
    torvex::screen::check_stop();
    int these = static_cast<int>(std::min(rows, count - at));
    reader.copy(first + at, these, obs, chunk.data());
    rows_view x;
    x.data = chunk.data();
    x.nrow = these;
    x.nobs = n;
    cis_positions near = cis;
    if (cis.active()) {
      near.x_chr += at;
      near.x_pos += at;
    }
    add_chunk(whole, torvex::pairs::screen(x, y, basis, near, settings), at,
              at == 0);
  }
  return whole;
}

// The covariates of a screen as R hands them over: the column-major z of
// one row per sample and k columns, those R's rule kept (none: k = 0).
struct covariates {
  double const* z = nullptr;
  int k = 0;
};

// The covariates' basis with the intercept on the observations every pair
// is fitted on (obs, or every observation of xs where it is empty), its q
// column-major in q, as the screen takes it (q and made keep its storage);
// none without covariates.
covariate_basis basis_of(matrix_source const& xs, std::vector<int> const& obs,
                         covariates const& given, torvex::screen::basis& made,
                         std::vector<double>& q) {
  covariate_basis on;
  if (given.k == 0) return on;
  made = torvex::screen::make_covariate_basis(
      static_cast<int>(xs.observations),
      obs.empty() ? every_observation(xs) : obs, given.z, given.k,
      torvex::screen::aliasing::decided);
  std::size_t n = made.obs.size();
  int rank = made.rank;
  q.resize(n * rank);
  for (std::size_t t = 0; t < n; ++t)
    for (int c = 0; c < rank; ++c) q[c * n + t] = made.q[t * rank + c];
  on.q = q.data();
  on.rank = rank;
  on.span = made.span.data();
  return on;
}

// The R list of a screen's results. The kept pairs' columns are filled a run
// at a time, each run freed once copied, so that the pairs are never held
// twice whole: the columns' pages are touched as they are filled, while
// the runs' are given back. cis is there with cis windows, n and df with
// pairs fitted on their own observations (omit), NULL otherwise.
SEXP results_list(screen_result& result, bool with_cis, bool with_n) {
  R_xlen_t kept = static_cast<R_xlen_t>(result.hits.size());
  char const* names[] = {"predictor",
                         "response",
                         "slope",
                         "se",
                         "t",
                         "cis",
                         "trans_bins",
                         "cis_bins",
                         "trans_tested",
                         "cis_tested",
                         "x_incomplete",
                         "y_incomplete",
                         "n",
                         "df"};
  int const nnames = sizeof names / sizeof names[0];
  SEXP out = PROTECT(Rf_allocVector(VECSXP, nnames));
  SEXP onames = PROTECT(Rf_allocVector(STRSXP, nnames));
  for (int k = 0; k < nnames; ++k)
    SET_STRING_ELT(onames, k, Rf_mkChar(names[k]));
  Rf_setAttrib(out, R_NamesSymbol, onames);
  double* column[5];
  for (int k = 0; k < 5; ++k) {
    SEXP v = Rf_allocVector(REALSXP, kept);
    SET_VECTOR_ELT(out, k, v);
    column[k] = REAL(v);
  }
  int* cis = nullptr;
  if (with_cis) {
    SEXP v = Rf_allocVector(LGLSXP, kept);
    SET_VECTOR_ELT(out, 5, v);
    cis = LOGICAL(v);
  }
  int *n = nullptr, *df = nullptr;
  if (with_n) {
    SEXP v = Rf_allocVector(INTSXP, kept);
    SET_VECTOR_ELT(out, 12, v);
    n = INTEGER(v);
    v = Rf_allocVector(INTSXP, kept);
    SET_VECTOR_ELT(out, 13, v);
    df = INTEGER(v);
  }
  R_xlen_t h = 0;
  for (auto& run : result.hits.runs()) {
    for (pair_hit const& hit : run) {
      column[0][h] = static_cast<double>(hit.predictor) + 1;
      column[1][h] = static_cast<double>(hit.response) + 1;
      column[2][h] = hit.slope;
      column[3][h] = hit.se;
      column[4][h] = hit.t;
      if (cis) cis[h] = hit.cis;
      if (n) {
        n[h] = static_cast<int>(hit.n);
        df[h] = static_cast<int>(hit.df);
      }
      ++h;
    }
    std::vector<pair_hit>().swap(run);
  }
  SET_VECTOR_ELT(out, 6,
                 doubles(result.trans_bins.data(), result.trans_bins.size()));
  SET_VECTOR_ELT(out, 7,
                 doubles(result.cis_bins.data(), result.cis_bins.size()));
  SET_VECTOR_ELT(out, 8, Rf_ScalarReal(result.trans_tested));
  SET_VECTOR_ELT(out, 9, Rf_ScalarReal(result.cis_tested));
  SET_VECTOR_ELT(out, 10, Rf_ScalarReal(result.x_incomplete));
  SET_VECTOR_ELT(out, 11, Rf_ScalarReal(result.y_incomplete));
  UNPROTECT(2);
  return out;
}

}  // namespace

// list(predictor, response, slope, se, t, cis, trans_bins, cis_bins,
// trans_tested, cis_tested, x_incomplete, y_incomplete, n, df) (cis NULL
// without cis positions, n and df, integers, NULL without missing) for the
// kept pairs, by predictor then response, of
// predictors range[1] + 1 ... range[1] + range[2] of X with every response of
// Y, each a matrix or a file's description (source_call.h) in its layout
// (0: one row per predictor or response, 1: one column), both of the same
// samples; adjusted for the covariates Z (NULL, or a double matrix of one
// row per sample: the columns R's rule kept) on the observations
// missing$obs where it is given, every one elsewhere, whose orthonormal
// basis with the intercept is made here. The cis positions of the
// predictors are those of the range. Predictor positions count from 1 in the
// whole of X, response positions from 1.
extern "C" SEXP pairs_call(SEXP X, SEXP x_layout, SEXP range, SEXP Y,
                           SEXP y_layout, SEXP Z, SEXP edges, SEXP t_trans,
                           SEXP t_cis, SEXP cis, SEXP missing, SEXP block,
                           SEXP threads) {
  matrix_source xs = glue::source_of(X, glue::layout_of(x_layout, "X"), "X");
  matrix_source ys = glue::source_of(Y, glue::layout_of(y_layout, "Y"), "Y");
  if (xs.observations != ys.observations)
    Rf_error("X and Y must have the same samples");
  if (xs.observations > INT_MAX || ys.predictors > INT_MAX ||
      static_cast<double>(ys.predictors) * ys.observations > 4e15)
    Rf_error("Y is too large for the pair screen");
  glue::predictor_range rows = glue::range_of(range, xs.predictors);
  std::ptrdiff_t first = rows.first, count = rows.count;
  int nobs = static_cast<int>(xs.observations);
  // With missing values, the observations used (from 0, ascending) where
  // some are left out for every pair.
  SEXP obs = Rf_isNull(missing) ? R_NilValue : glue::element_of(missing, "obs");
  int nused = nobs;
  if (!Rf_isNull(obs)) {
    if (TYPEOF(obs) != INTSXP || XLENGTH(obs) < 3 || XLENGTH(obs) > nobs)
      Rf_error("obs must be at least 3 observations of X");
    int const* at = INTEGER(obs);
    for (R_xlen_t t = 0; t < XLENGTH(obs); ++t)
      if (at[t] < 0 || at[t] >= nobs || (t > 0 && at[t] <= at[t - 1]))
        Rf_error("obs must be ascending observations of X");
    nused = static_cast<int>(XLENGTH(obs));
  }
  covariates given;
  given.k = glue::covariates_of(Z, xs.observations);
  if (given.k > 0) {
    if (nused < given.k + 3)
      Rf_error("Z must have fewer columns than the observations used less 2");
    given.z = REAL(Z);
  }
  if (TYPEOF(edges) != REALSXP || XLENGTH(edges) < 1 || REAL(edges)[0] != 0.0)
    Rf_error("edges must be a double vector starting at 0");
  if (TYPEOF(block) != INTSXP || XLENGTH(block) != 2)
    Rf_error("block must be two integers");

  cis_positions where;
  if (!Rf_isNull(cis)) {
    where.x_chr = INTEGER(element(cis, "x_chr", INTSXP, count));
    where.x_pos = REAL(element(cis, "x_pos", REALSXP, count));
    where.y_chr = INTEGER(element(cis, "y_chr", INTSXP, ys.predictors));
    where.y_start = REAL(element(cis, "y_start", REALSXP, ys.predictors));
    where.y_end = REAL(element(cis, "y_end", REALSXP, ys.predictors));
    where.window = REAL(element(cis, "window", REALSXP, 1))[0];
  }
  SEXP by_n_edges = R_NilValue, by_n_trans = R_NilValue, by_n_cis = R_NilValue;
  int df_low = 0;
  if (!Rf_isNull(missing)) {
    df_low = INTEGER(element(missing, "df_low", INTSXP, 1))[0];
    R_xlen_t counts = nused - 2 - df_low + 1;
    if (df_low < 1 || counts < 1) Rf_error("df_low must be in 1 ... nobs - 2");
    by_n_edges = element(missing, "edges", REALSXP, counts * XLENGTH(edges));
    by_n_trans = element(missing, "t_trans", REALSXP, counts);
    by_n_cis = element(missing, "t_cis", REALSXP, counts);
  }
  // The C++ objects live in this scope only, so that an error raised after
  // it leaves none behind; an interrupt's jump is held in cont meanwhile.
  // The screen's result is kept for R (keeper()) and made an R list once
  // the scope has ended, the files closed.
  double trans_threshold = Rf_asReal(t_trans), cis_threshold = Rf_asReal(t_cis);
  int thread_count = Rf_asInteger(threads);
  glue::test_options options = glue::read_test_options();
  SEXP cont = PROTECT(R_MakeUnwindCont());
  SEXP held = PROTECT(glue::keeper<screen_result>());
  glue::failure failure;
  bool interrupted = false;
  bool omit = !Rf_isNull(missing);
  {
    char const* out_of_memory =
        xs.data && ys.data ? "out of memory in the pair screen"
                           : "out of memory or address space in the pair "
                             "screen of a file-backed matrix";
    glue::guarded(
        failure, out_of_memory,
        [&](torvex::screen::file_truncated const& e) {
          return e.fd == ys.fd ? glue::truncated_message(Y, ys, "Y")
                               : glue::truncated_message(X, xs, "X");
        },
        [&] {
          screen_settings settings;
          settings.t_trans = trans_threshold;
          settings.t_cis = cis_threshold;
          settings.edges.assign(REAL(edges), REAL(edges) + XLENGTH(edges));
          settings.block_x = INTEGER(block)[0];
          settings.block_y = INTEGER(block)[1];
          settings.threads = thread_count;
          if (omit) {
            settings.omit = true;
            settings.df_low = df_low;
            settings.edges_by_df.assign(REAL(by_n_edges),
                                        REAL(by_n_edges) + XLENGTH(by_n_edges));
            settings.t_trans_by_df.assign(
                REAL(by_n_trans), REAL(by_n_trans) + XLENGTH(by_n_trans));
            settings.t_cis_by_df.assign(REAL(by_n_cis),
                                        REAL(by_n_cis) + XLENGTH(by_n_cis));
            if (!Rf_isNull(obs))
              settings.obs.assign(INTEGER(obs), INTEGER(obs) + XLENGTH(obs));
          }
          std::string why = glue::open_file(X, xs, "X", options);
          if (why.empty()) why = glue::open_file(Y, ys, "Y", options);
          if (!why.empty()) {
            failure.set(why.c_str());
            return;
          }
          torvex::screen::basis made;
          std::vector<double> q;
          covariate_basis on = basis_of(xs, settings.obs, given, made, q);
          screen_result result;
          {
            glue::screen_scope scope(cont, glue::any_file(xs, ys), options,
                                     interrupted);
            result = screen_sources(xs, first, count, ys, on, where, settings);
          }
          if (interrupted) return;
          for (auto& run : result.hits.runs())
            for (auto& hit : run) hit.predictor += first;
          glue::keep(held, std::move(result));
        });
    glue::close_file(xs);
    glue::close_file(ys);
  }
  glue::finish(cont, interrupted, failure);
  screen_result* result = glue::kept<screen_result>(held);
  if (!result) Rf_error("%s", glue::unknown_failure);
  SEXP out = results_list(*result, where.active(), omit);
  glue::drop<screen_result>(held);
  UNPROTECT(2);
  return out;
}

// The most values that are not finite in one predictor (or response) of M,
// a matrix or a file's description in its layout (as for pairs_call), read a
// chunk of rows at a time: 2^18 values (2 MiB), as many as a count needs.
extern "C" SEXP pairs_missing_call(SEXP M, SEXP layout) {
  matrix_source s = glue::source_of(M, glue::layout_of(layout, "M"), "M");
  if (s.observations > INT_MAX) Rf_error("M has too many samples");
  glue::test_options options = glue::read_test_options();
  SEXP cont = PROTECT(R_MakeUnwindCont());
  glue::failure failure;
  bool interrupted = false;
  int most = 0;
  {
    glue::guarded(
        failure, "out of memory or address space counting missing values",
        [&](torvex::screen::file_truncated const&) {
          return glue::truncated_message(M, s, "the matrix");
        },
        [&] {
          std::string why = glue::open_file(M, s, "the matrix", options);
          if (!why.empty()) {
            failure.set(why.c_str());
            return;
          }
          if (s.predictors == 0) return;
          glue::screen_scope scope(cont, glue::any_file(s), options,
                                   interrupted);
          std::ptrdiff_t rows = std::max<std::ptrdiff_t>(
              1, std::min<std::ptrdiff_t>(
                     {s.predictors, INT_MAX,
                      count_elements /
                          std::max<std::ptrdiff_t>(s.observations, 1)}));
          std::vector<int> obs = every_observation(s);
          std::vector<double> chunk(static_cast<std::size_t>(rows) *
                                    obs.size());
          std::vector<int> missing(static_cast<std::size_t>(rows));
          block_reader reader(s, 0, s.predictors, rows);
          for (std::ptrdiff_t at = 0; at < s.predictors; at += rows) {
            torvex::screen::check_stop();
            int these = static_cast<int>(std::min(rows, s.predictors - at));
            reader.copy(at, these, obs, chunk.data());
            std::fill(missing.begin(), missing.end(), 0);
            for (std::size_t t = 0; t < obs.size(); ++t) {
              double const* col = chunk.data() + t * these;
              for (int r = 0; r < these; ++r)
                missing[r] += !(std::fabs(col[r]) <= DBL_MAX);
            }
            for (int r = 0; r < these; ++r) most = std::max(most, missing[r]);
          }
        });
    glue::close_file(s);
  }
  UNPROTECT(1);
  glue::finish(cont, interrupted, failure);
  return Rf_ScalarInteger(most);
}

// The study-wide Benjamini-Hochberg fdr of the kept pairs in the order of
// the result (ascending p-values p), each class's among that class's
// tested[class] tests (class 0 trans, 1 cis, from the logical near, or all
// trans where near is NULL): for the pair of rank k in its class,
// min(1, min over its class's ranks l >= k of p_(l) m / l), the minimum over
// the kept pairs, each term p_(l) * m first, then / l. One pass from the
// end, and no vector besides the result.
extern "C" SEXP pairs_fdr_call(SEXP p, SEXP near, SEXP tested) {
  if (TYPEOF(p) != REALSXP) Rf_error("p must be a double vector");
  R_xlen_t n = XLENGTH(p);
  if (!Rf_isNull(near) && (TYPEOF(near) != LGLSXP || XLENGTH(near) != n))
    Rf_error("near must be a logical vector as long as p");
  if (TYPEOF(tested) != REALSXP || XLENGTH(tested) != 2)
    Rf_error("tested must be two numbers");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* fdr = REAL(out);
  double const* pv = REAL(p);
  int const* cis = Rf_isNull(near) ? nullptr : LOGICAL(near);
  double const m[2] = {REAL(tested)[0], REAL(tested)[1]};
  R_xlen_t rank[2] = {0, 0};
  for (R_xlen_t k = 0; k < n; ++k) ++rank[cis && cis[k] ? 1 : 0];
  double low[2] = {HUGE_VAL, HUGE_VAL};
  for (R_xlen_t k = n - 1; k >= 0; --k) {
    int c = cis && cis[k] ? 1 : 0;
    double q = pv[k] * m[c] / static_cast<double>(rank[c]--);
    if (!(low[c] < q)) low[c] = q;
    fdr[k] = low[c] < 1.0 ? low[c] : 1.0;
  }
  UNPROTECT(1);
  return out;
}

// R's t distribution function (Rmath's pt(), declared here rather than
// through Rmath.h, whose macros would rename names of the C++ library).
extern "C" double Rf_pt(double x, double df, int lower_tail, int log_p);

// The two-sided p-values 2 * pt(-|t|, df) of the kept pairs, as R computes
// them (R's own pt()), on df, one number for all or an integer per pair:
// one vector made, none besides.
extern "C" SEXP pairs_p_call(SEXP t, SEXP df) {
  if (TYPEOF(t) != REALSXP) Rf_error("t must be a double vector");
  R_xlen_t n = XLENGTH(t);
  bool each = TYPEOF(df) == INTSXP && XLENGTH(df) == n;
  if (!each && !(TYPEOF(df) == REALSXP && XLENGTH(df) == 1))
    Rf_error("df must be one number or an integer per t");
  SEXP out = PROTECT(Rf_allocVector(REALSXP, n));
  double* p = REAL(out);
  double const* tv = REAL(t);
  double all = each ? 0.0 : REAL(df)[0];
  int const* per = each ? INTEGER(df) : nullptr;
  for (R_xlen_t k = 0; k < n; ++k)
    p[k] = 2.0 * Rf_pt(-std::fabs(tv[k]), per ? per[k] : all, 1, 0);
  UNPROTECT(1);
  return out;
}
