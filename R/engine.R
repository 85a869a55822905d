# The road to the compiled screen: the model a screen fits every row against,
# and the fit of a block of rows.

# The model of a screen: y (NA where an observation is not usable), the
# covariates Z kept (a double matrix or NULL), whether rows are fitted on
# their usable observations (omit) or have no slope when they miss one, and
# the usable observations' count. Covariates that are constant or aliased
# with the intercept and the ones before them on the observations where y
# and every covariate are finite are dropped with a warning naming them, as
# lm() drops them: that is decided here, once, by lm()'s own QR with its
# tolerance (drop_aliased()); the compiled fit makes the basis of the
# covariates kept in each call (src/screen_call.cpp reads this list).
screen_model <- function(y, Z, omit) {
  usable <- is.finite(y)
  if (!is.null(Z)) usable <- usable & rowSums(!is.finite(Z)) == 0
  n <- sum(usable)
  if (n < 3) {
    bad_argument(if (is.null(Z) || sum(is.finite(y)) < 3) "y" else "covariates",
                 sprintf(paste("leaves %d observations with finite y and",
                               "covariates; at least 3 are needed"), n))
  }
  if (!is.null(Z)) Z <- drop_aliased(Z, usable)
  y <- leave_out(y, usable)
  k <- if (is.null(Z)) 0L else ncol(Z)
  if (n < k + 3) {
    bad_argument("covariates", sprintf(paste(
      "has %d columns besides the intercept, too many for the %d usable",
      "observations: a slope and its standard error need at least %d"),
      k, n, k + 3))
  }
  if (is_constant(y[usable])) {
    bad_argument("y", "is constant on the usable observations: no row can explain it")
  }
  list(y = y, Z = Z, omit = omit, nobs = n)
}

# Scaled by a power of two (exact) so that the largest magnitude is near 1.
scaled <- function(v) {
  top <- max(abs(v), 0)
  if (top == 0) v else v * 2^-floor(log2(top))
}

# Constant as lm() sees it: what is left of v off its mean is below lm()'s
# tolerance (alias_tolerance, 1e-7) of its norm.
is_constant <- function(v) {
  v <- scaled(v)
  sqrt(sum((v - mean(v))^2)) <=
    native_constant("alias_tolerance") * sqrt(sum(v^2))
}

# Z without its columns that lm()'s QR (LINPACK, with its tolerance
# alias_tolerance, 1e-7) finds
# aliased with the intercept and the columns before them at the usable
# observations; each column scaled by a power of two first, which changes no
# decision but keeps the sums finite.
drop_aliased <- function(Z, usable) {
  design <- cbind(1, apply(Z[usable, , drop = FALSE], 2, scaled))
  decomposition <- qr(design, tol = native_constant("alias_tolerance"))
  kept <- sort(decomposition$pivot[seq_len(decomposition$rank)])
  aliased <- setdiff(seq_len(ncol(Z)), kept - 1L)
  if (length(aliased) == 0) return(Z)
  warn_dropped(colnames(Z)[aliased])
  if (length(aliased) == ncol(Z)) return(NULL)
  Z[, -aliased, drop = FALSE]
}

# y with NA at the observations that are not usable, so that those where
# only a dropped covariate is missing stay out of every row's fit (the
# compiled fits find the usable observations from y and the kept
# covariates).
leave_out <- function(y, usable) {
  y[!usable] <- NA_real_
  y
}

warn_dropped <- function(names) {
  warning(sprintf(paste(
    "covariates dropped as constant or aliased with the intercept and the",
    "other covariates: %s"), paste(names, collapse = ", ")), call. = FALSE)
}

# Slopes, standard errors, the observations used (n) and the residual degrees
# of freedom (df) of the regressions of the model's y on each predictor of X
# (a matrix of one predictor per row, or what as_predictors() gives), or on
# predictors rows[1] ... rows[2] of it, fitted by `threads` native threads.
# y is a model from screen_model(), or a plain response of N finite values
# (the model y ~ x, rows with a missing value NA), or a model from
# glm_model() (then the fields glm_fit() gives). NA where a row has no
# slope or no standard error.
mreg_fit <- function(X, y, rows = NULL, threads = 1L) {
  if (is.matrix(X)) X <- as_predictors(X, "rows")
  model <- if (is.list(y)) y else screen_model(as.double(y), NULL, FALSE)
  if (is.null(rows)) rows <- c(1, X$G)
  if (!is.null(model$family)) return(glm_fit(X, model, rows, threads))
  # R's own memory, or X's file, goes to the compiled code read-only.
  .Call(C_screen_fit_call, X$values, model, layout_code(X), native_range(rows),
        as.integer(threads))
}
