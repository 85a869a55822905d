# mreg() gives the bits of the regression computed step by step in a fixed
# order: every sum one term at a time from 0 in ascending order, no fused
# multiply-add. R's own arithmetic is IEEE double, one rounding per
# operation, so the same steps written as loops in R give the same bits. A
# build that reorders or fuses the engine's arithmetic (-ffast-math,
# -ffp-contract=fast on a machine with FMA) fails here.

# The slope and its standard error of one row, step by step. sum() and mean()
# are not used: they accumulate in long double.
exact_row <- function(x, y) {
  n <- length(y)
  add_up <- function(v) {
    s <- 0
    for (j in seq_along(v)) s <- s + v[j]
    s
  }
  xbar <- add_up(x) / n
  ybar <- add_up(y) / n
  xc <- x - xbar
  yc <- y - ybar
  ss <- add_up(xc * xc)
  slope <- add_up(xc * yc) / ss
  intercept <- ybar - slope * xbar
  r <- y - (slope * x + intercept)
  rss <- add_up(r * r)
  c(slope, sqrt(rss / (n - 2) / ss))
}

test_that("mreg() gives the bits of the fixed-order computation", {
  set.seed(20240611)
  G <- 40
  N <- 23
  X <- matrix(rnorm(G * N, mean = 3, sd = 2), G, N)
  y <- rnorm(N, mean = -1) + 0.37 * X[1, ]
  # tiny and huge rows, within the magnitudes whose sums stay finite and
  # normal (rows beyond them are scaled first; test-mreg.R compares those
  # with lm())
  X[5, ] <- X[5, ] * 1e-100
  X[6, ] <- X[6, ] * 1e100
  expected <- t(vapply(seq_len(G), function(i) exact_row(X[i, ], y),
                       numeric(2)))
  fit <- mreg(X, y)
  expect_identical(fit$slope, expected[, 1])
  expect_identical(fit$se, expected[, 2])
  # Through the workers' blocks too.
  fit2 <- mreg(X, y, block = 7)
  expect_identical(fit2$slope, expected[, 1])
  expect_identical(fit2$se, expected[, 2])
})
