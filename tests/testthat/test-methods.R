# A fit with the rows' t statistics chosen: with se = 1 and many observations
# the p-values are those of the normal distribution.
fit_with_t <- function(t, names = NULL) {
  torvex:::new_mreg(slope = t, se = rep(1, length(t)), nobs = 1e7,
                    names = names)
}

test_that("adj.p.value is Benjamini-Hochberg over the rows with a p-value", {
  d <- simulated(30, 15, seed = 21)
  X <- d$X
  X[4, 2] <- NA
  X[9, ] <- 2
  fit <- mreg(X, d$y, missing = "row")
  ok <- !is.na(fit$p.value)
  expect_identical(which(!ok), c(4L, 9L))
  expect_identical(fit$adj.p.value[ok], p.adjust(fit$p.value[ok], "BH"))
  expect_true(all(is.na(fit$adj.p.value[!ok])))
  # worked by hand: p-values 0.000465, 0.00511, 0.0278, 0.3173, 1 of five
  # rows adjust to 5/1, 5/2, 5/3 and 5/4 times theirs, and 1
  small <- fit_with_t(c(0, 1, 2.2, 2.8, 3.5, NA))
  expect_equal(small$adj.p.value,
               c(1, 0.3966, 0.04634, 0.01278, 0.002326, NA), tolerance = 1e-3)
})

# The row names that print() shows, from its output lines after `from`.
shown_rows <- function(out, from, count) {
  sub(" .*", "", out[from + seq_len(count) - 1])
}

test_that("print shows a result of at most n rows whole, in its order", {
  fit <- fit_with_t(c(1, NA, -5, 3, NaN, 0.5, 2),
                    names = c("a", "b", "c", "d", "e", "f", "g"))
  out <- capture.output(res <- print(fit))
  expect_identical(res, fit)
  expect_identical(out[1], paste("Row-wise regression: 7 rows,",
                                 "10000000 observations, 2 rows with NA"))
  expect_match(out[2], "^ +slope +se +t +p.value +adj.p.value$")
  expect_identical(shown_rows(out, 3, 7), c("a", "b", "c", "d", "e", "f", "g"))
  expect_length(out, 9)
  expect_identical(capture.output(print(fit, n = 7)), out)
  # a selection is shown as it was asked for, a row with NA too
  out <- capture.output(print(fit["b", ]))
  expect_match(out[1], "1 row, 10000000 observations, 1 row with NA$")
  expect_identical(out[3], "b    NA  1 NA      NA          NA")
  out <- capture.output(print(fit[c("g", "e", "a"), ]))
  expect_identical(shown_rows(out, 3, 3), c("g", "e", "a"))
  expect_length(out, 5)
  # without row names, the numbers of the rows
  out <- capture.output(print(fit_with_t(c(2, NA, 1))))
  expect_identical(shown_rows(out, 3, 3), c("1", "2", "3"))
})

test_that("print shows the strongest n rows of a larger result, saying so", {
  fit <- fit_with_t(c(1, NA, -5, 3, NaN, 0.5, 2),
                    names = c("a", "b", "c", "d", "e", "f", "g"))
  out <- capture.output(print(fit, n = 3))
  expect_identical(out[2], "The 3 rows with the smallest p-values:")
  expect_identical(shown_rows(out, 4, 3), c("c", "d", "g"))
  expect_identical(out[7], paste("... and 4 more rows not shown;",
                                 "print(x, n = 7) shows all in order"))
  expect_length(out, 7)
  # rows with NA are never among the strongest
  out <- capture.output(print(fit, n = 6))
  expect_identical(out[2], "The 5 rows with the smallest p-values:")
  expect_identical(shown_rows(out, 4, 5), c("c", "d", "g", "a", "f"))
  expect_match(out[9], "^\\.\\.\\. and 2 more rows not shown;")
  out <- capture.output(print(fit_with_t(c(NA, NaN, NA)), n = 2))
  expect_identical(out[-1], paste("... and 3 more rows not shown;",
                                  "print(x, n = 3) shows all in order"))
  out <- capture.output(print(fit_with_t(c(3, 1)), n = 1))
  expect_identical(out[2], "The 1 row with the smallest p-values:")
  expect_match(out[5], "^\\.\\.\\. and 1 more row not shown;")
  d <- simulated(1, 4, seed = 1)
  none <- mreg(d$X[0, , drop = FALSE], d$y)
  expect_identical(capture.output(print(none)), paste(
    "Row-wise regression: 0 rows, 4 observations, 0 rows with NA"))
  for (bad in list(0, -1, 1.5, NA, "3", c(2, 3))) {
    expect_error(print(fit, n = bad), "^Argument 'n' ",
                 class = "torvex_bad_argument", info = paste("n =", deparse(bad)))
  }
})

test_that("digits and print.data.frame's arguments reach the table", {
  fit <- fit_with_t(c(1.23456789, -2), names = c("a", "b"))
  out <- capture.output(print(fit, digits = 3))
  expect_match(out[3], "^a +1\\.23 ")
  expect_identical(capture.output(print(fit, row.names = FALSE))[-1],
                   capture.output(print(as.data.frame(fit),
                                        row.names = FALSE, digits = 4)))
})

test_that("summary counts the rows below each level", {
  # p-values 1, 0.317, 0.0278, 0.0051, 0.000465 and one NA
  s <- summary(fit_with_t(c(0, 1, 2.2, 2.8, 3.5, NA)))
  expect_s3_class(s, "summary.mreg")
  expect_identical(s$p.value,
                   c(`p < 0.05` = 3L, `p < 0.01` = 2L, `p < 0.001` = 1L))
  expect_identical(s$adj.p.value, c(`adj.p < 0.1` = 3L, `adj.p < 0.05` = 3L,
                                    `adj.p < 0.01` = 1L))
  custom <- summary(fit_with_t(c(0, 1, 2.2)), alpha = 0.5, fdr = 1)
  expect_identical(custom$p.value, c(`p < 0.5` = 2L))
  expect_identical(custom$adj.p.value, c(`adj.p < 1` = 2L))
  out <- capture.output(print(s))
  expect_match(out[1], "6 rows, 10000000 observations, 1 row with NA$")
  expect_match(out[2], "^Genomic inflation factor: [0-9.]+$")
  for (bad in list(0, 1.5, NA_real_, "0.05", numeric(0))) {
    expect_error(summary(fit_with_t(1), alpha = bad), "^Argument 'alpha' ",
                 class = "torvex_bad_argument", info = paste("alpha =", deparse(bad)))
    expect_error(summary(fit_with_t(1), fdr = bad), "^Argument 'fdr' ",
                 class = "torvex_bad_argument", info = paste("fdr =", deparse(bad)))
  }
})

test_that("the inflation factor is 1 at the null median and grows with bias", {
  expect_identical(torvex:::inflation_factor(c(0.25, 0.5, NA, 0.75)), 1)
  expect_identical(torvex:::inflation_factor(c(NA_real_, NaN)), NA_real_)
  # The median statistic over the null median of chi-squared on one degree
  # of freedom, 0.4549364 (not over its expectation, 1): p-values of 0.05,
  # whose statistic is 3.841459, give 8.44.
  expect_equal(torvex:::inflation_factor(c(0.05, NA, 0.05, 0.05)),
               3.841459 / 0.4549364, tolerance = 1e-6)
  set.seed(31)
  G <- 2000
  N <- 40
  null <- mreg(matrix(rnorm(G * N), G), rnorm(N))
  expect_gt(summary(null)$lambda, 0.85)
  expect_lt(summary(null)$lambda, 1.15)
  # every row shares a component with the response
  z <- rnorm(N)
  shared <- matrix(rnorm(G * N), G) + rep(z, each = G)
  biased <- mreg(shared, z + rnorm(N))
  expect_gt(summary(biased)$lambda, 3)
})

test_that("plot draws both panels from the rows with a p-value", {
  fit <- fit_with_t(c(4, NA, -1, 0, 9, NaN, 2))
  pdf(NULL)
  on.exit(dev.off())
  before <- par("mfrow")
  drawn <- plot(fit)
  expect_identical(par("mfrow"), before)
  kept <- c(1, 3, 4, 5, 7)
  expect_identical(drawn$volcano$slope, fit$slope[kept])
  expect_equal(drawn$volcano$minus.log10.p, -log10(fit$p.value[kept]))
  expect_identical(drawn$volcano$discovery, fit$adj.p.value[kept] < 0.05)
  expect_identical(drawn$volcano$discovery, c(TRUE, FALSE, FALSE, TRUE, FALSE))
  # QQ: the smallest p-value against the smallest expected one
  expect_equal(drawn$qq$expected, -log10((1:5 - 3 / 8) / (5 + 1 / 4)))
  expect_equal(drawn$qq$observed, -log10(sort(fit$p.value[kept])))
  expect_identical(drawn$lambda, summary(fit)$lambda)
  qq <- plot(fit, which = "qq", fdr = 0.5)
  expect_identical(qq$qq, drawn$qq)
  loose <- plot(fit, which = "volcano", fdr = 0.5)$volcano$discovery
  expect_identical(loose, c(TRUE, TRUE, FALSE, TRUE, TRUE))
})

test_that("plot keeps a p-value of 0 on the page and checks its arguments", {
  fit <- fit_with_t(c(1, Inf, -2))
  expect_identical(fit$p.value[2], 0)
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(fit)
  expect_true(all(is.finite(drawn$qq$observed)))
  expect_identical(max(drawn$qq$observed), -log10(.Machine$double.xmin))
  cases <- list(list(which = "hist", arg = "which"),
                list(which = character(0), arg = "which"),
                list(which = 1, arg = "which"),
                list(fdr = 0, arg = "fdr"),
                list(fdr = c(0.1, 0.2), arg = "fdr"),
                list(fdr = NA_real_, arg = "fdr"))
  for (case in cases) {
    args <- c(list(fit), case[names(case) != "arg"])
    expect_error(do.call(plot, args), sprintf("^Argument '%s' ", case$arg),
                 class = "torvex_bad_argument",
                 info = deparse(case[names(case) != "arg"]))
  }
  expect_error(plot(fit_with_t(c(NA, NaN))), "^Argument 'x' has no row",
               class = "torvex_bad_argument")
})

test_that("selections give what they give on a data.frame", {
  fit <- fit_with_t(c(3, -1, NA, 2), names = c("a", "b", "c", "d"))
  plain <- as.data.frame(fit)
  # a selection, and whether it is still a result (all columns, in order)
  cases <- list(
    list(quote(x[c("d", "a"), ]), TRUE), list(quote(x[2:3, ]), TRUE),
    list(quote(x[-1, ]), TRUE), list(quote(x[c(TRUE, FALSE), ]), TRUE),
    list(quote(x[0, ]), TRUE), list(quote(x[c(1, 1), ]), TRUE),
    list(quote(x[NA, ]), TRUE), list(quote(x["none", ]), TRUE),
    list(quote(x[x$t > 0 & !is.na(x$t), ]), TRUE), list(quote(x[]), TRUE),
    list(quote(x[, ]), TRUE), list(quote(x[1, , drop = FALSE]), TRUE),
    list(quote(x[1, , drop = TRUE]), FALSE),
    list(quote(x[, c("slope", "p.value")]), FALSE),
    list(quote(x[, 5:1]), FALSE), list(quote(x[, c(1:5, 1)]), FALSE),
    list(quote(x[, 0]), FALSE), list(quote(x[-1]), FALSE),
    list(quote(x["slope"]), FALSE), list(quote(x[, "t"]), FALSE),
    list(quote(x[, "t", drop = FALSE]), FALSE), list(quote(x[2, "t"]), FALSE),
    list(quote(x[1:2, 1, drop = FALSE]), FALSE),
    list(quote(x[as.matrix(x) > 0]), FALSE))
  for (case in cases) {
    label <- deparse(case[[1]])
    got <- eval(case[[1]], list(x = fit))
    want <- eval(case[[1]], list(x = plain))
    if (case[[2]]) {
      with_setting(label, expect_s3_class(got, c("mreg", "data.frame"), exact = TRUE))
      expect_identical(attr(got, "nobs"), 1e7, label = label)
      attr(got, "nobs") <- NULL
      class(got) <- "data.frame"
    } else {
      expect_false(inherits(got, "mreg"), label = label)
      expect_null(attr(got, "nobs"), label = label)
    }
    expect_identical(got, want, label = label)
  }
})

test_that("a result with the column n stays a result under row selections", {
  set.seed(3)
  X <- matrix(rnorm(40), 4, 10, dimnames = list(letters[1:4], NULL))
  X[2, 3] <- NA
  fit <- mreg(X, rnorm(10))
  expect_identical(names(fit)[6], "n")
  selections <- list(`fit[2:3, ]` = fit[2:3, ], `head(fit, 2)` = head(fit, 2),
                     `fit[fit$n < 10, ]` = fit[fit$n < 10, ])
  for (name in names(selections)) {
    got <- selections[[name]]
    with_setting(name, expect_s3_class(got, c("mreg", "data.frame"), exact = TRUE))
    expect_identical(names(got), names(fit), info = name)
  }
  expect_identical(fit[2, ]$n, 9L)
  expect_false(inherits(fit[, 1:5], "mreg"))
})

test_that("head, tail and as.data.frame behave as for a data.frame", {
  named <- fit_with_t(c(3, -1, NA, 2, 5), names = c("a", "b", "c", "d", "e"))
  for (fit in list(named, fit_with_t(c(3, -1, NA, 2, 5)))) {
    rows <- if (identical(fit, named)) "named rows" else "unnamed rows"
    plain <- as.data.frame(fit)
    with_setting(rows, expect_s3_class(plain, "data.frame", exact = TRUE))
    expect_null(attr(plain, "nobs"), info = rows)
    expect_identical(lapply(plain, identity), lapply(fit, identity), info = rows)
    expect_identical(rownames(plain), rownames(fit), info = rows)
    for (k in c(2, -2, 10)) {
      for (f in c("head", "tail")) {
        where <- sprintf("%s(fit, %d), %s", f, k, rows)
        got <- get(f)(fit, k)
        with_setting(where, expect_s3_class(got, c("mreg", "data.frame"), exact = TRUE))
        expect_identical(attr(got, "nobs"), 1e7, info = where)
        expect_identical(as.data.frame(got), get(f)(plain, k), info = where)
      }
    }
  }
  expect_identical(rownames(tail(fit_with_t(1:5), 2)), c("4", "5"))
  renamed <- as.data.frame(named, row.names = letters[22:26])
  expect_identical(rownames(renamed), letters[22:26])
  expect_identical(as.data.frame(named, optional = TRUE), as.data.frame(named))
})

test_that("row names are made valid and unique", {
  # the names of X's rows, the row names of the result
  cases <- list(
    list(c("a", "b"), c("a", "b")),
    list(c("a", NA, "a"), c("a", "2", "a.1")),
    list(c(NA, NA), c("1", "2")),
    list(c("", "b", ""), c("1", "b", "3")),
    list(c("x", "x", "x.1"), c("x", "x.2", "x.1")),
    list(c("2", NA, "3"), c("2", "2.1", "3")),
    list(c(7L, 7L), c("7", "7.1")))
  for (case in cases) {
    expect_identical(torvex:::result_row_names(case[[1]]), case[[2]],
                     info = deparse(case[[1]]))
  }
  d <- simulated(4, 10, seed = 8)
  rownames(d$X) <- c("g1", NA, "g1", "")
  fit <- mreg(d$X, d$y)
  expect_identical(rownames(fit), c("g1", "2", "g1.1", "4"))
  expect_identical(fit["g1.1", "slope"],
                   mreg(d$X[3, , drop = FALSE], d$y)$slope)
  expect_identical(nrow(as.data.frame(fit)[c("2", "4"), ]), 2L)
  expect_length(capture.output(print(fit)), 6)
})

test_that("a failure under with_setting() still fails, naming the setting", {
  # The helper the loops over settings use for expectations without info =:
  # it must neither swallow a failure nor a success.
  expect_failure(with_setting("block 3", expect_s3_class(1, "mreg")),
                 "not an S3 object\nblock 3")
  expect_success(with_setting("block 3",
                              expect_s3_class(fit_with_t(1), "mreg")))
})
