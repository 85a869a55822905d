\name{mreg-methods}
\alias{mreg-methods}
\alias{print.mreg}
\alias{summary.mreg}
\alias{print.summary.mreg}
\alias{plot.mreg}
\alias{as.data.frame.mreg}
\alias{[.mreg}
\title{Printing, summarising, plotting and subsetting mreg results}
\description{
  Methods for the result of \code{\link{mreg}}: \code{print} shows a
  one-line account and the strongest rows, \code{summary} counts the rows
  below common significance levels and false-discovery rates, and
  \code{plot} draws a volcano plot and a QQ plot of the p-values.
}
\usage{
\method{print}{mreg}(x, n = 10L, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{mreg}(object, alpha = c(0.05, 0.01, 0.001),
        fdr = c(0.1, 0.05, 0.01), ...)
\method{print}{summary.mreg}(x, ...)
\method{plot}{mreg}(x, which = c("volcano", "qq"), fdr = 0.05, ...)
\method{as.data.frame}{mreg}(x, ...)
\method{[}{mreg}(x, ...)
}
\arguments{
  \item{x, object}{a result of \code{\link{mreg}} (for
    \code{print.summary.mreg}, of \code{summary.mreg}).}
  \item{n}{the number of rows to show: those with the smallest p-values.}
  \item{digits}{significant digits, as for \code{\link{print.data.frame}}.}
  \item{alpha}{significance levels: the rows with \code{p.value} below each
    are counted.}
  \item{fdr}{false-discovery rates: \code{summary} counts the rows with
    \code{adj.p.value} below each; \code{plot} marks the rows with
    \code{adj.p.value} below it in the volcano plot.}
  \item{which}{the panels to draw: \code{"volcano"}, \code{"qq"} or both,
    side by side.}
  \item{...}{for \code{print}, passed to \code{\link{print.data.frame}};
    for \code{plot}, graphical parameters passed to \code{\link{plot}} for
    every panel; for \code{[}, the indices, as for a data.frame.}
}
\details{
  The one-line account gives the number of rows, of observations, and of
  rows with \code{NA} p-values: rows without a slope or a standard error,
  such as constant rows and rows with too few usable observations (see
  \code{\link{mreg}}). These rows are never among the strongest shown, and
  the plots leave them out.

  The volcano plot shows each row's slope against \eqn{-\log_{10} p}{-log10 p}.
  The QQ plot shows the sorted \eqn{-\log_{10} p}{-log10 p} against their
  expectation under the null hypothesis, uniform p-values at
  \code{\link{ppoints}}, with the line of equality. Its title gives the
  genomic inflation factor \eqn{\lambda}{lambda}: the median of the
  chi-squared statistics on one degree of freedom that the p-values
  correspond to, divided by that distribution's median, 0.455. Near 1 under
  the null hypothesis, it grows when confounding inflates the statistics.
  A p-value of 0 is drawn at \eqn{-\log_{10}}{-log10} of the smallest
  positive double, 307.65.

  Selecting rows keeps the class and the number of observations, so that
  \code{head(fit)} and \code{fit[fit$adj.p.value < 0.05, ]} print as
  results; their adjusted p-values stay those of the whole screen. A
  selection that drops a column is a plain data.frame, and
  \code{as.data.frame} gives the plain data.frame of all columns.
}
\value{
  \code{print} returns \code{x} invisibly. \code{summary} returns an object
  of class \code{"summary.mreg"}: a list of \code{headline} (the one-line
  account), \code{lambda} (the inflation factor) and the named integer
  vectors of counts \code{p.value} and \code{adj.p.value}. \code{plot}
  returns invisibly a list of \code{lambda} and the coordinates drawn: the
  data.frames \code{volcano} (columns \code{slope}, \code{minus.log10.p} and
  \code{discovery}, the rows marked) and \code{qq} (columns
  \code{expected} and \code{observed}).
}
\seealso{\code{\link{mreg}}}
\examples{
set.seed(2)
X <- matrix(rnorm(500 * 30), nrow = 500)
X[7, 3] <- NA
y <- X[1, ] - X[2, ] + rnorm(30)
fit <- mreg(X, y)
print(fit, n = 5)
summary(fit)
plot(fit)
fit[fit$adj.p.value < 0.05 & !is.na(fit$adj.p.value), ]
}
\keyword{regression}
