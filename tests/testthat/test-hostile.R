# Hostile input at the door of mreg(): every case either stops with the
# package's error naming the argument, or gives its documented result (NA
# rows for missing and non-finite predictors), and none reaches the compiled
# engine in a shape it cannot take.

set.seed(20)
good_X <- matrix(rnorm(3 * 8, mean = 1), nrow = 3)
good_y <- rnorm(8)

with_na <- function(X, i, j, value) {
  X[i, j] <- value
  X
}

# Error cases: list(name, X, y, the argument the message names).
error_cases <- list(
  list("character X", matrix(letters[1:24], nrow = 3), good_y, "X"),
  list("factor X", factor(1:8), good_y, "X"),
  list("list X", as.list(1:24), good_y, "X"),
  list("NULL X", NULL, good_y, "X"),
  list("complex X", matrix(complex(real = 1:24, imaginary = 1), nrow = 3),
       good_y, "X"),
  list("raw X", matrix(as.raw(1:24), nrow = 3), good_y, "X"),
  list("data.frame with a text column",
       data.frame(a = c("p", "q", "r"), b = 1:3, c = 4:6), good_y[1:2], "X"),
  list("data.frame with a factor column",
       data.frame(a = factor(c("p", "q", "r")), b = 1:3, c = 4:6),
       good_y[1:2], "X"),
  list("vector X", rnorm(8), good_y, "X"),
  list("three-way array X", array(rnorm(24), c(3, 4, 2)), good_y, "X"),
  list("X with 0 columns", matrix(numeric(0), nrow = 3, ncol = 0),
       numeric(0), "y"),
  list("y of another length", good_X, good_y[-1], "y"),
  list("1 observation", good_X[, 1, drop = FALSE], good_y[1], "y"),
  list("2 observations", good_X[, 1:2], good_y[1:2], "y"),
  list("character y", good_X, letters[1:8], "y"),
  list("factor y", good_X, factor(1:8), "y"),
  list("list y", good_X, as.list(good_y), "y"),
  list("NULL y", good_X, NULL, "y"),
  list("complex y", good_X, complex(real = good_y), "y"),
  list("Date y", good_X, as.Date("2020-01-01") + 0:7, "y"),
  list("two-column y", good_X, cbind(good_y, good_y), "y"),
  list("NA in y", good_X, replace(good_y, 3, NA), "y"),
  list("NaN in y", good_X, replace(good_y, 1, NaN), "y"),
  list("Inf in y", good_X, replace(good_y, 8, Inf), "y"),
  list("-Inf in y", good_X, replace(good_y, 5, -Inf), "y")
)

test_that("hostile arguments stop with an error naming the argument", {
  for (case in error_cases) {
    expect_error(mreg(case[[2]], case[[3]]),
                 sprintf("^Argument '%s' ", case[[4]]),
                 class = "torvex_bad_argument", label = case[[1]])
  }
  # A classed vector is named by its class, not by its storage type.
  expect_error(mreg(good_X, as.Date("2020-01-01") + 0:7),
               "not an object of class 'Date'", class = "torvex_bad_argument")
})

test_that("a predictor matrix too large for .C is refused before any copy", {
  # The check sees only the dimensions, so no such matrix is allocated here.
  for (dims in list(c(2^16, 2^15 + 1), c(46341, 46341), c(1, 2^31))) {
    expect_error(torvex:::check_dims(dims[1], dims[2]),
                 "^Argument 'X' has .* more than the 2147483647",
                 class = "torvex_bad_argument")
  }
  expect_true(torvex:::check_dims(1, 2^31 - 1))
  expect_true(torvex:::check_dims(46340, 46340))
})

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
    for (column in c("slope", "se", "t", "p.value")) {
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

  Xi <- matrix(as.integer(round(good_X * 10)), nrow = 3)
  expect_identical(mreg(Xi, good_y)$slope, mreg(Xi * 1.0, good_y)$slope)
  Xl <- good_X > 1
  expect_identical(mreg(Xl, good_y)$se, mreg(Xl * 1.0, good_y)$se)
  yi <- as.integer(round(good_y * 10))
  expect_identical(mreg(good_X, yi)$slope, mreg(good_X, yi * 1.0)$slope)
  yl <- good_y > 0
  expect_identical(mreg(good_X, yl)$slope, mreg(good_X, yl * 1.0)$slope)
  # A one-column matrix for y is a vector.
  expect_identical(mreg(good_X, matrix(good_y))$slope, ref$slope)

  # Three observations, the fewest accepted; a constant row is NaN, not NA.
  X3 <- rbind(c(1, 2, 4), c(2, 2, 2))
  fit3 <- mreg(X3, c(1, 0, 3))
  expect_equal(fit3$slope[1], lm_row(X3[1, ], c(1, 0, 3))[1],
               tolerance = 1e-12)
  expect_true(is.nan(fit3$slope[2]) && is.nan(fit3$se[2]))
})
