\name{mreg}
\alias{mreg}
\title{Row-wise simple linear regression}
\description{
  Regresses the response \code{y} on each row of the predictor matrix
  \code{X} separately, by least squares with an intercept, as
  \code{lm(y ~ X[i, ])} would for every row \code{i}, and returns the slope of
  each fit with its standard error, t statistic, two-sided p-value and
  Benjamini-Hochberg adjusted p-value. The rows can be spread over forked
  workers or the nodes of a cluster.
}
\usage{
mreg(X, y, cl = NULL, cores = 1L, block = NULL)
}
\arguments{
  \item{X}{a numeric matrix with one row per predictor and one column per
    observation (G x N). Integer and logical matrices are converted to
    double; a data.frame of numeric columns is accepted and converted with
    \code{as.matrix}.}
  \item{y}{a numeric vector of the N observations, one per column of
    \code{X}, without missing or non-finite values. At least 3 observations
    are needed.}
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
}
\details{
  Each row is fitted independently with the textbook formulas
  \eqn{b = S_{xy} / S_{xx}}{b = Sxy / Sxx} and
  \eqn{se(b) = \sqrt{RSS / (N - 2) / S_{xx}}}{se(b) = sqrt(RSS / (N - 2) / Sxx)}.
  The p-value is that of the t statistic on \eqn{N - 2} degrees of freedom.

  A row that holds a missing or non-finite value gets \code{NA} in every
  column; the other rows are unaffected. A constant row has no slope: its
  slope, standard error, t statistic and p-values are \code{NaN}. A row that
  \code{y} fits exactly has standard error 0 and p-value 0. Rows with
  \code{NA} or \code{NaN} p-values are left out of the adjustment.

  Because the rows are independent, they can be fitted in blocks: the
  results are identical, bit for bit, whatever the blocks and workers. A
  block of rows is all a worker receives and holds. Without \code{block},
  a single process fits all rows at once, and workers get the rows shared
  evenly among them, in blocks of at most \eqn{2^{22}}{2^22} elements of
  \code{X} (32 MiB), so that a worker's memory stays bounded however large
  \code{X} is. A cluster's nodes are sent one block each at a time.

  The predictor matrix must have fewer than \eqn{2^{31}}{2^31} elements, the
  most that can be passed to compiled code at once.
}
\value{
  An object of class \code{c("mreg", "data.frame")} with one row per row of
  \code{X}, the number of observations in attribute \code{"nobs"}, and the
  columns
  \item{slope}{the least-squares slope;}
  \item{se}{its standard error;}
  \item{t}{\code{slope / se};}
  \item{p.value}{the two-sided p-value of \code{t} on \eqn{N - 2} degrees of
    freedom;}
  \item{adj.p.value}{the p-values adjusted for the false-discovery rate by
    \code{p.adjust(p.value, "BH")}.}
  Row names are taken from \code{rownames(X)} (made unique) when it has them.
  See \code{\link{mreg-methods}} for printing, summaries, plots and
  subsetting.
}
\seealso{\code{\link{mreg-methods}}, \code{\link[stats]{lm}},
  \code{\link[stats]{p.adjust}}}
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
\donttest{
# on a cluster of two local R processes
cl <- parallel::makePSOCKcluster(2)
identical(mreg(X, y, cl = cl), fit)
parallel::stopCluster(cl)
}
}
\keyword{regression}
