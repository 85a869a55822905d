\name{torvex-package}
\alias{torvex-package}
\alias{torvex}
\docType{package}
\title{Fast row-wise regression screens}
\description{
  \code{\link{mreg}} regresses one response on each row of a predictor matrix
  separately (linear, logistic or Poisson regression adjusted for
  covariates, or generalized estimating equations), on native threads and
  in blocks that can be spread over forked workers or the nodes of a
  cluster, and returns a result with print, summary and plot methods
  (\code{\link{mreg-methods}}); \code{\link{mreg_pairs}} fits every row of
  one matrix against every row of another and keeps the pairs below a
  threshold. The vignette, \code{vignette("torvex")}, walks a screen of
  20,000 predictors from data to plots.

  Both reach the compiled code through \code{.Call} routines of the
  package's screens; \code{mreg} fits complete rows without covariates with
  the library's row-wise engine, \code{mreg_engine}, whose bits
  \code{mreg_pairs} gives such pairs too. That engine is also registered
  for \code{.C} and can be called directly as
  \code{.C("mreg_engine", npred, nobs, resp, pred, slope, slope_se,
  PACKAGE = "torvex")}, with \code{pred} the column-major predictor matrix and
  \code{slope} holding zeros; it returns the slopes in \code{slope} and their
  standard errors in \code{slope_se}. That call trusts its lengths, as every
  \code{.C} routine does: a \code{pred} shorter than \code{npred * nobs}
  values, outputs shorter than \code{npred}, or a length-0 \code{npred}
  make it read and write out of bounds, which can crash R. \code{\link{mreg}}
  checks its arguments and is the route to use.
}
\keyword{package}
