# Fitting the rows of X in blocks, in this process, on forked workers or on
# the nodes of a cluster. Every row is fitted on its own, so the blocks'
# results joined in order are bit for bit those of one call on all rows.

# Consecutive blocks of at most `block` of the predictors 1..G, each as its
# first and last.
row_blocks <- function(G, block) {
  if (G == 0) return(list())
  lapply(seq.int(1, G, by = block), function(first) {
    c(first, min(G, first + block - 1))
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

# The fits of every predictor of X (from as_predictors()), as mreg_fit()
# gives them; each process fits with `threads` native threads.
fit_rows <- function(X, y, cl = NULL, cores = 1, block = NULL, threads = 1L) {
  G <- X$G
  if (is.null(block)) {
    # With no block size asked for, one process fits X in one call, which
    # reads X where it lies, and workers share the rows evenly.
    block <- if (is.null(cl) && cores == 1) {
      G
    } else {
      default_block(G, X$N, if (is.null(cl)) cores else length(cl))
    }
  }
  blocks <- row_blocks(G, block)
  # One block needs no worker, unless the caller chose a cluster to run on.
  if (G == 0 || (length(blocks) == 1 && is.null(cl))) {
    return(mreg_fit(X, y, threads = threads))
  }
  pieces <- if (!is.null(cl)) {
    fit_on_cluster(X, y, blocks, cl, threads = threads)
  } else if (cores > 1) {
    fit_on_forks(X, y, blocks, cores, threads)
  } else {
    lapply(blocks, function(rows) mreg_fit(X, y, rows, threads))
  }
  fields <- names(pieces[[1]])
  # Per-row values are vectors, or matrices of one row per row of X.
  stats::setNames(lapply(fields, function(field) {
    values <- lapply(pieces, `[[`, field)
    if (is.matrix(values[[1]])) do.call(rbind, values) else unlist(values)
  }), fields)
}

# What a node is sent of X to fit predictors rows[1] ... rows[2]: a file's
# description whole, since the node maps the file itself; else a copy of
# those predictors, in X's layout and storage type.
block_of <- function(X, rows) {
  if (X$file) return(list(X = X, rows = rows))
  at <- seq.int(rows[1], rows[2])
  part <- X
  part$values <- if (X$layout == "rows") {
    X$values[at, , drop = FALSE]
  } else {
    X$values[, at, drop = FALSE]
  }
  part$G <- length(at)
  part$names <- NULL
  list(X = part, rows = NULL)
}

# Each node is sent only the block it fits, one round of length(cl) blocks at
# a time, so neither this process nor a node holds more than a round's blocks
# besides X. A node first answers a probe, which checks that it can load
# torvex (its tasks run torvex's own functions) and that it is idle.
#
# Every message of a call carries a tag of that call's own, and every answer
# is matched to it, so that an answer left over from an earlier call (one
# interrupted while its nodes were fitting) is never taken for this call's.
# On a socket cluster (makePSOCKcluster, makeForkCluster, makeCluster's
# default) such answers are read and discarded, and a node still busy after
# `wait` seconds is an error naming it; on other clusters a left-over answer
# is an error.
fit_on_cluster <- function(X, y, blocks, cl, wait = busy_wait, threads = 1L) {
  if (is.matrix(X)) X <- as_predictors(X, "rows")
  talk <- cluster_exchange(cl)
  call <- new_call_tag()
  check_cluster_loads(cl, talk, call, wait)
  pieces <- vector("list", length(blocks))
  for (first in seq.int(1, length(blocks), by = length(cl))) {
    round <- seq.int(first, min(length(blocks), first + length(cl) - 1))
    tasks <- lapply(round, function(b) {
      c(block_of(X, blocks[[b]]),
        list(y = y, threads = threads, tag = c(call, -b)))
    })
    pieces[round] <- talk(cl, seq_along(round), fit_task, tasks)
  }
  pieces
}

# Seconds a node may take to answer the probe: time to finish what an
# interrupted call left it (one block) and to load torvex, and short enough
# that a node kept busy by other work gives an error instead of a hang.
busy_wait <- 60

# What a node runs. The probe lives in the base environment, so that a node
# without torvex can still run it and say so; the task catches its own
# errors, so that every answer of this call carries the call's tag.
node_probe <- function(tag) {
  list(tag = tag, value = requireNamespace("torvex", quietly = TRUE))
}
environment(node_probe) <- baseenv()

fit_task <- function(X, y, tag, rows = NULL, threads = 1L) {
  fit <- tryCatch(mreg_fit(X, y, rows, threads), error = function(e) {
    structure(conditionMessage(e), class = "try-error")
  })
  list(tag = tag, value = fit)
}

# A tag no other call of any R process gives: the process, the time and a
# count of this session's calls.
new_call_tag <- local({
  calls <- 0
  function() {
    calls <<- calls + 1
    sprintf("torvex %d %s %.0f", Sys.getpid(),
            format(Sys.time(), "%Y-%m-%d %H:%M:%OS6"), calls)
  }
})

is_socket_node <- function(node) {
  is.list(node) && inherits(node$con, "connection")
}

# The values of fun(args[[i]]) on node nodes[i] of cl, in order. Both forms
# stop with an error naming the node when one fails or a task fails.
socket_exchange <- function(cl, nodes, fun, args, wait = Inf) {
  check_in_step(cl, nodes)
  deadline <- proc.time()[["elapsed"]] + wait
  for (i in seq_along(nodes)) {
    guard_node(cl, nodes[i], send_call(cl[[nodes[i]]], fun, args[[i]]))
  }
  # Every node is heard before any error is raised, so that this call leaves
  # no answer of its own behind.
  answers <- lapply(seq_along(nodes), function(i) {
    guard_node(cl, nodes[i], await_answer(cl[[nodes[i]]], args[[i]]$tag,
                                          deadline))
  })
  silent <- which(vapply(answers, is.null, logical(1)))
  if (length(silent) > 0) {
    bad_argument("cl", sprintf(paste(
      "is busy: %s has not answered in %g s; it may still be",
      "running an earlier task, perhaps of an interrupted call: wait for it",
      "to finish, or make a new cluster"), node_name(cl, nodes[silent[1]]),
      wait))
  }
  lapply(seq_along(nodes), function(i) task_value(cl, nodes[i], answers[[i]]))
}

# The same through the parallel package's own calls, for clusters whose
# nodes are not socket connections: there a left-over answer cannot be read
# apart, so an answer with another tag stops the call.
generic_exchange <- function(cl, nodes, fun, args, wait = Inf) {
  answers <- tryCatch(
    parallel::clusterApply(cl[nodes], args, call_with, what = fun),
    error = function(e) {
      bad_argument("cl", sprintf("is not a working cluster: %s",
                                 conditionMessage(e)))
    })
  for (i in seq_along(nodes)) {
    if (!is.list(answers[[i]]) ||
        !identical(answers[[i]]$tag, args[[i]]$tag)) {
      bad_argument("cl", sprintf(paste(
        "is busy: %s answered with the result of another call (perhaps an",
        "interrupted one); make a new cluster"), node_name(cl, nodes[i])))
    }
  }
  lapply(seq_along(nodes), function(i) task_value(cl, nodes[i], answers[[i]]))
}

call_with <- function(args, what) do.call(what, args)
environment(call_with) <- baseenv()

# The socket nodes' side of the parallel package's protocol: a call is a
# serialized list(type = "EXEC", data = list(fun, args, return, tag)), and
# the node answers with a serialized list(type = "VALUE", value, success,
# time, tag), the tag sent back as it came.
send_call <- function(node, fun, args) {
  message <- list(type = "EXEC", tag = NULL,
                  data = list(fun = fun, args = args, return = TRUE,
                              tag = args$tag))
  in_step(node, "sending a task to", serialize(message, node$con))
}

# A message is written to a node, or read from it, in pieces, and R may
# answer an interrupt between two of them (while a write waits for the node
# to read, even where interrupts are suspended): the node then waits for the
# rest of a message that never comes, or this process reads the rest of one
# as the start of the next, and no later message can be read apart. So
# every message goes through in_step(), which marks the connection of a
# node whose message an interrupt left unfinished (the interrupt goes on as
# it was); later calls stop at once on such a node instead of waiting for an
# answer that cannot come. An error of the connection itself (a node that
# died) is not marked: it comes again, and says so, on the next call. The
# marks are kept by the connections' conn_id, which no other connection of
# the session has.
out_of_step <- new.env(parent = emptyenv())
out_of_step$marks <- list()

in_step <- function(node, doing, expr) {
  done <- FALSE
  on.exit(if (!done) {
    out_of_step$marks <- c(out_of_step$marks, list(list(
      id = attr(node$con, "conn_id"), doing = doing)))
  })
  value <- withCallingHandlers(expr, error = function(e) done <<- TRUE)
  done <- TRUE
  value
}

# Stops, naming the first, when a node of nodes has a connection that an
# earlier call left in the middle of a message.
check_in_step <- function(cl, nodes) {
  for (k in nodes) {
    id <- attr(cl[[k]]$con, "conn_id")
    for (mark in out_of_step$marks) {
      if (!is.null(id) && identical(mark$id, id)) {
        bad_argument("cl", sprintf(paste(
          "cannot be used any more: an earlier call was interrupted while",
          "%s %s, in the middle of a message, and the two",
          "can no longer read each other's messages apart; stop the",
          "cluster (parallel::stopCluster()) and make a new one"),
          mark$doing, node_name(cl, k)))
      }
    }
  }
}

# The node's answer tagged `tag`, after discarding any answer before it with
# another tag; NULL when none has come by `deadline` (in seconds of
# proc.time()'s elapsed time, Inf for no limit).
await_answer <- function(node, tag, deadline) {
  repeat {
    while (is.finite(deadline)) {
      left <- deadline - proc.time()[["elapsed"]]
      if (left <= 0) return(NULL)
      # select may return early, on a signal: only the clock ends the wait
      if (socketSelect(list(node$con), timeout = left)) break
    }
    answer <- in_step(node, "reading an answer of", unserialize(node$con))
    if (identical(answer$tag, tag)) return(answer$value)
  }
}

# Runs expr, turning an error of node k's connection into one naming it.
guard_node <- function(cl, k, expr) {
  tryCatch(expr, error = function(e) {
    bad_argument("cl", sprintf(paste(
      "is not a working cluster: %s failed (%s); it may have been stopped",
      "or killed: make a new cluster"), node_name(cl, k),
      conditionMessage(e)))
  })
}

node_name <- function(cl, k) {
  host <- cl[[k]]$host
  sprintf("worker %d of %d%s", k, length(cl),
          if (is.character(host) && length(host) == 1) {
            sprintf(" (host '%s')", host)
          } else {
            ""
          })
}

# The value of a task's answer; a task that failed stops the call.
task_value <- function(cl, k, answer) {
  value <- if (is.list(answer)) answer$value else answer
  if (inherits(value, "try-error")) {
    stop(sprintf("a task on %s failed: %s", node_name(cl, k),
                 trimws(as.character(value))), call. = FALSE)
  }
  value
}

# Forked workers read X where it lies, in memory shared with this process or
# in its file, each its own blocks.
fit_on_forks <- function(X, y, blocks, cores, threads = 1L) {
  pieces <- suppressWarnings(parallel::mclapply(
    blocks, function(rows) mreg_fit(X, y, rows, threads),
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

# How a call talks to the nodes of cl: socket_exchange where every node is a
# socket connection, generic_exchange otherwise.
cluster_exchange <- function(cl) {
  if (all(vapply(cl, is_socket_node, logical(1)))) {
    socket_exchange
  } else {
    generic_exchange
  }
}

# Stops unless every node of cl answers the probe of the call tagged `call`
# within `wait` seconds and can load torvex; on a socket cluster, answers
# left over from an interrupted call are discarded on the way.
check_cluster_loads <- function(cl, talk = cluster_exchange(cl),
                                call = new_call_tag(), wait = busy_wait) {
  probes <- talk(cl, seq_along(cl), node_probe,
                 lapply(seq_along(cl), function(k) list(tag = c(call, k))),
                 wait = wait)
  if (!all(vapply(probes, isTRUE, logical(1)))) {
    bad_argument("cl", paste(
      "has workers that cannot load torvex; install it in a library on",
      "their .libPaths() (for example through R_LIBS)"))
  }
  invisible(TRUE)
}
