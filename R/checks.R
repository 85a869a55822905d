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

# layout: "rows" (one predictor per row) or "columns" (one per column); the
# default, both, is NA: "columns" for a bigstatsr FBM, "rows" otherwise.
check_layout <- function(layout) {
  choices <- c("rows", "columns")
  if (identical(layout, choices)) return(NA_character_)
  if (!is.character(layout) || length(layout) != 1 || is.na(layout) ||
      !(layout %in% choices)) {
    bad_argument("layout", "must be \"rows\" or \"columns\"")
  }
  layout
}

# threads: the native threads a process fits rows with, a whole number of at
# least 1; `from` names where a value the call did not give was taken from
# (see requested_threads()).
check_threads <- function(threads, from = NULL) {
  source <- if (is.null(from)) "" else sprintf(" (here taken from %s)", from)
  if (!is.numeric(threads) || length(threads) != 1 || is.na(threads) ||
      !is.finite(threads) || threads < 1 || threads != trunc(threads)) {
    bad_argument("threads", paste0("must be a single whole number of at least 1",
                                   source))
  }
  if (threads > .Machine$integer.max) {
    bad_argument("threads", sprintf("must be at most %d%s",
                                    .Machine$integer.max, source))
  }
  as.integer(threads)
}

# X as the compiled screen reads it: list(values, layout, G, N, names,
# samples, file), where values is a double, integer or logical matrix read
# in place, or the description of a file-backed matrix (see
# file_predictors); G predictors of N observations each, their names and the
# sample names (or NULL). `arg` names the argument in messages (X, or Y of
# mreg_pairs(), whose rows are responses). A dense matrix of the Matrix package (dgeMatrix,
# dsyMatrix, lgeMatrix, ...) is converted with as.matrix, one plain copy of
# its values, as is a data.frame; a sparse one is refused by its class.
as_predictors <- function(X, layout = NA_character_, arg = "X") {
  if (is_file_backed(X)) return(file_predictors(X, layout, arg))
  if (is.na(layout)) layout <- "rows"
  if (isS4(X) && inherits(X, "denseMatrix")) X <- as.matrix(X)
  if (is.data.frame(X)) {
    numeric_cols <- vapply(X, function(col) {
      (is.numeric(col) || is.logical(col)) && !is.factor(col)
    }, logical(1))
    if (!all(numeric_cols)) {
      bad_argument(arg, "must be a numeric matrix or a data.frame of numeric columns")
    }
    X <- as.matrix(X)
  }
  if (!is.matrix(X)) {
    bad_argument(arg, sprintf(
      "must be a numeric matrix with one %s per %s, not %s",
      if (layout == "rows") "row" else "column",
      if (arg == "Y") "response" else "predictor", kind_of(X)))
  }
  if (!(is.numeric(X) || is.logical(X)) || is.factor(X)) {
    bad_argument(arg, sprintf("must be numeric, not %s", kind_of(X)))
  }
  # The fit reads the numbers X holds: blocks are cut from the plain matrix,
  # never through a subclass's own `[` (this copies a classed X once).
  if (is.object(X)) X <- unclass(X)
  by_rows <- layout == "rows"
  list(values = X, layout = layout,
       G = if (by_rows) nrow(X) else ncol(X),
       N = if (by_rows) ncol(X) else nrow(X),
       names = if (by_rows) rownames(X) else colnames(X),
       samples = if (by_rows) colnames(X) else rownames(X),
       file = FALSE)
}

# The layout of what as_predictors() gives, as the compiled code takes it.
layout_code <- function(X) native_constant("layout")[[X$layout]]

# Predictors rows[1] ... rows[2] as the compiled code takes them: the first,
# counted from 0, and how many.
native_range <- function(rows) c(rows[1] - 1, rows[2] - rows[1] + 1)

is_file_backed <- function(X) {
  inherits(X, "FBM") || inherits(X, "big.matrix")
}

# A bigstatsr FBM (one predictor per column) or a file-backed
# bigmemory big.matrix (either layout) as the description of its backing
# file, list(file, type, nrow, ncol, offset), which the compiled screen maps
# itself: every process, worker or node opens the file, and nothing of it
# is copied.
file_predictors <- function(X, layout, arg = "X") {
  if (inherits(X, "FBM")) {
    if (identical(layout, "rows")) {
      bad_argument("layout", paste(
        "must be \"columns\" for a bigstatsr FBM, which holds one predictor",
        "per column"))
    }
    layout <- "columns"
    type <- names(X$type)
    file <- X$backingfile
    dims <- c(X$nrow, X$ncol)
    offset <- 0
    dimnames <- list(NULL, NULL)
  } else {
    if (is.na(layout)) layout <- "rows"
    d <- bigmemory::describe(X)@description
    if (!identical(d$sharedType, "FileBacked") || isTRUE(d$separated)) {
      bad_argument(arg, sprintf(paste(
        "is a big.matrix in memory; only a file-backed one (not separated)",
        "is read in place: make it with filebacked.big.matrix(), or pass",
        "%s[, ] as a matrix"), arg))
    }
    if (d$rowOffset[1] != 0 || d$nrow != d$totalRows) {
      bad_argument(arg, "is a big.matrix of part of its file's rows, which cannot be read in place")
    }
    type <- d$type
    file <- file.path(d$dirname, d$filename)
    dims <- c(d$nrow, d$ncol)
    size <- c(double = 8, integer = 4)[type]
    offset <- if (is.na(size)) 0 else d$colOffset[1] * d$totalRows * size
    dimnames <- list(d$rowNames, d$colNames)
  }
  if (!(type %in% c("double", "integer"))) {
    bad_argument(arg, sprintf(
      "is a file-backed matrix of type '%s'; only double and integer ones are read",
      type))
  }
  if (!file.exists(file)) {
    bad_argument(arg, sprintf(
      "is a file-backed %s whose backing file '%s' is gone",
      class(X)[1], file))
  }
  if (dir.exists(file)) {
    bad_argument(arg, sprintf(
      "is a file-backed %s whose backing file '%s' is a directory, not a file",
      class(X)[1], file))
  }
  size <- c(double = 8, integer = 4)[[type]]
  needs <- offset + prod(as.double(dims)) * size
  holds <- file.size(file)
  if (!is.na(holds) && holds < needs) {
    bad_argument(arg, sprintf(paste(
      "is a file-backed %s whose backing file '%s' holds %.0f bytes, fewer",
      "than the %.0f its dimensions need (was it truncated?)"),
      class(X)[1], file, holds, needs))
  }
  by_rows <- layout == "rows"
  list(values = list(file = normalizePath(file), type = type,
                     nrow = as.double(dims[1]), ncol = as.double(dims[2]),
                     offset = as.double(offset)),
       layout = layout,
       G = if (by_rows) dims[1] else dims[2],
       N = if (by_rows) dims[2] else dims[1],
       names = if (by_rows) dimnames[[1]] else dimnames[[2]],
       samples = if (by_rows) dimnames[[2]] else dimnames[[1]],
       file = TRUE)
}

# Stops unless the names of y (or the row names of the covariates) are X's
# sample names in the same order, where both have names. `what` says which
# names of the argument these are, `of` whose sample names it is held to.
check_sample_names <- function(samples, names, arg,
                               what = if (arg == "y") "names" else "row names",
                               of = "X") {
  if (is.null(samples) || is.null(names) || identical(samples, names)) {
    return(invisible(TRUE))
  }
  if (length(names) == length(samples) && setequal(names, samples)) {
    k <- which(names != samples)[1]
    bad_argument(arg, sprintf(paste(
      "has the %s of %s's samples in another order: '%s' where %s has '%s'",
      "(position %d); reorder it to match %s"), what, of, names[k], of,
      samples[k], k, of))
  }
  stray <- setdiff(names, samples)
  if (length(stray) > 0) {
    bad_argument(arg, sprintf(
      "has %s that are not %s's sample names: %s", what, of,
      paste(sprintf("'%s'", stray[seq_len(min(3, length(stray)))]), collapse = ", ")))
  }
  bad_argument(arg, sprintf(
    "has %s that do not match %s's sample names", what, of))
}

# The row names of covariates, where they are given rather than made up.
covariate_names <- function(covariates) {
  if (is.data.frame(covariates)) {
    if (.row_names_info(covariates) > 0) rownames(covariates) else NULL
  } else if (is.matrix(covariates)) {
    rownames(covariates)
  } else {
    names(covariates)
  }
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
# one level is a constant, returned as a column of zeros (NA where it is
# missing) under its own name so that it is dropped as constant columns are.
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
  constant <- vapply(frame[single], function(col) ifelse(is.na(col), NA_real_, 0),
                     numeric(n))
  constant <- matrix(constant, n, sum(single),
                     dimnames = list(NULL, names(frame)[single]))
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

# cl: NULL or a cluster made by the parallel package with at least one node
# (the string "future" is checked by check_future()).
check_cluster <- function(cl) {
  if (is.null(cl)) return(NULL)
  if (!inherits(cl, "cluster")) {
    bad_argument("cl", paste(
      "must be a cluster from parallel::makeCluster(), \"future\" or NULL"))
  }
  if (length(cl) < 1) bad_argument("cl", "is a cluster without workers")
  cl
}

# cl = "future": the user's future plan, where the future package is
# installed.
check_future <- function() {
  if (!requireNamespace("future", quietly = TRUE)) {
    bad_argument("cl", "is \"future\", but the future package is not installed")
  }
  "future"
}

# cores: the number of forked workers. Forking does not exist on Windows, so
# there only 1 is accepted, and a cluster is the way to run in parallel.
check_cores <- function(cores, os = .Platform$OS.type) {
  cores <- as_count(cores, "cores")
  if (cores > .Machine$integer.max) {
    bad_argument("cores", sprintf("must be at most %d", .Machine$integer.max))
  }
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
