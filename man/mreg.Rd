\name{mreg}
\alias{mreg}
\title{Row-wise simple linear regression}
\description{
  Regresses the response \code{y} on each row of the predictor matrix
  \code{X} separately, by least squares with an intercept, as
  \code{lm(y ~ X[i, ])} would for every row \code{i}, and returns the slope of
  each fit with its standard error, t statistic and two-sided p-value.
}
\usage{
mreg(X, y)
}
\arguments{
  \item{X}{a numeric matrix with one row per predictor and one column per
    observation (G x N). Integer and logical matrices are converted to
    double; a data.frame of numeric columns is accepted and converted with
    \code{as.matrix}.}
  \item{y}{a numeric vector of the N observations, one per column of
    \code{X}, without missing or non-finite values. At least 3 observations
    are needed.}
}
\details{
  Each row is fitted independently with the textbook formulas
  \eqn{b = S_{xy} / S_{xx}}{b = Sxy / Sxx} and
  \eqn{se(b) = \sqrt{RSS / (N - 2) / S_{xx}}}{se(b) = sqrt(RSS / (N - 2) / Sxx)}.
  The p-value is that of the t statistic on \eqn{N - 2} degrees of freedom.

  A row that holds a missing or non-finite value gets \code{NA} in every
  column; the other rows are unaffected. A constant row has no slope: its
  slope, standard error, t statistic and p-value are \code{NaN}. A row that
  \code{y} fits exactly has standard error 0 and p-value 0.

  The predictor matrix must have fewer than \eqn{2^{31}}{2^31} elements, the
  most that can be passed to compiled code at once.
}
\value{
  A data.frame with one row per row of \code{X} and the columns
  \item{slope}{the least-squares slope;}
  \item{se}{its standard error;}
  \item{t}{\code{slope / se};}
  \item{p.value}{the two-sided p-value of \code{t} on \eqn{N - 2} degrees of
    freedom.}
  Row names are taken from \code{rownames(X)} (made unique) when it has them.
}
\seealso{\code{\link[stats]{lm}}}
\examples{
set.seed(1)
X <- matrix(rnorm(5 * 40), nrow = 5,
            dimnames = list(paste0("gene", 1:5), NULL))
y <- 2 * X[3, ] + rnorm(40)
fit <- mreg(X, y)
fit
# the same as lm() on one row
coef(summary(lm(y ~ X[3, ])))[2, ]
}
\keyword{regression}
