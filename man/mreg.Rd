\name{mreg}
\alias{mreg}
\title{Row-wise linear, logistic and Poisson regression and GEE, adjusted
  for covariates}
\description{
  Regresses the response \code{y} on each row of the predictor matrix
  \code{X} separately, by least squares with an intercept and optional
  covariates, as \code{lm(y ~ X[i, ] + covariates)} would for every row
  \code{i}, and returns the coefficient of the row with its standard error,
  t statistic, two-sided p-value and Benjamini-Hochberg adjusted p-value.
  Missing observations are left out row by row. With \code{family =
  binomial()} or \code{poisson()} each row is a logistic or Poisson
  regression, as \code{glm()} fits it; with \code{id}, a generalized
  estimating equation with a working correlation and robust standard errors,
  as \code{geepack::geeglm()} fits it. The rows can be spread over native
  threads, forked workers, the nodes of a cluster or futures.
}
\usage{
mreg(X, y, covariates = NULL, missing = c("omit", "row"), cl = NULL,
     cores = 1L, block = NULL, layout = c("rows", "columns"),
     threads = NULL, family = gaussian(),
     id = NULL, corstr = "independence", waves = NULL)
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
    other machines) to fit the blocks of rows on, or \code{"future"}: the
    blocks are futures of the plan set with \code{future::plan()}
    (\code{multisession}, \code{cluster}, or a batch scheduler through
    \pkg{future.batchtools}), where \pkg{future} is installed, as many at a
    time as the plan has workers. Every node must be able to load
    \pkg{torvex}: it has to be installed in a library on the nodes'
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
    number. \code{NULL}, the default, takes the option
    \code{torvex.threads}, else the environment variable
    \code{TORVEX_NUM_THREADS}, else 1: set it once with
    \code{options(torvex.threads = 8)}. A count is capped at the cores the
    process may use; see the section Threads.}
  \item{family}{\code{gaussian()} (the default: least squares),
    \code{binomial()} (logit link) or \code{poisson()} (log link): a family
    object, function or name. Other families and links are an error. For
    \code{binomial()}, \code{y} holds 0 and 1, or is logical, or a factor
    of two levels (the first is 0, as \code{glm()} takes it); for
    \code{poisson()}, non-negative whole numbers.}
  \item{id}{\code{NULL}, or the cluster identifier of each of the N
    observations (a vector of any type, without missing values): a cluster
    is a run of equal adjacent identifiers, so the observations of a cluster
    must be next to each other (an identifier that recurs after others
    starts a new cluster, with a warning). With \code{id} the rows are
    fitted by generalized estimating equations (also for
    \code{gaussian()}).}
  \item{corstr}{the working correlation within clusters:
    \code{"independence"}, \code{"exchangeable"}, \code{"ar1"} or
    \code{"unstructured"}. Without \code{id} it is ignored, with a warning
    for any but \code{"independence"}.}
  \item{waves}{\code{NULL}, or the time of each observation (finite whole
    numbers of any size, increasing within each cluster) for \code{"ar1"}
    and \code{"unstructured"}. For \code{"ar1"} the occasions of a row are
    the distinct times of its usable observations, in increasing order, and
    the lag of a pair is the number of steps between their occasions, not
    the difference of their times, as \code{geeglm(..., waves = waves)}
    counts it (see Details). For \code{"unstructured"} the occasions are the
    times less the smallest (at most 100 of them). By default, the
    position of the observation in its cluster. Needs \code{id}.}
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
  \code{lm()}'s QR decomposition with its tolerance \code{1e-7}. A dropped
  column still counts for the usable observations: where it is missing, the
  observation is left out of every row. More covariate columns than the
  observations allow (fewer than \eqn{k + 3} usable observations; \eqn{k +
  2} for \code{binomial()} and \code{poisson()} without \code{id}) is an
  error naming \code{covariates} (\code{y} without covariates).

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
  and the p-values are \code{NA}. A row that \code{y} fits exactly has a
  standard error at the level of rounding, below \code{1e-15} of the
  slope, and a p-value near 0, as \code{lm()} gives them (with its
  warning of an essentially perfect fit); they are exactly 0 only where
  every step of the arithmetic is exact, as for small whole numbers without
  covariates. Rows with \code{NA} p-values are left out
  of the adjustment. A covariate that is constant, or a linear combination
  of the intercept and the covariates before it, on a row's usable
  observations (though not on all of them) is left out of that row's fit,
  and its degrees of freedom count one more, as \code{lm()} on those
  observations leaves it out: what is left of the covariate once the
  intercept and the covariates before it are projected off is at most
  \code{1e-7} of its norm there (\code{lm()}'s QR with its tolerance). A
  covariate left with less than \code{1e-7} of what is left of it over
  every usable observation of the screen is left out too: the row's fit is
  computed from the screen's basis less the observations the row misses,
  whose rounding does not resolve less. The row's sums of \code{y} are
  those of every usable observation less the ones it misses, unless the
  observations it misses hold all but \code{1e-4} of \code{y}'s sum of
  squares: such a difference would cancel, and the row's sums of \code{y}
  are then taken over its own observations (with \code{y} scaled by a
  power of two of its own there).

  A constant \code{y} (all values equal, or equal to \code{lm()}'s tolerance)
  is an error rather than a table of undefined results: no row can explain
  it.

  Values of any finite magnitude are handled: each row, \code{y} and each
  covariate column is scaled by a power of two (exactly) before the sums,
  and the slope and standard error are scaled back, so that rows of
  magnitude \code{1e200} or \code{1e-200} give what \code{lm()} gives on the
  same row at unit scale, scaled back. Where the slope or standard error
  scaled back lies beyond the doubles (a row of size \code{1e-200} against a
  \code{y} of size \code{1e200}) it is \code{Inf} (or 0 below the smallest
  double), but \code{t} and the p-values, taken before the scaling back,
  are right.

  A row's residuals off the intercept and the covariates are formed by
  taking off the intercept's share first, which is the same at every
  observation: a row or \code{y} far from 0 beside its spread (1e4 plus
  noise of 1e-2) is subtracted exactly there and loses no digits. Complete
  rows without covariates go through the engine, which takes its residuals
  about the fitted line from the values as given: for a \code{y} whose
  residuals about it keep a share s of \eqn{|y| + |b| |x|}{|y| + |b| |x|}
  (norms over the observations, b the slope), the standard error
  (and t and the p-value) is within about \eqn{10^{-15} / s}{1e-15 / s}
  relative of \code{lm()}'s (\eqn{2 \times 10^{-10}}{2e-10} for a
  \code{y} of 7.3e5 whose residuals spread by 0.15). So it is for any fit
  in doubles of a \code{y} the covariates explain but for a share s of its
  spread on a row's observations.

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
  workers 0.62 s. The full table is in \file{bench/README.md} of the
  package's source repository.

  A file-backed \code{X} is read through a memory map of its backing file,
  in windows of 64 MiB for one predictor per column; with one predictor per
  row each block of rows spans the whole file, which is then mapped once
  (address space, not memory: the system reads and drops its pages as
  needed). \code{X} may be larger than the memory. A file whose backing
  file is gone, is a directory, or is shorter than the dimensions need is
  an error naming \code{X}. A backing file that another process truncates
  while the screen reads it stops the screen with an R error that says so
  (no results are returned, and the session goes on); the pages the file
  lost are read as zeros only until the screen stops.

  A screen answers an interrupt (Ctrl-C, or \code{SIGINT}) between chunks
  of rows: the threads finish the chunk they hold and take no other, and
  the call ends with R's interrupt, leaving no thread, file or mapping
  behind. A socket cluster whose task an interrupt cut off in the middle of
  a message cannot be trusted again (its worker may still be reading the
  rest): later calls on it stop at once with an error saying so, and the
  cluster must be made anew with \code{parallel::stopCluster()} and
  \code{parallel::makePSOCKcluster()}.

  \code{X} may have more than \eqn{2^{31} - 1}{2^31 - 1} elements (a long
  vector, or a file); the compiled code indexes it in 64 bits. (The
  library's \code{.C} entry point \code{mreg_engine} keeps its limit of
  \eqn{2^{31} - 1}{2^31 - 1}.)
}
\section{Threads}{
  One policy serves \code{mreg()} and \code{\link{mreg_pairs}()}. The
  threads of a call are \code{threads} when it is given; otherwise the
  option \code{torvex.threads}, else the environment variable
  \code{TORVEX_NUM_THREADS}, else 1. Each must be a single whole number of
  at least 1 (an error of class \code{torvex_bad_argument} naming
  \code{threads} and where the value came from, otherwise).

  In this process the count is capped at the cores it may use: the fewest
  of the online processors (\code{\link[parallel]{detectCores}()}), the
  processors it may run on (its CPU affinity, as \code{taskset} or a batch
  scheduler sets it; \code{\link[parallel]{mcaffinity}()}) and the CPU
  quota of its control group (cgroup v1 or v2, as a container sets it),
  where the system reports them. More threads than cores would only wait
  for each other.

  Forked workers do not multiply the threads: with \code{cores}, each
  worker runs 1 thread unless \code{threads} is given, and then at most its
  share of the cores (the cores over \code{cores}, at least 1). A call made
  in a forked child of the session (a worker of
  \code{\link[parallel]{mclapply}}, say) runs 1 thread unless it gives
  \code{threads}: the option and the variable are the parent's. A node of
  \code{cl} or a future runs the count asked for, capped at the cores of
  its own process.
}
\section{Logistic and Poisson regression}{
  With \code{family = binomial()} or \code{poisson()}, row \code{i} is
  \code{glm(y ~ X[i, ] + covariates, family = family)} on its usable
  observations, fitted by iteratively reweighted least squares in compiled
  code. The null model (the intercept and the covariates) is fitted once,
  from \code{glm()}'s starting values; every row starts from it with a
  slope of 0 and iterates until the deviance changes by less than
  \code{1e-8} of itself (\eqn{|dev - dev_{old}| / (|dev| + 0.1)}{|dev -
  devold| / (|dev| + 0.1)}, \code{glm()}'s rule), at most 25 times, with
  \code{glm()}'s step halving when a step leaves the valid means. That rule
  can stop far from the maximum (by up to \code{1e-5} relative at 5 to 9
  observations and 4 coefficients, more where a Poisson mean nears 0, where
  the deviance hardly changes), so Newton steps go on from there until one
  moves no observation's linear predictor by more than \code{1e-6}, at most
  50: the coefficients it gives are the maximum's to about the square of
  that. The standard error is taken from the weights at those coefficients
  (or from the weights before the last step where a bound shows that it
  moved no linear predictor by more than \code{1e-9}: the weights, and the
  standard error, then differ by less than that, relative). Iterated to
  convergence (\code{glm.control(epsilon = 1e-15)}) and refitted from its
  own estimate, \code{glm()} agrees with the screen to \code{1e-9} in slope
  and standard error, relative, also with few observations per coefficient
  and where a Poisson mean nears 0 (the package's differential tests find
  at most 5e-10 in 12,000 random configurations); \code{glm()} with its
  default \code{epsilon} stops earlier (its slope typically within
  \code{1e-7} and its standard error, from the weights of the step before
  its last, within \code{1e-5}). Each row is fitted less its mean over its
  usable observations, which leaves its slope and standard error as they
  are, and the covariate columns are made orthogonal to the intercept and
  to each other on the usable observations (Gram-Schmidt, in a fixed order)
  and scaled by powers of two to unit size, which changes only the
  covariates' own coefficients: a row far from 0 beside its spread, or
  covariates far from 0 beside their spread, of very different magnitudes
  or nearly collinear, are fitted as accurately as any other, and a row
  that is a linear combination of the covariates is found aliased (no
  slope), as \code{glm()} finds it (\code{glm()} on such a row as it is can
  be further off: by \code{2e-9} at an offset of \code{1e6} times the
  spread in the package's tests; on the row less its mean it is not). The
  statistic is \code{z = slope / se} with a normal
  p-value, as \code{summary.glm()} gives it; it is taken before the slope
  and se are scaled back to the units of \code{x}, so that it stays right
  where they overflow to \code{Inf} (a row of values below the normal range
  of doubles). The dispersion is 1, so
  \eqn{k + 2} usable observations give a row a slope and a standard error
  (a Poisson fit through them; a binomial fit through them reaches 0 and 1
  and is not converged).

  A row that does not converge within 25 iterations, or whose likelihood
  has no maximum (complete or quasi-complete separation, in \code{x}, in the
  covariates or in both; a Poisson fit driven to a mean of 0 where the
  counts are 0), or has one with a fitted value within
  \code{10 * .Machine$double.eps} of 0 or 1 (binomial) or of 0 (Poisson),
  has \code{NA} statistics and \code{converged = FALSE}; print and summary
  count these rows. The rule, exactly: a row fails when a fitted value of
  the iterations at \code{glm()}'s stop or of any Newton step after it
  comes within \code{10 * .Machine$double.eps} of the boundary, when a
  column kept at the stop is aliased in the weights of a step after it
  (the weights of the observations driven to the boundary vanish), or when
  50 steps do not settle. Without a maximum the log-likelihood rises
  without end along a direction of recession, and each Newton step moves
  the linear predictor of the observations driven to the boundary by about
  1 (their working residual is about 1 in size, and nothing else holds
  them): their means shrink by a factor of about \code{e} per step and
  reach the boundary within about \eqn{16 + \log(dev)}{16 + log(dev)}
  steps of \code{glm()}'s stop, while from a maximum the steps shrink
  quadratically and settle within a few. The package's differential tests
  check the rule against an exact decision of existence (the linear
  programme of a direction of recession, proved in rational arithmetic):
  in 10,000 random configurations per family every row without a maximum
  was NA and every row with one converged to it. A row whose steps from
  the null model (with a slope of 0) leave the valid means, as they can
  on few observations, is fitted again from \code{glm()}'s own starting
  means before it is reported not converged. \code{glm()}
  may report rows without a maximum converged, with a standard error in the
  thousands.
  \code{glm()} also warns of fitted probabilities "numerically 0 or 1"
  where a row's maximum has means between about \code{2e-15} and
  \code{1e-13} (it clamps the logit's means to
  \code{.Machine$double.eps} for \eqn{|\eta| > 30}{|eta| > 30}); the screen
  computes those means as they are and fits such rows (\code{glm()}'s own
  fit agrees with it there to \code{1e-10}). A null model (intercept and
  covariates) that is itself separated is an error naming
  \code{covariates}. A row without a slope (constant, aliased with the
  covariates or with too few observations) has \code{converged = NA}.

  The inverse links are \code{exp(eta)} (log) and \code{e / (1 + e)} with
  \code{e = exp(eta)} (logit), where \code{exp} is the package's own: a
  fixed sequence of floating-point operations, within one unit in the last
  place of the exact exponential, that gives the same bits on every
  machine (the system's \code{exp} may choose a different variant by
  processor). The deviance that decides convergence is computed per
  iteration with four logarithms (binomial: of the products of the
  likelihoods, scaled exactly by powers of two) or none (Poisson: the logs
  of \code{y} are taken once), instead of one per observation; these
  logarithms, and those of the starting values, are the package's own too,
  within one unit in the last place, for the same reason. (The powers
  \eqn{\rho^{lag}}{rho^lag} of the \code{"ar1"} working correlation of the
  estimating equations are made by repeated squaring, in a fixed order,
  rather than by the system's \code{pow}.)

  These fits read \code{X} as the linear screen does: in place, of any
  storage type and either layout, in memory or file-backed (an \code{FBM}
  or a file-backed \code{big.matrix}), a block of a few rows at a time, so
  that memory beyond \code{X} is \eqn{O(block \times N + G)}{O(block x N +
  G)}; and \code{threads} splits the rows over native threads, with
  results identical for every number of threads, block size and worker
  split, as with the estimating equations below.
}
\section{Generalized estimating equations}{
  With \code{id}, each row is fitted by the estimating equations of
  Liang and Zeger, as \code{geepack::geeglm(y ~ x + covariates, family,
  id = id, waves = waves, corstr = corstr)} with geepack's defaults. From the
  null model's coefficients (slope 0), each iteration estimates the scale
  \eqn{\phi}{phi} and the working correlation from the Pearson residuals,
  inverts each cluster's working correlation and takes a scoring step, until
  no coefficient moves by more than \code{1e-8} of its size (plus
  \code{0.1}); the standard error is the robust (sandwich) one at the
  coefficients of the last step, with the correlation estimated there.
  Most rows take five or six iterations. With few clusters
  the coefficients and the correlation estimated from them can approach
  their solution slowly (each step a constant fraction of the last, near
  1, or unevenly where an estimated correlation is near singular): after
  35 iterations a row goes on while the largest step (relative to its
  coefficient's size plus \code{0.1}) of the last 10 iterations is below
  that of the 10 before, at a rate that passes the convergence test
  within 500 iterations; a row whose steps stop shrinking, or shrink more
  slowly (as those of a slope that grows without bound), is not converged
  (\code{converged} \code{FALSE}, no slope). A step of a fit that
  shrinks by a factor \eqn{r} per iteration is a share \eqn{(1 - r) / r}
  of the distance still to go, so after 25 iterations a row that passes the
  test goes on until that distance, its last step times \eqn{r / (1 - r)}
  (\eqn{r} from the last 20 steps), is within \code{1e-8} too, or its
  steps no longer shrink, up to 1000 iterations: a fit whose steps shrink
  by 3 \% per iteration stops some 100 iterations after the step test
  passes, within \code{1e-8} of its solution rather than \code{3e-7}. \code{geeglm()} with its
  defaults does not converge there either; iterated further it
  sometimes does, where the steps grow for tens of iterations before
  they shrink (the fit crossing a region where the working correlation
  is near singular) or where a cross-product of the scoring step turns
  singular on the way, which the screen does not follow. The reverse happens:
  the screen may converge where \code{geeglm()} with its defaults
  (\code{epsilon} \code{1e-4}, \code{maxit} 25) stops with an error or
  without converging (in the package's random tests, in about one
  configuration in ten with \code{"ar1"}, fewer with the other
  structures); its iterations
  from geepack's starting values then need more steps, and iterated
  further (\code{control = geese.control(epsilon = 1e-12, maxit = 500)})
  it reaches the screen's fit, or, with \code{"ar1"} (below), may
  not converge at all.

  The statistic is \code{z = slope / se} with a normal p-value, taken
  before the slope and se are scaled back to the units of \code{x}, so
  that it stays right where they overflow to \code{Inf}. A gaussian
  \code{y} far from 1 in size (its largest magnitude below \code{2^-8} or
  of \code{2^32} or more) is fitted scaled by a power of two (exactly; the
  identity link makes the fit equivariant) and the slope and se scaled
  back, so that a \code{y} of any finite size gives the fit of the same
  \code{y} at unit scale, scaled back. Covariate columns far from 1 in size
  are scaled likewise, each by its own power of two, so that covariates of
  very different magnitudes give the fit of the same covariates at unit
  scale. Each row, and each covariate column, is fitted less its mean over
  the row's usable observations, which leaves the slope and its standard
  error as they are: a row or a covariate far from 0 beside its spread is
  fitted as accurately as any other (fitted as they are, the sums of the
  estimating equations are as ill-conditioned as the square of the offset
  over the spread, and the sandwich keeps their rounding: its standard
  error was \code{4e-4} off at a row offset of \code{1e6} in the
  package's tests). Where a fitted mean nears 0 or 1, \code{geeglm()}'s
  own standard error can round by up to \code{5e-7}; the package's
  differential tests take the sandwich at its estimate made in R.

  The moment estimators are the library's: the scale is \eqn{\sum r^2 /
  n}{sum(r^2) / n}; the exchangeable \eqn{\alpha}{alpha} is the sum of the
  products \eqn{r_a r_b}{r_a r_b} over the pairs of every cluster over
  \eqn{\phi}{phi} times the number of pairs; the unstructured correlation
  of occasions \eqn{s, u} is the mean of the products over the clusters
  with both, over \eqn{\phi}{phi}. The library's estimators can subtract
  the number of regression parameters from each divisor (the corrected
  moments of Liang and Zeger); geepack does not, and the screen does not
  either, so that its results are geepack's (to \code{1e-7} in slope and
  standard error when both are iterated to convergence, as in the tests;
  geepack's default \code{epsilon} of \code{1e-4} stops it about
  \code{1e-5} away). The library has no autoregressive estimator: for
  \code{"ar1"} the screen's own estimator is geepack's, the least-squares
  fit of \eqn{\rho^{lag}}{rho^lag} to the products
  \eqn{r_a r_b / \phi}{r_a r_b / phi} over all pairs of every cluster, by
  Gauss-Newton steps from the last iteration's \eqn{\rho}{rho} (at the first,
  from 0, which gives the mean product of the pairs one step apart), then
  Newton's steps where those have not settled.

  The lag of \code{"ar1"} is counted in steps between occasions: the
  occasions of a row are the distinct values of \code{waves} among its
  usable observations, in increasing order, and two observations at the
  first and third of them are two steps apart, whatever their times, so
  that times 2, 4, 6, 8 or 1, 2, 3, 1e8 are four occasions one step apart,
  and a row without observations at some time has one step fewer across
  it. This is \code{geeglm(..., waves = waves)} on the row's usable
  observations, which takes \code{waves} as a factor. It is not a
  correlation \eqn{\rho^{|t - s|}}{rho^|t - s|} per unit of time: with
  irregular times the estimated \eqn{\rho}{rho} is a correlation per step,
  and the library's first-order inverse, which forms
  \eqn{\rho^{|t_i - t_j|}}{rho^|t_i - t_j|} from the times it is given, is
  given the steps. Where no cluster of a row has two observations one step
  apart (subjects seen at alternate visits), the slope of
  \eqn{\rho^{lag}}{rho^lag} is 0 at \eqn{\rho = 0}{rho = 0} for every pair, and the
  steps start instead from \eqn{m^{1/L}}{m^(1/L)}, \eqn{m}{m} the mean
  product of the pairs at the smallest lag \eqn{L}{L} (the signed root for
  an odd \eqn{L}{L}; \eqn{\rho = 0}{rho = 0} for an even \eqn{L}{L} and
  \eqn{m \le 0}{m <= 0}): \code{geeglm()} stays at 0 there, which is the
  independence fit. A row whose search for \eqn{\rho}{rho} does not settle
  is not converged.

  With \code{"ar1"} the estimating equations can have more than one
  solution: \eqn{\rho}{rho}'s equation, the derivative of the
  least-squares loss, can have more than one root at given coefficients,
  and the coefficients and \eqn{\rho}{rho} solved together can settle at
  more than one point, each \eqn{\rho}{rho} the least-squares fit at its
  own coefficients. The screen gives the solution its iterations reach
  from the null model's coefficients, with \eqn{\rho}{rho} at each
  iteration the root its steps reach from the last iteration's: a local
  least-squares fit, which is mostly the least-squares fit over
  \eqn{(-1, 1)}{(-1, 1)} but not always (in the package's random tests,
  in about one ar1 configuration in 1000 another \eqn{\rho}{rho} of the
  opposite sign has a lower loss at the screen's coefficients).
  \code{geeglm()} starts from \code{glm()}'s coefficients and takes one
  Gauss-Newton step of \eqn{\rho}{rho} per iteration: it may settle at
  another solution (the slopes then differ by much more than the
  tolerance; in the random tests, about one ar1 configuration in 200,
  and there its \eqn{\rho}{rho} is sometimes only a local least-squares
  fit), and its undamped steps of \eqn{\rho}{rho} can cycle, where it does
  not converge however long it is iterated (in about one ar1
  configuration in ten) while the screen does. The tests check such rows
  against the estimating equations solved in plain R from the screen's
  correlation.

  The working correlation's inverses are the library's (closed form for
  exchangeable, the sweep operator for ar1 and unstructured). An
  estimated correlation need not be positive definite; the scoring step is
  solved without requiring it.

  A cross-product of the scoring step that is singular at the first
  iteration with independence is a slope aliased with the covariates (no
  slope, \code{converged} \code{NA}). Where only the working correlation
  estimated from the null model's residuals makes it singular (an
  unstructured estimate of -1 or beyond, with few clusters), the fit
  starts instead from the independence fit, as \code{geeglm()} starts
  from \code{glm()}'s, the correlation estimated afresh. One that turns singular at a later
  iteration comes of the working correlation reached, and the row is not
  converged (\code{converged} \code{FALSE}). So is a fit that reaches a
  mean within \code{10 * .Machine$double.eps} of the boundary, or one that
  makes its observation all but impossible: a Poisson mean below
  \eqn{2^{-26}}{2^-26} (about \code{1.5e-8}) where \code{y} is 1 or more,
  a binomial one within \eqn{2^{-26}}{2^-26} of the end away from
  \code{y}. The estimating equations can have a root there, far from any
  fit of the data (with 24 counts of mean 1.5, one whose means fall to
  \code{1e-12} at counts of 4, where the Pearson residuals near
  \code{1e7} make the scale and the correlation estimated from them
  meaningless); \code{geeglm()}, iterated further, heads for it and fails.

  A row whose usable observations fall in a single cluster has no slope
  (\code{converged} \code{NA}), in every structure: one cluster's score is
  the whole score, 0 at the fit, so the robust standard error would be 0.
  Nor has a row whose \code{x} is equal at all its usable observations but
  one (a variant seen once, \code{x} 1 at one sample and 0 elsewhere; or
  3 everywhere but 5 at one): the slope rests on that observation alone,
  and the robust standard error cannot measure its variance (with
  independence its residual at the fit is 0, and the se of
  \code{geeglm()} holds only the variance of the other observations' mean,
  about \eqn{\sqrt{n}}{sqrt(n)} times too small: over data without effect
  its \eqn{|z|} passes 1.96 in most data sets). No slope
  (\code{converged} \code{NA}), in every structure and family.
  A row where \code{y} is constant within every cluster (of its usable
  observations, in clusters of two or more) is not converged
  (\code{converged} \code{FALSE}, no slope) with an exchangeable, ar1 or
  unstructured correlation, in every family: the residuals of a cluster
  move together, the estimated correlation tends to 1, where the working
  correlation is singular, and \code{geeglm()} gives a slope of 0 to
  rounding with a standard error of 0. With independence such a row is
  fitted as \code{geeglm()} fits it. An unstructured correlation of two occasions
  that no cluster has together is 0, and an estimate that cannot be formed
  (no pairs at all) is taken as 0.

  A missing observation leaves the others of its cluster in place and keeps
  their times: by default the times are the positions within the clusters
  of all N observations, not of those a row uses.

  The result gains the estimated correlation per row: a column
  \code{alpha} for \code{"exchangeable"} and \code{"ar1"}, and for
  \code{"unstructured"} one column \code{alpha.s.u} per pair of occasions
  \eqn{s < u}{s < u} (numbered from 1).
}
\value{
  An object of class \code{c("mreg", "data.frame")} with one row per row of
  \code{X}, the number of observations with finite \code{y} and covariates
  in attribute \code{"nobs"}, and the columns
  \item{slope}{the least-squares coefficient of the row;}
  \item{se}{its standard error;}
  \item{t}{\code{slope / se} (named \code{z} for \code{binomial()},
    \code{poisson()} and estimating equations);}
  \item{p.value}{the two-sided p-value of \code{t} on \eqn{n - 2 - k}
    degrees of freedom (of \code{z} on the normal distribution);}
  \item{adj.p.value}{the p-values adjusted for the false-discovery rate by
    \code{p.adjust(p.value, "BH")};}
  \item{n}{with \code{missing = "omit"} only (always for the other
    families and estimating equations): the observations the row was fitted
    on;}
  \item{converged}{for the other families and estimating equations:
    \code{TRUE} for a converged fit, \code{FALSE} for one that did not
    converge or reached the boundary, \code{NA} for a row without a slope;}
  \item{alpha}{for estimating equations with \code{"exchangeable"} or
    \code{"ar1"}: the estimated correlation parameter (for
    \code{"unstructured"}, the columns \code{alpha.s.u}).}
  Row names are taken from \code{rownames(X)} (made unique) when it has them.
  See \code{\link{mreg-methods}} for printing, summaries, plots and
  subsetting.
}
\seealso{\code{\link{mreg-methods}}, \code{\link[stats]{lm}},
  \code{\link[stats]{glm}},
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

# a case-control screen: logistic regression per row
case <- rbinom(40, 1, plogis(X[1, ]))
mreg(X, case, covariates = covariates, family = binomial())
coef(summary(glm(case ~ X[1, ] + age + sex, data = covariates,
                 family = binomial())))[2, ]

# repeated measures: 10 subjects measured 4 times
subject <- rep(1:10, each = 4)
mreg(X, y, id = subject, corstr = "exchangeable")
\donttest{
# on a cluster of two local R processes
cl <- parallel::makePSOCKcluster(2)
identical(mreg(X, y, covariates = covariates, cl = cl), adjusted)
parallel::stopCluster(cl)
}
}
\keyword{regression}
