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

set.seed(20)
good_X <- matrix(rnorm(3 * 8, mean = 1), nrow = 3)
good_y <- rnorm(8)

with_na <- function(X, i, j, value) {
  X[i, j] <- value
  X
}

# Missing and non-finite predictors: list(name, X, the rows that are NA).
na_cases <- list(
  list("NA at the start of a row", with_na(good_X, 1, 1, NA), 1),
  list("NaN at the end of a row", with_na(good_X, 2, 8, NaN), 2),
  list("Inf inside a row", with_na(good_X, 3, 4, Inf), 3),
  list("-Inf in a row", with_na(good_X, 1, 6, -Inf), 1),
  list("values missing in two rows",
       with_na(with_na(good_X, 1, 2, NA), 3, 7, NaN), c(1, 3)),
  list("a whole column missing", with_na(good_X, 1:3, 5, NA), 1:3),
  list("every value missing", good_X * NA, 1:3),
  list("NA in an integer matrix",
       with_na(matrix(c(1:23, 5L), nrow = 3), 2, 2, NA_integer_), 2),
  list("NA in a logical matrix",
       with_na(rbind(c(TRUE, FALSE, TRUE, TRUE, FALSE, FALSE, TRUE, FALSE),
                     c(FALSE, FALSE, TRUE, TRUE, TRUE, FALSE, TRUE, TRUE),
                     c(TRUE, TRUE, FALSE, FALSE, TRUE, FALSE, FALSE, TRUE)),
               3, 3, NA), 3)
)

test_that("missing and non-finite predictors give NA rows and spare the rest", {
  for (case in na_cases) {
    X <- case[[2]]
    na_rows <- case[[3]]
    fit <- mreg(X, good_y)
    expect_identical(nrow(fit), nrow(X), label = case[[1]])
    for (column in c("slope", "se", "t", "p.value", "adj.p.value")) {
      value <- fit[[column]][na_rows]
      expect_true(all(is.na(value) & !is.nan(value)), label = case[[1]])
    }
    rest <- setdiff(seq_len(nrow(X)), na_rows)
    if (length(rest) > 0) {
      clean <- mreg(X[rest, , drop = FALSE], good_y)
      expect_identical(fit$slope[rest], clean$slope, label = case[[1]])
      expect_identical(fit$se[rest], clean$se, label = case[[1]])
      expect_false(anyNA(fit$slope[rest]), label = case[[1]])
    }
  }
})

test_that("edge shapes and storage modes give the documented result", {
  ref <- mreg(good_X, good_y)
  expect_equal(ref$slope, lm_rows(good_X, good_y)[, 1], tolerance = 1e-10)

  none <- mreg(matrix(numeric(0), nrow = 0, ncol = 8), good_y)
  expect_identical(nrow(none), 0L)

  named <- good_X
  dimnames(named) <- list(c("g1", "g2", "g3"), paste0("obs", 1:8))
  fit <- mreg(named, setNames(good_y, paste0("obs", 1:8)))
  expect_identical(rownames(fit), c("g1", "g2", "g3"))
  expect_identical(fit$slope, ref$slope)
  expect_identical(fit$se, ref$se)

  # integer, logical and data.frame predictors and responses are converted
  set.seed(7)
  Xi <- matrix(sample.int(9, 4 * 10, replace = TRUE), nrow = 4)
  y <- rnorm(10)
  refi <- mreg(Xi * 1.0, y)
  expect_identical(mreg(Xi, y), refi)
  expect_identical(mreg(as.data.frame(Xi), y)$slope, refi$slope)
  Xl <- Xi > 4
  expect_identical(mreg(Xl, y), mreg(Xl * 1.0, y))
  expect_identical(mreg(Xi, as.integer(round(y * 10)))$slope,
                   mreg(Xi, round(y * 10))$slope)
  yl <- y > 0
  expect_identical(mreg(Xi, yl)$slope, mreg(Xi, yl * 1.0)$slope)
  # A one-column matrix for y is a vector.
  expect_identical(mreg(good_X, matrix(good_y))$slope, ref$slope)

  # Three observations, the fewest accepted; a constant row is NaN, not NA.
  X3 <- rbind(c(1, 2, 4), c(2, 2, 2))
  fit3 <- mreg(X3, c(1, 0, 3))
  expect_equal(fit3$slope[1], lm_row(X3[1, ], c(1, 0, 3))[1],
               tolerance = 1e-12)
  expect_true(is.nan(fit3$slope[2]) && is.nan(fit3$se[2]))
})
