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

# y as a double vector of n finite observations.
as_response <- function(y, n) {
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
  if (!all(is.finite(y))) {
    bad_argument("y", "must not contain missing or non-finite values")
  }
  as.double(y)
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
