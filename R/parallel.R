# One road from a screen to its workers: plan -> blocks -> executor ->
# combine. A screen plans its blocks of rows (row_blocks()) and says in a
# job what a block is on each road; run_blocks() runs the blocks in this
# process, on forked workers, on the nodes of a cluster or as futures, and
# gives their results in the blocks' order; the screen combines them. Every
# row is fitted on its own, so the blocks' results joined in order are bit
# for bit those of one call on all rows.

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

# Where the blocks of a call run, from its checked cl (NULL, a cluster or
# "future") and cores: kind "here" (this process), "forks", "cluster" or
# "future"; the workers that share the blocks; `asked`, the threads the
# call asks for (requested_threads()), and `threads`, those each worker
# runs (see threads.R): in this process capped at its cores, on forked
# workers 1 unless the call gave a count (then capped at their share of the
# cores), on a node or a future as asked (each caps it at its own cores).
new_road <- function(cl = NULL, cores = 1, threads = NULL) {
  if (is.null(attr(threads, "given"))) threads <- requested_threads(threads)
  kind <- if (identical(cl, "future")) {
    "future"
  } else if (!is.null(cl)) {
    "cluster"
  } else if (cores > 1) {
    "forks"
  } else {
    "here"
  }
  workers <- switch(kind, here = 1, forks = cores, cluster = length(cl),
                    future = max(1, future::nbrOfWorkers()))
  given <- isTRUE(attr(threads, "given"))
  count <- switch(kind,
                  here = cap_threads(threads),
                  forks = if (given) cap_threads(threads, cores) else 1L,
                  as.integer(threads))
  list(kind = kind, cl = cl, cores = cores, workers = workers,
       asked = threads, threads = count)
}

# The road of this process alone, for a call whose blocks need no worker.
road_here <- function(road) new_road(threads = road$asked)

# The results of the blocks (each a predictor range c(first, last)) of a
# job, in order, run on `road`. A job is a list of
#   here(rows, threads): the block's result in this process or a forked
#     worker, which reads X where it lies;
#   fun, task(rows, threads): what a node or a future runs for a block, a
#     function of torvex or of the base environment that takes task()'s
#     arguments and a tag, catches its own errors and answers list(tag,
#     value), and those arguments (a copy of the block, or a file-backed
#     X's description);
#   whole(piece): whether a forked worker's result is a whole one;
#   ahead: whether forked workers get their blocks shared out in advance,
#     one fork a worker (else a fork a block, each as a worker is free);
#   doing, unit: words for messages ("fitting", "rows").
# On a cluster every node first answers a probe within `wait` seconds.
run_blocks <- function(road, blocks, job, wait = busy_wait) {
  switch(road$kind,
         here = lapply(blocks, job$here, threads = road$threads),
         forks = on_forks(road, blocks, job),
         cluster = on_cluster(road, blocks, job, wait),
         future = as_futures(road, blocks, job))
}

# Which block of which job failed, for messages: "fitting block 2 of 8
# (rows 6 to 10)".
block_label <- function(job, blocks, b) {
  sprintf("%s block %d of %d (%s %.0f to %.0f)", job$doing, b, length(blocks),
          job$unit, blocks[[b]][1], blocks[[b]][2])
}

# Forked workers read X where it lies, in memory shared with this process
# or in its file, their blocks shared out in advance or taken as a worker is
# free, as the job says. A block that failed (its error, caught per block)
# or a worker that died without a result (killed by a signal, or by the
# system when memory ran out; then the first of its blocks is named) stops
# the call with an error naming the block; mclapply()'s own warning about a
# worker that delivered nothing is replaced by that error.
on_forks <- function(road, blocks, job) {
  pieces <- suppressWarnings(parallel::mclapply(blocks, function(rows) {
    tryCatch(job$here(rows, road$threads), error = function(e) {
      structure(conditionMessage(e), class = "try-error")
    })
  }, mc.cores = road$cores, mc.preschedule = job$ahead))
  for (b in seq_along(blocks)) {
    lost <- pieces[[b]]
    if (job$whole(lost)) next
    why <- if (inherits(lost, "try-error")) {
      sprintf("failed: %s", trimws(paste(as.character(lost), collapse = " ")))
    } else {
      paste("died without a result: it was killed, by a signal or by the",
            "system when memory ran out")
    }
    stop(sprintf("the forked worker %s %s", block_label(job, blocks, b), why),
         call. = FALSE)
  }
  pieces
}

# Each node is sent only the block it runs, one round of length(cl) blocks
# at a time, so neither this process nor a node holds more than a round's
# blocks besides X. A node first answers a probe, which checks that it can
# load torvex (its tasks run torvex's own functions) and that it is idle.
#
# Every message of a call carries a tag of that call's own, and every answer
# is matched to it, so that an answer left over from an earlier call (one
# interrupted while its nodes were fitting) is never taken for this call's.
# On a socket cluster (makePSOCKcluster, makeForkCluster, makeCluster's
# default) such answers are read and discarded, and a node still busy after
# `wait` seconds is an error naming it; on other clusters a left-over answer
# is an error.
on_cluster <- function(road, blocks, job, wait = busy_wait) {
  cl <- road$cl
  talk <- cluster_exchange(cl)
  call <- new_call_tag()
  check_cluster_loads(cl, talk, call, wait)
  pieces <- vector("list", length(blocks))
  for (first in seq.int(1, length(blocks), by = length(cl))) {
    round <- seq.int(first, min(length(blocks), first + length(cl) - 1))
    tasks <- lapply(round, function(b) {
      c(job$task(blocks[[b]], road$threads), list(tag = c(call, -b)))
    })
    pieces[round] <- talk(cl, seq_along(round), job$fun, tasks)
  }
  pieces
}

# Blocks as futures of the user's plan (future::plan()), as many at a time
# as the plan has workers; each future carries its block of X, or a
# file-backed X's description, and runs the job's node function. A task
# that failed stops the call with an error naming its block.
as_futures <- function(road, blocks, job) {
  pieces <- vector("list", length(blocks))
  # a plan of unlimited workers (a batch scheduler) takes every block at once
  at_once <- min(road$workers, length(blocks))
  for (first in seq.int(1, length(blocks), by = at_once)) {
    round <- seq.int(first, min(length(blocks), first + at_once - 1))
    running <- lapply(round, function(b) {
      task <- c(job$task(blocks[[b]], road$threads), list(tag = b))
      future::future(quote(do.call(run, task)), substitute = FALSE,
                     packages = "torvex", seed = NULL,
                     globals = list(run = job$fun, task = task))
    })
    pieces[round] <- lapply(seq_along(round), function(i) {
      value <- future::value(running[[i]])$value
      if (inherits(value, "try-error")) {
        stop(sprintf("the future %s failed: %s",
                     block_label(job, blocks, round[i]),
                     trimws(as.character(value))), call. = FALSE)
      }
      value
    })
  }
  pieces
}

# The fits of every predictor of X (from as_predictors()), as mreg_fit()
# gives them, on the road of cl (NULL, a cluster or "future"), cores and
# threads (see new_road()).
fit_rows <- function(X, y, cl = NULL, cores = 1, block = NULL, threads = 1L,
                     road = new_road(cl, cores, threads)) {
  G <- X$G
  if (is.null(block)) {
    # With no block size asked for, one process fits X in one call, which
    # reads X where it lies, and workers share the rows evenly.
    block <- if (road$kind == "here") G else default_block(G, X$N, road$workers)
  }
  blocks <- row_blocks(G, block)
  # One block needs no worker, unless the caller chose a cluster or futures
  # to run on.
  if (G == 0 || (length(blocks) == 1 && road$kind %in% c("here", "forks"))) {
    return(mreg_fit(X, y, threads = road_here(road)$threads))
  }
  pieces <- run_blocks(road, blocks, fit_job(X, y))
  fields <- names(pieces[[1]])
  # Per-row values are vectors, or matrices of one row per row of X.
  stats::setNames(lapply(fields, function(field) {
    values <- lapply(pieces, `[[`, field)
    if (is.matrix(values[[1]])) do.call(rbind, values) else unlist(values)
  }), fields)
}

# The job of mreg()'s fits of X against the model y (see run_blocks()).
fit_job <- function(X, y) {
  if (is.matrix(X)) X <- as_predictors(X, "rows")
  list(doing = "fitting", unit = "rows",
       here = function(rows, threads) mreg_fit(X, y, rows, threads),
       fun = fit_task,
       task = function(rows, threads) {
         c(block_of(X, rows), list(y = y, threads = threads))
       },
       whole = function(piece) is.list(piece) && is.double(piece$slope),
       # the rows are shared evenly, a block or a few a worker
       ahead = TRUE)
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

# Seconds a node may take to answer the probe: time to finish what an
# interrupted call left it (one block) and to load torvex, and short enough
# that a node kept busy by other work gives an error instead of a hang.
busy_wait <- 60

# What a node runs. The probe lives in the base environment, so that a node
# without torvex can still run it and say so; the task catches its own
# errors, so that every answer of this call carries the call's tag, and
# runs the threads it is sent, at most the node's cores.
node_probe <- function(tag) {
  list(tag = tag, value = requireNamespace("torvex", quietly = TRUE))
}
environment(node_probe) <- baseenv()

fit_task <- function(X, y, tag, rows = NULL, threads = 1L) {
  fit <- tryCatch(mreg_fit(X, y, rows, cap_threads(threads)),
                  error = function(e) {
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
    guard_node(cl, nodes[i], socket_wire(cl[[nodes[i]]], fun, args[[i]]))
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

# The one place that speaks the parallel package's socket protocol itself:
# a call is a serialized list(type = "EXEC", data = list(fun, args, return,
# tag)), and the node answers with a serialized list(type = "VALUE", value,
# success, time, tag), the tag sent back as it came. With `fun`, sends the
# call fun(args) to the node; without, reads the node's next answer.
#
# Why not through parallel's public functions: clusterCall(), clusterApply()
# and the rest send a call and wait for its answer in one step, with no
# limit on the wait, and take the next answer a node gives as the answer to
# their call. A call made through them could not discard an answer left by
# an interrupted call (it would be taken as this call's, and every later
# answer would be one behind), could not give up on a node still busy after
# `wait` seconds (it would hang), and could not tell whether an interrupt
# cut a message being sent or one being read (in_step()). Those need a call
# sent without waiting and an answer read on its own, which parallel keeps
# to itself (sendCall(), recvData(), not exported: reaching them through
# ::: is a note of R CMD check --as-cran), so these two messages are
# written here; everything else goes through parallel's public functions.
socket_wire <- function(node, fun = NULL, args = NULL) {
  if (is.null(fun)) {
    return(in_step(node, "reading an answer of", unserialize(node$con)))
  }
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
    answer <- socket_wire(node)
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
