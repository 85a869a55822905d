test_that("mreg() agrees with lm() on random data", {
  d <- simulated(40, 30, seed = 3)
  fit <- mreg(d$X, d$y)
  ref <- lm_rows(d$X, d$y)
  expect_s3_class(fit, c("mreg", "data.frame"), exact = TRUE)
  expect_named(fit, c("slope", "se", "t", "p.value", "adj.p.value"))
  expect_identical(attr(fit, "nobs"), 30L)
  expect_equal(fit$slope, ref[, 1], tolerance = 1e-10)
  expect_equal(fit$se, ref[, 2], tolerance = 1e-10)
  i <- 7
  coefs <- summary(lm(d$y ~ d$X[i, ]))$coefficients[2, ]
  expect_equal(fit$t[i], unname(coefs[3]), tolerance = 1e-10)
  expect_equal(fit$p.value[i], unname(coefs[4]), tolerance = 1e-10)
})

test_that("row names come from X", {
  d <- simulated(3, 10, seed = 4)
  rownames(d$X) <- c("a", "b", "c")
  expect_identical(rownames(mreg(d$X, d$y)), c("a", "b", "c"))
})

test_that("a constant row gives NaN and leaves the other rows alone", {
  d <- simulated(3, 12, seed = 5)
  X <- d$X
  X[2, ] <- 2
  fit <- mreg(X, d$y)
  expect_true(is.nan(fit$slope[2]) && is.nan(fit$se[2]))
  fitted <- c("slope", "se", "t", "p.value")
  expect_identical(as.list(fit[c(1, 3), fitted]),
                   as.list(mreg(d$X[c(1, 3), ], d$y)[, fitted]))
})

test_that("missing or non-finite values in a row of X give NA for that row", {
  d <- simulated(5, 12, seed = 6)
  X <- d$X
  X[2, 3] <- NA
  X[4, 1] <- Inf
  X[5, 12] <- NaN
  fit <- mreg(X, d$y)
  for (i in c(2, 4, 5)) expect_true(all(is.na(unlist(fit[i, ]))))
  expect_false(anyNA(fit[c(1, 3), ]))
  clean <- mreg(d$X, d$y)
  fitted <- c("slope", "se", "t", "p.value")
  expect_identical(fit[c(1, 3), fitted], clean[c(1, 3), fitted])
})

test_that("integer, logical and data.frame input are converted", {
  set.seed(7)
  Xi <- matrix(sample.int(9, 4 * 10, replace = TRUE), nrow = 4)
  y <- rnorm(10)
  ref <- mreg(Xi * 1.0, y)
  expect_identical(mreg(Xi, y), ref)
  expect_identical(mreg(as.data.frame(Xi), y)$slope, ref$slope)
  Xl <- Xi > 4
  expect_identical(mreg(Xl, y), mreg(Xl * 1.0, y))
  expect_identical(mreg(Xi, as.integer(round(y * 10)))$slope,
                   mreg(Xi, round(y * 10))$slope)
})

test_that("bad input stops with a message naming the argument", {
  X <- matrix(rnorm(12), nrow = 2)
  y <- rnorm(6)
  cases <- list(
    list(X = matrix(letters[1:12], nrow = 2), y = y, arg = "X"),
    list(X = matrix(complex(real = 1:12), nrow = 2), y = y, arg = "X"),
    list(X = as.list(1:12), y = y, arg = "X"),
    list(X = NULL, y = y, arg = "X"),
    list(X = rnorm(6), y = y, arg = "X"),
    list(X = data.frame(a = letters[1:2], b = 1:2), y = 1:2, arg = "X"),
    list(X = X, y = letters[1:6], arg = "y"),
    list(X = X, y = factor(1:6), arg = "y"),
    list(X = X, y = list(1, 2, 3, 4, 5, 6), arg = "y"),
    list(X = X, y = NULL, arg = "y"),
    list(X = X, y = rnorm(5), arg = "y"),
    list(X = X[, 1:2], y = c(1, 2), arg = "y"),
    list(X = X, y = c(1, 2, NA, 4, 5, 6), arg = "y"),
    list(X = X, y = c(1, 2, Inf, 4, 5, 6), arg = "y"),
    list(X = X, y = c(1, 2, NaN, 4, 5, 6), arg = "y")
  )
  for (case in cases) {
    expect_error(mreg(case$X, case$y), sprintf("^Argument '%s' ", case$arg),
                 class = "torvex_bad_argument")
  }
})

test_that("more elements than .C can pass are refused", {
  expect_error(torvex:::check_dims(2^16, 2^15 + 1), "^Argument 'X' has",
               class = "torvex_bad_argument")
  expect_true(torvex:::check_dims(2^16, 2^15 - 1))
})
