# Random configurations of the screens and their comparison with the
# reference fits, row by row: lm() for the linear screen, glm() for the
# logistic and Poisson screens, geepack::geeglm() for the estimating
# equations, and for mreg_pairs() both lm() and mreg() on each pair.
#
# Every configuration is drawn from its own seed (set.seed(seed) inside the
# generator), so that one found in a long run is reproduced alone:
#   d <- random_config(seed, "linear"); compare_linear(seed)
# Each compare_*() returns a data.frame of one line per configuration: the
# seed, the model, the rows compared, the largest relative differences of
# the estimate, the standard error and the p-value, and the disagreements
# (text, "" for none).

# Classes of configurations that give wrong results on this branch for
# reasons being mended elsewhere; a configuration of a class named here is
# run but its disagreements are reported apart (column `gated`) rather than
# counted. Remove a name once its mend is in.
known_faults <- character()

# The tolerances the help pages promise, relative: the linear screen and
# the pairs against lm() on ordinary data; the pairs against mreg() (the
# page says "about 1e-12"; rows far from 0 beside their spread reach 2e-12);
# glm() iterated to convergence; geeglm() iterated to convergence.
# `pairs_rounding` is the pair page's figure for a row of which the fit's
# subtraction leaves only a share s of its norm (rounding_share()): the
# pairs, mreg() and lm() then agree to about pairs_rounding / s relative,
# each off the exact least-squares fit by up to that (a response the
# covariates explain but for 1e-6 of its spread, or, through mreg_engine, a
# response of 7.3e5 whose residuals spread by 0.15; test-exact.R shows both
# against the exact fit), where the tolerances above are less.
differential_tolerance <- c(linear = 1e-10, pairs_mreg = 4e-12, glm = 1e-9,
                            gee = 1e-7, pairs_rounding = 1e-15)

# ---------------------------------------------------------------------------
# Generator

pick <- function(v) v[[sample.int(length(v), 1)]]

# A power of two near `size`, so that scaling by it is exact.
pow2 <- function(size) 2^round(log2(size))

# Marks a share `rate` of v missing, with NA, NaN or an infinity (all are
# missing observations for the screens; only NA where `na_only`, as for the
# responses of logistic and Poisson models, which must be 0/1 or counts).
with_missing <- function(v, rate, na_only = FALSE) {
  if (rate == 0) return(v)
  hit <- stats::runif(length(v)) < rate
  if (!any(hit)) return(v)
  if (is.numeric(v) && !na_only) {
    v[hit] <- sample(c(NA, NaN, Inf, -Inf), sum(hit), replace = TRUE,
                     prob = c(0.7, 0.1, 0.1, 0.1))
  } else {
    v[hit] <- NA
  }
  v
}

missing_rate <- function() pick(c(0, 0, 0, 0.03, 0.1, 0.3))

# One covariate column of the given kind; `numeric` holds the finite
# numeric columns drawn before (for aliased ones).
random_covariate <- function(kind, N, numeric) {
  switch(kind,
    numeric = stats::rnorm(N, pick(c(0, 3, -50)), pick(c(1, 0.01, 10))),
    large = stats::rnorm(N) * 1e150,
    small = stats::rnorm(N) * 1e-150,
    integer = as.integer(stats::rpois(N, 3)),
    binary = as.double(stats::rbinom(N, 1, 0.4)),
    logical = stats::runif(N) < 0.5,
    factor = factor(sample(letters[1:pick(2:4)], N, replace = TRUE)),
    character = sample(c("lo", "mid", "hi")[1:pick(2:3)], N, replace = TRUE),
    single = pick(list(factor(rep("only", N)), rep("same", N))),
    constant = rep(pick(c(0, 1, 0.1, -3.7e4, 1 / 3)), N),
    aliased = if (length(numeric) == 0) {
      rep(2.5, N)
    } else {
      a <- numeric[[pick(seq_along(numeric))]]
      b <- numeric[[pick(seq_along(numeric))]]
      2 * a - 0.5 * b + 1
    }
  )
}

covariate_kinds <- c("numeric", "numeric", "large", "small", "integer",
                     "binary", "logical", "factor", "character", "single",
                     "constant", "aliased")

# A data.frame of 0 to 8 covariates (NULL for none), sometimes given as a
# numeric matrix or a single vector, with missing values at random rates
# when `omit`.
random_covariates <- function(N, omit) {
  k <- pick(c(0, 0, 1, 1, 2, 3, 4, 5, 6, 8))
  if (k == 0) return(list(frame = NULL, given = NULL, kinds = character()))
  kinds <- sample(covariate_kinds, k, replace = TRUE)
  frame <- list()
  numeric <- list()
  for (j in seq_len(k)) {
    v <- random_covariate(kinds[j], N, numeric)
    if (kinds[j] %in% c("numeric", "integer", "binary")) {
      numeric[[length(numeric) + 1]] <- as.double(v)
    }
    if (omit) v <- with_missing(v, missing_rate())
    frame[[paste0("z", j)]] <- v
  }
  frame <- as.data.frame(frame, stringsAsFactors = FALSE)
  plain <- all(vapply(frame, function(v) is.numeric(v) && !is.factor(v),
                      logical(1)))
  given <- frame
  if (plain && stats::runif(1) < 0.4) given <- as.matrix(frame)
  if (k == 1 && stats::runif(1) < 0.3) given <- frame[[1]]
  list(frame = frame, given = given, kinds = kinds)
}

row_kinds <- c("normal", "normal", "signal", "integer", "two", "single",
               "constant", "large", "small", "aliased", "shifted")

# One predictor row of the given kind.
random_row <- function(kind, N, covariates) {
  numeric <- Filter(function(v) is.numeric(v) && !is.factor(v) &&
                      all(abs(v[is.finite(v)]) < 1e100),
                    as.list(covariates$frame))
  switch(kind,
    normal = stats::rnorm(N, pick(c(0, 2, -1e3)), pick(c(1, 5, 0.1))),
    signal = stats::rnorm(N),
    integer = as.double(stats::rbinom(N, 2, 0.3)),
    two = pick(c(-1.5, 0, 7)) + pick(c(1, 0.25, 3e3)) *
      (seq_len(N) %in% sample.int(N, max(1, N %/% pick(2:5)))),
    single = replace(numeric(N), sample.int(N, 1), pick(c(1, -2.5e-3, 4e7))),
    constant = rep(pick(c(0.1, 1 / 3, -7.3e5, pi, 1e150 / 3, 3e-150, 0)), N),
    large = stats::rnorm(N) * pick(c(1e150, -3e149)),
    small = stats::rnorm(N) * pick(c(1e-150, 7e-151)),
    aliased = if (length(numeric) == 0) {
      stats::rnorm(N)
    } else {
      v <- numeric[[pick(seq_along(numeric))]]
      pick(c(1, -3)) * v + pick(c(0, 2))
    },
    shifted = 1e4 + stats::rnorm(N)
  )
}

# The predictors: G rows of random kinds with missing values at random
# rates (every kind may be missing; with missing = "row" some rows are).
random_rows <- function(G, N, covariates, omit) {
  kinds <- sample(row_kinds, G, replace = TRUE)
  X <- t(vapply(kinds, random_row, numeric(N), N = N,
                covariates = covariates))
  dimnames(X) <- NULL
  for (i in seq_len(G)) X[i, ] <- with_missing(X[i, ], missing_rate())
  list(X = X, kinds = kinds)
}

# The clusters of estimating equations: 2 to 40 runs of 1 to 8
# observations, identifiers of some type, and waves (NULL for the
# positions, or times with gaps).
random_clusters <- function(min_clusters, max_clusters, largest = 8) {
  count <- sample(min_clusters:max_clusters, 1)
  sizes <- sample(seq_len(largest), count, replace = TRUE)
  while (sum(sizes) > 200) sizes <- pmax(1L, sizes - 1L)
  if (sum(sizes) < 3) sizes[1] <- 3L
  run <- rep(seq_along(sizes), sizes)
  names <- sample(1e5, count)
  id <- switch(pick(c("integer", "character", "factor")),
               integer = names[run],
               character = paste0("s", names)[run],
               factor = factor(paste0("s", names))[run])
  waves <- if (stats::runif(1) < 0.5) {
    NULL
  } else {
    unlist(lapply(sizes, function(m) {
      pick(1:3) + cumsum(c(0, sample(1:3, m - 1, replace = TRUE)))[seq_len(m)]
    }))
  }
  list(id = id, run = run, waves = waves)
}

config_offset <- c(linear = 0, binomial = 1e6, poisson = 2e6,
                   independence = 3e6, exchangeable = 4e6, ar1 = 5e6,
                   unstructured = 6e6, pairs = 7e6)

# The configuration of the given seed for a model: "linear", "binomial",
# "poisson", the working correlations of the estimating equations
# ("independence", "exchangeable", "ar1", "unstructured"; min_clusters at
# least 2), or "pairs".
random_config <- function(seed, model, min_clusters = 2) {
  set.seed(config_offset[[model]] + seed)
  gee <- model %in% c("independence", "exchangeable", "ar1", "unstructured")
  omit <- stats::runif(1) < 0.75
  clusters <- NULL
  if (gee) {
    # (geeglm() is slow on many occasions of an unstructured correlation)
    clusters <- random_clusters(min_clusters, 40,
                                largest = if (model == "unstructured") 4 else 8)
    if (model == "unstructured") clusters$waves <- NULL
    N <- length(clusters$run)
  } else {
    N <- pick(list(3:10, 11:40, 41:200))
    N <- pick(N)
  }
  covariates <- random_covariates(N, omit)
  G <- if (gee) sample(3:5, 1) else sample(4:10, 1)
  rows <- random_rows(G, N, covariates, omit)
  family <- if (gee) {
    pick(c("gaussian", "binomial", "poisson"))
  } else if (model %in% c("binomial", "poisson")) model else "gaussian"
  y <- random_response(family, rows$X, covariates, N)
  if (omit) y <- with_missing(y, missing_rate(), na_only = family != "gaussian")
  Y <- NULL
  if (model == "pairs") {
    Y <- random_rows(sample(2:5, 1), N, covariates, omit)$X
    signal <- ifelse(is.finite(rows$X[1, ]), rows$X[1, ], 0)
    Y[1, ] <- Y[1, ] + 0.3 * scale_row(signal)
  }
  list(seed = seed, model = model, N = N, omit = omit,
       missing = if (omit) "omit" else "row",
       X = rows$X, kinds = rows$kinds, Y = Y, y = y, family = family,
       covariates = covariates$given, frame = covariates$frame,
       covariate_kinds = covariates$kinds, clusters = clusters,
       corstr = if (gee) model else "independence",
       layout = pick(c("rows", "columns")),
       block = pick(list(NULL, NULL, 1L, 3L)))
}

# v at about unit size (for building signals from rows of any size).
scale_row <- function(v) {
  top <- max(abs(v), 0)
  if (top == 0) v else v / top
}

# The response: a signal from the first row and a covariate, noise, and for
# the linear model sometimes a size far from 1 or two values only.
random_response <- function(family, X, covariates, N) {
  x <- ifelse(is.finite(X[1, ]), X[1, ], 0)
  eta <- 0.8 * scale_row(x - mean(x))
  frame <- covariates$frame
  if (!is.null(frame) && is.numeric(frame[[1]]) && !is.factor(frame[[1]])) {
    z <- ifelse(is.finite(frame[[1]]), frame[[1]], 0)
    eta <- eta + 0.5 * scale_row(z - mean(z))
  }
  switch(family,
    gaussian = switch(pick(c("plain", "plain", "plain", "two", "large",
                             "small")),
      plain = eta + stats::rnorm(N),
      two = as.double(stats::runif(N) < 0.5),
      large = (eta + stats::rnorm(N)) * 1e150,
      small = (eta + stats::rnorm(N)) * 1e-150),
    binomial = as.double(stats::rbinom(N, 1, stats::plogis(eta))),
    poisson = as.double(stats::rpois(N, exp(0.5 + eta))))
}

# ---------------------------------------------------------------------------
# Reference fits

# The observations of the covariates that are all finite (or given).
complete_covariates <- function(frame, N) {
  if (is.null(frame)) return(rep(TRUE, N))
  ok <- vapply(frame, function(v) if (is.numeric(v)) is.finite(v) else !is.na(v),
               logical(N))
  if (is.null(dim(ok))) ok <- matrix(ok, nrow = N)
  rowSums(!ok) == 0
}

# The covariates of the observations `use` as lm() takes them: numeric
# columns centred and scaled by a power of two, factors and text as factors
# of the levels present, those of one level left out (they are constant
# there). See centred().
reference_frame <- function(frame, use) {
  if (is.null(frame)) return(NULL)
  frame <- frame[use, , drop = FALSE]
  keep <- rep(TRUE, ncol(frame))
  for (j in seq_along(frame)) {
    v <- frame[[j]]
    if (is.factor(v) || is.character(v)) {
      v <- droplevels(factor(v))
      keep[j] <- nlevels(v) >= 2
    } else if (is.numeric(v)) {
      v <- centred(v)
    }
    frame[[j]] <- v
  }
  frame[keep]
}

# The number of columns the screen keeps of the covariates: the rank of the
# intercept and the expanded covariates on the observations usable for all
# rows, less the intercept.
covariate_rank <- function(frame, use) {
  data <- reference_frame(frame, use)
  if (is.null(data) || ncol(data) == 0) return(0L)
  design <- stats::model.matrix(~ ., data = data)
  design <- apply(design, 2, function(v) {
    top <- max(abs(v), 0)
    if (top > 0) v / pow2(top) else v
  })
  qr(design, tol = 1e-7)$rank - 1L
}

# How much of v is left off the intercept and the covariates on `use`, as a
# share of v's norm (lm()'s criterion for aliasing is 1e-7 of it).
left_share <- function(v, frame, use) {
  v <- v[use]
  v <- v / pow2(max(abs(v), .Machine$double.xmin))
  data <- reference_frame(frame, use)
  design <- if (is.null(data) || ncol(data) == 0) {
    matrix(1, length(v), 1)
  } else {
    stats::model.matrix(~ ., data = data)
  }
  norm <- sqrt(sum(v^2))
  if (norm == 0) return(0)
  sqrt(sum(qr.resid(qr(design), v)^2)) / norm
}

# The share of its norm a row (x or y of a pair, on the observations `use`)
# keeps in the subtraction that forms its residuals, where a fit in doubles
# loses digits: the rounding of each value's fitted part is on the scale of
# the value, the residual that much smaller. The screens take off the mean
# first, which loses nothing (values within a factor 2 of the mean are
# subtracted exactly), then the covariates: the share of the centred row
# left off the intercept and the covariates. Through mreg_engine, see
# engine_share().
rounding_share <- function(v, frame, use) {
  u <- v[use]
  u <- u / pow2(max(abs(u), .Machine$double.xmin))
  u <- u - mean(u)
  if (all(u == 0)) return(1)
  v[use] <- u
  left_share(v, frame, use)
}

# Through mreg_engine, the residuals of y about the fitted line are taken
# from the values as given, y - (b x + a): their rounding is on the scale of
# y and b x, the share their norm is of |y| + |b| |x|.
engine_share <- function(x, y) {
  x <- x / pow2(max(abs(x)))
  y <- y / pow2(max(abs(y), .Machine$double.xmin))
  fit <- stats::lm.fit(cbind(1, x - mean(x)), y)
  size <- sqrt(sum(y^2)) + abs(fit$coefficients[[2]]) * sqrt(sum(x^2))
  if (size == 0) return(1)
  sqrt(sum(fit$residuals^2)) / size
}

# Whether mreg() fits x against y through mreg_engine: no covariates kept and
# no observation left out, both complete, x of a magnitude within 2^+-450
# that clearly varies, y's exponent within +-450 (src/screen/scaling.h).
engine_pair <- function(d, x, y) {
  base <- complete_covariates(d$frame, length(x))
  if (!all(base) || covariate_rank(d$frame, base) > 0) return(FALSE)
  if (!all(is.finite(x)) || !all(is.finite(y))) return(FALSE)
  top <- max(abs(x))
  ordinary <- top >= 2^-450 && top <= 2^450
  varies <- diff(range(x)) > 2 * 1e-7 * sqrt(length(x)) * top
  y_top <- max(abs(y))
  ordinary && varies && (y_top == 0 || abs(floor(log2(y_top))) <= 450)
}

# v scaled by a power of two to about unit size (exact) and less its mean:
# the model with an intercept is the same, its coefficients the same once
# scaled back, but lm()'s QR no longer loses the digits of a column far
# from 0 beside its spread (1e3 + 1e-3 * rnorm(), say), where it would be
# the reference that is off, and no sum overflows or underflows. (Values
# within a factor 2 of the mean lose nothing in the subtraction.)
centred <- function(v) {
  top <- max(abs(v), 0)
  if (top > 0) v <- v / pow2(top)
  v - mean(v)
}

# The power of two centred() scales v by.
scale_of <- function(v) pow2(max(abs(v), .Machine$double.xmin))

# lm(y ~ covariates + x) on the observations `use`, on centred x, y and
# covariates, the slope and se scaled back: slope, se, p, df, NA where lm()
# gives x no coefficient.
reference_lm <- function(x, y, frame, use) {
  sx <- scale_of(x[use])
  sy <- scale_of(y[use])
  data <- reference_frame(frame, use)
  data <- if (is.null(data)) {
    data.frame(.y = centred(y[use]))
  } else {
    cbind(data.frame(.y = centred(y[use])), data)
  }
  data$.x <- centred(x[use])
  fit <- stats::lm(.y ~ ., data = data)
  co <- suppressWarnings(summary(fit))$coefficients # (exact fits warn)
  if (!".x" %in% rownames(co)) {
    return(c(slope = NA, se = NA, t = NA, p = NA, df = fit$df.residual))
  }
  c(slope = co[".x", 1] * sy / sx, se = co[".x", 2] * sy / sx,
    t = co[".x", 3], p = co[".x", 4], df = fit$df.residual)
}

# Whether the log-likelihood of a logistic (0/1 y) or Poisson fit of y on
# the columns of X has a direction of recession: a d with X d >= 0 where
# y = 1 and X d <= 0 where y = 0 (binomial), or X d = 0 where y > 0 and
# X d <= 0 where y = 0 (Poisson), X d not 0. Then the likelihood rises
# along d without end and has no maximum (complete or quasi-complete
# separation, a Poisson mean driven to 0); without one it has a maximum.
# By the theorem of the alternative (Stiemke's, Tucker's), there is no such
# d exactly when some lambda > 0 (one per observation where y = 1 or 0 for
# binomial, where y = 0 for Poisson) and some free nu (where y > 0, for
# Poisson) give sum_i lambda_i a_i + sum_i nu_i x_i = 0, a_i the row x_i
# signed as the inequality takes it. Scaled so that lambda >= 1, that is
# the feasibility of B v = r, v >= 0, one equation per column of X:
# decided by the first phase of the simplex method (Bland's rule), whose
# answer is then proved in exact rational arithmetic (gmp) on the doubles
# of X: a solution v (a maximum), or a Farkas vector d with d'B <= 0 and
# d'r > 0 (a direction of recession). Where rounding leaves the simplex's
# basis unproved, the simplex is run again in rationals. No tolerance of
# glm()'s, nor any iteration of a fit, decides. NA without gmp.
recession <- function(X, y, family) {
  if (!requireNamespace("gmp", quietly = TRUE)) return(NA)
  X <- as.matrix(X)
  if (family == "binomial") {
    signed <- X * ifelse(y > 0, 1, -1)
    free <- X[0, , drop = FALSE]
  } else {
    if (all(y > 0)) return(FALSE)
    signed <- -X[y == 0, , drop = FALSE]
    free <- X[y > 0, , drop = FALSE]
  }
  q <- gmp::as.bigq
  # columns: mu = lambda - 1 per signed row, nu+ and nu- per free row; the
  # equations sum mu_i a_i + sum (nu+ - nu-)_i x_i = -sum a_i, each signed
  # so that its right-hand side is not negative, with an artificial
  # variable each
  B <- cbind(t(signed), t(free), -t(free))
  p <- nrow(B)
  n <- ncol(B)
  rhs_exact <- do.call(c, lapply(seq_len(p), function(j) -sum(q(signed[, j]))))
  flip <- ifelse(as.numeric(sign(rhs_exact)) < 0, -1, 1)
  full <- cbind(B * flip, diag(p))
  exact <- q(full)
  dim(exact) <- dim(full)
  r <- rhs_exact * q(flip)
  proved <- function(basic) {
    M <- exact[, basic, drop = FALSE]
    v <- tryCatch(solve(M, r), error = function(e) NULL)
    if (is.null(v)) return(NA)
    cost <- q(as.numeric(basic > n))
    if (all(as.numeric(sign(v)) >= 0)) {
      # a basic solution; the system holds where its artificials are 0
      if (all(as.numeric(sign(v[basic > n])) == 0)) return(FALSE)
    }
    d <- tryCatch(solve(t(M), cost), error = function(e) NULL)
    if (is.null(d)) return(NA)
    reduced <- q(c(rep(0, n), rep(1, p))) - as.vector(gmp::crossprod(d, exact))
    if (all(as.numeric(sign(reduced)) >= 0) &&
        as.numeric(sign(sum(d * r))) > 0) return(TRUE)
    NA
  }
  answer <- proved(simplex_basis(full, as.numeric(r), n))
  if (is.na(answer)) answer <- exact_simplex(exact, r, n)
  answer
}

# The final basis of the first phase of the simplex method on A v = r
# (r >= 0), v >= 0, the last p columns of A the artificial variables
# (identity), in doubles with Bland's rule: the columns basic at the end.
simplex_basis <- function(A, r, n) {
  p <- nrow(A)
  width <- ncol(A)
  tableau <- cbind(A, r)
  cost <- c(-colSums(tableau[, seq_len(n), drop = FALSE]), rep(0, p), -sum(r))
  basic <- n + seq_len(p)
  scale <- max(1, abs(A))
  for (iteration in seq_len(20 * (width + p))) {
    enter <- which(cost[seq_len(width)] < -1e-11 * scale)[1]
    if (is.na(enter)) break
    column <- tableau[, enter]
    rows <- which(column > 1e-9 * max(abs(column)))
    if (length(rows) == 0) break
    ratio <- tableau[rows, width + 1] / column[rows]
    tied <- rows[ratio <= min(ratio) + 1e-12 * scale]
    leave <- tied[which.min(basic[tied])]
    tableau[leave, ] <- tableau[leave, ] / tableau[leave, enter]
    for (j in setdiff(seq_len(p), leave)) {
      tableau[j, ] <- tableau[j, ] - tableau[j, enter] * tableau[leave, ]
    }
    cost <- cost - cost[enter] * tableau[leave, ]
    basic[leave] <- enter
  }
  basic
}

# The same in rationals (exact: A and r bigq, r >= 0), from the artificial
# basis: TRUE where the system has no solution (the artificials' least sum
# is above 0).
exact_simplex <- function(A, r, n) {
  q <- gmp::as.bigq
  p <- nrow(A)
  width <- ncol(A)
  zero <- q(0)
  tableau <- cbind(A, r)
  cost <- q(rep(0, width + 1))
  for (j in seq_len(p)) cost[seq_len(n)] <- cost[seq_len(n)] - tableau[j, seq_len(n)]
  cost[width + 1] <- -sum(r)
  basic <- n + seq_len(p)
  repeat {
    negative <- which(as.numeric(sign(cost[seq_len(width)])) < 0)
    if (length(negative) == 0) break
    enter <- negative[1]
    column <- tableau[, enter]
    rows <- which(as.numeric(sign(column)) > 0)
    ratio <- tableau[rows, width + 1] / column[rows]
    tied <- rows[as.numeric(sign(ratio - min(ratio))) == 0]
    leave <- tied[which.min(basic[tied])]
    pivot_row <- tableau[leave, ] / tableau[leave, enter]
    dim(pivot_row) <- NULL
    tableau[leave, ] <- pivot_row
    for (j in setdiff(seq_len(p), leave)) {
      if (tableau[j, enter] != zero) {
        tableau[j, ] <- tableau[j, ] - tableau[j, enter] * pivot_row
      }
    }
    cost <- cost - cost[enter] * pivot_row
    basic[leave] <- enter
  }
  cost[width + 1] != zero
}

# The distance of the fitted means to the boundary, from the linear
# predictors (glm()'s own fitted values are clamped: the logit's at
# .Machine$double.eps where |eta| > 30, the log's at it below): 1 - mu and
# mu for binomial, mu for Poisson.
boundary_distance <- function(eta, family) {
  if (family == "binomial") min(stats::plogis(eta), stats::plogis(-eta)) else min(exp(eta))
}

# A glm() fit that reports how it ended: the fit, whether it converged
# without a warning of non-convergence or of fitted values at the boundary
# (`ok`), and whether the likelihood has a maximum whose fitted means are
# more than 10 * .Machine$double.eps from the boundary (`tight_ok`), as
# the screens decide (see mreg's help). Where glm() converges, or runs all
# its iterations, with every mean at least 1e-4 from the boundary, there is
# a maximum: without one the means of the observations driven to the
# boundary fall by a factor of about e per iteration, a change of the
# deviance far above its epsilon, and below 1e-4 long before maxit. Otherwise recession() decides, and the means at the boundary
# are taken from the linear predictors, which glm()'s clamp does not touch
# (it warns of fitted probabilities "numerically 0 or 1" for every
# |eta| > 30, a mean below 1e-13 that is not 0 or 1).
quiet_glm <- function(formula, data, family, control) {
  warned <- character()
  fit <- withCallingHandlers(
    tryCatch(stats::glm(formula, data = data, family = family,
                        control = control),
             error = function(e) NULL),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  ok <- !is.null(fit) && isTRUE(fit$converged) &&
    !any(grepl("numerically|converge", warned))
  tight_ok <- FALSE
  if (!is.null(fit)) {
    distance <- boundary_distance(fit$linear.predictors, family$family)
    X <- stats::model.matrix(fit)[, !is.na(stats::coef(fit)), drop = FALSE]
    iterated <- isTRUE(fit$converged) || fit$iter >= control$maxit
    tight_ok <- (iterated && distance >= 1e-4) ||
      (!recession(X, fit$y, family$family) && distance > 10 * .Machine$double.eps)
  }
  list(fit = fit, ok = ok, tight_ok = tight_ok)
}

# The model columns of the covariates data (from reference_frame()) less
# those aliased with the intercept and the columns before them at lm()'s
# tolerance of 1e-7, as the screens leave them out: glm() iterated to
# convergence takes its QR's tolerance from epsilon (1e-18 at 1e-15) and
# keeps a column that rounding leaves nearly aliased, with no maximum.
unaliased <- function(data) {
  if (is.null(data) || ncol(data) == 0) return(data)
  Z <- stats::model.matrix(~ ., data = data)[, -1, drop = FALSE]
  for (j in seq_len(ncol(Z))) {
    top <- max(abs(Z[, j]), 0)
    if (top > 0) Z[, j] <- Z[, j] / pow2(top)
  }
  decomposition <- qr(cbind(1, Z), tol = 1e-7)
  kept <- sort(decomposition$pivot[seq_len(decomposition$rank)])
  kept <- kept[kept > 1] - 1
  if (length(kept) == 0) return(NULL)
  out <- as.data.frame(Z[, kept, drop = FALSE])
  names(out) <- paste0("z.", seq_along(kept))
  out
}

# glm(y ~ covariates + x) on `use`, x scaled by a power of two and the
# slope and se scaled back; `ok` FALSE where glm() with its default control
# does not converge or warns of the boundary, `tight_ok` FALSE where the
# likelihood has no maximum or one with fitted means within
# 10 * .Machine$double.eps of the boundary (see quiet_glm()); the values
# are those of the fit iterated to convergence (epsilon 1e-15, which the
# deviance's rounding may not allow: glm() then stops at maxit at the
# maximum, not converged).
reference_glm <- function(x, y, frame, use, family) {
  sx <- scale_of(x[use])
  data <- unaliased(reference_frame(frame, use))
  data <- if (is.null(data)) {
    data.frame(.y = y[use])
  } else {
    cbind(data.frame(.y = y[use]), data)
  }
  data$.x <- centred(x[use])
  family <- get(family, mode = "function")()
  default <- quiet_glm(.y ~ ., data, family, stats::glm.control())
  tight <- quiet_glm(.y ~ ., data, family,
                     stats::glm.control(epsilon = 1e-15, maxit = 100))
  values <- c(slope = NA, se = NA, t = NA, p = NA)
  if (!is.null(tight$fit)) {
    # refitted from its own estimate, as the help page compares: a single
    # fit's standard error comes from the weights of the step before its
    # last, up to 1e-8 off at epsilon 1e-15
    again <- tryCatch(suppressWarnings(stats::glm(
      .y ~ ., data = data, family = family, start = stats::coef(tight$fit),
      control = stats::glm.control(epsilon = 1e-15, maxit = 100))),
      error = function(e) NULL)
    if (!is.null(again) && !anyNA(stats::coef(tight$fit))) tight$fit <- again
    co <- summary(tight$fit)$coefficients
    if (".x" %in% rownames(co)) {
      values <- c(slope = co[".x", 1] / sx, se = co[".x", 2] / sx,
                  t = co[".x", 3], p = co[".x", 4])
    }
  }
  c(values, ok = default$ok, tight_ok = tight$tight_ok)
}

# f() in a forked child given `seconds` to answer (geeglm() hangs on some
# fits): NULL where it does not.
in_child <- function(f, seconds = 3) {
  job <- parallel::mcparallel(f(), silent = TRUE)
  started <- Sys.time()
  repeat {
    result <- parallel::mccollect(job, wait = FALSE, timeout = 0.01)
    if (!is.null(result)) break
    if (difftime(Sys.time(), started, units = "secs") > seconds) {
      system2("kill", c("-9", job$pid))
      suppressWarnings(parallel::mccollect(job, wait = TRUE))
      return(NULL)
    }
  }
  result <- result[[1]]
  if (is.null(result) || inherits(result, "try-error")) NULL else result
}

# The robust (sandwich) standard error of the coefficient of .x of the
# geeglm() fit f to data, at f's coefficients and correlation parameters:
# sum over clusters of (u' X~' R^-1 r)^2, u the last row of the inverse of
# the sum of X~' R^-1 X~, X~ the design times sqrt(v), r the Pearson
# residuals, R the working correlation at the cluster's waves as geeglm()
# takes them (for ar1 the lag in steps between the occasions present). 1 -
# mu of a binomial mean near 1 is taken without cancellation.
robust_se <- function(f, data, family, corstr, tol = .Machine$double.eps) {
  X <- stats::model.matrix(f)
  eta <- drop(X %*% stats::coef(f))
  y <- data$.y
  if (family$family == "binomial") {
    mu <- stats::plogis(eta)
    q <- stats::plogis(-eta)
    v <- mu * q
    r <- ifelse(y == 1, q, y - mu)
  } else {
    mu <- family$linkinv(eta)
    v <- family$variance(mu)
    r <- y - mu
  }
  alpha <- f$geese$alpha
  waves <- data$.waves
  steps <- match(waves, sort(unique(waves)))
  m <- max(waves)
  full <- diag(m)
  if (corstr == "unstructured") {
    full[lower.tri(full)] <- 0
    full[upper.tri(full)] <- 0
    index <- 0
    for (a in seq_len(m - 1)) for (b in (a + 1):m) {
      index <- index + 1
      full[a, b] <- full[b, a] <- alpha[[index]]
    }
  }
  correlation <- function(k) {
    n <- length(k)
    switch(corstr,
      independence = diag(n),
      exchangeable = { R <- matrix(alpha[[1]], n, n); diag(R) <- 1; R },
      ar1 = alpha[[1]]^abs(outer(steps[k], steps[k], "-")),
      unstructured = full[waves[k], waves[k], drop = FALSE])
  }
  p <- ncol(X)
  info <- matrix(0, p, p)
  scores <- list()
  for (k in split(seq_along(y), data$.id)) {
    Ri <- solve(correlation(k))
    Xt <- sqrt(v[k]) * X[k, , drop = FALSE]
    info <- info + t(Xt) %*% Ri %*% Xt
    scores[[length(scores) + 1]] <- t(Xt) %*% Ri %*% (r[k] / sqrt(v[k]))
  }
  u <- solve(info, tol = tol)[which(colnames(X) == ".x"), ]
  sqrt(sum(vapply(scores, function(s) sum(u * s)^2, numeric(1))))
}

# geeglm(y ~ covariates + x) on `use` with the waves the screen takes (the
# given ones, or the positions within the clusters of all observations);
# `ok` FALSE where geeglm() with its default control fails or does not
# converge; the values of the fit iterated to convergence (epsilon 1e-12,
# up to 500 iterations: 1e-10 and 200 leave some fits of extreme slopes
# 1e-6 away), `tight_ok` whether that converges.
reference_gee <- function(x, y, frame, use, family, clusters, corstr) {
  built <- gee_data(x, y, frame, use, family, clusters, corstr)
  if (!is.list(built)) return(built)
  data <- built$data
  sx <- built$sx
  sy <- built$sy
  family <- get(family, mode = "function")()
  # loaded here, not in each forked child
  loadNamespace("geepack")
  fit <- function(control) {
    run <- function() {
      f <- suppressWarnings(geepack::geeglm(
        .y ~ . - .id - .waves, family = family, data = data, id = .id,
        waves = .waves, corstr = corstr, control = control))
      co <- coef(summary(f))
      values <- if (".x" %in% rownames(co) && is.finite(co[".x", 1])) {
        # The robust se at geeglm()'s estimate and correlation, made here:
        # geeglm()'s own rounds by up to 5e-7 where a mean nears 0 or 1
        # (ar1 seed 35, row 2: its se moves by 5e-7 between epsilon 1e-12,
        # 1e-14 and 1e-15 while its slope stays within 1e-12), where this
        # one stays within 1e-10 whether x is centred or not.
        se <- robust_se(f, data, family, corstr)
        # (the p-value from z as the screen gives it: geeglm()'s Wald
        # chi-squared underflows elsewhere)
        z <- co[".x", 1] / se
        c(slope = co[".x", 1] * sy / sx, se = se * sy / sx,
          t = z, p = 2 * stats::pnorm(-abs(z)))
      } else {
        c(slope = NA, se = NA, t = NA, p = NA)
      }
      list(values = values, ok = f$geese$error == 0)
    }
    result <- in_child(function() tryCatch(run(), error = function(e) NULL))
    if (is.null(result)) list(values = c(slope = NA, se = NA, t = NA, p = NA),
                              ok = FALSE, timed_out = TRUE) else result
  }
  default <- fit(geepack::geese.control())
  tight <- if (is.null(default$timed_out)) {
    fit(geepack::geese.control(epsilon = 1e-12, maxit = 500))
  } else default
  c(tight$values, ok = default$ok, tight_ok = tight$ok)
}

# The data geeglm() and gee_in_r() fit for a row: .y (a gaussian y scaled
# by a power of two), the covariates lm()'s QR keeps on `use`, centred, .x
# (centred x scaled by sx), .id and .waves; as list(data, sx, sy), or the
# values of reference_gee() where there is no fit to make.
gee_data <- function(x, y, frame, use, family, clusters, corstr) {
  sx <- scale_of(x[use])
  waves <- clusters$waves
  if (is.null(waves)) waves <- stats::ave(clusters$run, clusters$run,
                                          FUN = seq_along)
  waves <- waves - min(waves) + 1
  # geeglm() (geepack 1.3) crashes on an unstructured correlation whose
  # clusters miss an occasion: no reference there (ok NA)
  if (corstr == "unstructured") {
    firsts <- unlist(lapply(split(waves[use], clusters$run[use]), function(w) {
      all(w == seq_along(w))
    }))
    if (!all(firsts)) {
      return(c(slope = NA, se = NA, t = NA, p = NA, ok = NA, tight_ok = NA))
    }
  }
  # geeglm() stops on a rank-deficient design: the columns lm()'s QR keeps
  # (x last, so that x aliased with the covariates has no slope)
  covariates <- reference_frame(frame, use)
  design <- if (is.null(covariates) || ncol(covariates) == 0) {
    matrix(1, sum(use), 1)
  } else {
    stats::model.matrix(~ ., data = covariates)
  }
  design <- cbind(design, centred(x[use]))
  decomposition <- qr(design, tol = 1e-7)
  kept <- sort(decomposition$pivot[seq_len(decomposition$rank)])
  none <- c(slope = NA, se = NA, t = NA, p = NA, ok = TRUE, tight_ok = TRUE)
  if (!ncol(design) %in% kept) return(none)
  kept <- setdiff(kept, c(1, ncol(design)))
  # a gaussian y scaled by a power of two (exact), as x is
  sy <- if (family == "gaussian") scale_of(y[use]) else 1
  data <- data.frame(.y = y[use] / sy, design[, kept, drop = FALSE],
                     .x = design[, ncol(design)])
  names(data) <- c(".y", sprintf("z%d", seq_along(kept)), ".x")
  data$.id <- clusters$run[use]
  data$.waves <- waves[use]
  list(data = data, sx = sx, sy = sy)
}

# The estimating equations as ?mreg documents them, in plain R, for the
# data of gee_data(): the scale phi = sum(r^2) / n of the Pearson residuals
# r; the exchangeable alpha the mean product r_a r_b / phi over the pairs of
# every cluster; the unstructured one of occasions s, u the mean over the
# clusters with both (0 where none has both); the ar1 rho the least-squares
# fit of rho^lag to those products, lag the steps between the occasions
# (the ranks of the row's distinct waves), by Gauss-Newton steps from the
# last rho, halved where they do not lower the loss; each iteration a scoring step of the coefficients, iterated
# to convergence (no step above 1e-10 of its coefficient's size plus 0.1,
# a hundredth of the screen's test) within `maxit`. The start: the coefficients `beta` (by default the null model
# on the row's observations with slope 0), and the correlation `alpha`
# given (fixed while the coefficients are first solved with it) or
# estimated. Returns slope, se (robust), alpha, converged, and the largest
# step of each iteration relative to its coefficient's size plus 0.1;
# NULL where an iteration fails (a mean the family does not take, a
# singular cross-product).
gee_in_r <- function(data, family, corstr, beta = NULL, alpha = NULL,
                     maxit = 1000) {
  fam <- get(family, mode = "function")()
  X <- stats::model.matrix(.y ~ . - .id - .waves, data)
  y <- data$.y
  p <- ncol(X)
  clusters <- split(seq_along(y), factor(data$.id, levels = unique(data$.id)))
  occasion <- if (corstr == "ar1") {
    match(data$.waves, sort(unique(data$.waves))) - 1
  } else data$.waves - 1
  M <- max(occasion) + 1
  pairs <- do.call(rbind, lapply(clusters, function(k) {
    if (length(k) < 2) return(NULL)
    ab <- t(utils::combn(length(k), 2))
    cbind(k[ab[, 1]], k[ab[, 2]])
  }))
  if (is.null(pairs)) pairs <- matrix(0L, 0, 2)
  lag <- abs(occasion[pairs[, 2]] - occasion[pairs[, 1]])
  if (is.null(beta)) {
    beta <- c(suppressWarnings(stats::glm.fit(X[, -p, drop = FALSE], y,
                                              family = fam))$coefficients, 0)
  }
  estimate <- function(z, last) {
    if (corstr == "independence") return(numeric(0))
    if (corstr == "exchangeable") return(if (length(z)) mean(z) else 0)
    if (corstr == "ar1") {
      rho <- if (is.null(last)) 0 else last
      if (rho == 0 && length(lag) && !any(lag == 1)) {
        # no pair one step apart: from the root of the mean product at the
        # smallest lag (0 for an even lag and a mean product <= 0)
        L <- min(lag)
        m <- mean(z[lag == L])
        if (L %% 2 == 0 && m <= 0) return(0)
        rho <- sign(m) * abs(m)^(1 / L)
      }
      # Gauss-Newton steps, halved while they do not lower the loss (the
      # undamped ones can cycle)
      loss <- function(rho) sum((z - rho^lag)^2)
      for (j in 1:500) {
        s <- lag * rho^(lag - 1)
        if (!(sum(s^2) > 0)) return(rho)
        step <- sum((z - rho^lag) * s) / sum(s^2)
        if (!is.finite(step)) return(NA)
        for (half in 1:60) {
          if (loss(rho + step) <= loss(rho)) break
          step <- step / 2
        }
        rho <- rho + step
        if (abs(step) <= 1e-15 * (abs(rho) + 1)) return(rho)
      }
      return(rho)
    }
    A <- C <- matrix(0, M, M)
    a <- occasion[pairs[, 1]] + 1
    b <- occasion[pairs[, 2]] + 1
    for (q in seq_along(a)) {
      A[a[q], b[q]] <- A[a[q], b[q]] + z[q]
      C[a[q], b[q]] <- C[a[q], b[q]] + 1
    }
    A <- A + t(A)
    C <- C + t(C)
    A <- ifelse(C > 0, A / C, 0)
    A[upper.tri(A)]
  }
  correlation <- function(k, alpha) {
    if (corstr == "independence") return(diag(length(k)))
    if (corstr == "ar1") return(alpha^abs(outer(occasion[k], occasion[k], "-")))
    if (corstr == "exchangeable") {
      R <- matrix(alpha, length(k), length(k))
      diag(R) <- 1
      return(R)
    }
    A <- matrix(0, M, M)
    A[upper.tri(A)] <- alpha
    A <- A + t(A)
    diag(A) <- 1
    A[occasion[k] + 1, occasion[k] + 1, drop = FALSE]
  }
  fixed <- !is.null(alpha)
  steps <- numeric()
  # the se of the converged iteration and of three more: their spread is
  # how far the se rests on the coefficients' last digits
  after <- numeric()
  se_of <- function(each, H) {
    Hinv <- solve(H)
    meat <- Reduce(`+`, lapply(each, function(s) s$g %*% t(s$g)))
    sqrt((Hinv %*% meat %*% Hinv)[p, p])
  }
  converged <- FALSE
  for (iteration in seq_len(maxit)) {
    mu <- fam$linkinv(drop(X %*% beta))
    v <- fam$variance(mu)
    if (!all(is.finite(mu)) || !all(v > 0)) return(NULL)
    r <- (y - mu) / sqrt(v)
    if (!fixed) {
      alpha <- estimate(r[pairs[, 1]] * r[pairs[, 2]] / (sum(r^2) / length(y)),
                        alpha)
      if (anyNA(alpha)) return(NULL)
    }
    each <- lapply(clusters, function(k) {
      D <- X[k, , drop = FALSE] * v[k]
      S <- sqrt(v[k]) * t(sqrt(v[k]) * correlation(k, alpha))
      # (independence: the diagonal inverted as it is, where solve()'s
      # condition test refuses means near 0 or 1 beside others)
      W <- if (corstr == "independence") diag(1 / v[k], length(k)) else
        tryCatch(solve(S), error = function(e) NULL)
      if (is.null(W)) return(NULL)
      list(H = t(D) %*% W %*% D, g = t(D) %*% W %*% (y[k] - mu[k]))
    })
    if (any(vapply(each, is.null, logical(1)))) return(NULL)
    H <- Reduce(`+`, lapply(each, `[[`, "H"))
    step <- tryCatch(drop(solve(H, Reduce(`+`, lapply(each, `[[`, "g")))),
                     error = function(e) NULL)
    if (is.null(step) || !all(is.finite(step))) return(NULL)
    steps <- c(steps, max(abs(step) / (abs(beta) + 0.1)))
    if (converged) {
      after <- c(after, se_of(each, H))
      if (length(after) == 4) break
      next
    }
    beta <- beta + step
    if (steps[length(steps)] <= 1e-10) {
      # the coefficients solved with the correlation given: now both
      if (fixed) fixed <- FALSE else {
        converged <- TRUE
        kept <- list(beta = beta, alpha = alpha, r = r)
      }
    }
  }
  if (!converged || length(after) < 4) return(list(converged = FALSE))
  beta <- kept$beta
  alpha <- kept$alpha
  r <- kept$r
  # for ar1, whether rho is the least-squares fit over (-1, 1), not only a
  # local one
  least <- TRUE
  if (corstr == "ar1" && length(lag)) {
    z <- r[pairs[, 1]] * r[pairs[, 2]] / (sum(r^2) / length(y))
    loss <- function(rho) sum((z - rho^lag)^2)
    grid <- vapply(seq(-0.999, 0.999, by = 0.001), loss, numeric(1))
    least <- min(grid) >= loss(alpha) * (1 - 1e-9)
  }
  list(beta = beta, slope = beta[[p]], se = after[1], alpha = alpha,
       converged = TRUE, steps = steps, least = least,
       spread = if (all(is.finite(after)) && after[1] > 0)
         diff(range(after)) / after[1] else Inf)
}

# Whether steps (one per iteration) shrink as the screen requires to go on
# past 25 iterations (see fit_row() in src/screen/gee.cpp): at each
# iteration from 35, the largest of the last 10 below the largest of the
# 10 before, at a rate that reaches 1e-8 within 500 iterations.
steps_shrink <- function(steps) {
  done <- which(steps <= 1e-8)
  if (length(done)) steps <- steps[seq_len(done[1] - 1)]
  for (iter in seq_along(steps)) {
    if (iter - 1 < 35) next
    last <- max(steps[(iter - 9):iter])
    before <- max(steps[(iter - 19):(iter - 10)])
    if (!(last < before)) return(FALSE)
    if (last * (last / before)^((500 - (iter - 1)) %/% 10) > 1e-8) return(FALSE)
  }
  TRUE
}

# ---------------------------------------------------------------------------
# Comparison

# Relative differences with a floor: the slope against the larger of its
# size and its standard error, the se against itself (where it is below
# 1e-8 of the slope, the fit is exact to rounding and both need only be
# that small), the p-value as the
# relative difference of t it amounts to (the difference of log p over its
# derivative in log |t|, at least 1), which is at most those of the slope
# and the se added: its tolerance is twice theirs.
differences <- function(mine, ref, df = Inf) {
  scale <- max(abs(ref[["slope"]]), if (is.finite(ref[["se"]])) ref[["se"]] else 0)
  d_slope <- if (is.infinite(ref[["slope"]]) || is.infinite(mine[["slope"]])) {
    if (identical(mine[["slope"]], ref[["slope"]])) 0 else Inf
  } else abs(mine[["slope"]] - ref[["slope"]]) / scale
  d_se <- if (is.finite(ref[["se"]]) && is.finite(mine[["se"]]) &&
              ref[["se"]] < 1e-8 * abs(ref[["slope"]])) {
    # a fit all but exact: the se is the rounding of the residuals
    if (mine[["se"]] < 1e-7 * abs(ref[["slope"]])) 0 else Inf
  } else if (is.finite(ref[["se"]]) && is.finite(mine[["se"]])) {
    abs(mine[["se"]] - ref[["se"]]) / ref[["se"]]
  } else if (identical(is.na(ref[["se"]]), is.na(mine[["se"]]))) 0 else Inf
  logp <- function(p) log(max(p, .Machine$double.xmin))
  exact <- is.finite(ref[["se"]]) && ref[["se"]] < 1e-8 * abs(ref[["slope"]])
  d_p <- if (exact && is.finite(mine[["p"]])) {
    if (mine[["p"]] <= 1e-8) 0 else Inf
  } else if (is.finite(ref[["p"]]) && is.finite(mine[["p"]])) {
    t <- abs(ref[["slope"]] / ref[["se"]])
    density <- if (is.finite(df)) stats::dt(t, df) else stats::dnorm(t)
    slope <- if (ref[["p"]] > 0) 2 * t * density / ref[["p"]] else t^2
    if (!is.finite(slope)) slope <- t^2
    abs(logp(mine[["p"]]) - logp(ref[["p"]])) / max(1, slope)
  } else if (identical(is.na(ref[["p"]]), is.na(mine[["p"]]))) 0 else Inf
  c(slope = d_slope, se = d_se, p = d_p)
}

# Whether the differences exceed the tolerance (twice it for p).
beyond <- function(diffs, tolerance) {
  names(which(diffs > tolerance * c(slope = 1, se = 1, p = 2)))
}

# The outcome of a configuration: its largest differences and the
# disagreements, each "row i: what", with the gating class where one of the
# known faults explains it.
outcome <- function(d, model, rows, diffs, issues, gated) {
  known <- gated %in% known_faults
  top <- function(what) {
    v <- diffs[what, ]
    v <- v[is.finite(v)]
    if (length(v)) max(v) else 0
  }
  data.frame(seed = d$seed, model = model, rows = rows,
             slope = top("slope"), se = top("se"), p = top("p"),
             disagreements = paste(issues[!known], collapse = "; "),
             gated = paste(issues[known], collapse = "; "),
             classes = paste(unique(gated[known]), collapse = ","),
             stringsAsFactors = FALSE)
}

# Calls the screen; an error of class torvex_bad_argument is returned as
# such, warnings (dropped covariates) are muffled.
run_screen <- function(f) {
  tryCatch(suppressWarnings(f()),
           torvex_bad_argument = function(e) e)
}

# The reasons the help pages give for an error of the whole screen: fewer
# than k + 3 usable observations, a constant y ("certain"); a null model
# that does not converge ("possible", decided by glm()).
documented_error <- function(d, k, use, glm_family = NULL) {
  # a binomial or Poisson fit's scale is known: k + 2 observations give a
  # slope and its standard error; the linear screen and GEE need k + 3
  least <- if (!is.null(glm_family) && is.null(d$clusters)) k + 2 else k + 3
  if (sum(use) < least) return("certain")
  y <- d$y[use]
  if (length(unique(y)) < 2) return("certain")
  if (is.null(glm_family) && left_share(y, NULL, use = rep(TRUE, length(y))) < 1e-6)
    return("possible")
  if (!is.null(glm_family)) {
    # the covariates the screen keeps (glm() iterated further keeps a column
    # that rounding leaves nearly aliased, and may find a maximum with it)
    data <- unaliased(reference_frame(d$frame, use))
    data <- if (is.null(data)) data.frame(.y = y) else cbind(data.frame(.y = y), data)
    family <- get(glm_family, mode = "function")()
    null <- quiet_glm(.y ~ ., data, family, stats::glm.control())
    tight <- quiet_glm(.y ~ ., data, family,
                       stats::glm.control(epsilon = 1e-15, maxit = 100))
    # the screen's null model stops where glm() does not converge, or where
    # the likelihood has no maximum or one at the boundary (separation by
    # the covariates alone)
    null$ok <- null$ok && tight$tight_ok
    if (!null$ok) return("possible")
  }
  if (!is.null(d$clusters) && length(unique(d$clusters$run)) < 2) return("certain")
  "none"
}

# The screen's call for a configuration.
screen_call <- function(d, X = d$X, y = d$y, family = d$family) {
  mreg(if (d$layout == "columns") t(X) else X, y,
       covariates = d$covariates, missing = d$missing,
       layout = d$layout, block = d$block, family = family,
       id = d$clusters$id, corstr = d$corstr, waves = d$clusters$waves)
}

# The class of configuration of d that may explain a disagreement (of row
# i, if given), or "": a covariate the screen drops (constant, aliased, of
# one level) that has missing values; a logistic, Poisson or GEE screen with
# covariates of size 1e150 or 1e-150, or a row whose mean is over 100 times
# its spread; a row constant by value; a slope beyond the doubles.
fault_class <- function(d, i = NULL, ref = NULL, use = NULL) {
  frame <- d$frame
  dropped <- dropped_covariates(frame, is.finite(d$y) & complete_covariates(frame, d$N))
  if (d$omit && any(dropped) &&
      any(!complete_covariates(frame[dropped], d$N))) {
    return("dropped_covariate_missing")
  }
  glm <- d$family != "gaussian" || !is.null(d$clusters)
  if (glm && any(d$covariate_kinds %in% c("large", "small"))) {
    return("glm_covariate_magnitude")
  }
  size <- max(abs(d$y[is.finite(d$y)]))
  if (!is.null(d$clusters) && d$family == "gaussian" && (size > 1e100 || size < 1e-100)) {
    return("gee_response_magnitude")
  }
  if (is.null(i)) return("")
  x <- d$X[i, use]
  if (!is.null(d$clusters) && length(x) > 1 && abs(mean(x)) > 100 * stats::sd(x)) {
    return("gee_row_offset")
  }
  if (d$kinds[i] == "constant") return("constant_row_aliasing")
  if (is.finite(ref[["t"]]) && !is.finite(ref[["slope"]])) return("overflow_slope")
  ""
}

# Which covariates (columns of frame) the screen drops: those of fewer than
# two values, and those with a model column that lm()'s QR finds aliased
# with the intercept and the columns before it on the observations `use`.
dropped_covariates <- function(frame, use) {
  if (is.null(frame)) return(logical())
  single <- vapply(as.list(frame), function(v) {
    v <- v[!is.na(v)]
    if (is.numeric(v)) v <- v[is.finite(v)]
    length(unique(v)) < 2
  }, logical(1))
  if (sum(use) < 2 || all(single)) return(single)
  f <- frame[!single]
  for (j in seq_along(f)) {
    if (is.character(f[[j]])) f[[j]] <- factor(f[[j]])
    if (is.numeric(f[[j]])) f[[j]][!is.finite(f[[j]])] <- NA
  }
  mf <- stats::model.frame(~ ., data = f, na.action = stats::na.pass)
  Z <- stats::model.matrix(attr(mf, "terms"), mf)
  assign <- attr(Z, "assign")
  Z <- apply(Z[use, , drop = FALSE], 2, function(v) {
    top <- max(abs(v), 0)
    if (top > 0) v / pow2(top) else v
  })
  decomposition <- qr(matrix(Z, nrow = sum(use)), tol = 1e-7)
  gone <- setdiff(seq_len(ncol(Z)), decomposition$pivot[seq_len(decomposition$rank)])
  dropped <- single
  dropped[which(!single)[unique(assign[gone])]] <- TRUE
  dropped
}

# Compares the screen of configuration d (model "linear" or a GLM family)
# with the references row by row.
compare_rows <- function(d, reference, tolerance, model, judge = NULL) {
  N <- d$N
  base <- is.finite(d$y) & complete_covariates(d$frame, N)
  k <- covariate_rank(d$frame, base)
  glm_family <- if (d$family == "gaussian" && is.null(d$clusters)) NULL else d$family
  fit <- run_screen(function() screen_call(d))
  expected <- documented_error(d, k, base, glm_family)
  if (inherits(fit, "error")) {
    issue <- if (expected == "none") paste("unexpected error:", conditionMessage(fit)) else character()
    return(outcome(d, model, 0L, matrix(0, 3, 0, dimnames = list(c("slope", "se", "p"))),
                   issue, rep(fault_class(d), length(issue))))
  }
  issues <- character()
  gated <- character()
  if (expected == "certain") {
    issues <- "no error where the help page promises one"
    gated <- fault_class(d)
  }
  G <- nrow(d$X)
  skipped <- 0L
  diffs <- matrix(NA_real_, 3, G, dimnames = list(c("slope", "se", "p"), NULL))
  for (i in seq_len(G)) {
    x <- d$X[i, ]
    use <- base & is.finite(x)
    n <- sum(use)
    mine <- c(slope = fit$slope[i], se = fit$se[i],
              p = fit$p.value[i])
    problem <- character()
    ill_fault <- FALSE
    gee_na <- FALSE
    near <- FALSE
    ref <- c(slope = NA, se = NA, t = NA, p = NA)
    if (!d$omit && any(!is.finite(x))) {
      if (!all(is.na(mine))) problem <- "a row with a missing value is not NA (missing = \"row\")"
    } else {
      if (!is.null(fit$n) && fit$n[i] != n) {
        problem <- sprintf("n %d, usable %d", fit$n[i], n)
      }
      ref <- if (n >= 2) reference(x, d$y, d$frame, use) else c(slope = NA, se = NA, t = NA, p = NA)
      # too few observations for a slope (for a GLM also k + 2: no more
      # observations than coefficients)
      few <- if (is.null(glm_family)) n < k + 2 else n <= k + 2
      share_x <- if (n >= 2) left_share(x, d$frame, use) else 0
      share_y <- if (n >= 2) left_share(d$y, d$frame, use) else 0
      borderline <- (share_x > 1e-9 && share_x < 1e-5) || share_y < 1e-5
      # glm()'s QR takes a tolerance of 1e-11 (1e-18 iterated further):
      # lm()'s 1e-7, which the screens take, decides aliasing
      if (share_x < 1e-7) ref[c("slope", "se", "t", "p")] <- NA
      one_cluster <- !is.null(d$clusters) && length(unique(d$clusters$run[use])) < 2
      converged <- if (is.null(fit$converged)) NA else fit$converged[i]
      ref_ok <- if ("ok" %in% names(ref)) as.logical(ref[["ok"]]) else TRUE
      if (is.na(ref_ok)) {
        skipped <- skipped + 1L
        next
      }
      ref_tight <- if ("tight_ok" %in% names(ref)) as.logical(ref[["tight_ok"]]) else TRUE
      # The fit the reference cannot make: no maximum (separation), or one
      # at the boundary, where the screen's row must be NA; or glm() fails
      # with its defaults, where the screen, which iterates as glm() does,
      # may fail too (NA) but a slope it gives is compared with the
      # maximum. geeglm() with its defaults may fail or stop short where the
      # fit iterated further converges (and the screen with it): the latter
      # decides for the estimating equations.
      ill <- !ref_tight
      may_fail <- if (is.null(d$clusters)) !(ref_ok && ref_tight) else ill
      # Where geeglm() fails iterated further, or lands elsewhere than the
      # screen, the estimating equations in plain R decide (judge_gee()).
      documented <- FALSE
      # (a difference of 1e-4 or more: another solution, not the accuracy
      # of one, which geeglm() decides)
      if (!is.null(judge) && !is.na(mine[["slope"]]) && !borderline &&
          (ill || !is.na(ref[["slope"]]) &&
             length(beyond(differences(mine, ref), 1e-4)))) {
        judged <- judge(i, x, use, base, fit)
        if (!is.null(judged)) {
          if (!is.null(attr(judged, "note"))) {
            problem <- c(problem, attr(judged, "note"))
          }
          ref <- judged
          ill <- FALSE
          may_fail <- FALSE
        }
      } else if (!is.null(judge) && is.na(mine[["slope"]]) && !is.na(ref[["slope"]]) &&
                 !few && !borderline && !one_cluster && !may_fail) {
        documented <- isTRUE(judge(i, x, use, base, fit)$documented)
      }
      if (is.na(mine[["slope"]])) {
        if (!is.na(ref[["slope"]]) && !few && !borderline && !one_cluster && !may_fail &&
            !documented) {
          problem <- c(problem, sprintf("NA where the reference has slope %.6g", ref[["slope"]]))
          gee_na <- !is.null(d$clusters)
        }
        if (isTRUE(converged)) problem <- c(problem, "NA slope with converged TRUE")
      } else if (is.na(ref[["slope"]]) && !borderline && !ill) {
        problem <- c(problem, sprintf("slope %.6g where the reference has none", mine[["slope"]]))
      } else if (ill) {
        problem <- c(problem, sprintf(paste(
          "slope %.6g where the reference fails (%s)"), mine[["slope"]],
          if (!is.null(d$clusters)) "even iterated further"
          else "no maximum, or one at the boundary"))
        ill_fault <- TRUE
      } else if (!is.na(ref[["slope"]])) {
        if (!is.null(fit$converged) && !isTRUE(converged)) {
          problem <- c(problem, "a slope with converged not TRUE")
        }
        diffs[, i] <- differences(mine, ref, if ("df" %in% names(ref)) ref[["df"]] else Inf)
        bad <- beyond(diffs[, i], tolerance)
        if (length(bad) && !is.null(glm_family) && is.null(d$clusters) &&
            all(diffs[, i] <= 1e-6 * c(1, 1, 2))) {
          near <- TRUE
        }
        if (length(bad)) {
          problem <- c(problem, sprintf("%s differ (%s)", paste(bad, collapse = ", "),
                                        paste(sprintf("%.2g", diffs[bad, i]), collapse = ", ")))
        }
      }
    }
    if (length(problem)) {
      issues <- c(issues, sprintf("row %d (%s, n %d): %s", i, d$kinds[i], n,
                                  paste(problem, collapse = ", ")))
      gated <- c(gated, if (ill_fault) {
        if (is.null(d$clusters)) "separation_converged" else "gee_reference_fails"
      } else if (gee_na) "gee_not_converged" else {
        class <- fault_class(d, i, ref, use)
        if (class == "" && near) "glm_within_1e-6" else class
      })
      # a known fault's differences are not the screen's accuracy
      if (gated[length(gated)] %in% known_faults) diffs[, i] <- NA
    }
  }
  outcome(d, model, G - skipped, diffs, issues, gated)
}

compare_linear <- function(seed) {
  d <- random_config(seed, "linear")
  compare_rows(d, reference_lm, differential_tolerance[["linear"]], "linear")
}

compare_glm <- function(seed, family) {
  d <- random_config(seed, family)
  reference <- function(x, y, frame, use) reference_glm(x, y, frame, use, family)
  compare_rows(d, reference, differential_tolerance[["glm"]], family)
}

compare_gee <- function(seed, corstr, min_clusters = 2) {
  d <- random_config(seed, corstr, min_clusters)
  reference <- function(x, y, frame, use) {
    reference_gee(x, y, frame, use, d$family, d$clusters, corstr)
  }
  compare_rows(d, reference, differential_tolerance[["gee"]], paste0("gee_", corstr),
               judge = function(...) judge_gee(d, ...))
}

# The estimating equations of ?mreg in plain R (gee_in_r()) for row i of
# configuration d, where geeglm() cannot decide: `fit` the screen's result.
# With several solutions (an ar1 rho solves its equation at more than one
# set of coefficients) geeglm(), from glm()'s coefficients and one
# Gauss-Newton step of rho per iteration, may settle on another than the
# screen's, and iterated further it may fail where the screen converges.
# So where the screen has a slope: the equations solved from the screen's
# correlation (the coefficients first solved with it fixed, then both
# iterated to convergence), which verify that the screen's fit is a
# solution; for ar1 its rho must be the least-squares fit over (-1, 1) at
# its coefficients, or a local one that the equations iterated from the
# null model reach too, or the comparison fails (a "note").
# Where the screen has none: whether y is constant within every cluster,
# or the equations, iterated in R from the screen's start (the null model
# on the observations of every row, slope 0), fail or have steps that stop
# shrinking, as ?mreg describes (then `documented` is TRUE). Values as reference_gee()'s, NULL where the
# computation fails.
judge_gee <- function(d, i, x, use, base, fit) {
  built <- gee_data(x, d$y, d$frame, use, d$family, d$clusters, d$corstr)
  if (!is.list(built)) return(NULL)
  data <- built$data
  values <- function(r) {
    if (is.null(r) || !r$converged) return(NULL)
    z <- r$slope / r$se
    out <- c(slope = r$slope * built$sy / built$sx, se = r$se * built$sy / built$sx,
             t = z, p = 2 * stats::pnorm(-abs(z)), ok = TRUE, tight_ok = TRUE)
    attr(out, "note") <- if (!r$least) "its rho is a local least-squares fit only"
    out
  }
  # the screen's start: the null model on the observations of every row,
  # slope 0, as coefficients of the row's design
  start <- function(data) {
    null <- reference_frame(d$frame, base)
    null <- if (is.null(null)) data.frame(.y = d$y[base]) else
      cbind(data.frame(.y = d$y[base]), null)
    eta <- tryCatch(stats::predict(suppressWarnings(stats::glm(
      .y ~ ., data = null, family = get(d$family, mode = "function")()))),
      error = function(e) NULL)
    if (is.null(eta)) return(NULL)
    eta <- eta[use[base]] / built$sy
    X <- stats::model.matrix(.y ~ . - .id - .waves, data)
    beta <- c(stats::lm.fit(X[, -ncol(X), drop = FALSE], eta)$coefficients, 0)
    beta[!is.finite(beta)] <- 0
    beta
  }
  if (is.na(fit$slope[i])) {
    # a slope resting on one observation (x equal at all the others): no
    # slope, as ?mreg gives it
    if (sum(x[use] != x[use][which.max(tabulate(match(x[use], x[use])))]) == 1) {
      return(list(documented = TRUE))
    }
    # y constant within every cluster (of two or more): not converged, as
    # ?mreg gives it
    runs <- split(data$.y, data$.id)
    if (all(vapply(runs, function(v) all(v == v[1]), logical(1))) &&
        any(lengths(runs) >= 2)) {
      return(list(documented = TRUE))
    }
    beta <- start(data)
    if (is.null(beta)) return(NULL)
    r <- tryCatch(gee_in_r(data, d$family, d$corstr, beta = beta, maxit = 500),
                  error = function(e) NULL)
    return(list(documented = is.null(r) || !r$converged || !steps_shrink(r$steps)))
  }
  alpha <- if (d$corstr == "unstructured") {
    M <- max(data$.waves)
    A <- matrix(0, M, M)
    for (name in grep("^alpha[.]", names(fit), value = TRUE)) {
      su <- as.integer(strsplit(name, ".", fixed = TRUE)[[1]][2:3])
      if (max(su) <= M) A[su[1], su[2]] <- fit[[name]][i]
    }
    A[upper.tri(A)]
  } else fit$alpha[i]
  solve <- function(data) {
    tryCatch(gee_in_r(data, d$family, d$corstr, alpha = alpha),
             error = function(e) NULL)
  }
  # x centred makes the intercept and the slope near collinear where x
  # has one value apart (a slope resting on one observation, at a mean
  # near 0 or 1): the robust se then rests on the coefficients' last
  # digits. x as it is (scaled) is then the better conditioned: of the
  # two, the one whose se moves least over the iterations after
  # convergence.
  centred <- solve(data)
  data$.x <- x[use] / built$sx
  plain <- solve(data)
  ok <- function(r) !is.null(r) && r$converged
  if (!ok(centred) || ok(plain) && isTRUE(plain$spread < centred$spread)) {
    centred <- plain
  }
  # With independence the equations are glm()'s: where their plain-R
  # iteration fails on the way (a mean rounding to 0 or 1 where glm()'s
  # step halving keeps it inside), glm() iterated to convergence and the
  # robust se at its estimate decide.
  if (!ok(centred) && d$corstr == "independence") {
    data$.x <- built$data$.x
    fam <- get(d$family, mode = "function")()
    g <- tryCatch(suppressWarnings(stats::glm(
      .y ~ . - .id - .waves, data = data, family = fam,
      control = stats::glm.control(epsilon = 1e-15, maxit = 200))),
      error = function(e) NULL)
    if (!is.null(g) && g$converged && is.finite(stats::coef(g)[[".x"]])) {
      # (solve()'s condition test off: the weights of means near 0 or 1
      # leave the information far from the identity in scale alone)
      se <- tryCatch(robust_se(g, data, fam, "independence", tol = 0),
                     error = function(e) NA)
      if (is.finite(se)) {
        centred <- list(slope = stats::coef(g)[[".x"]], se = se,
                        converged = TRUE, least = TRUE)
      }
    }
  }
  # A rho that is a local least-squares fit only is the screen's where the
  # equations iterated from the screen's start (rho from 0, as ?mreg
  # describes the screen's path) reach it too.
  if (ok(centred) && !centred$least) {
    beta <- start(data)
    path <- if (is.null(beta)) NULL else
      tryCatch(gee_in_r(data, d$family, d$corstr, beta = beta), error = function(e) NULL)
    if (ok(path) && abs(path$slope - centred$slope) <=
        1e-7 * max(abs(centred$slope), centred$se)) {
      centred$least <- TRUE
    }
  }
  values(centred)
}

# Compares mreg_pairs() of configuration d (every pair reported: threshold
# 1) with lm() and with mreg() on each pair, in a loop over the pairs.
compare_pairs <- function(seed) {
  d <- random_config(seed, "pairs")
  N <- d$N
  base <- complete_covariates(d$frame, N)
  k <- covariate_rank(d$frame, base)
  flip <- function(M) if (d$layout == "columns") t(M) else M
  fit <- run_screen(function() {
    mreg_pairs(flip(d$X), flip(d$Y), covariates = d$covariates, threshold = 1,
               missing = d$missing, layout = d$layout, block = d$block)
  })
  none <- matrix(0, 3, 0, dimnames = list(c("slope", "se", "p"), NULL))
  if (inherits(fit, "error")) {
    issue <- if (sum(base) < k + 3) character() else {
      paste("unexpected error:", conditionMessage(fit))
    }
    return(outcome(d, "pairs", 0L, none, issue, rep("", length(issue))))
  }
  issues <- character()
  gated <- character()
  key <- paste(fit$predictor, fit$response)
  G <- nrow(d$X)
  M <- nrow(d$Y)
  diffs <- matrix(NA_real_, 3, G * M, dimnames = list(c("slope", "se", "p"), NULL))
  tested <- 0L
  for (i in seq_len(G)) for (j in seq_len(M)) {
    x <- d$X[i, ]
    y <- d$Y[j, ]
    use <- base & is.finite(x) & is.finite(y)
    n <- sum(use)
    at <- match(paste(i, j), key)
    mine <- if (is.na(at)) c(slope = NA, se = NA, p = NA) else {
      c(slope = fit$slope[at], se = fit$se[at], p = fit$p.value[at])
    }
    problem <- character()
    ref <- c(slope = NA, se = NA, t = NA, p = NA, df = 0)
    if (!d$omit && (any(!is.finite(x)) || any(!is.finite(y)))) {
      if (!is.na(at)) problem <- "a pair with a missing value tested (missing = \"row\")"
    } else {
      if (n >= 2 && n > k) ref <- reference_lm(x, y, d$frame, use)
      single <- run_screen(function() {
        mreg(d$X[i, , drop = FALSE], y, covariates = d$covariates,
             missing = d$missing)
      })
      by_mreg <- if (inherits(single, "error")) c(slope = NA, se = NA, p = NA) else {
        c(slope = single$slope, se = single$se, p = single$p.value)
      }
      share_x <- if (n >= 2) left_share(x, d$frame, use) else 0
      share_y <- if (n >= 2) left_share(y, d$frame, use) else 0
      borderline <- (share_x > 1e-9 && share_x < 1e-5) ||
        (share_y > 1e-9 && share_y < 1e-5)
      no_df <- !is.finite(ref[["df"]]) || ref[["df"]] <= 0 || n < k + 3
      constant <- share_x <= 1e-9 || share_y <= 1e-9
      if (is.na(at)) {
        if (!is.na(ref[["p"]]) && !no_df && !borderline && !constant) {
          problem <- sprintf("untested where lm() has p %.3g", ref[["p"]])
        }
      } else {
        tested <- tested + 1L
        if (!is.null(fit$n) && fit$n[at] != n) problem <- sprintf("n %d, usable %d", fit$n[at], n)
        if (is.na(ref[["p"]])) {
          if (!borderline) problem <- c(problem, sprintf("tested (p %.3g) where lm() has no p-value", mine[["p"]]))
        } else {
          # rows of which the subtraction keeps a share s: to about
          # pairs_rounding / s (see differential_tolerance)
          engine <- engine_pair(d, x, y)
          share <- if (engine) engine_share(x, y) else
            min(rounding_share(x, d$frame, use), rounding_share(y, d$frame, use))
          rounding <- differential_tolerance[["pairs_rounding"]] / share
          diffs[, (i - 1) * M + j] <- differences(mine, ref, ref[["df"]])
          bad <- beyond(diffs[, (i - 1) * M + j],
                        max(differential_tolerance[["linear"]], rounding))
          if (length(bad)) {
            problem <- c(problem, sprintf("%s differ from lm() (%s)", paste(bad, collapse = ", "),
                                          paste(sprintf("%.2g", diffs[bad, (i - 1) * M + j]), collapse = ", ")))
          }
          if (is.na(by_mreg[["p"]])) {
            problem <- c(problem, "tested where mreg() has no p-value")
          } else {
            versus <- differences(mine, by_mreg, ref[["df"]])
            bad <- beyond(versus, max(differential_tolerance[["pairs_mreg"]], rounding))
            if (length(bad)) {
              problem <- c(problem, sprintf("%s differ from mreg() (%s)", paste(bad, collapse = ", "),
                                            paste(sprintf("%.2g", versus[bad]), collapse = ", ")))
            }
          }
        }
      }
    }
    if (length(problem)) {
      issues <- c(issues, sprintf("pair %d %d (%s, %s, n %d): %s", i, j, d$kinds[i],
                                  "response", n, paste(problem, collapse = ", ")))
      gated <- c(gated, fault_class(d, i, ref, use))
      if (gated[length(gated)] %in% known_faults) diffs[, (i - 1) * M + j] <- NA
    }
  }
  reported <- attr(fit, "tested")[["trans"]]
  if (!identical(as.numeric(reported), as.numeric(tested)) || nrow(fit) != tested) {
    issues <- c(issues, sprintf("%s pairs counted tested, %d reported, %d found",
                                format(reported), nrow(fit), tested))
    gated <- c(gated, "")
  }
  outcome(d, "pairs", G * M, diffs, issues, gated)
}
