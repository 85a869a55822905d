\name{mreg_pairs}
\alias{mreg_pairs}
\alias{print.mreg_pairs}
\alias{summary.mreg_pairs}
\alias{print.summary.mreg_pairs}
\alias{plot.mreg_pairs}
\alias{as.data.frame.mreg_pairs}
\alias{[.mreg_pairs}
\title{Every predictor row against every response row}
\description{
  Regresses each row of the response matrix \code{Y} on each row of the
  predictor matrix \code{X} separately, as \code{lm(Y[j, ] ~ X[i, ] +
  covariates)} would for every pair \code{(i, j)}, as in an eQTL,
  methylation or proteomics screen, and returns the pairs whose p-value is
  at most a threshold, with a study-wide false-discovery rate. Every pair is
  computed, but only the reported ones are kept; the p-values of all pairs
  are counted in fixed bins, enough for a QQ plot and the genomic inflation
  factor of every test. Pairs near each other on a chromosome (cis pairs)
  can be reported with a threshold of their own.
}
\usage{
mreg_pairs(X, Y, covariates = NULL, threshold = 1e-5, cis = NULL,
           missing = c("omit", "row"), layout = c("rows", "columns"),
           threads = NULL, cl = NULL, cores = 1L, block = NULL)

\method{print}{mreg_pairs}(x, n = 10L, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{mreg_pairs}(object, fdr = c(0.1, 0.05, 0.01), ...)
\method{plot}{mreg_pairs}(x, which = c("qq", "histogram", "cis"), ...)
}
\arguments{
  \item{X}{the G predictors of N samples, in any form \code{\link{mreg}}
    takes: a double, integer or logical matrix of one row per predictor
    (G x N), or with \code{layout = "columns"} one column per predictor
    (N x G); a \pkg{bigstatsr} \code{FBM} (one predictor per column) or a
    file-backed \pkg{bigmemory} \code{big.matrix} (either layout) of type
    double or integer; or a data.frame of numeric columns (converted with
    \code{as.matrix}, one copy). Matrices in memory and in files are read
    where they lie, a chunk of predictors at a time: nothing of \code{X} is
    copied whole.}
  \item{Y}{the M responses of the same N samples, in any of the forms of
    \code{X} (a row per response, or with \code{layout = "columns"} a
    column per response), or one numeric vector of N values (one
    response). Where both \code{X} and \code{Y} carry sample names (the
    column names of a matrix or file-backed \code{big.matrix} of a row per
    predictor or response, the row names of one of a column per predictor
    or response, the names of a vector; an \code{FBM} carries none), they
    must be the same names in the same order, as \code{\link{mreg}} checks
    \code{y}: samples in another order are an error, never silently
    paired.}
  \item{covariates}{\code{NULL}, or covariates as \code{\link{mreg}} takes
    them: a numeric vector of N values, an N x k numeric matrix, or a
    data.frame of N rows whose factor, character and logical columns are
    expanded as \code{model.matrix} does. Constant and aliased columns are
    dropped with a warning. Their row names, where given, must be the
    sample names of \code{X} (or, where \code{X} has none, of \code{Y}) in
    the same order. With \code{missing = "omit"}, the samples where
    a covariate is missing or not finite are left out of every pair, as
    \code{mreg()} leaves them out.}
  \item{threshold}{the p-value at or below which a (trans) pair is
    reported: one number above 0 and at most 1.}
  \item{cis}{\code{NULL}, or \code{list(predictors = data.frame(chr, pos),
    responses = data.frame(chr, start, end), window = 1e6, threshold =
    1e-3)}: one row of positions per predictor and per response. A pair on
    one chromosome whose predictor lies within \code{window} of the
    response's span \code{[start, end]} is a cis pair, reported at its own
    \code{threshold}; the others are trans pairs, reported at
    \code{threshold}. Chromosomes are compared by name without a leading
    \code{"chr"} in any case, so that \code{"chr1"}, \code{"Chr1"},
    \code{"1"} and \code{1} are one chromosome; other differences (such as
    \code{"01"} against \code{"1"}) make different chromosomes, and when no
    predictor shares a chromosome with any response there is a warning, as
    every pair is then a trans pair. The distance of a predictor to a
    response is \code{max(start - pos, pos - end, 0)}: a predictor exactly
    \code{window} before \code{start} or after \code{end} is cis. A missing
    position, a missing or empty chromosome, a start after its end or a
    negative window is an error.}
  \item{missing}{\code{"omit"} (the default): a pair of which a row holds a
    missing or non-finite value (\code{NA}, \code{NaN}, \code{Inf}) is
    fitted on the samples where both rows are finite, as \code{lm()} drops
    them (and where every covariate is finite), and the result gains a
    column \code{n}; a pair left without residual degrees of freedom there
    is not tested. \code{"row"} leaves the pairs of a row of \code{X} or
    \code{Y} that holds a missing value untested, as \code{mreg(missing =
    "row")} gives such a row \code{NA}; the covariates must then be
    complete.}
  \item{layout}{\code{"rows"}: a row per predictor and per response;
    \code{"columns"}: a column per predictor and per response (samples in
    rows), as in a data frame and \pkg{bigstatsr}. Given, it applies to
    both \code{X} and \code{Y}; by default each is read by rows, except an
    \code{FBM}, which holds one predictor (or response) per column. The
    results are those of \code{"rows"} on the transposed matrices, without
    the transpose.}
  \item{threads}{the number of threads of the compiled screen in this
    process (and in each worker): \code{NULL}, the default, takes the option
    \code{torvex.threads}, else the environment variable
    \code{TORVEX_NUM_THREADS}, else 1, capped at the cores the process may
    use; forked workers run 1 each unless \code{threads} is given. The
    policy is that of \code{\link{mreg}()} (see its section Threads).}
  \item{cl}{\code{NULL}, or a cluster from the \pkg{parallel} package, whose
    nodes may be on other machines and each screen blocks of predictor
    rows, or \code{"future"}: the blocks are futures of the plan set with
    \code{future::plan()} (\code{multisession}, \code{cluster}, or a batch
    scheduler through \pkg{future.batchtools}), where \pkg{future} is
    installed. Every node must be able to load \pkg{torvex}.}
  \item{cores}{the number of forked workers, each screening blocks of
    predictor rows; cannot be combined with \code{cl}; 1 on Windows.}
  \item{block}{\code{NULL}, or the predictor rows per block of the compiled
    screen, or those and the response rows per block. Results do not depend
    on it.}
  \item{x, object}{a result of \code{mreg_pairs}.}
  \item{n}{the number of pairs printed.}
  \item{digits}{significant digits printed.}
  \item{fdr}{false-discovery rates at which the reported pairs are counted.}
  \item{which}{the plots to draw: \code{"qq"}, a QQ plot of all tests from
    the bins (with the genomic inflation factor), \code{"histogram"}, the
    p-values of all tests in bins of 0.05, and \code{"cis"}, the reported
    cis pairs' \eqn{-\log_{10} p}{-log10 p} against their distance. By
    default, all that apply.}
  \item{\dots}{passed to \code{print} or the plotting functions.}
}
\details{
  Each pair's slope, standard error, t statistic and p-value are those of
  \code{mreg(X[i, , drop = FALSE], Y[j, ], covariates)}: the same bits for a
  complete pair without covariates that \code{mreg()} fits through its
  engine (rows of magnitude within about \eqn{10^{\pm 135}}{1e+-135} that
  are not nearly constant), otherwise to about \eqn{10^{-12}}{1e-12}
  relative; and so those of \code{lm()} to about \eqn{10^{-10}}{1e-10}.
  Where the subtraction that forms a row's residuals leaves only a share s
  of its norm, every fit in doubles rounds the fitted part on the scale of
  the row, and the pairs, \code{mreg()}, \code{lm()} and the exact
  least-squares fit agree to about \eqn{10^{-15} / s}{1e-15 / s} relative
  instead, where that is more: for a row the covariates explain but for
  \eqn{10^{-6}}{1e-6} of its spread on a pair's samples (s is the share of
  the row less its mean that the intercept and the covariates leave), and,
  through the engine, for a response far from 0 beside its residual spread
  (s the share of \eqn{|y| + |b| |x|}{|y| + |b| |x|} its residuals about
  the fitted line keep: about
  \eqn{2 \times 10^{-10}}{2e-10} in the standard error for a response of
  7.3e5 whose residuals spread by 0.15), as the engine takes the residuals
  about the fitted line from the values as given. Other rows far from 0
  beside their spread lose nothing: their mean is taken off first, exactly
  for values within a factor 2 of it. The p-values are on
  \eqn{N - 2 - k} degrees of freedom, k the covariates' rank (\eqn{n - 2 -
  k} for a pair fitted on its n usable samples, k then the covariates' rank
  on those samples: a covariate aliased there is left out, as \code{lm()}
  gives it \code{NA}). A pair whose predictor or response is constant (to
  \code{lm()}'s tolerance), or aliased with the covariates, on its samples
  has no p-value and is not tested. Rows of any finite magnitude are fitted:
  a row whose largest magnitude is beyond about \eqn{10^{\pm 60}}{1e+-60} is
  scaled by a power of two (exactly) before its sums and the slope and
  standard error scaled back, so that no sum overflows or underflows; a
  slope out of the range of doubles (a response at \eqn{10^{200}}{1e200} on
  a predictor at \eqn{10^{-200}}{1e-200}) is infinite, its t statistic and
  p-value still those of the pair.

  The compiled screen centres (or, with covariates, projects off the
  intercept and the covariates) a block of predictor rows and every
  response row once, then forms the cross-products of the block with blocks
  of responses in a register- and cache-blocked product of its own. Every
  cross-product is the sum of its terms in ascending sample order, whatever
  the block, thread or worker, so that results are identical, bit for bit,
  for every \code{block}, \code{threads}, \code{cores} and \code{cl}, and on
  every machine; no BLAS is used. Memory is the inputs (those in files
  mapped, not read into memory), one centred copy of \code{Y}, a block's
  working storage per thread and the reported pairs: never a G x M matrix.
  The reported pairs are handed from the compiled screen to R a block at a
  time and sorted one column at a time, so that a screen reporting
  millions of pairs needs little more than about twice the size of its
  result.
  \code{Y} is read where it lies when it is a double matrix of one row per
  response, and otherwise once into a working copy of its values as
  doubles (the responses are usually few beside the predictors). \code{X}
  is read where it lies when it is a double matrix of one row per
  predictor; otherwise (another storage type, one predictor per column, a
  file, or a block of rows on a worker) it is read a chunk of predictors at
  a time, at most \eqn{2^{22}}{2^22} values (32 MiB) beyond one block for
  every thread, each chunk screened against every response (and \code{Y}
  centred again for it). The results are the same bits either way. With
  \code{missing = "omit"} the values that are not finite are first counted
  in one pass over each of \code{X} and \code{Y}, a chunk of rows at a
  time.

  A row with missing values is projected (twice, for rounding) off the
  intercept and the covariates (centred, without covariates) on its own
  usable samples M: the orthonormal basis Q of the intercept and the
  covariates on all samples gives their cross-products on M, \eqn{H = I - \sum_{t \notin M} q_t q_t'}{H = I - sum
  over the samples t left out of q_t q_t'}, whose Cholesky factor L (a
  direction left out where it is aliased on M) is made once per row, and
  the row's residuals on M, 0 where it is missing, take its place in the
  blocked product. The product of a pair's two residuals is then the sum
  over the samples both use, and the pair's sums of squares there are each
  row's own less its terms at the samples only the other row misses and a
  correction \eqn{|L^{-1} u|^2}{|L^-1 u|^2}, u the sum over those samples of
  \eqn{q_t} times the row's residual: a few operations per missing value
  and covariate when the partner is complete (through the factor of the
  incomplete row), a factor made for the pair when both rows miss some.
  There is no subtraction of large sums: the residuals are formed from the
  values, so accuracy holds when the covariates explain most of a
  response. A pair whose sum of squares there would keep less than
  \eqn{10^{-4}}{1e-4} of the row's own (where rounding could matter), and
  every reported pair, is refitted from its values on its samples: the
  factor of the basis's cross-products there, both rows projected off it
  twice, the slope from the residuals and the residual sum of squares about
  it. The samples where a covariate is missing are left out before all
  this: the basis is made on the others, and \code{Y} is held once more at
  those samples. In a screen where 5\% of the rows of \code{X} and of
  \code{Y} miss 3 values, the pairs with missing values add about a third to
  the time of complete data with 10 covariates, and a fifth without.

  \code{fdr} is the Benjamini-Hochberg adjustment over all pairs tested in
  the pair's class (all trans pairs, or all cis pairs), not per response.
  Since every pair whose p-value is at most the class's threshold is
  reported, \code{fdr} is exact for every reported pair whose \code{fdr} is
  at most that threshold. Above it, the unreported pairs' p-values are
  unknown, and \code{fdr} is the minimum over the reported pairs only:
  an upper bound of the exact adjustment (never more discoveries than the
  exact one gives), capped at 1.

  The bins of attribute \code{"bins"} have fixed edges: steps of 0.005 in p
  down to 0.01, then steps of 0.05 in \eqn{-\log_{10} p}{-log10 p} down to
  \eqn{10^{-300}}{1e-300}, and a last bin below. A pair is counted by its t
  statistic against the bin edges turned into t on the pair's degrees of
  freedom, so a p-value within rounding of an edge may be counted in the
  bin beside. The genomic inflation factor is the median p-value,
  interpolated within its bin, as a chi-squared statistic on one degree of
  freedom over that statistic's median under the null hypothesis.

  With \code{cl} or \code{cores}, the predictor rows are split into blocks,
  four per worker. Forked workers (\code{cores}) read \code{X} and
  \code{Y} where they lie, in memory shared with this process or in their
  files; a forked worker that fails, or dies without a result (killed by a
  signal, or by the system when memory runs out), stops the call with an
  error naming its block of predictors. A cluster's nodes are sent one block each at a time, with the
  responses: a block of \code{X}'s predictors copied, or, for a
  file-backed \code{X} (or \code{Y}), only the file's description: each
  node maps the file itself, which must be at the same path there. The
  nodes are reached as \code{\link{mreg}}'s are: a probe first checks
  that each can load \pkg{torvex} and is idle, a node that has not
  answered it in 60 seconds is an error naming it (\code{torvex_bad_argument},
  naming \code{cl}), every message carries a tag of the call, so that an
  answer left over from an interrupted call is never taken for this one,
  and a block that fails on a node stops the call with an error naming the
  node and the reason. With \code{cl = "future"}, as many blocks run at a
  time as the plan has workers, each future carrying its block or the
  file's description. With a batch scheduler, each block is a job; see the
  vignette.
}
\value{
  \code{mreg_pairs} returns an object of class \code{c("mreg_pairs",
  "data.frame")} with one row per reported pair, sorted by p-value (ties by
  predictor, then response), and the columns \code{predictor} and
  \code{response} (row names of \code{X} and \code{Y}, or row numbers where
  there are none), \code{slope}, \code{se}, \code{t}, \code{p.value},
  \code{fdr}, with missing values (in \code{X}, \code{Y} or the covariates)
  \code{n} (the samples a pair used), and
  with \code{cis} also \code{cis} (\code{TRUE} for a cis
  pair) and \code{distance} (of a cis pair's predictor to its response's
  span, \code{NA} for trans pairs). Attributes: \code{"tested"}, the pairs
  tested (\code{trans}, \code{cis}); \code{"bins"}, a data.frame of the
  bins' \code{lower} and \code{upper} p-value edges and the counts of the
  \code{trans} and \code{cis} p-values in each; \code{"threshold"};
  \code{"df"}; \code{"dims"} (predictors, responses, samples,
  covariates).

  Selecting rows or columns gives a plain data.frame. \code{summary} gives
  per class the pairs tested and reported, the threshold, the reported
  pairs below each \code{fdr} and the inflation factor, and the inflation
  factor of all tests. \code{plot} returns, invisibly, what it drew.
}
\seealso{\code{\link{mreg}} for one response.}
\examples{
set.seed(1)
X <- matrix(rnorm(200 * 50), 200, dimnames = list(paste0("snp", 1:200), NULL))
Y <- matrix(rnorm(30 * 50), 30, dimnames = list(paste0("gene", 1:30), NULL))
Y[5, ] <- Y[5, ] + 0.7 * X[17, ]
pairs <- mreg_pairs(X, Y, threshold = 1e-3)
pairs
summary(pairs)

cis <- list(predictors = data.frame(chr = 1, pos = seq(1, 1e7, length.out = 200)),
            responses = data.frame(chr = 1, start = seq(1, 1e7, length.out = 30),
                                   end = seq(1, 1e7, length.out = 30) + 5e3),
            window = 5e5, threshold = 0.05)
near <- mreg_pairs(X, Y, cis = cis, threads = 2)
plot(near)
}
