# Argument checks for the user-facing functions. Every failure is an error of
# class "torvex_bad_argument" whose message names the argument.

bad_argument <- function(arg, problem) {
  stop(errorCondition(sprintf("Argument '%s' %s", arg, problem),
                      class = "torvex_bad_argument", call = NULL))
}

# What x is, for a message: its class when it has one (a factor, a Date),
# else its storage type.
kind_of <- function(x) {
  if (is.object(x)) sprintf("an object of class '%s'", class(x)[1]) else typeof(x)
}

# The most elements a predictor matrix may have. The library counts a
# matrix's elements in an int, and the compiled routines are handed nothing
# it could not count.
max_elements <- function() .Machine$integer.max

# Stops unless an nrow x ncol predictor matrix is within max_elements().
check_dims <- function(nrow, ncol) {
  if (as.double(nrow) * as.double(ncol) > max_elements()) {
    bad_argument("X", sprintf(
      "has %.0f elements, more than the %d the compiled routines take",
      as.double(nrow) * as.double(ncol), max_elements()))
  }
  invisible(TRUE)
}

# X as a double matrix with one row per predictor.
as_predictors <- function(X) {
  if (is.data.frame(X)) {
    numeric_cols <- vapply(X, function(col) {
      (is.numeric(col) || is.logical(col)) && !is.factor(col)
    }, logical(1))
    if (!all(numeric_cols)) {
      bad_argument("X", "must be a numeric matrix or a data.frame of numeric columns")
    }
    X <- as.matrix(X)
  }
  if (!is.matrix(X)) {
    bad_argument("X", "must be a numeric matrix with one row per predictor")
  }
  if (!(is.numeric(X) || is.logical(X)) || is.factor(X)) {
    bad_argument("X", sprintf("must be numeric, not %s", kind_of(X)))
  }
  check_dims(nrow(X), ncol(X))
  if (!is.double(X)) storage.mode(X) <- "double"
  X
}

# missing: "omit" or "row"; the default, both, is "omit".
check_missing <- function(missing) {
  choices <- c("omit", "row")
  if (identical(missing, choices)) return("omit")
  if (!is.character(missing) || length(missing) != 1 || is.na(missing) ||
      !(missing %in% choices)) {
    bad_argument("missing", "must be \"omit\" or \"row\"")
  }
  missing
}

# y as a double vector of n observations; non-finite values (missing
# observations) are allowed only when they may be left out.
as_response <- function(y, n, allow_missing = FALSE) {
  if (is.null(y) || !is.atomic(y) ||
      (!is.null(dim(y)) && length(dim(y)) == 2 && min(dim(y)) > 1)) {
    bad_argument("y", "must be a numeric vector")
  }
  if (!(is.numeric(y) || is.logical(y)) || is.factor(y)) {
    bad_argument("y", sprintf("must be numeric, not %s", kind_of(y)))
  }
  if (length(y) != n) {
    bad_argument("y", sprintf(
      "has length %d, but X has %d columns (one per observation)",
      length(y), n))
  }
  if (n < 3) {
    bad_argument("y", sprintf(
      "has %d observations; at least 3 are needed for a standard error", n))
  }
  if (!allow_missing && !all(is.finite(y))) {
    bad_argument("y", paste(
      "must not contain missing or non-finite values with missing = \"row\""))
  }
  as.double(y)
}

# covariates as a double matrix of n rows with column names, or NULL. A
# data.frame (or a factor or character vector) is expanded as model.matrix()
# does, with treatment contrasts and without the intercept; a factor with
# one level is a constant, returned as a column of zeros under its own name
# so that it is dropped as constant columns are.
as_covariates <- function(covariates, n, allow_missing = FALSE) {
  if (is.null(covariates)) return(NULL)
  if (is.factor(covariates) || is.character(covariates)) {
    if (!is.null(dim(covariates))) {
      bad_argument("covariates", sprintf(
        "must be a numeric matrix or a data.frame, not a matrix of %s",
        kind_of(covariates)))
    }
    covariates <- data.frame(covariates = covariates)
  }
  Z <- if (is.data.frame(covariates)) {
    expand_covariates(covariates, n)
  } else {
    as_covariate_matrix(covariates, n)
  }
  if (!allow_missing && !all(is.finite(Z))) {
    bad_argument("covariates", paste(
      "must not contain missing or non-finite values with missing = \"row\""))
  }
  if (ncol(Z) == 0) NULL else Z
}

as_covariate_matrix <- function(covariates, n) {
  if (!is.atomic(covariates) ||
      !(is.numeric(covariates) || is.logical(covariates))) {
    bad_argument("covariates", sprintf(paste(
      "must be NULL, a numeric vector, a numeric matrix or a data.frame,",
      "not %s"), kind_of(covariates)))
  }
  if (is.null(dim(covariates))) {
    covariates <- matrix(covariates, ncol = 1,
                         dimnames = list(NULL, "covariates"))
  }
  if (length(dim(covariates)) != 2) {
    bad_argument("covariates", "must be a matrix, not an array of more dimensions")
  }
  if (nrow(covariates) != n) {
    bad_argument("covariates", sprintf(
      "has %d rows (values), but X has %d columns (one per observation)",
      nrow(covariates), n))
  }
  if (is.null(colnames(covariates))) {
    colnames(covariates) <- sprintf("covariates[, %d]", seq_len(ncol(covariates)))
  }
  storage.mode(covariates) <- "double"
  attributes(covariates) <- list(dim = dim(covariates),
                                 dimnames = list(NULL, colnames(covariates)))
  covariates
}

expand_covariates <- function(frame, n) {
  if (nrow(frame) != n) {
    bad_argument("covariates", sprintf(
      "has %d rows, but X has %d columns (one per observation)",
      nrow(frame), n))
  }
  if (ncol(frame) == 0) return(matrix(0, n, 0))
  expandable <- function(col) {
    is.null(dim(col)) && !is.list(col) &&
      (is.factor(col) || is.character(col) || is.logical(col) ||
         (is.numeric(col) && !is.object(col)))
  }
  for (name in names(frame)) {
    if (!expandable(frame[[name]])) {
      bad_argument("covariates", sprintf(
        "has column '%s' of %s, which cannot be expanded into model columns",
        name, kind_of(frame[[name]])))
    }
  }
  # A factor or text column of fewer than two levels has no contrasts.
  single <- vapply(frame, function(col) {
    (is.factor(col) || is.character(col)) &&
      length(unique(col[!is.na(col)])) < 2
  }, logical(1))
  constant <- matrix(0, n, sum(single), dimnames = list(NULL, names(frame)[single]))
  frame <- frame[!single]
  if (ncol(frame) == 0) return(constant)
  factors <- names(frame)[vapply(frame, function(col) {
    is.factor(col) || is.character(col)
  }, logical(1))]
  frame[factors] <- lapply(frame[factors], function(col) droplevels(factor(col)))
  mf <- stats::model.frame(~ ., data = frame, na.action = stats::na.pass)
  contrasts <- stats::setNames(rep(list("contr.treatment"), length(factors)),
                               factors)
  Z <- stats::model.matrix(attr(mf, "terms"), mf,
                           contrasts.arg = if (length(factors)) contrasts)
  Z <- Z[, colnames(Z) != "(Intercept)", drop = FALSE]
  Z <- cbind(Z, constant)
  attributes(Z) <- list(dim = dim(Z), dimnames = list(NULL, colnames(Z)))
  Z
}

# A single whole number of at least 1 (a count of rows or workers), as a
# double so that large values survive.
as_count <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      !is.finite(value) || value < 1 || value != trunc(value)) {
    bad_argument(arg, "must be a single whole number of at least 1")
  }
  as.double(value)
}

# cl: NULL or a cluster made by the parallel package with at least one node.
check_cluster <- function(cl) {
  if (is.null(cl)) return(NULL)
  if (!inherits(cl, "cluster")) {
    bad_argument("cl", "must be a cluster from parallel::makeCluster() or NULL")
  }
  if (length(cl) < 1) bad_argument("cl", "is a cluster without workers")
  cl
}

# cores: the number of forked workers. Forking does not exist on Windows, so
# there only 1 is accepted, and a cluster is the way to run in parallel.
check_cores <- function(cores, os = .Platform$OS.type) {
  cores <- as_count(cores, "cores")
  if (cores > 1 && os == "windows") {
    bad_argument("cores", paste(
      "must be 1 on Windows, which cannot fork workers;",
      "pass a cluster from parallel::makePSOCKcluster() as 'cl' instead"))
  }
  cores
}

# block: NULL (the default size) or the number of rows per block.
check_block <- function(block) {
  if (is.null(block)) return(NULL)
  as_count(block, "block")
}
