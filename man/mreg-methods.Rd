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
  one-line account and the rows (the strongest of a large result),
  \code{summary} counts the rows below common significance levels and
  false-discovery rates, and \code{plot} draws a volcano plot and a QQ plot
  of the p-values. \code{[}, \code{head}, \code{tail} and
  \code{as.data.frame} work as for a data.frame.
}
\usage{
\method{print}{mreg}(x, n = 10L, digits = max(3L, getOption("digits") - 3L), ...)
\method{summary}{mreg}(object, alpha = c(0.05, 0.01, 0.001),
        fdr = c(0.1, 0.05, 0.01), ...)
\method{print}{summary.mreg}(x, ...)
\method{plot}{mreg}(x, which = c("volcano", "qq"), fdr = 0.05, ...)
\method{as.data.frame}{mreg}(x, row.names = NULL, optional = FALSE, ...)
\method{[}{mreg}(x, ...)
}
\arguments{
  \item{x, object}{a result of \code{\link{mreg}} (for
    \code{print.summary.mreg}, of \code{summary.mreg}).}
  \item{n}{a result of at most \code{n} rows is shown whole; of a larger
    one, the \code{n} rows with the smallest p-values are shown.}
  \item{digits}{significant digits, as for \code{\link{print.data.frame}}.}
  \item{alpha}{significance levels: the rows with \code{p.value} below each
    are counted.}
  \item{fdr}{false-discovery rates: \code{summary} counts the rows with
    \code{adj.p.value} below each; \code{plot} marks the rows with
    \code{adj.p.value} below it in the volcano plot.}
  \item{row.names}{\code{NULL}, or a character vector of new row names, as
    for \code{\link{as.data.frame}}.}
  \item{optional}{ignored, as for a data.frame.}
  \item{which}{the panels to draw: \code{"volcano"}, \code{"qq"} or both,
    side by side.}
  \item{...}{for \code{print}, passed to \code{\link{print.data.frame}};
    for \code{plot}, graphical parameters passed to \code{\link{plot}} for
    every panel; for \code{[}, the indices and \code{drop}, as for a
    data.frame.}
}
\details{
  The one-line account gives the number of rows, of observations, and of
  rows with \code{NA} p-values: rows without a slope or a standard error,
  such as rows of \code{X} that are constant and rows with too few usable
  observations (see \code{\link{mreg}}). A result of at most \code{n} rows,
  such as a selection of a few rows, is then printed whole, in its own
  order, rows with \code{NA} included. Of a larger result, \code{print}
  shows the \code{n} rows with the smallest p-values (ties by the larger
  \eqn{|t|}{|t|}), never rows with \code{NA}, and says how many rows it
  leaves out; \code{print(x, n = nrow(x))} shows all of them in order. The
  plots leave the rows with \code{NA} out.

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

  \code{[} returns what the same selection of \code{as.data.frame(x)}
  returns: a vector for one column (\code{fit[, "t"]}), a list for one row
  with \code{drop = TRUE}, a data.frame otherwise. That data.frame is still
  a result, of class \code{"mreg"} with attribute \code{"nobs"}, when its
  columns are exactly those of a result, in their order: so every selection
  of rows, such as \code{head(fit)}, \code{tail(fit)} and
  \code{fit[fit$adj.p.value < 0.05, ]}, prints as a result, its adjusted
  p-values those of the whole screen. A selection that drops, repeats or
  reorders columns is a plain data.frame, and \code{as.data.frame} gives the
  plain data.frame of all columns.

  Row names come from \code{rownames(X)} and are made valid and unique, as
  a data.frame needs them: a missing (\code{NA}) or empty name becomes the
  row's number in \code{X}, and then \code{\link{make.unique}} gives each
  name already met the suffix \code{.1}, \code{.2}, \ldots{} So rows named
  \code{c("a", NA, "a")} are \code{"a"}, \code{"2"} and \code{"a.1"}.
  Without \code{rownames(X)}, the rows are numbered.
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
fit[c(7, 1), ]
tail(fit, 3)
}
\keyword{regression}
