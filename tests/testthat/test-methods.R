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

test_that("print shows the headline and the strongest rows in order", {
  fit <- fit_with_t(c(1, NA, -5, 3, NaN, 0.5, 2),
                    names = c("a", "b", "c", "d", "e", "f", "g"))
  out <- capture.output(res <- print(fit, n = 3))
  expect_identical(res, fit)
  expect_identical(out[1], paste("Row-wise regression: 7 rows,",
                                 "10000000 observations, 2 rows with NA"))
  expect_identical(out[2], "Strongest rows:")
  expect_identical(sub(" .*", "", out[4:6]), c("c", "d", "g"))
  expect_identical(out[7], "... and 4 more")
  # rows with NA are never among those shown
  out <- capture.output(print(fit, n = 100))
  expect_identical(sub(" .*", "", out[4:8]), c("c", "d", "g", "a", "f"))
  expect_identical(out[9], "... and 2 more")
  expect_error(print(fit, n = 0), "^Argument 'n' ",
               class = "torvex_bad_argument")
})

test_that("print copes with no rows and with only rows with NA", {
  one <- capture.output(print(fit_with_t(c(NA, NaN))))
  expect_identical(one, c(paste("Row-wise regression: 2 rows,",
                                "10000000 observations, 2 rows with NA"),
                          "... and 2 more"))
  d <- simulated(1, 4, seed = 1)
  none <- mreg(d$X[0, , drop = FALSE], d$y)
  expect_identical(capture.output(print(none)), paste(
    "Row-wise regression: 0 rows, 4 observations, 0 rows with NA"))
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
                 class = "torvex_bad_argument")
    expect_error(summary(fit_with_t(1), fdr = bad), "^Argument 'fdr' ",
                 class = "torvex_bad_argument")
  }
})

test_that("the inflation factor is 1 at the null median and grows with bias", {
  expect_identical(torvex:::inflation_factor(c(0.25, 0.5, NA, 0.75)), 1)
  expect_identical(torvex:::inflation_factor(c(NA_real_, NaN)), NA_real_)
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
                 class = "torvex_bad_argument")
  }
  expect_error(plot(fit_with_t(c(NA, NaN))), "^Argument 'x' has no row",
               class = "torvex_bad_argument")
})

test_that("subsetting keeps a result while all columns stay", {
  fit <- fit_with_t(c(3, -1, NA, 2), names = c("a", "b", "c", "d"))
  rows <- fit[c("d", "a"), ]
  expect_s3_class(rows, c("mreg", "data.frame"), exact = TRUE)
  expect_identical(attr(rows, "nobs"), 1e7)
  expect_identical(rows$t, c(2, 3))
  expect_s3_class(head(fit, 2), "mreg")
  cols <- fit[, c("slope", "p.value")]
  expect_s3_class(cols, "data.frame", exact = TRUE)
  expect_null(attr(cols, "nobs"))
  expect_identical(fit[, "t"], fit$t)
  expect_s3_class(fit["slope"], "data.frame", exact = TRUE)
  plain <- as.data.frame(fit)
  expect_s3_class(plain, "data.frame", exact = TRUE)
  expect_null(attr(plain, "nobs"))
  expect_identical(rownames(plain), c("a", "b", "c", "d"))
  expect_identical(lapply(plain, identity), lapply(fit, identity))
})
