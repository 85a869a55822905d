# Row-wise logistic and Poisson regression (documented in man/mreg.Rd): the
# family and response checked here, the null model checked once (the fits
# make it natively in each call), and the rows fitted natively by
# src/screen/glm.cpp through mreg_fit().

# The families whose links the screen offers: gaussian (identity, the linear
# screen), binomial (logit) and poisson (log). family may be a family object,
# a family function or its name.
check_family <- function(family) {
  if (is.character(family) && length(family) == 1 && !is.na(family)) {
    family <- tryCatch(get(family, mode = "function", envir = parent.frame()),
                       error = function(e) NULL)
  }
  if (is.function(family)) family <- tryCatch(family(), error = function(e) NULL)
  if (!inherits(family, "family")) {
    bad_argument("family", paste(
      "must be gaussian(), binomial() or poisson() (a family object,",
      "function or name)"))
  }
  offered <- c(gaussian = "identity", binomial = "logit", poisson = "log")
  if (!family$family %in% names(offered) ||
      !identical(family$link, offered[[family$family]])) {
    bad_argument("family", sprintf(paste(
      "is %s with link '%s', which the screen does not offer; it fits",
      "gaussian (identity), binomial (logit) and poisson (log)"),
      family$family, family$link))
  }
  family$family
}

# y for a binomial or Poisson screen, as doubles: binomial takes 0/1 values,
# a logical vector or a factor of two levels (the first is 0, as glm()
# takes it); Poisson takes non-negative whole numbers. Missing values (NA)
# are allowed when they may be left out.
as_glm_response <- function(y, family, n, allow_missing) {
  if (family == "binomial" && is.factor(y)) {
    if (nlevels(y) != 2) {
      bad_argument("y", sprintf(
        "is a factor of %d levels; a binomial response needs two",
        nlevels(y)))
    }
    y <- as.integer(y) - 1L
  }
  y <- as_response(y, n, allow_missing = allow_missing)
  given <- y[!is.na(y)]
  if (family == "binomial" && !all(given == 0 | given == 1)) {
    bad_argument("y", "must hold only 0 and 1 (or be logical, or a two-level factor) for binomial()")
  }
  if (family == "poisson" &&
      !all(is.finite(given) & given >= 0 & given == round(given))) {
    bad_argument("y", "must hold non-negative whole numbers for poisson()")
  }
  y
}

# Z with each column multiplied by a power of two that brings its largest
# magnitude on the usable observations into [1, 2): exact, and it changes
# only the covariates' own coefficients (which the screen does not report),
# while the fits' sums of weighted squares and products of columns of very
# different magnitudes stay within range and their pivots comparable.
unit_columns <- function(Z, usable) {
  if (is.null(Z)) return(NULL)
  for (c in seq_len(ncol(Z))) {
    top <- max(abs(Z[usable, c]))
    if (!(top > 0)) next
    e <- -floor(log2(top))
    # in two factors: 2^e alone overflows for columns below 2^-1023
    Z[, c] <- Z[, c] * 2^(e %/% 2) * 2^(e - e %/% 2)
  }
  Z
}

# The model of a binomial or Poisson screen (or of the estimating equations),
# as screen_model() makes the linear one: y (NA where not usable: y and
# every covariate finite), the covariates kept (aliased ones dropped by
# drop_aliased()), the family's code and, with clusters, their codes; read
# by the compiled code in one place (glm_model_of() in src/glm_call.cpp),
# which fits the null model from it in each call. Here it is fitted once to
# find whether it converges.
glm_model <- function(y, Z, family, omit, clusters = NULL) {
  usable <- is.finite(y)
  if (!is.null(Z)) usable <- usable & rowSums(!is.finite(Z)) == 0
  n <- sum(usable)
  if (!is.null(Z)) Z <- unit_columns(drop_aliased(Z, usable), usable)
  y <- leave_out(y, usable)
  k <- if (is.null(Z)) 0L else ncol(Z)
  # The scale of a binomial or Poisson fit is known, so that k + 2
  # observations give a slope and its standard error; the robust standard
  # error of the estimating equations needs one more.
  least <- if (is.null(clusters)) k + 2 else k + 3
  if (n < least) {
    bad_argument(if (k == 0) "y" else "covariates", sprintf(paste(
      "leaves %d usable observations for %d covariates: a slope and its",
      "standard error need at least %d"), n, k, least))
  }
  if (length(unique(y[usable])) < 2) {
    bad_argument("y", "is constant on the usable observations: no row can explain it")
  }
  model <- c(list(y = y, Z = Z, family = family,
                  code = native_constant("family")[[family]], omit = omit,
                  nobs = n, k = k), clusters)
  if (!.Call(C_glm_null_call, model)) {
    bad_argument(if (k == 0) "y" else "covariates", paste(
      "gives a null model (intercept and covariates) that does not converge",
      "or fits values at the boundary"))
  }
  model
}

# The fits of predictors rows[1] ... rows[2] of X (from as_predictors(): in
# memory or file-backed, read in place) against a glm_model(), by `threads`
# native threads, as mreg_fit() gives them: slope, se, n and status (the
# codes of status_code(): fitted, no_slope, or not_converged for a row not
# converged or at the boundary).
glm_fit <- function(X, model, rows, threads) {
  layout <- layout_code(X)
  range <- native_range(rows)
  threads <- as.integer(threads)
  if (!is.null(model$id)) {
    return(.Call(C_gee_fit_call, X$values, layout, range, threads, model))
  }
  .Call(C_glm_fit_call, X$values, layout, range, threads, model)
}

corstr_choices <- c("independence", "exchangeable", "ar1", "unstructured")

check_corstr <- function(corstr) {
  if (!is.character(corstr) || length(corstr) != 1 || is.na(corstr) ||
      !(corstr %in% corstr_choices)) {
    bad_argument("corstr", sprintf("must be one of %s",
                                   paste0('"', corstr_choices, '"',
                                          collapse = ", ")))
  }
  corstr
}

# The clusters of the estimating equations, as the native fit takes them:
# id as whole numbers (one per distinct identifier, so that runs of equal
# identifiers are the clusters), the times as 0-based occasions (waves less
# their smallest value; by default each observation's position in its
# cluster), the working correlation's code and the number of occasions.
# NULL when id is NULL (no clusters).
as_clusters <- function(id, waves, corstr, n) {
  if (is.null(id)) {
    if (!is.null(waves)) {
      bad_argument("waves", "needs 'id': times are positions within clusters")
    }
    if (!identical(corstr, "independence")) {
      check_corstr(corstr)
      warning(sprintf(paste(
        "corstr = \"%s\" is ignored without 'id': the rows are fitted",
        "without clusters"), corstr), call. = FALSE)
    }
    return(NULL)
  }
  corstr <- check_corstr(corstr)
  if (!is.atomic(id) || !is.null(dim(id)) && length(dim(id)) > 1 &&
      min(dim(id)) > 1) {
    bad_argument("id", "must be a vector of cluster identifiers")
  }
  if (length(id) != n) {
    bad_argument("id", sprintf(
      "has length %d, but X has %d columns (one per observation)",
      length(id), n))
  }
  if (anyNA(id)) bad_argument("id", "must not contain missing values")
  id <- as.vector(id)
  codes <- as.double(match(id, unique(id)))
  run <- cumsum(c(TRUE, codes[-1] != codes[-n]))
  if (n == 0 || run[n] < 2) {
    bad_argument("id", paste(
      "makes one cluster; robust standard errors need two at least"))
  }
  if (run[n] > max(codes)) {
    recurring <- unique(id[!duplicated(run) & duplicated(id)])
    warning(sprintf(paste(
      "identifiers recur in runs that are not adjacent (%s%s): each run is",
      "a cluster of its own; order the observations by cluster to join them"),
      paste(recurring[seq_len(min(3, length(recurring)))], collapse = ", "),
      if (length(recurring) > 3) ", ..." else ""), call. = FALSE)
  }
  if (is.null(waves)) {
    times <- as.double(stats::ave(seq_len(n), run, FUN = seq_along) - 1)
  } else {
    if (!is.numeric(waves) || length(waves) != n || !all(is.finite(waves)) ||
        !all(waves == round(waves))) {
      bad_argument("waves", sprintf(
        "must be %d whole numbers, one per observation", n))
    }
    waves <- as.double(waves)
    same <- run[-1] == run[-n]
    if (any(same & diff(waves) <= 0)) {
      bad_argument("waves", "must increase within each cluster")
    }
    if (corstr == "unstructured") {
      span <- max(waves) - min(waves) + 1
      if (span > 100) {
        bad_argument("waves", sprintf(paste(
          "spans %.15g occasions; an unstructured correlation takes at most",
          "100"), span))
      }
      times <- waves - min(waves)
    } else {
      # The occasions in order, numbered from 0: for ar1 the lag of two
      # observations is the number of steps between their occasions.
      times <- as.double(match(waves, sort(unique(waves))) - 1)
    }
  }
  occasions <- as.integer(max(times) + 1)
  list(id = codes, times = times,
       corstr = native_constant("corstr")[[corstr]], occasions = occasions,
       structure = corstr)
}

# The result of a binomial or Poisson screen: the columns of the linear
# screen with z in place of t and normal p-values, n, and converged (FALSE
# for a row that did not converge or whose fitted values reached the
# boundary, NA for a row without a slope).
new_glm_result <- function(fit, nobs, names = NULL, model = NULL) {
  # z as the fit gives it, taken before the slope and se are rescaled to x's
  # units (which a row of tiny values may overflow)
  z <- if (is.null(fit$z)) fit$slope / fit$se else fit$z
  p <- 2 * pnorm(-abs(z))
  result <- list(slope = fit$slope, se = fit$se, z = z, p.value = p,
                 adj.p.value = p.adjust(p, method = "BH"),
                 n = as.integer(fit$n),
                 converged = ifelse(fit$status == status_code("no_slope"), NA,
                                    fit$status == status_code("fitted")))
  alpha <- fit$alpha
  if (!is.null(alpha) && ncol(alpha) == 1) {
    result$alpha <- alpha[, 1]
  } else if (!is.null(alpha) && ncol(alpha) > 1) {
    pairs <- which(upper.tri(diag(model$occasions)), arr.ind = TRUE)
    pairs <- pairs[order(pairs[, 1], pairs[, 2]), , drop = FALSE]
    colnames(alpha) <- sprintf("alpha.%d.%d", pairs[, 1], pairs[, 2])
    for (name in colnames(alpha)) result[[name]] <- alpha[, name]
  }
  attr(result, "row.names") <- if (is.null(names)) {
    c(NA_integer_, -length(z))
  } else {
    result_row_names(names)
  }
  attr(result, "nobs") <- nobs
  class(result) <- c("mreg", "data.frame")
  result
}
