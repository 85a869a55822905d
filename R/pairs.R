# Every predictor row against every response row (documented in
# man/mreg_pairs.Rd): the simple regression of each response on each
# predictor, adjusted for covariates, keeping the pairs whose p-value is at
# most a threshold. The pairs are screened by compiled code that computes
# every pair but returns only the kept ones and counts of all p-values in
# fixed bins; the methods of the result are at the end of this file. X and Y
# are read where they lie, as mreg() reads X (as_predictors()): matrices of
# any storage type in either layout, and file-backed matrices, which every
# process, worker or node maps itself.
mreg_pairs <- function(X, Y, covariates = NULL, threshold = 1e-5, cis = NULL,
                       missing = c("omit", "row"), layout = c("rows", "columns"),
                       threads = NULL, cl = NULL, cores = 1L, block = NULL) {
  layout <- check_layout(layout)
  X <- as_predictors(X, layout)
  Y <- as_responses(Y, X$N, layout)
  check_pair_samples(X, Y, covariates)
  missing <- check_missing(missing)
  omit <- missing == "omit"
  threshold <- check_level(threshold, "threshold")
  Z <- as_covariates(covariates, X$N, allow_missing = omit)
  cis <- check_cis(cis, X, Y)
  threads <- requested_threads(threads)
  cl <- if (identical(cl, "future")) check_future() else check_cluster(cl)
  cores <- check_cores(cores)
  if (!is.null(cl) && cores > 1) {
    bad_argument("cores", "cannot be combined with 'cl'; give one of them")
  }
  block <- check_pair_block(block)
  model <- pairs_model(X, Y, Z, omit)
  road <- pairs_road(X, new_road(cl, cores, threads))
  plan <- pairs_plan(X, model, threshold, cis, block, road$threads)
  # The pieces are handed over in an environment, so that the result can
  # release each column of them as it is taken (an argument would hold them
  # all to the end of the call).
  kept <- new.env(parent = emptyenv())
  kept$pieces <- screen_pairs(X, model, plan, road = road)
  new_mreg_pairs(kept, model, plan, X, Y)
}

# Y as as_predictors() describes it, one response per row or column as
# layout says (NA: per column for a bigstatsr FBM, else per row), of n
# samples; a vector is one response.
as_responses <- function(Y, n, layout) {
  vector <- is.atomic(Y) && is.null(dim(Y)) && !is.null(Y) && !is.factor(Y) &&
    !is.object(Y)
  if (vector) {
    Y <- matrix(Y, nrow = 1, dimnames = list(NULL, names(Y)))
    layout <- "rows"
  }
  Y <- as_predictors(Y, layout, "Y")
  Y$sample_names <- if (vector) {
    "names"
  } else if (Y$layout == "rows") {
    "column names"
  } else {
    "row names"
  }
  if (Y$N != n) {
    bad_argument("Y", sprintf(
      "has %.0f samples, but X has %.0f; both need one per sample", Y$N, n))
  }
  if (n < 3) {
    bad_argument("Y", sprintf(
      "has %.0f samples; at least 3 are needed for a standard error", n))
  }
  # The screen holds Y's values as doubles, indexed in an int.
  if (as.double(Y$G) * Y$N > .Machine$integer.max) {
    bad_argument("Y", sprintf(
      "has %.0f elements, more than the %d that mreg_pairs() takes",
      as.double(Y$G) * Y$N, .Machine$integer.max))
  }
  Y
}

# Stops unless Y's sample names and the covariates' row names are X's in the
# same order, as mreg() checks y and its covariates; where X has no sample
# names, the covariates are held to Y's. Names are those of the dimensions
# of a matrix or a file-backed big.matrix (an FBM carries none) and the
# names of a vector Y.
check_pair_samples <- function(X, Y, covariates) {
  check_sample_names(X$samples, Y$samples, "Y", what = Y$sample_names)
  samples <- X$samples
  of <- "X"
  if (is.null(samples)) {
    samples <- Y$samples
    of <- "Y"
  }
  check_sample_names(samples, covariate_names(covariates), "covariates",
                     of = of)
}

# The most values that are not finite in one row of a side (a predictor of
# X, a response of Y), read where the side lies.
most_missing <- function(side) {
  .Call(C_pairs_missing_call, side$values, layout_code(side))
}

# A single number above 0 and at most 1.
check_level <- function(value, arg) {
  if (!is.numeric(value) || length(value) != 1 || is.na(value) ||
      value <= 0 || value > 1) {
    bad_argument(arg, "must be one number above 0 and at most 1")
  }
  as.double(value)
}

# block: NULL, or the predictor rows per block, or those and the response
# rows per block.
check_pair_block <- function(block) {
  default <- unname(native_constant("pair_block"))
  if (is.null(block)) return(default)
  if (!is.numeric(block) || !(length(block) %in% 1:2) || anyNA(block) ||
      any(!is.finite(block)) || any(block < 1) || any(block != trunc(block)) ||
      any(block > .Machine$integer.max)) {
    bad_argument("block", "must be one or two whole numbers of at least 1")
  }
  as.integer(if (length(block) == 1) c(block, default[2]) else block)
}

# cis: NULL or list(predictors = data.frame(chr, pos), responses =
# data.frame(chr, start, end), window = 1e6, threshold = 1e-3), one row of
# positions per predictor and per response. Chromosomes become codes shared
# by both sides (chromosome_names()); a warning says when no predictor
# shares a chromosome with a response.
check_cis <- function(cis, X, Y) {
  if (is.null(cis)) return(NULL)
  if (!is.list(cis) || is.data.frame(cis) ||
      !all(c("predictors", "responses") %in% names(cis))) {
    bad_argument("cis", paste(
      "must be a list of 'predictors' (chr, pos), 'responses' (chr, start,",
      "end) and optionally 'window' and 'threshold'"))
  }
  unknown <- setdiff(names(cis), c("predictors", "responses", "window",
                                   "threshold"))
  if (length(unknown) > 0) {
    bad_argument("cis", sprintf("has unknown parts: %s",
                                paste(unknown, collapse = ", ")))
  }
  table_of <- function(part, columns, rows, side) {
    frame <- cis[[part]]
    if (!is.data.frame(frame) || !all(columns %in% names(frame))) {
      bad_argument("cis", sprintf("part '%s' must be a data.frame with columns %s",
                                  part, paste(columns, collapse = ", ")))
    }
    if (nrow(frame) != rows) {
      bad_argument("cis", sprintf(
        "part '%s' has %d rows, but %s has %d", part, nrow(frame), side, rows))
    }
    chr <- frame$chr
    if (!(is.character(chr) || is.factor(chr) || is.numeric(chr)) ||
        anyNA(chr) || any(as.character(chr) == "")) {
      bad_argument("cis", sprintf(
        "part '%s' has a missing or unknown chromosome", part))
    }
    for (column in setdiff(columns, "chr")) {
      value <- frame[[column]]
      if (!is.numeric(value) || is.object(value) || any(!is.finite(value))) {
        bad_argument("cis", sprintf(
          "part '%s' has a missing or non-numeric position in '%s'", part,
          column))
      }
    }
    frame
  }
  predictors <- table_of("predictors", c("chr", "pos"), X$G, "X")
  responses <- table_of("responses", c("chr", "start", "end"), Y$G, "Y")
  if (any(responses$start > responses$end)) {
    bad_argument("cis", "part 'responses' has a start after its end")
  }
  window <- if (is.null(cis$window)) 1e6 else cis$window
  if (!is.numeric(window) || length(window) != 1 || !is.finite(window) ||
      window < 0) {
    bad_argument("cis", "part 'window' must be one number of at least 0")
  }
  level <- if (is.null(cis$threshold)) 1e-3 else cis$threshold
  if (!is.numeric(level) || length(level) != 1 || is.na(level) ||
      level <= 0 || level > 1) {
    bad_argument("cis", "part 'threshold' must be one number above 0 and at most 1")
  }
  x_names <- chromosome_names(predictors$chr)
  y_names <- chromosome_names(responses$chr)
  levels <- unique(c(x_names, y_names))
  x_chr <- match(x_names, levels)
  y_chr <- match(y_names, levels)
  if (X$G > 0 && Y$G > 0 && !any(y_chr %in% x_chr)) {
    some <- function(names) {
      names <- unique(names)
      paste0(paste(sprintf("'%s'", names[seq_len(min(3, length(names)))]),
                   collapse = ", "), if (length(names) > 3) ", ...")
    }
    warning(sprintf(paste(
      "'cis' puts no predictor on a chromosome of a response, so every pair",
      "is a trans pair: predictors on %s, responses on %s"),
      some(as.character(predictors$chr)), some(as.character(responses$chr))),
      call. = FALSE)
  }
  list(x_chr = x_chr,
       x_pos = as.double(predictors$pos),
       y_chr = y_chr,
       y_start = as.double(responses$start),
       y_end = as.double(responses$end),
       window = as.double(window), threshold = as.double(level))
}

# Chromosome names as compared between predictors and responses: a leading
# "chr" (in any case) is dropped, so that "chr1", "Chr1" and "1" (or 1) are
# one chromosome.
chromosome_names <- function(chr) {
  sub("^chr(?=.)", "", as.character(chr), ignore.case = TRUE, perl = TRUE)
}

# The model every pair is fitted in: the covariates kept (Z, NULL without
# covariates), whose basis the compiled screen makes in each call on the
# observations where every covariate is finite (obs, from 0, where some are
# not: the others are left out of every pair, as mreg() leaves them out),
# and the residual degrees of freedom.
pairs_model <- function(X, Y, Z, omit) {
  N <- X$N
  # With missing = "omit", a pair of which a row holds a missing value is
  # fitted on the observations where both rows (and the covariates) are
  # finite; with missing = "row" such pairs are left untested. The values
  # that are not finite are counted here, in one pass over each side that
  # holds a chunk of rows at a time.
  usable <- rep(TRUE, N)
  if (!is.null(Z)) usable <- rowSums(!is.finite(Z)) == 0
  n <- sum(usable)
  if (n < 3) {
    bad_argument("covariates", sprintf(paste(
      "leaves %d observations where every covariate is finite; at least 3",
      "are needed"), n))
  }
  most <- if (omit) c(most_missing(X), most_missing(Y)) else c(0L, 0L)
  incomplete <- omit && (n < N || any(most > 0))
  if (!is.null(Z)) Z <- drop_aliased(Z, usable)
  k <- if (is.null(Z)) 0L else ncol(Z)
  if (n < k + 3) {
    bad_argument("covariates", sprintf(paste(
      "has %d columns besides the intercept, too many for the %d samples:",
      "a slope and its standard error need at least %d"), k, n, k + 3))
  }
  list(Z = Z, k = k, df = n - 2 - k, nobs = n, Y = Y, omit = omit,
       incomplete = incomplete, most_missing = sum(most),
       obs = if (n < N) as.integer(which(usable) - 1L))
}

# Edges of the fixed p-value bins, from 1 down: steps of 0.005 down to 0.01,
# then steps of 0.05 in -log10(p) down to 1e-300; the last bin holds
# everything below. The linear steps are k / 200 for k = 200 ... 3, each the
# double nearest its decimal, and 0.01 is the first of the logarithmic ones
# (once: a second 0.01 from the linear steps, a rounding apart, would make a
# bin of width 1e-17).
p_bin_edges <- function() {
  c((200:3) / 200, 10^-seq(2, 300, by = 0.05))
}

# The critical |t| of the p-value p on df degrees of freedom as the compiled
# screen takes it: a little below (critical_slack), so that no pair at the
# threshold is lost to rounding; the p-values decide afterwards.
critical_t <- function(p, df) {
  qt(p / 2, df, lower.tail = FALSE) * (1 - native_constant("critical_slack"))
}

# What the compiled screen is asked for: the critical |t| of each threshold
# and the |t| edges of the p-value bins.
pairs_plan <- function(X, model, threshold, cis, block, threads) {
  critical <- function(p) critical_t(p, model$df)
  p_edges <- p_bin_edges()
  cis_threshold <- if (is.null(cis)) threshold else cis$threshold
  list(threshold = threshold, cis_threshold = cis_threshold,
       t_trans = critical(threshold),
       t_cis = if (is.null(cis)) Inf else critical(cis$threshold),
       p_edges = p_edges,
       t_edges = qt(p_edges / 2, model$df, lower.tail = FALSE),
       cis = cis, block = block, threads = as.integer(threads),
       missing = if (model$incomplete) {
         missing_plan(X, model, p_edges, threshold, cis_threshold)
       })
}

# For the pairs with missing values: the fewest residual degrees of freedom
# a pair can have (its fewest usable observations less the intercept, the
# covariates and the slope), and the |t| bin edges and critical values on
# every number of degrees of freedom from there to the samples used less 2
# (a covariate aliased on a pair's observations gives one more); the
# observations used, where the covariates leave some out.
missing_plan <- function(X, model, p_edges, threshold, cis_threshold) {
  N <- model$nobs
  n_low <- max(3, N - model$most_missing)
  df <- seq.int(as.integer(max(1, n_low - 2 - model$k)), N - 2)
  critical <- function(p) critical_t(p, df)
  list(df_low = df[1],
       edges = as.double(vapply(df, function(d) {
         qt(p_edges / 2, d, lower.tail = FALSE)
       }, numeric(length(p_edges)))),
       t_trans = critical(threshold), t_cis = critical(cis_threshold),
       obs = model$obs)
}

# The plan of the predictors rows[1] ... rows[2]: their cis positions alone.
block_plan <- function(plan, rows) {
  if (!is.null(plan$cis)) {
    at <- seq.int(rows[1], length.out = rows[2] - rows[1] + 1)
    plan$cis$x_chr <- plan$cis$x_chr[at]
    plan$cis$x_pos <- plan$cis$x_pos[at]
    plan$cis$threshold <- NULL
  }
  plan
}

# The compiled screen of predictors rows[1] ... rows[2] of X (NULL: all of
# them) against every response, read where X and Y lie, with the plan of
# those predictors (block_plan()); predictor positions are shifted by
# `offset`, for an X that is a block of the whole.
screen_block <- function(X, model, plan, rows = NULL, offset = 0) {
  if (is.null(rows)) rows <- c(1, X$G)
  Y <- model$Y
  out <- .Call(C_pairs_call, X$values, layout_code(X), native_range(rows),
               Y$values, layout_code(Y), model$Z, plan$t_edges,
               plan$t_trans, plan$t_cis, plan$cis, plan$missing, plan$block,
               plan$threads)
  if (offset != 0) out$predictor <- out$predictor + offset
  out
}

# What a node or a future runs for a block (see run_blocks()): the block's
# screen, with the threads it is sent, at most the node's cores, or its
# error as the answer, tagged.
pair_task <- function(X, rows, offset, model, plan, tag) {
  plan$threads <- cap_threads(plan$threads)
  value <- tryCatch(screen_block(X, model, plan, rows, offset),
                    error = function(e) {
                      structure(conditionMessage(e), class = "try-error")
                    })
  list(tag = tag, value = value)
}

# The predictor rows of each worker's blocks, each as its first and last:
# four blocks a worker.
pair_blocks <- function(G, workers) {
  row_blocks(G, max(1, ceiling(G / (4 * workers))))
}

# The task of block b of X for a node or a future: a file-backed X whole, as
# its description, which the node maps itself; else a copy of the block's
# predictors (block_of()); the plan of the block's predictors alone.
pair_block_task <- function(X, model, plan, rows) {
  part <- block_of(X, rows)
  list(X = part$X, rows = part$rows,
       offset = if (is.null(part$rows)) rows[1] - 1 else 0, model = model,
       plan = block_plan(plan, rows))
}

# The road of a pair screen: this process when X has no predictor, else the
# road asked for. In this process the compiled screen takes X whole, in
# blocks of its own.
pairs_road <- function(X, road) {
  if (X$G == 0) road_here(road) else road
}

# The screen over every row of X on a road (new_road(); by default that of
# cl, cores and the plan's threads): in this process, or blocks of predictor
# rows, four a worker, on forked workers, on the nodes of a cluster or as
# futures of the user's plan (see run_blocks()). Forked workers read X where
# it lies; a node or a future is sent only the block it screens, or a
# file-backed X's description.
screen_pairs <- function(X, model, plan, cl = NULL, cores = 1,
                         road = pairs_road(X, new_road(cl, cores,
                                                       plan$threads))) {
  blocks <- if (road$kind == "here") {
    list(c(1, X$G))
  } else {
    pair_blocks(X$G, road$workers)
  }
  run_blocks(road, blocks, pairs_job(X, model, plan))
}

# The job of the pair screen of X in a model and plan (see run_blocks()).
pairs_job <- function(X, model, plan) {
  list(doing = "screening", unit = "predictors",
       here = function(rows, threads) {
         plan$threads <- threads
         screen_block(X, model, block_plan(plan, rows), rows)
       },
       fun = pair_task,
       task = function(rows, threads) {
         plan$threads <- threads
         pair_block_task(X, model, plan, rows)
       },
       whole = function(piece) is.list(piece) && !is.null(piece$t),
       # four blocks a worker, taken as each is free
       ahead = FALSE)
}

# The result: the kept pairs whose p-value is at most their threshold, sorted
# by p-value, with the study-wide Benjamini-Hochberg fdr of each class (cis,
# trans); the pairs tested and the bin counts of every p-value as attributes.
# The pieces (in kept$pieces, taken from there) hold the kept pairs by
# predictor, then response, so that a stable sort by p-value orders ties by
# predictor, then response. Each column is taken from the pieces and
# reordered on its own, the pieces' copy released as it is taken, so that
# the pairs are held about once: the memory of a screen that reports
# millions of pairs is near that of its result.
new_mreg_pairs <- function(kept, model, plan, X, Y) {
  pieces <- kept$pieces
  rm("pieces", envir = kept)
  add_up <- function(name) Reduce(`+`, lapply(pieces, `[[`, name))
  tested <- c(trans = add_up("trans_tested"), cis = add_up("cis_tested"))
  bins <- data.frame(lower = c(plan$p_edges[-1], 0), upper = plan$p_edges,
                     trans = add_up("trans_bins"), cis = add_up("cis_bins"))
  take <- function(name) {
    parts <- lapply(pieces, `[[`, name)
    for (k in seq_along(pieces)) pieces[[k]][name] <<- list(NULL)
    if (length(parts) == 1) parts[[1]] else unlist(parts)
  }
  t <- take("t")
  p <- .Call(C_pairs_p_call, t,
             if (is.null(plan$missing)) as.double(model$df) else take("df"))
  near <- take("cis")
  # The screen keeps pairs a little beyond the thresholds (pairs_plan());
  # the p-values decide, and a pair without one is left out.
  passed <- p <= plan$threshold
  if (!is.null(near)) passed[near] <- p[near] <= plan$cis_threshold
  if (isTRUE(all(passed))) {
    rm(passed)
    at <- order(p, method = "radix")
  } else {
    at <- which(passed)
    rm(passed)
    at <- at[order(p[at], method = "radix")]
  }
  p <- p[at]
  t <- t[at]
  if (!is.null(near)) near <- near[at]
  predictor <- take("predictor")[at]
  response <- take("response")[at]
  label <- function(names, index) if (is.null(names)) index else names[index]
  result <- list(predictor = NULL, response = NULL)
  result$slope <- take("slope")[at]
  result$se <- take("se")[at]
  result$t <- t
  result$p.value <- p
  rm(t)
  result$fdr <- .Call(C_pairs_fdr_call, p, near, as.double(tested))
  rm(p)
  if (model$incomplete) result$n <- take("n")[at]
  rm(pieces)
  if (!is.null(plan$cis)) {
    result$cis <- near
    distance <- rep(NA_real_, length(at))
    w <- which(near)
    x_pos <- plan$cis$x_pos[predictor[w]]
    y_at <- response[w]
    distance[w] <- pmax(plan$cis$y_start[y_at] - x_pos,
                        x_pos - plan$cis$y_end[y_at], 0)
    result$distance <- distance
  }
  result$predictor <- label(X$names, predictor)
  rm(predictor)
  result$response <- label(Y$names, response)
  rm(response)
  attr(result, "row.names") <- c(NA_integer_, -length(at))
  attr(result, "tested") <- tested
  attr(result, "bins") <- bins
  attr(result, "threshold") <- c(trans = plan$threshold,
                                 cis = plan$cis_threshold)
  attr(result, "df") <- model$df
  dims <- c(predictors = X$G, responses = Y$G, samples = X$N,
            covariates = model$k)
  if (all(dims <= .Machine$integer.max)) storage.mode(dims) <- "integer"
  attr(result, "dims") <- dims
  class(result) <- c("mreg_pairs", "data.frame")
  result
}

# Methods of the result (documented in man/mreg_pairs.Rd).

pairs_columns <- c("predictor", "response", "slope", "se", "t", "p.value",
                   "fdr")

# A selection is a plain data.frame: its rows are no longer every pair below
# the threshold, which the attributes describe.
`[.mreg_pairs` <- function(x, ...) {
  out <- NextMethod()
  if (is.data.frame(out)) out <- as.data.frame.mreg_pairs(out)
  out
}

as.data.frame.mreg_pairs <- function(x, ...) {
  attributes(x) <- list(names = names(x), row.names = attr(x, "row.names"),
                        class = "data.frame")
  x
}

# The bin counts in ascending order of p (one column of counts: both
# classes, or one).
ascending_bins <- function(x, class = c("all", "trans", "cis")) {
  class <- match.arg(class)
  bins <- attr(x, "bins")[rev(seq_len(nrow(attr(x, "bins")))), ]
  bins$count <- switch(class, all = bins$trans + bins$cis,
                       trans = bins$trans, cis = bins$cis)
  bins
}

# The genomic inflation factor of every test counted in the bins: the
# median p-value, interpolated within its bin, as a chi-squared statistic on
# one degree of freedom over that statistic's median under the null.
bins_lambda <- function(bins) {
  m <- sum(bins$count)
  if (m == 0) return(NA_real_)
  upto <- cumsum(bins$count)
  b <- which(upto >= m / 2)[1]
  before <- if (b == 1) 0 else upto[b - 1]
  p <- bins$lower[b] + (bins$upper[b] - bins$lower[b]) *
    (m / 2 - before) / bins$count[b]
  qchisq(p, df = 1, lower.tail = FALSE) / qchisq(0.5, df = 1)
}

pairs_headline <- function(x) {
  tested <- attr(x, "tested")
  dims <- attr(x, "dims")
  sprintf(paste("Pair screen: %s x %s, %s, %s; %.0f pairs tested, %d",
                "reported"),
          count_of(dims[["predictors"]], "predictor"),
          count_of(dims[["responses"]], "response"),
          count_of(dims[["samples"]], "sample"),
          count_of(dims[["covariates"]], "covariate"), sum(tested), nrow(x))
}

print.mreg_pairs <- function(x, n = 10L,
                             digits = max(3L, getOption("digits") - 3L), ...) {
  n <- as_count(n, "n")
  cat(pairs_headline(x), "\n", sep = "")
  threshold <- attr(x, "threshold")
  if (is.null(x$cis)) {
    cat(sprintf("Reported: pairs with p <= %s\n", format(threshold[["trans"]])))
  } else {
    cat(sprintf(paste("Reported: %d cis pairs with p <= %s, %d trans pairs",
                      "with p <= %s\n"),
                sum(x$cis), format(threshold[["cis"]]), sum(!x$cis),
                format(threshold[["trans"]])))
  }
  shown <- seq_len(min(n, nrow(x)))
  if (length(shown) > 0) {
    print(as.data.frame(x)[shown, , drop = FALSE], digits = digits, ...)
  }
  if (nrow(x) > length(shown)) {
    cat(sprintf("... and %d more\n", nrow(x) - length(shown)))
  }
  invisible(x)
}

summary.mreg_pairs <- function(object, fdr = c(0.1, 0.05, 0.01), ...) {
  if (!is.numeric(fdr) || length(fdr) == 0 || anyNA(fdr) ||
      any(fdr <= 0 | fdr > 1)) {
    bad_argument("fdr", "must be numbers above 0 and at most 1")
  }
  classes <- if (is.null(object$cis)) "trans" else c("cis", "trans")
  near <- if (is.null(object$cis)) rep(FALSE, nrow(object)) else object$cis
  table <- t(vapply(classes, function(class) {
    rows <- near == (class == "cis")
    c(tested = attr(object, "tested")[[class]], reported = sum(rows),
      threshold = attr(object, "threshold")[[class]],
      vapply(fdr, function(level) sum(object$fdr[rows] < level), numeric(1)),
      lambda = bins_lambda(ascending_bins(object, class)))
  }, numeric(4 + length(fdr))))
  colnames(table) <- c("tested", "reported", "threshold",
                       sprintf("fdr < %s", vapply(fdr, format, "")), "lambda")
  structure(list(headline = pairs_headline(object), table = table,
                 lambda = bins_lambda(ascending_bins(object))),
            class = "summary.mreg_pairs")
}

print.summary.mreg_pairs <- function(x, ...) {
  cat(x$headline, "\n", sep = "")
  cat(sprintf("Genomic inflation factor of all tests: %.3f\n", x$lambda))
  cat("Pairs by class (fdr: Benjamini-Hochberg over the class's tests):\n")
  print(x$table)
  invisible(x)
}

plot.mreg_pairs <- function(x, which = c("qq", "histogram", "cis"), ...) {
  choices <- c("qq", "histogram", "cis")
  if (identical(which, choices)) {
    which <- if (is.null(x$cis)) choices[1:2] else choices
  }
  if (!is.character(which) || length(which) == 0 || !all(which %in% choices)) {
    bad_argument("which", "must name some of \"qq\", \"histogram\" and \"cis\"")
  }
  if ("cis" %in% which && is.null(x$cis)) {
    bad_argument("which", "names \"cis\", but the screen had no cis windows")
  }
  which <- unique(which)
  bins <- ascending_bins(x)
  m <- sum(bins$count)
  if (m == 0) bad_argument("x", "has no tested pair to plot")
  lambda <- bins_lambda(bins)
  # The QQ plot: one point per occupied bin at its largest p-value and
  # largest rank, and the exact points of the reported pairs below both
  # thresholds (every pair tested below them is reported).
  full <- bins$count > 0
  qq_bins <- data.frame(expected = -log10(cumsum(bins$count)[full] / (m + 1)),
                        observed = -log10(bins$upper[full]))
  below <- x$p.value[x$p.value <= min(attr(x, "threshold"))]
  qq_pairs <- data.frame(expected = -log10(seq_along(below) / (m + 1)),
                         observed = minus_log10(below))
  groups <- pmax(1, ceiling(round(bins$upper / 0.05, 6)))
  histogram <- tapply(bins$count, factor(groups, levels = 1:20), sum)
  histogram[is.na(histogram)] <- 0
  if (length(which) > 1) {
    old <- par(mfrow = c(1, length(which)))
    on.exit(par(old))
  }
  if ("qq" %in% which) {
    top <- max(c(qq_bins$expected, qq_pairs$expected), 1)
    plot(qq_bins$expected, qq_bins$observed, pch = 20, col = "grey40",
         xlim = c(0, top),
         ylim = c(0, max(c(qq_bins$observed, qq_pairs$observed, top))),
         xlab = expression(expected ~ -log[10](p)),
         ylab = expression(observed ~ -log[10](p)),
         main = bquote(bold("QQ plot of all tests," ~ lambda ==
                              .(sprintf("%.3f", lambda)))), ...)
    points(qq_pairs$expected, qq_pairs$observed, pch = 20, col = "firebrick")
    abline(0, 1, col = "grey40", lty = 2)
  }
  if ("histogram" %in% which) {
    barplot(histogram, space = 0, names.arg = seq(0.05, 1, by = 0.05),
            xlab = "p-value (upper end of the bin)", ylab = "pairs",
            main = "p-values of all tests", col = "grey70", ...)
  }
  cis <- NULL
  if ("cis" %in% which) {
    cis <- data.frame(distance = x$distance[x$cis],
                      minus.log10.p = minus_log10(x$p.value[x$cis]))
    plot(cis$distance, cis$minus.log10.p, pch = 20, col = "steelblue",
         xlab = "distance to the response", ylab = expression(-log[10](p)),
         main = "Reported cis pairs", ...)
  }
  invisible(list(lambda = lambda, qq = rbind(qq_bins, qq_pairs),
                 histogram = histogram, cis = cis))
}
