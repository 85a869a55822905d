# Methods for the result of mreg() (documented in man/mreg-methods.Rd).

count_of <- function(n, what) {
  sprintf("%d %s%s", n, what, if (n == 1) "" else "s")
}

# The one-line account of a result: its rows, observations and rows with NA.
# A result with a column converged also counts the rows that did not.
headline <- function(x) {
  line <- sprintf("Row-wise regression: %s, %s, %s with NA",
                  count_of(nrow(x), "row"),
                  count_of(attr(x, "nobs"), "observation"),
                  count_of(sum(is.na(x$p.value)), "row"))
  if (is.null(x$converged)) return(line)
  sprintf("%s (%s not converged)", line,
          count_of(sum(!x$converged, na.rm = TRUE), "row"))
}

# The genomic inflation factor: the median of the chi-squared statistics on
# one degree of freedom that the p-values correspond to, over the median of
# that distribution, qchisq(0.5, 1) = 0.455 (the median statistic under the
# null hypothesis).
inflation_factor <- function(p) {
  p <- p[!is.na(p)]
  if (length(p) == 0) return(NA_real_)
  median(qchisq(p, df = 1, lower.tail = FALSE)) / qchisq(0.5, df = 1)
}

# Rows in order of strength: smallest p-value first, rows with NA last.
strongest <- function(x) order(x$p.value, -abs(x$slope / x$se), na.last = TRUE)

# Row names for a result from the names of X's rows: valid and unique, as a
# data.frame needs them. A missing (NA) or empty name becomes the row's
# number; then make.unique() gives a name met before the suffix ".1", ".2",
# ... (so c("a", NA, "a") becomes c("a", "2", "a.1")).
result_row_names <- function(names) {
  names <- as.character(names)
  unnamed <- is.na(names) | !nzchar(names)
  names[unnamed] <- as.character(which(unnamed))
  make.unique(names)
}

# The selections of a data.frame. The result is still a result, of class
# "mreg" with its "nobs", when it is a data.frame whose columns are exactly
# those of x, in their order (the five of every result, and n where rows
# dropped observations): any selection of rows, or all columns. Anything
# else is what the same selection of as.data.frame(x) gives: a plain
# data.frame for a selection of columns, a vector for one column.
`[.mreg` <- function(x, ...) {
  out <- NextMethod()
  if (is.data.frame(out) && identical(names(out), names(x))) {
    attr(out, "nobs") <- attr(x, "nobs")
    class(out) <- c("mreg", "data.frame")
  } else {
    attr(out, "nobs") <- NULL
    if (is.data.frame(out)) class(out) <- "data.frame"
  }
  out
}

as.data.frame.mreg <- function(x, row.names = NULL, optional = FALSE, ...) {
  attr(x, "nobs") <- NULL
  class(x) <- "data.frame"
  as.data.frame(x, row.names = row.names, optional = optional, ...)
}

# A result of at most n rows is shown whole, in its own order, rows with NA
# included: it is what the caller selected. A larger one shows its n
# strongest rows with a p-value and says how many it leaves out.
print.mreg <- function(x, n = 10L, digits = max(3L, getOption("digits") - 3L),
                       ...) {
  n <- as_count(n, "n")
  cat(headline(x), "\n", sep = "")
  rows <- nrow(x)
  if (rows <= n) {
    if (rows > 0) print(as.data.frame(x), digits = digits, ...)
    return(invisible(x))
  }
  shown <- strongest(x)
  shown <- shown[!is.na(x$p.value[shown])]
  shown <- shown[seq_len(min(n, length(shown)))]
  if (length(shown) > 0) {
    cat(sprintf("The %s with the smallest p-values:\n",
                count_of(length(shown), "row")))
    print(as.data.frame(x)[shown, , drop = FALSE], digits = digits, ...)
  }
  cat(sprintf("... and %s not shown; print(x, n = %d) shows all in order\n",
              count_of(rows - length(shown), "more row"), rows))
  invisible(x)
}

summary.mreg <- function(object, alpha = c(0.05, 0.01, 0.001),
                         fdr = c(0.1, 0.05, 0.01), ...) {
  check_levels <- function(levels, arg) {
    if (!is.numeric(levels) || length(levels) == 0 || anyNA(levels) ||
        any(levels <= 0 | levels > 1)) {
      bad_argument(arg, "must be numbers above 0 and at most 1")
    }
    levels
  }
  alpha <- check_levels(alpha, "alpha")
  fdr <- check_levels(fdr, "fdr")
  below <- function(values, levels, label) {
    counts <- vapply(levels, function(level) {
      sum(values < level, na.rm = TRUE)
    }, integer(1))
    names(counts) <- sprintf("%s < %s", label, vapply(levels, format, ""))
    counts
  }
  structure(list(headline = headline(object),
                 lambda = inflation_factor(object$p.value),
                 p.value = below(object$p.value, alpha, "p"),
                 adj.p.value = below(object$adj.p.value, fdr, "adj.p")),
            class = "summary.mreg")
}

print.summary.mreg <- function(x, ...) {
  cat(x$headline, "\n", sep = "")
  cat(sprintf("Genomic inflation factor: %.3f\n", x$lambda))
  cat("Rows below significance levels:\n")
  print(x$p.value)
  cat("Rows below false-discovery rates (Benjamini-Hochberg):\n")
  print(x$adj.p.value)
  invisible(x)
}

# -log10 of p-values, with a p-value of 0 (an exact fit) shown at the
# smallest positive double instead of at infinity.
minus_log10 <- function(p) -log10(pmax(p, .Machine$double.xmin))

plot.mreg <- function(x, which = c("volcano", "qq"), fdr = 0.05, ...) {
  if (!is.character(which) || length(which) == 0 ||
      !all(which %in% c("volcano", "qq"))) {
    bad_argument("which", "must name one or both of \"volcano\" and \"qq\"")
  }
  if (!is.numeric(fdr) || length(fdr) != 1 || is.na(fdr) || fdr <= 0 ||
      fdr > 1) {
    bad_argument("fdr", "must be one number above 0 and at most 1")
  }
  which <- unique(which)
  kept <- !is.na(x$p.value)
  if (!any(kept)) bad_argument("x", "has no row with a p-value to plot")
  p <- x$p.value[kept]
  lambda <- inflation_factor(p)
  volcano <- data.frame(slope = x$slope[kept], minus.log10.p = minus_log10(p),
                        discovery = x$adj.p.value[kept] < fdr)
  qq <- data.frame(expected = -log10(ppoints(length(p))),
                   observed = minus_log10(sort(p)))
  if (length(which) > 1) {
    old <- par(mfrow = c(1, length(which)))
    on.exit(par(old))
  }
  if ("volcano" %in% which) {
    plot(volcano$slope, volcano$minus.log10.p,
         col = ifelse(volcano$discovery, "firebrick", "grey55"),
         pch = 20, xlab = "slope", ylab = expression(-log[10](p)),
         main = "Volcano plot", ...)
    legend("top", bty = "n", pch = 20, col = "firebrick",
           legend = sprintf("adj. p < %s: %d", format(fdr),
                            sum(volcano$discovery)))
  }
  if ("qq" %in% which) {
    plot(qq$expected, qq$observed, pch = 20,
         xlab = expression(expected ~ -log[10](p)),
         ylab = expression(observed ~ -log[10](p)),
         main = bquote(bold("QQ plot of p-values," ~ lambda ==
                              .(sprintf("%.3f", lambda)))), ...)
    abline(0, 1, col = "grey40", lty = 2)
  }
  invisible(list(lambda = lambda, volcano = volcano, qq = qq))
}
