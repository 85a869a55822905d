# Row-wise simple linear regression of y on each row of X (documented in
# man/mreg.Rd); the blocks and workers are in parallel.R, the methods of the
# result in methods.R.
mreg <- function(X, y, cl = NULL, cores = 1L, block = NULL) {
  X <- as_predictors(X)
  y <- as_response(y, ncol(X))
  cl <- check_cluster(cl)
  cores <- check_cores(cores)
  if (!is.null(cl) && cores > 1) {
    bad_argument("cores", "cannot be combined with 'cl'; give one of them")
  }
  block <- check_block(block)
  fit <- fit_rows(X, y, cl = cl, cores = cores, block = block)
  new_mreg(fit$slope, fit$se, nobs = length(y), names = rownames(X))
}

# The result object: one row per predictor, the observations it was fitted
# on in attribute "nobs".
new_mreg <- function(slope, se, nobs, names = NULL) {
  t <- slope / se
  p <- 2 * pt(-abs(t), df = nobs - 2)
  # Built directly rather than through data.frame(), whose checks cost as
  # much as the rest of this function on a large screen.
  result <- list(slope = slope, se = se, t = t, p.value = p,
                 adj.p.value = p.adjust(p, method = "BH"))
  attr(result, "row.names") <- if (is.null(names)) {
    c(NA_integer_, -length(slope))
  } else {
    result_row_names(names)
  }
  attr(result, "nobs") <- nobs
  class(result) <- c("mreg", "data.frame")
  result
}
