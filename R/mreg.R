# Row-wise regression of y on each row of X, adjusted for covariates
# (documented in man/mreg.Rd); the model is prepared here and in engine.R,
# the blocks and workers are in parallel.R, the methods of the result in
# methods.R.
mreg <- function(X, y, covariates = NULL, missing = c("omit", "row"),
                 cl = NULL, cores = 1L, block = NULL,
                 layout = c("rows", "columns"),
                 threads = NULL,
                 family = gaussian(), id = NULL, corstr = "independence",
                 waves = NULL) {
  X <- as_predictors(X, check_layout(layout))
  threads <- requested_threads(threads)
  missing <- check_missing(missing)
  omit <- missing == "omit"
  family <- check_family(family)
  check_sample_names(X$samples, names(y), "y")
  check_sample_names(X$samples, covariate_names(covariates), "covariates")
  y <- if (family == "gaussian") {
    as_response(y, X$N, allow_missing = omit)
  } else {
    as_glm_response(y, family, X$N, allow_missing = omit)
  }
  Z <- as_covariates(covariates, X$N, allow_missing = omit)
  clusters <- as_clusters(id, waves, corstr, X$N)
  cl <- if (identical(cl, "future")) check_future() else check_cluster(cl)
  cores <- check_cores(cores)
  if (!is.null(cl) && cores > 1) {
    bad_argument("cores", "cannot be combined with 'cl'; give one of them")
  }
  block <- check_block(block)
  road <- new_road(cl, cores, threads)
  if (family != "gaussian" || !is.null(clusters)) {
    model <- glm_model(y, Z, family, omit, clusters)
    fit <- fit_rows(X, model, block = block, road = road)
    return(new_glm_result(fit, nobs = model$nobs, names = X$names,
                          model = model))
  }
  model <- screen_model(y, Z, omit)
  fit <- fit_rows(X, model, block = block, road = road)
  new_mreg(fit$slope, fit$se, nobs = model$nobs, names = X$names,
           n = if (omit) fit$n, df = fit$df, t = fit$t)
}

# The result object: one row per predictor, the observations usable by every
# row (finite y and covariates) in attribute "nobs"; with n, the observations
# each row used, in a column of that name. The p-values are on df degrees of
# freedom (one per row, or one for all). t, where the fit gives it, is
# slope / se taken before either is rescaled to the units of x and y, and
# stays right where they overflow.
new_mreg <- function(slope, se, nobs, names = NULL, n = NULL, df = nobs - 2,
                     t = slope / se) {
  p <- 2 * pt(-abs(t), df = df)
  # Built directly rather than through data.frame(), whose checks cost as
  # much as the rest of this function on a large screen.
  result <- list(slope = slope, se = se, t = t, p.value = p,
                 adj.p.value = p.adjust(p, method = "BH"))
  if (!is.null(n)) result$n <- as.integer(n)
  attr(result, "row.names") <- if (is.null(names)) {
    c(NA_integer_, -length(slope))
  } else {
    result_row_names(names)
  }
  attr(result, "nobs") <- nobs
  class(result) <- c("mreg", "data.frame")
  result
}
