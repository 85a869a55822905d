// The row-wise generalized linear models and estimating equations on a
// predictor matrix wherever it lies (screen/source.h): the rows read a
// block at a time and shared among threads. Each row's fit depends on that
// row alone, so the blocks and the threads change no bit of the results.
#include "core/exact_fp.h"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

#include "screen/glm.h"
#include "screen/source.h"
#include "screen/workers.h"

namespace torvex {
namespace screen {

namespace {

// The rows of a block: few, so that a block's values at one observation
// share a few cache lines and a thread holds little besides X.
constexpr std::ptrdiff_t block_rows = 32;

// Calls fit(values, from, rows) for the blocks of predictors
// begin + from ... begin + from + rows - 1 of x, their values at every
// observation copied into values as a column-major rows x N array, by
// `threads` threads (fewer when there are few blocks, or a thread cannot
// start), each block taken by the next thread free.
template <typename Fit>
void for_blocks(matrix_source const& x, std::ptrdiff_t begin,
                std::ptrdiff_t count, int threads, Fit const& fit) {
  std::ptrdiff_t blocks = (count + block_rows - 1) / block_rows;
  int parts = static_cast<int>(
      std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(threads, blocks)));
  std::vector<int> every(static_cast<std::size_t>(x.observations));
  std::iota(every.begin(), every.end(), 0);
  share_chunks(count, block_rows, parts, [&](auto const& take) {
    std::vector<double> values(static_cast<std::size_t>(block_rows) *
                               every.size());
    block_reader reader(x, begin, count, block_rows);
    std::ptrdiff_t from = 0, rows = 0;
    while (take(from, rows)) {
      reader.copy(begin + from, static_cast<int>(rows), every, values.data());
      fit(values.data(), from, static_cast<int>(rows));
    }
  });
}

}  // namespace

void fit_glm_source(matrix_source const& x, std::ptrdiff_t begin,
                    std::ptrdiff_t count, glm_model const& m, bool omit,
                    glm_results out, int threads) {
  for_blocks(x, begin, count, threads,
             [&](double const* values, std::ptrdiff_t from, int rows) {
               glm_results part{out.slope + from, out.se + from, out.n + from,
                                out.status + from,
                                out.z ? out.z + from : nullptr};
               fit_glm_rows(values, rows, m, omit, part);
             });
}

void fit_gee_source(matrix_source const& x, std::ptrdiff_t begin,
                    std::ptrdiff_t count, glm_model const& m, bool omit,
                    gee_results out, int threads) {
  int q = correlation_parameters(m.corstr, m.occasions);
  for_blocks(x, begin, count, threads,
             [&](double const* values, std::ptrdiff_t from, int rows) {
               // The block's parameters, rows x q, then into out's columns.
               std::vector<double> alpha(static_cast<std::size_t>(rows) * q);
               gee_results part{
                   out.slope + from, out.se + from,
                   out.n + from,     out.status + from,
                   alpha.data(),     out.z ? out.z + from : nullptr};
               fit_gee_rows(values, rows, m, omit, part);
               for (int j = 0; j < q; ++j)
                 for (int r = 0; r < rows; ++r)
                   out.alpha[j * count + from + r] = alpha[j * rows + r];
             });
}

}  // namespace screen
}  // namespace torvex
