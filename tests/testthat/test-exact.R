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

# The least-squares slope and its standard error of y ~ x + Z, solved in
# exact rational arithmetic (every double is a rational number): the normal
# equations, their inverse and the residuals without rounding; only the
# final standard error is rounded, once, and its square root taken.
exact_least_squares <- function(x, y, Z = NULL) {
  mm <- gmp::`%*%`
  D <- gmp::as.bigq(cbind(1, x, Z))
  yq <- gmp::as.bigq(y)
  inverse <- solve(gmp::crossprod(D))
  beta <- mm(inverse, gmp::crossprod(D, yq))
  r <- yq - mm(D, beta)
  df <- length(y) - ncol(cbind(1, x, Z))
  c(as.double(beta[2]), sqrt(as.double(sum(r * r) / df * inverse[2, 2])))
}

test_that("mreg() is within 1e-10 of the exact fit on ill-conditioned data", {
  skip_if_not_installed("gmp")
  # Predictors at offsets of 1e5 to 1e6 with unit spread, and a y of 1000
  # plus noise of 1e-3: the centred values keep only a few digits of the
  # raw ones. The slope is measured against |slope| + se (slopes near 0
  # are noise), the standard error against itself.
  set.seed(61)
  G <- 6
  N <- 40
  X <- 10^seq(5, 6, length.out = G) + matrix(rnorm(G * N), G)
  X[4, c(3, 17)] <- NA
  y <- 1000 + 1e-3 * rnorm(N)
  covariates <- list(none = NULL,
                     ordinary = cbind(age = 50 + 10 * rnorm(N),
                                      sex = rbinom(N, 1, 0.5)),
                     offset = cbind(age = 50 + 10 * rnorm(N),
                                    dose = 1e5 + rnorm(N)))
  for (name in names(covariates)) {
    Z <- covariates[[name]]
    fit <- mreg(X, y, covariates = Z)
    for (i in seq_len(G)) {
      used <- is.finite(X[i, ])
      exact <- exact_least_squares(X[i, used], y[used], Z[used, , drop = FALSE])
      # lm()'s own distance, shown with a failure only: it is typically
      # several times mreg()'s, by up to 1e-8 in the relative slope.
      rows <- data.frame(y = y[used], x = X[i, used])
      if (!is.null(Z)) rows <- cbind(rows, Z[used, , drop = FALSE])
      by_lm <- coef(summary(lm(y ~ ., data = rows)))["x", 1:2]
      where <- sprintf("covariates %s, row %d", name, i)
      expect_lt(abs(fit$slope[i] - exact[1]) / (abs(exact[1]) + exact[2]),
                1e-10, label = sprintf(
                  "mreg()'s slope error (%s; lm()'s %.1e)", where,
                  abs(by_lm[[1]] - exact[1]) / (abs(exact[1]) + exact[2])))
      expect_lt(abs(fit$se[i] / exact[2] - 1), 1e-10, label = sprintf(
        "mreg()'s se error (%s; lm()'s %.1e)", where,
        abs(by_lm[[2]] / exact[2] - 1)))
      expect_identical(fit$n[i], sum(used), info = where)
    }
  }
})

test_that("rows far from 0 beside their spread keep their digits with few observations", {
  skip_if_not_installed("gmp")
  # A tight fit on few residual degrees of freedom magnifies what rounding
  # leaves of the offset in x's residuals: a row at 1e4 with spread 1 fitted
  # on 1 to 3 degrees of freedom, with covariates (one far from 0 too) and
  # with and without a missing value of the row; and a y far from 0 too.
  set.seed(4438)
  N <- 7
  Z <- cbind(count = c(1, 1, 3, 0, 1, 2, 0), dose = -50 + rnorm(N))
  for (offset in c(1e3, 1e4, 1e6)) for (y_offset in c(0, 1e6)) {
    X <- offset + matrix(rnorm(4 * N), 4)
    X[3:4, 2] <- NA
    X[4, 6] <- NA
    y <- 1.2 * X[1, ] + 0.01 * rnorm(N)
    y <- y - mean(y) + y_offset
    fit <- mreg(X, y, covariates = Z)
    for (i in seq_len(nrow(X))) {
      used <- is.finite(X[i, ])
      exact <- exact_least_squares(X[i, used], y[used], Z[used, , drop = FALSE])
      where <- sprintf("offsets %g and %g, row %d, n %d", offset, y_offset, i,
                       sum(used))
      expect_lt(abs(fit$slope[i] - exact[1]) / (abs(exact[1]) + exact[2]),
                1e-10, label = sprintf("slope error (%s)", where))
      expect_lt(abs(fit$se[i] / exact[2] - 1), 1e-10,
                label = sprintf("se error (%s)", where))
    }
  }
})

# The error of a fit's slope (against |slope| + se) and se.
exact_errors <- function(slope, se, exact) {
  c(abs(slope - exact[1]) / (abs(exact[1]) + exact[2]), abs(se / exact[2] - 1))
}

test_that("mreg() and mreg_pairs() keep the digits of rows far from 0 beside their spread", {
  skip_if_not_installed("gmp")
  # Rows of 1e4 and -1e3 plus noise of 1e-2 and 1e-3 with covariates, and a
  # y of -7.3e5 plus noise of 0.1 that misses some observations: the fitted
  # values are on the scale of the values, the residuals 1e6 times smaller.
  # Taking off the intercept's share first (exactly, for values within a
  # factor 2 of it) keeps their digits, where a sum of every share would
  # carry its rounding at the values' scale.
  set.seed(73)
  N <- 30
  X <- rbind(1e4 + 1e-2 * rnorm(N), -1e3 + 1e-3 * rnorm(N), rnorm(N))
  X[2, 4] <- NA
  Z <- cbind(age = 50 + 10 * rnorm(N), sex = rbinom(N, 1, 0.5))
  ys <- list(ordinary = rnorm(N) + X[3, ],
             shifted = replace(-7.3e5 + 0.1 * rnorm(N) + 0.05 * X[3, ], c(2, 9), NA))
  for (name in names(ys)) {
    y <- ys[[name]]
    fit <- mreg(X, y, covariates = Z)
    pairs <- mreg_pairs(X, rbind(y), covariates = Z, threshold = 1)
    for (i in 1:3) {
      used <- is.finite(X[i, ]) & is.finite(y)
      exact <- exact_least_squares(X[i, used], y[used], Z[used, ])
      where <- sprintf("y %s, row %d", name, i)
      expect_lt(max(exact_errors(fit$slope[i], fit$se[i], exact)), 1e-12,
                label = paste("mreg()'s error,", where))
      k <- which(pairs$predictor == i)
      expect_lt(max(exact_errors(pairs$slope[k], pairs$se[k], exact)), 1e-12,
                label = paste("mreg_pairs()'s error,", where))
    }
  }
})

test_that("rows the fit leaves a small share of are within the help page's figure", {
  skip_if_not_installed("gmp")
  # The help page of mreg_pairs(): where the subtraction that forms a row's
  # residuals leaves a share s of its norm, the fits agree to about 1e-15 / s.
  # (1) A response the covariates explain but for about 1e-6 of its spread,
  # fitted on the observations a predictor leaves it: every fit in doubles
  # rounds the fitted values on the scale of the response. (2) Through
  # mreg_engine, a response of 7.3e5 whose residuals spread by 0.15: the
  # engine takes them about the fitted line from the values as given, and
  # the pairs its steps. lm()'s own error is shown with a failure.
  set.seed(74)
  N <- 40
  z <- rnorm(N)
  X <- rbind(rnorm(N), replace(rnorm(N), c(3, 11, 12), NA), 2 + rnorm(N))
  cases <- list(
    explained = list(y = 3 * z - 1 + 1e-6 * (rnorm(N) + X[1, ]), Z = cbind(z = z)),
    engine = list(y = -7.3e5 + 0.15 * (rnorm(N) + X[3, ]), Z = NULL))
  for (name in names(cases)) {
    y <- cases[[name]]$y
    Z <- cases[[name]]$Z
    fit <- mreg(X, y, covariates = Z)
    pairs <- mreg_pairs(X, rbind(y), covariates = Z, threshold = 1)
    for (i in seq_len(nrow(X))) {
      used <- is.finite(X[i, ]) & is.finite(y)
      exact <- exact_least_squares(X[i, used], y[used], Z[used, , drop = FALSE])
      # the share of y less its mean left off the intercept and z, or,
      # through the engine, the share of |y| + |b| |x| left off the line
      share <- if (is.null(Z) && all(used)) {
        line <- lm.fit(cbind(1, X[i, ]), y)
        sqrt(sum(line$residuals^2)) /
          (sqrt(sum(y^2)) + abs(line$coefficients[[2]]) * sqrt(sum(X[i, ]^2)))
      } else {
        yc <- y[used] - mean(y[used])
        design <- if (is.null(Z)) matrix(1, sum(used)) else cbind(1, Z[used, ])
        sqrt(sum(qr.resid(qr(design), yc)^2) / sum(yc^2))
      }
      rows <- data.frame(y = y[used], x = X[i, used])
      if (!is.null(Z)) rows <- cbind(rows, Z[used, , drop = FALSE])
      by_lm <- coef(summary(lm(y ~ ., data = rows)))["x", 1:2]
      where <- sprintf("%s, row %d, s %.1e; lm()'s error %.1e", name, i, share,
                       max(exact_errors(by_lm[[1]], by_lm[[2]], exact)))
      k <- which(pairs$predictor == i)
      expect_lt(max(exact_errors(fit$slope[i], fit$se[i], exact)), 1e-15 / share,
                label = paste("mreg()'s error,", where))
      expect_lt(max(exact_errors(pairs$slope[k], pairs$se[k], exact)), 1e-15 / share,
                label = paste("mreg_pairs()'s error,", where))
      if (name == "engine" && all(used)) {
        expect_identical(c(pairs$slope[k], pairs$se[k]), c(fit$slope[i], fit$se[i]),
                         info = where)
      }
    }
  }
})
