\name{mreg}
\alias{mreg}
\title{Row-wise linear regression, adjusted for covariates}
\description{
  Regresses the response \code{y} on each row of the predictor matrix
  \code{X} separately, by least squares with an intercept and optional
  covariates, as \code{lm(y ~ X[i, ] + covariates)} would for every row
  \code{i}, and returns the coefficient of the row with its standard error,
  t statistic, two-sided p-value and Benjamini-Hochberg adjusted p-value.
  Missing observations are left out row by row. The rows can be spread over
  forked workers or the nodes of a cluster.
}
\usage{
mreg(X, y, covariates = NULL, missing = c("omit", "row"), cl = NULL,
     cores = 1L, block = NULL, layout = c("rows", "columns"),
     threads = getOption("torvex.threads", 1L))
}
\arguments{
  \item{X}{a double, integer or logical matrix with one row per predictor
    and one column per observation (G x N), or with \code{layout =
    "columns"} one column per predictor (N x G); a \pkg{bigstatsr}
    \code{FBM} (one predictor per column) or a file-backed \pkg{bigmemory}
    \code{big.matrix} (either layout) of type double or integer. Matrices
    in memory and in files are read where they lie, converted to double
    value by value: nothing of \code{X} is copied whole. A data.frame of
    numeric columns or a dense \pkg{Matrix} matrix is converted with
    \code{as.matrix} (one copy). \code{NA}, \code{NaN} and infinite values
    are missing observations.}
  \item{y}{a numeric vector of the N observations, one per observation of
    \code{X}. Where both \code{y} and \code{X} have sample names
    (\code{colnames(X)} for \code{layout = "rows"}, \code{rownames(X)} for
    \code{"columns"}), they must be the same in the same order. At least 3 are needed, and \code{y} must not be constant on
    the observations it shares with the covariates.}
  \item{covariates}{\code{NULL}; a numeric vector of N values; an N x k
    numeric (or logical) matrix, one row per observation; or a data.frame
    of N rows, whose factor, character and logical columns are expanded as
    \code{\link{model.matrix}} expands them, with treatment contrasts (a
    factor or character vector is taken as a data.frame of one column).
    Every model has an intercept. Row names given to the covariates must be
    X's sample names, in order.}
  \item{missing}{\code{"omit"} (the default) fits each row on the
    observations where that row, \code{y} and every covariate are finite, as
    \code{lm()} omits missing values; \code{"row"} gives a row with a missing
    value \code{NA} and does not accept missing values in \code{y} or the
    covariates.}
  \item{cl}{\code{NULL}, or a cluster from the \pkg{parallel} package (for
    example \code{\link[parallel]{makePSOCKcluster}}, whose nodes may be on
    other machines) to fit the blocks of rows on. Every node must be able to
    load \pkg{torvex}: it has to be installed in a library on the nodes'
    \code{\link{.libPaths}}.}
  \item{cores}{the number of forked workers to fit the blocks of rows on
    (see \code{\link[parallel]{mclapply}}); 1, the default, fits them in
    this process. Cannot be combined with \code{cl}. Windows cannot fork:
    there any value but 1 is an error, and a cluster is the way to run in
    parallel.}
  \item{block}{\code{NULL}, or the number of rows fitted in one piece.}
  \item{layout}{\code{"rows"} (the default, except for an \code{FBM}): one
    predictor per row of \code{X}; \code{"columns"}: one predictor per
    column, samples in rows, as in a data frame, \pkg{Rfast} and
    \pkg{bigstatsr}. The results are those of \code{"rows"} on \code{t(X)},
    without the transpose.}
  \item{threads}{the number of native threads each process splits its rows
    over, sharing \code{X} in place; results are identical for every
    number. Set it once with \code{options(torvex.threads = 8)}.}
}
\details{
  Row \code{i} is fitted on its usable observations: those where
  \code{X[i, ]}, \code{y} and every covariate are finite (with
  \code{missing = "row"}, every observation, or none). The coefficient of
  the row, its standard error, t statistic and p-value are those of
  \code{lm(y ~ x + covariates)} on these \eqn{n_i} observations, the
  p-value on \eqn{n_i - 2 - k} degrees of freedom, \eqn{k} the number of
  covariate columns kept. Without covariates these are the textbook
  formulas \eqn{b = S_{xy} / S_{xx}}{b = Sxy / Sxx} and
  \eqn{se(b) = \sqrt{RSS / (n - 2) / S_{xx}}}{se(b) = sqrt(RSS / (n - 2) / Sxx)}.

  Covariate columns that are constant, or linear combinations of the
  intercept and the columns before them on the observations with finite
  \code{y} and covariates, are dropped with a warning that names them, as
  \code{lm()} gives them no coefficient; the decision is taken by
  \code{lm()}'s QR decomposition with its tolerance \code{1e-7}. More
  covariate columns than the observations allow (fewer than \eqn{k + 3}
  usable observations) is an error.

  A row has no slope, and \code{NA} in the columns \code{slope}, \code{se},
  \code{t}, \code{p.value} and \code{adj.p.value}, when it is constant on
  its usable observations, or so nearly constant (or so nearly a linear
  combination of the covariates) that less than \code{1e-7} of it is left
  once the intercept and covariates are projected off, which is where
  \code{lm()}'s QR gives it no coefficient; when the covariates leave no
  variation of \code{y} on its observations (again to that tolerance); when
  it has fewer than
  \eqn{k + 2} usable observations; and, with \code{missing = "row"}, when it
  has a missing value. With exactly \eqn{k + 2} usable observations the
  line through them has a slope but no standard error: \code{se}, \code{t}
  and the p-values are \code{NA}. A row that \code{y} fits exactly has
  standard error 0 and p-value 0. Rows with \code{NA} p-values are left out
  of the adjustment. A covariate direction that a row's usable observations
  cannot tell apart from the others is left out of that row's fit, and its
  degrees of freedom count one more.

  A constant \code{y} (all values equal, or equal to \code{lm()}'s tolerance)
  is an error rather than a table of undefined results: no row can explain
  it.

  Values of any finite magnitude are handled: each row, \code{y} and each
  covariate column is scaled by a power of two (exactly) before the sums,
  and the slope and standard error are scaled back, so that rows of
  magnitude \code{1e200} or \code{1e-200} give what \code{lm()} gives on the
  same row at unit scale, scaled back.

  The computation is compiled code that reads \code{X} where it lies, a
  block of rows at a time, with sums in an order fixed by the data alone:
  results are identical, bit for bit, whatever the blocks and workers and
  on every machine. Complete rows without covariates are fitted by the
  package's original row-wise engine. A block of rows is all a worker
  receives and holds. Without \code{block}, a single process fits all rows
  at once, and workers get the rows shared evenly among them, in blocks of
  at most \eqn{2^{22}}{2^22} elements of \code{X} (32 MiB), so that a
  worker's memory stays bounded however large \code{X} is. A cluster's
  nodes are sent one block each at a time.

  Which to use when: \code{threads} is the way to use several cores of one
  machine; the rows are split in one process over memory it already holds,
  with no copy and no start-up cost. \code{cores} forks processes, which
  cost their start and rarely beat threads on one machine; \code{cl} is for
  the cores of other machines, whose nodes are sent one block of rows each
  (for a file-backed \code{X}, only the file's name: each node maps the file
  itself, which must be at the same path there). Measured at 100,000 x
  1,000 on a shared 15-core AMD EPYC: one thread 0.28 s, 8 threads 0.068 s
  (4.1 times faster; 2.7 to 3.6 times when the machine was busy), 8 forked
  workers 0.62 s. The README has the full table.

  A file-backed \code{X} is read through a memory map of its backing file,
  in windows of 64 MiB for one predictor per column; with one predictor per
  row each block of rows spans the whole file, which is then mapped once
  (address space, not memory: the system reads and drops its pages as
  needed). \code{X} may be larger than the memory. A file whose backing
  file is gone is an error naming \code{X}.

  \code{X} may have more than \eqn{2^{31} - 1}{2^31 - 1} elements (a long
  vector, or a file); the compiled code indexes it in 64 bits. (The
  library's \code{.C} entry point \code{mreg_engine} keeps its limit of
  \eqn{2^{31} - 1}{2^31 - 1}.)
}
\value{
  An object of class \code{c("mreg", "data.frame")} with one row per row of
  \code{X}, the number of observations with finite \code{y} and covariates
  in attribute \code{"nobs"}, and the columns
  \item{slope}{the least-squares coefficient of the row;}
  \item{se}{its standard error;}
  \item{t}{\code{slope / se};}
  \item{p.value}{the two-sided p-value of \code{t} on \eqn{n - 2 - k}
    degrees of freedom;}
  \item{adj.p.value}{the p-values adjusted for the false-discovery rate by
    \code{p.adjust(p.value, "BH")};}
  \item{n}{with \code{missing = "omit"} only: the observations the row was
    fitted on.}
  Row names are taken from \code{rownames(X)} (made unique) when it has them.
  See \code{\link{mreg-methods}} for printing, summaries, plots and
  subsetting.
}
\seealso{\code{\link{mreg-methods}}, \code{\link[stats]{lm}},
  \code{\link[stats]{model.matrix}}, \code{\link[stats]{p.adjust}}}
\examples{
set.seed(1)
X <- matrix(rnorm(5 * 40), nrow = 5,
            dimnames = list(paste0("gene", 1:5), NULL))
y <- 2 * X[3, ] + rnorm(40)
fit <- mreg(X, y)
fit
# the same as lm() on one row
coef(summary(lm(y ~ X[3, ])))[2, ]
# in blocks of two rows: the same results
identical(mreg(X, y, block = 2), fit)

# adjusted for covariates, with missing values left out row by row
covariates <- data.frame(age = rnorm(40, 50, 10),
                         sex = sample(c("F", "M"), 40, replace = TRUE))
X[2, 7] <- NA
adjusted <- mreg(X, y, covariates = covariates)
adjusted
coef(summary(lm(y ~ X[2, ] + age + sex, data = covariates)))[2, ]
\donttest{
# on a cluster of two local R processes
cl <- parallel::makePSOCKcluster(2)
identical(mreg(X, y, covariates = covariates, cl = cl), adjusted)
parallel::stopCluster(cl)
}
}
\keyword{regression}
