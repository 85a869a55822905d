# Fitting the rows of X in blocks, in this process, on forked workers or on
# the nodes of a cluster. Every row is fitted on its own, so the blocks'
# results joined in order are bit for bit those of one call on all rows.

# Consecutive blocks of at most `block` of the row numbers 1..G.
row_blocks <- function(G, block) {
  if (G == 0) return(list())
  lapply(seq.int(1, G, by = block), function(first) {
    seq.int(first, min(G, first + block - 1))
  })
}

# The most elements of X a block holds when the caller names no block size:
# 2^22 doubles are 32 MiB, a few times that is what the engine works in.
block_elements <- 2^22

# Rows per block when the caller gives none: the rows shared evenly among
# the workers, but no block of more than block_elements elements.
default_block <- function(G, N, workers) {
  cap <- max(1, floor(block_elements / max(N, 1)))
  max(1, min(ceiling(G / workers), cap))
}

# The fits of every row of X, as mreg_fit() gives them.
fit_rows <- function(X, y, cl = NULL, cores = 1, block = NULL) {
  G <- nrow(X)
  if (is.null(block)) {
    # With no block size asked for, one process fits X in one call, which
    # reads X where it lies, and workers share the rows evenly.
    block <- if (is.null(cl) && cores == 1) {
      G
    } else {
      default_block(G, ncol(X), if (is.null(cl)) cores else length(cl))
    }
  }
  blocks <- row_blocks(G, block)
  # One block needs no worker, unless the caller chose a cluster to run on.
  if (G == 0 || (length(blocks) == 1 && is.null(cl))) return(mreg_fit(X, y))
  pieces <- if (!is.null(cl)) {
    fit_on_cluster(X, y, blocks, cl)
  } else if (cores > 1) {
    fit_on_forks(X, y, blocks, cores)
  } else {
    lapply(blocks, function(rows) mreg_fit(X[rows, , drop = FALSE], y))
  }
  fields <- names(pieces[[1]])
  stats::setNames(lapply(fields, function(field) {
    unlist(lapply(pieces, `[[`, field))
  }), fields)
}

# Each node is sent only the block it fits, one round of length(cl) blocks at
# a time, so neither this process nor a node holds more than a round's blocks
# besides X. The function sent is mreg_fit itself: a node loads torvex to run
# it, which is checked first so that a node without it gives a clear error.
fit_on_cluster <- function(X, y, blocks, cl) {
  check_cluster_loads(cl)
  pieces <- vector("list", length(blocks))
  for (first in seq.int(1, length(blocks), by = length(cl))) {
    round <- seq.int(first, min(length(blocks), first + length(cl) - 1))
    parts <- lapply(blocks[round], function(rows) X[rows, , drop = FALSE])
    pieces[round] <- parallel::clusterApply(cl, parts, mreg_fit, y = y)
  }
  pieces
}

# Forked workers see X in shared memory and copy out one block at a time.
fit_on_forks <- function(X, y, blocks, cores) {
  pieces <- suppressWarnings(parallel::mclapply(
    blocks, function(rows) mreg_fit(X[rows, , drop = FALSE], y),
    mc.cores = cores, mc.preschedule = TRUE))
  delivered <- vapply(pieces, function(piece) {
    is.list(piece) && is.double(piece$slope)
  }, logical(1))
  if (!all(delivered)) {
    lost <- pieces[[which(!delivered)[1]]]
    why <- if (inherits(lost, "try-error")) {
      trimws(as.character(lost))
    } else {
      "it ended without a result"
    }
    stop(sprintf("a forked worker failed: %s", why), call. = FALSE)
  }
  pieces
}

# Stops unless every node of cl answers and can load torvex.
check_cluster_loads <- function(cl) {
  loaded <- tryCatch(
    unlist(parallel::clusterCall(cl, requireNamespace, "torvex",
                                 quietly = TRUE)),
    error = function(e) {
      bad_argument("cl", sprintf("is not a working cluster: %s",
                                 conditionMessage(e)))
    })
  if (!isTRUE(all(loaded))) {
    bad_argument("cl", paste(
      "has workers that cannot load torvex; install it in a library on",
      "their .libPaths() (for example through R_LIBS)"))
  }
  invisible(TRUE)
}
