test_that("mreg() agrees with lm() on random data", {
  d <- simulated(40, 30, seed = 3)
  fit <- mreg(d$X, d$y)
  ref <- lm_rows(d$X, d$y)
  expect_s3_class(fit, c("mreg", "data.frame"), exact = TRUE)
  expect_named(fit, c("slope", "se", "t", "p.value", "adj.p.value", "n"))
  expect_identical(fit$n, rep(30L, 40))
  expect_identical(attr(fit, "nobs"), 30L)
  expect_equal(fit$slope, ref[, 1], tolerance = 1e-10)
  expect_equal(fit$se, ref[, 2], tolerance = 1e-10)
  i <- 7
  coefs <- summary(lm(d$y ~ d$X[i, ]))$coefficients[2, ]
  expect_equal(fit$t[i], unname(coefs[3]), tolerance = 1e-10)
  expect_equal(fit$p.value[i], unname(coefs[4]), tolerance = 1e-10)
})

test_that("a row that y fits exactly has a standard error at rounding's level", {
  # Below 1e-15 of the slope: the residuals are made from the values, so
  # what is left is rounding, not the difference of two large sums. It is 0
  # only where every operation is exact (small whole numbers, no
  # covariates).
  set.seed(8)
  x <- rnorm(20)
  z <- rnorm(20)
  X <- rbind(x, 1:20, x)
  X[3, 5] <- NA
  cases <- list(
    list("no covariates", X, 3 * x - 2, NULL, 1),
    list("a missing value", X, 3 * x - 2, NULL, 3),
    list("a covariate", X, 3 * x - 2 + 0.7 * z, z, 1),
    list("a covariate and a missing value", X, 3 * x - 2 + 0.7 * z, z, 3))
  for (case in cases) {
    fit <- mreg(case[[2]], case[[3]], covariates = case[[4]])
    i <- case[[5]]
    expect_equal(fit$slope[i], 3, tolerance = 1e-14, label = case[[1]])
    expect_lt(fit$se[i], 1e-15 * 3, label = case[[1]])
    expect_lt(fit$p.value[i], 1e-100, label = case[[1]])
  }
  exact <- mreg(X, 0.5 * (1:20) + 1)
  expect_identical(exact$slope[2], 0.5)
  expect_identical(exact$se[2], 0)
  expect_identical(exact$p.value[2], 0)
})

test_that("rows and covariates are dropped at lm()'s tolerance of 1e-7", {
  # What is left of a row once the intercept (and the covariates) are
  # projected off: 1e-5 of it keeps its slope, 1e-9 does not, on either side
  # of the tolerance; the same for a covariate against the ones before it.
  set.seed(12)
  N <- 30
  z <- rnorm(N)
  y <- rnorm(N) + z
  cases <- list(
    list("1e-5 about a constant", pi * (1 + 1e-5 * rnorm(N)), NULL, TRUE),
    list("1e-9 about a constant", pi * (1 + 1e-9 * rnorm(N)), NULL, FALSE),
    list("1e-5 off a covariate", z + 1e-5 * rnorm(N), z, TRUE),
    list("1e-9 off a covariate", z + 1e-9 * rnorm(N), z, FALSE))
  for (case in cases) {
    x <- case[[2]]
    fit <- mreg(rbind(x), y, covariates = case[[3]])
    if (case[[4]]) {
      by_lm <- if (is.null(case[[3]])) lm(y ~ x) else lm(y ~ case[[3]] + x)
      expect_equal(fit$slope, unname(coef(by_lm)["x"]), tolerance = 1e-8,
                   label = case[[1]])
    } else {
      expect_true(is.na(fit$slope), label = case[[1]])
    }
  }
  w <- rnorm(N)
  v <- w + 1e-5 * rnorm(N)
  kept <- mreg(rbind(z), y, covariates = data.frame(w, v))
  expect_equal(kept$slope, unname(coef(lm(y ~ w + v + z))["z"]),
               tolerance = 1e-8)
  v <- w + 1e-9 * rnorm(N)
  expect_warning(dropped <- mreg(rbind(z), y, covariates = data.frame(w, v)),
                 "dropped as constant or aliased.*: v$")
  expect_equal(dropped$slope, unname(coef(lm(y ~ w + z))["z"]),
               tolerance = 1e-10)
})

test_that("k covariates need k + 3 usable observations, as the help page says", {
  set.seed(14)
  X <- matrix(rnorm(3 * 8), 3)
  y <- rnorm(8)
  z <- c(rnorm(4), rep(NA, 4))  # k + 3 = 4 observations with y and z
  fit <- mreg(X, y, covariates = z)
  expect_identical(fit$n, rep(4L, 3))
  for (i in 1:3) {
    expect_equal(c(fit$slope[i], fit$se[i], fit$n[i]),
                 lm_adjusted(X[i, ], y, data.frame(z)), tolerance = 1e-10,
                 info = paste("row", i))
  }
  expect_error(mreg(X, y, covariates = c(rnorm(3), rep(NA, 5))),
               "covariates", class = "torvex_bad_argument")
})

test_that("row names come from X", {
  d <- simulated(3, 10, seed = 4)
  rownames(d$X) <- c("a", "b", "c")
  expect_identical(rownames(mreg(d$X, d$y)), c("a", "b", "c"))
})

test_that("a constant row gives NA and leaves the other rows alone", {
  d <- simulated(5, 12, seed = 5)
  X <- d$X
  X[2, ] <- 2
  X[4, ] <- 0.1  # not exact in binary: its centred values are not all 0
  X[5, ] <- pi * (1 + c(0, 1e-9 * rnorm(11)))  # within lm()'s tolerance
  fit <- mreg(X, d$y)
  for (i in c(2, 4, 5)) {
    expect_true(all(is.na(unlist(fit[i, 1:5]))) && !is.nan(fit$slope[i]),
                info = paste("row", i))
    expect_true(is.na(coef(lm(d$y ~ X[i, ]))[2]), info = paste("row", i))
  }
  fitted <- c("slope", "se", "t", "p.value")
  expect_identical(as.list(fit[c(1, 3), fitted]),
                   as.list(mreg(d$X[c(1, 3), ], d$y)[, fitted]))
  expect_match(capture.output(print(fit))[1], "3 rows with NA$")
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

test_that("with missing = \"row\", a missing value gives an NA row", {
  for (case in na_cases) {
    X <- case[[2]]
    na_rows <- case[[3]]
    fit <- mreg(X, good_y, missing = "row")
    expect_identical(nrow(fit), nrow(X), label = case[[1]])
    for (column in c("slope", "se", "t", "p.value", "adj.p.value")) {
      value <- fit[[column]][na_rows]
      expect_true(all(is.na(value) & !is.nan(value)), label = case[[1]])
    }
    rest <- setdiff(seq_len(nrow(X)), na_rows)
    if (length(rest) > 0) {
      clean <- mreg(X[rest, , drop = FALSE], good_y, missing = "row")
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

  # Three observations, the fewest accepted; a constant row is NA.
  X3 <- rbind(c(1, 2, 4), c(2, 2, 2))
  fit3 <- mreg(X3, c(1, 0, 3))
  expect_equal(fit3$slope[1], lm_row(X3[1, ], c(1, 0, 3))[1],
               tolerance = 1e-12)
  expect_true(is.na(fit3$slope[2]) && is.na(fit3$se[2]))
})

# A screen with covariates of every kind and missing values everywhere.
adjusted_screen <- function(G = 40, N = 60, seed = 12) {
  set.seed(seed)
  covariates <- data.frame(
    age = rnorm(N, 50, 10), pc1 = rnorm(N),
    batch = factor(sample(c("b1", "b2", "b3"), N, replace = TRUE)),
    sex = sample(c("F", "M"), N, replace = TRUE),
    smoker = sample(c(TRUE, FALSE), N, replace = TRUE),
    stringsAsFactors = FALSE)
  X <- matrix(rnorm(G * N, 1, 2), G)
  y <- 0.4 * X[1, ] + 0.02 * covariates$age + rnorm(N)
  list(X = X, y = y, covariates = covariates)
}

expect_like_lm <- function(fit, X, y, covariates, rows = seq_len(nrow(X)),
                           scale = rep(1, nrow(X))) {
  for (i in rows) {
    ref <- lm_adjusted(X[i, ] / scale[i], y, covariates)
    label <- sprintf("row %d", i)
    expect_identical(fit$n[i], as.integer(ref[3]), label = label)
    if (is.na(ref[1])) {
      expect_true(is.na(fit$slope[i]), label = label)
      next
    }
    expect_equal(fit$slope[i] * scale[i], ref[1], tolerance = 1e-10,
                 label = label)
    if (is.na(ref[2])) {
      expect_true(is.na(fit$se[i]), label = label)
    } else {
      expect_equal(fit$se[i] * scale[i], ref[2], tolerance = 1e-10,
                   label = label)
    }
  }
}

test_that("covariates of every kind give lm()'s slope, se, t and p", {
  d <- adjusted_screen()
  fit <- mreg(d$X, d$y, covariates = d$covariates)
  expect_like_lm(fit, d$X, d$y, d$covariates)
  co <- summary(lm(d$y ~ d$X[1, ] + ., data = d$covariates))$coefficients
  expect_equal(fit$t[1], co[2, 3], tolerance = 1e-10)
  expect_equal(fit$p.value[1], co[2, 4], tolerance = 1e-10)
  # a numeric matrix, a vector, logical and integer columns
  Z <- cbind(age = d$covariates$age, pc1 = d$covariates$pc1)
  fit <- mreg(d$X, d$y, covariates = Z)
  expect_like_lm(fit, d$X, d$y, as.data.frame(Z), rows = 1:10)
  fit <- mreg(d$X, d$y, covariates = Z[, 1])
  expect_like_lm(fit, d$X, d$y, data.frame(age = Z[, 1]), rows = 1:10)
  expect_identical(mreg(d$X, d$y, covariates = d$covariates$sex)$slope,
                   mreg(d$X, d$y, covariates = d$covariates["sex"])$slope)
  expect_identical(mreg(d$X, d$y, covariates = round(Z * 10))$slope,
                   mreg(d$X, d$y,
                        covariates = matrix(as.integer(round(Z * 10)), 60))$slope)
})

test_that("missing values are left out per row, as lm() leaves them out", {
  d <- adjusted_screen()
  X <- d$X
  set.seed(3)
  X[cbind(sample(40, 150, replace = TRUE), sample(60, 150, replace = TRUE))] <- NA
  X[2, 5] <- Inf
  X[3, 7] <- -Inf
  X[4, 9] <- NaN
  X[5, -c(1, 2)] <- NA         # 2 usable observations
  X[6, -c(1, 2, 3)] <- NA      # 3
  X[7, -(1:10)] <- NA          # at most 10
  X[8, ] <- NA                 # none
  y <- d$y
  y[11] <- NA
  covariates <- d$covariates
  covariates$age[12] <- NA
  covariates$batch[13] <- NA
  fit <- mreg(X, y, covariates = covariates)
  expect_identical(attr(fit, "nobs"), 57L)
  expect_like_lm(fit, X, y, covariates, rows = c(1:4, 7, 9:40))
  # with the intercept and 6 covariate columns, a slope needs 8 observations
  # and its standard error 9
  expect_true(all(is.na(unlist(fit[5:6, 1:5]))))
  usable <- is.finite(y) & stats::complete.cases(covariates)
  expect_identical(fit$n, as.integer(rowSums(is.finite(X[, usable]))))
  expect_identical(fit$n[c(5, 8)], c(2L, 0L))
  # without covariates, 2 observations give the line through them and 3 a
  # standard error, as lm() does
  plain <- mreg(X, y)
  expect_like_lm(plain, X, y, data.frame(row.names = 1:60)[, 0],
                 rows = c(1:7, 9:40))
  expect_true(is.na(plain$se[5]) && !is.na(plain$slope[5]))
  expect_true(all(is.na(unlist(plain[8, 1:5]))))
})

test_that("with missing = \"row\" and covariates, complete rows are fitted", {
  d <- adjusted_screen()
  X <- d$X
  X[3, 4] <- NA
  row <- mreg(X, d$y, covariates = d$covariates, missing = "row")
  omit <- mreg(X, d$y, covariates = d$covariates)
  expect_false("n" %in% names(row))
  expect_true(all(is.na(unlist(row[3, ]))))
  expect_identical(row$slope[-3], omit$slope[-3])
  expect_identical(row$se[-3], omit$se[-3])
  expect_identical(row$p.value[-3], omit$p.value[-3])
})

test_that("aliased and constant covariates are dropped with a warning", {
  d <- adjusted_screen()
  Z <- cbind(age = d$covariates$age, pc1 = d$covariates$pc1,
             twice = 2 * d$covariates$age, one = 1,
             sum = d$covariates$age + d$covariates$pc1)
  expect_warning(fit <- mreg(d$X, d$y, covariates = Z),
                 "dropped as constant or aliased.*: twice, one, sum$")
  expect_identical(fit, mreg(d$X, d$y, covariates = Z[, 1:2]))
  expect_like_lm(fit, d$X, d$y, as.data.frame(Z), rows = 1:5)
  # a factor of one level, and a level seen only where y is missing
  f <- data.frame(site = rep("s1", 60), batch = d$covariates$batch)
  y <- d$y
  y[f$batch == "b3"] <- NA
  expect_warning(fit <- mreg(d$X, y, covariates = f),
                 ": batchb3, site$")
  expect_like_lm(fit, d$X, y, f, rows = 1:5)
  # every covariate dropped leaves y ~ x, through the engine
  expect_warning(fit <- mreg(d$X, d$y, covariates = rep(3, 60)),
                 ": covariates$")
  expect_identical(fit, mreg(d$X, d$y))
  # a row aliased with the covariates has no slope
  X <- d$X
  X[2, ] <- d$covariates$age * 3 - 1
  fit <- mreg(X, d$y, covariates = d$covariates)
  expect_true(is.na(fit$slope[2]) && is.na(fit$p.value[2]))
  # a y that the covariates explain exactly leaves no row anything to explain
  exact <- mreg(d$X, 2 * d$covariates$age + 1, covariates = d$covariates)
  expect_true(all(is.na(exact$slope)) && all(exact$n == 60L))
})

test_that("rows of any finite magnitude give lm()'s answer at unit scale", {
  d <- adjusted_screen(G = 8)
  scale <- c(1e200, 1e-200, 1e300, 1e-300, 2^1000, 2^-1000, 1, 1e155)
  X <- d$X * scale
  fit <- mreg(X, d$y)
  expect_like_lm(fit, X, d$y, data.frame(row.names = 1:60)[, 0],
                 scale = scale)
  adjusted <- mreg(X, d$y, covariates = d$covariates)
  expect_like_lm(adjusted, X, d$y, d$covariates, scale = scale)
  # huge and tiny responses and covariates too
  big <- mreg(d$X, d$y * 1e250,
              covariates = transform(d$covariates, age = age * 1e-250))
  ref <- mreg(d$X, d$y, covariates = d$covariates)
  expect_equal(big$slope / 1e250, ref$slope, tolerance = 1e-10)
  expect_equal(big$se / 1e250, ref$se, tolerance = 1e-10)
})

test_that("results are identical for every block size and worker split", {
  d <- adjusted_screen(G = 37)
  X <- d$X
  X[cbind(sample(37, 80, replace = TRUE), sample(60, 80, replace = TRUE))] <- NA
  X[5, ] <- X[5, ] * 1e200
  X[9, ] <- 7
  y <- replace(d$y, 3, NA)
  for (covariates in list(NULL, d$covariates)) {
    with <- if (is.null(covariates)) "without covariates" else "with covariates"
    ref <- mreg(X, y, covariates = covariates)
    for (block in c(1, 5, 16, 17, 36)) {
      expect_identical(mreg(X, y, covariates = covariates, block = block), ref,
                       info = paste(with, "block", block))
    }
    skip_on_os("windows")
    expect_identical(mreg(X, y, covariates = covariates, cores = 2, block = 7),
                     ref, info = paste(with, "cores 2, block 7"))
  }
})

# lm() of y on the covariates first and x last, at the observations where
# all are finite: x's slope, se, t, p and the residual degrees of freedom
# (NA where lm() gives x no coefficient). The screen's column order.
lm_last <- function(x, y, Z) {
  usable <- is.finite(x) & is.finite(y) & rowSums(!is.finite(Z)) == 0
  fit <- lm(y[usable] ~ Z[usable, , drop = FALSE] + x[usable])
  co <- summary(fit)$coefficients
  if (!"x[usable]" %in% rownames(co)) return(c(rep(NA, 4), fit$df.residual))
  c(unname(co["x[usable]", ]), fit$df.residual)
}

test_that("a dropped covariate's missing values still leave observations out", {
  set.seed(21)
  N <- 12
  X <- matrix(rnorm(4 * N), 4)
  y <- X[1, ] + rnorm(N)
  X[3, 5] <- NA
  base <- rnorm(N)
  cases <- list(
    constant = cbind(one = replace(rep(1, N), 3, NA)),
    aliased = cbind(base = base, twice = replace(2 * base, 7, NA)),
    zero = cbind(z = replace(rep(0, N), c(2, 9), c(NA, NaN)), base = base))
  for (name in names(cases)) {
    Z <- cases[[name]]
    usable <- rowSums(!is.finite(Z)) == 0
    kept <- Z[, colSums(abs(Z - Z[which(usable)[1], ]), na.rm = TRUE) > 0 &
                !grepl("twice", colnames(Z)), drop = FALSE]
    for (family in c("gaussian", "binomial", "poisson")) {
      yy <- switch(family, gaussian = y,
                   binomial = as.numeric(y > median(y)),
                   poisson = rpois(N, exp(0.3 * X[1, ])))
      fit <- suppressWarnings(mreg(X, yy, covariates = Z, family = family))
      expect_identical(attr(fit, "nobs"), sum(usable), label = paste(name, family))
      expect_identical(fit$n, as.integer(rowSums(is.finite(X[, usable]))),
                       label = paste(name, family))
      for (i in seq_len(nrow(X))) {
        keep <- usable & is.finite(X[i, ])
        data <- data.frame(yy = yy, x = X[i, ], kept)[keep, , drop = FALSE]
        ref <- if (family == "gaussian") {
          lm(yy ~ ., data = data)
        } else {
          glm(yy ~ ., data = data, family = family,
              control = glm.control(epsilon = 1e-15, maxit = 100))
        }
        co <- summary(ref)$coefficients["x", 1:2]
        expect_equal(c(fit$slope[i], fit$se[i]), unname(co), tolerance = 1e-7,
                     label = paste(name, family, i))
      }
    }
  }
  # a factor of one level with a missing value, and a text column
  f <- data.frame(site = factor(replace(rep("s1", N), 4, NA)),
                  base = base)
  fit <- suppressWarnings(mreg(X, y, covariates = f))
  expect_identical(fit$n, as.integer(rowSums(is.finite(X[, -4]))))
  expect_equal(fit$slope[1], unname(coef(lm(y[-4] ~ base[-4] + X[1, -4]))[3]),
               tolerance = 1e-10)
})

test_that("a covariate constant on a row's observations is dropped there, with lm()'s df", {
  set.seed(22)
  N <- 30
  # 0/1/2, 1 wherever rows 1 and 2 are observed, and of overall mean 1:
  # aliased with the intercept on those rows only
  z <- c(rep(1, 20), rep(c(0, 2), 5))
  Z <- cbind(z = z, pc = rnorm(N))
  X <- matrix(rnorm(6 * N), 6)
  X[1:2, 21:30] <- NA
  X[3, 25:30] <- NA                  # z still varies here
  X[4, sample(N, 5)] <- NA           # random gaps
  X[5, c(21:29)] <- NA               # one observation where z is not 1
  y <- Z[, 2] + rnorm(N)
  y[1:20] <- y[1:20] + 0.5 * X[2, 1:20]
  fit <- mreg(X, y, covariates = Z)
  for (i in seq_len(nrow(X))) {
    ref <- lm_last(X[i, ], y, Z)
    expect_equal(unname(unlist(fit[i, c("slope", "se", "t", "p.value")])),
                 ref[1:4], tolerance = 1e-9, label = sprintf("row %d", i))
  }
  # the same against covariates given as a data.frame with a factor
  f <- data.frame(z = factor(z), pc = Z[, 2])
  fit <- mreg(X, y, covariates = f)
  expect_like_lm(fit, X, y, f)
})

test_that("a covariate nearly aliased on one row's observations is kept or dropped as lm() decides", {
  set.seed(23)
  N <- 40
  e <- rnorm(30)
  X <- matrix(rnorm(2 * N), 2)
  y <- c(X[1, 1:30], rnorm(10)) + rnorm(N)
  X[, 31:40] <- NA
  pc <- rnorm(N)
  # what is left of the covariate off the intercept on the rows'
  # observations, as a share of its norm there: lm()'s tolerance is 1e-7
  for (level in c(0.5, 3, 1000)) {
    for (share in c(1e-5, 1e-6, 5e-7, 2e-8, 1e-9)) {
      near <- level + share * max(level, 1) * e / sqrt(mean(e^2))
      Z <- cbind(pc = pc, near = c(near, rnorm(10, level, 5)))
      fit <- mreg(X, y, covariates = Z)
      label <- sprintf("level %g, share %g", level, share)
      for (i in 1:2) {
        # near the tolerance the fit is ill-conditioned: whether the
        # covariate is kept shows in the slope at 1e-4 and in the degrees
        # of freedom of p
        ref <- lm_last(X[i, ], y, Z)
        expect_equal(unname(unlist(fit[i, c("slope", "se", "t")])),
                     ref[1:3], tolerance = 1e-4, label = label)
        expect_equal(fit$p.value[i], 2 * pt(-abs(fit$t[i]), ref[5]),
                     tolerance = 1e-9, label = label)
      }
    }
  }
})

test_that("t and p stay right where the slope overflows", {
  d <- adjusted_screen(G = 6)
  X <- d$X
  X[2, 3] <- NA
  none <- data.frame(row.names = 1:60)[, 0]
  for (covariates in list(none, d$covariates)) {
    k <- if (ncol(covariates) == 0) 0 else
      ncol(model.matrix(~ ., data = covariates)) - 1
    fit <- mreg(X * 1e-200, d$y * 1e200,
                covariates = if (k > 0) covariates)
    for (i in seq_len(nrow(X))) {
      ref <- lm_adjusted(X[i, ], d$y, covariates)
      t <- ref[1] / ref[2]
      label <- sprintf("%d covariates, row %d", k, i)
      expect_equal(fit$t[i], t, tolerance = 1e-10, label = label)
      expect_equal(fit$p.value[i], 2 * pt(-abs(t), ref[3] - 2 - k),
                   tolerance = 1e-9, label = label)
      # the slope is 1e400 times that at unit scale: beyond the doubles
      expect_identical(fit$slope[i], sign(ref[1]) * Inf, label = label)
      expect_identical(fit$se[i], Inf, label = label)
    }
    expect_equal(fit$adj.p.value, p.adjust(fit$p.value, "BH"),
                 info = sprintf("%d covariates", k))
  }
})

test_that("a row missing the observations that hold nearly all of y's sum of squares gives lm()'s answer", {
  # The row's sums of y are then not the whole ones less the missed terms,
  # which would cancel, but its own; rows beside it in the same screen keep
  # theirs.
  set.seed(21)
  N <- 30
  z <- rnorm(N)
  X <- matrix(rnorm(5 * N), 5)
  X[1, 1] <- NA         # misses the large observation
  X[2, c(1, 7)] <- NA   # that and another
  X[3, 9] <- NA         # a small one only
  noise <- rnorm(N - 1)
  cases <- list(
    list("tiny beside one value", c(0.3, noise * 1e-160), NULL),
    list("tiny beside one value, a covariate", c(0.3, noise * 1e-160), z),
    list("ordinary beside a large value", c(1e14, noise), NULL),
    list("ordinary beside a large value, a covariate", c(1e14, noise) + z, z),
    list("ordinary beside two large values", c(-1e14, noise[-1], 3e13), z))
  for (case in cases) {
    y <- case[[2]]
    Z <- if (is.null(case[[3]])) NULL else cbind(case[[3]])
    covariates <- if (is.null(case[[3]])) NULL else data.frame(z = case[[3]])
    Xc <- X
    if (abs(y[N]) > 1) Xc[4, c(1, N)] <- NA
    fit <- mreg(Xc, y, covariates = covariates)
    for (i in 1:5) {
      # lm() at unit scale: y on the row's observations times a power of
      # two, so that lm()'s sums of squares of values near 1e-160 do not
      # fall below the normal range
      use <- is.finite(Xc[i, ])
      unit <- 2^-floor(log2(max(abs(y[use]))))
      ref <- if (is.null(Z)) {
        unname(summary(lm(y[use] * unit ~ Xc[i, use]))$coefficients[2, ])
      } else {
        lm_last(Xc[i, ], y * unit, Z)
      }
      ref[1:2] <- ref[1:2] / unit
      # as ratios: all.equal() compares values below its tolerance absolutely
      expect_equal(fit$slope[i] / ref[1], 1, tolerance = 1e-10,
                   label = paste(case[[1]], "row", i, "slope"))
      expect_equal(fit$se[i] / ref[2], 1, tolerance = 1e-10,
                   label = paste(case[[1]], "row", i, "se"))
      expect_equal(fit$p.value[i], ref[4], tolerance = 1e-10,
                   label = paste(case[[1]], "row", i, "p"))
    }
    expect_identical(mreg(Xc, y, covariates = covariates, block = 1), fit,
                     info = paste(case[[1]], "block 1"))
  }
})
