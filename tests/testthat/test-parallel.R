# Rows spread over blocks and workers must give the bits of one process.
screen <- function(G = 23, N = 12, seed = 41) {
  d <- simulated(G, N, seed)
  X <- d$X
  rownames(X) <- sprintf("r%02d", seq_len(G))
  X[2, 5] <- NA     # the first block of every split
  X[11, ] <- 2      # a constant row in the middle
  X[G, 1] <- Inf    # the last row
  list(X = X, y = d$y)
}

test_that("blocks cover the rows in order and stay bounded", {
  blocks <- torvex:::row_blocks(10, 3)
  expect_identical(blocks, list(c(1, 3), c(4, 6), c(7, 9), c(10, 10)))
  expect_identical(torvex:::row_blocks(2, 5), list(c(1, 2)))
  expect_identical(torvex:::row_blocks(0, 5), list())
  # shared evenly, but never more than 2^22 elements in one block
  expect_identical(torvex:::default_block(100, 10, 3), 34)
  expect_identical(torvex:::default_block(1e6, 1000, 2), 4194)
  expect_identical(torvex:::default_block(5, 2^23, 2), 1)
})

test_that("blocks in one process give identical results", {
  d <- screen()
  ref <- mreg(d$X, d$y)
  for (block in c(1, 4, 22, 23, 1e9)) {
    expect_identical(mreg(d$X, d$y, block = block), ref,
                     label = sprintf("block %g, this process", block))
  }
})

test_that("forked workers give identical results", {
  skip_on_os("windows")
  d <- screen()
  ref <- mreg(d$X, d$y)
  expect_identical(mreg(d$X, d$y, cores = 2), ref)
  expect_identical(mreg(d$X, d$y, cores = 2, block = 5), ref)
  expect_identical(mreg(d$X[1, , drop = FALSE], d$y, cores = 2),
                   mreg(d$X[1, , drop = FALSE], d$y))
})

test_that("a failing forked worker stops the call, naming its block", {
  skip_on_os("windows")
  d <- screen()
  job <- torvex:::fit_job(torvex:::as_predictors(d$X), d$y)
  expect_error(torvex:::run_blocks(torvex:::new_road(cores = 2),
                                   list(c(1, 2), c(99, 99)), job),
               paste("^the forked worker fitting block 2 of 2 \\(rows 99 to",
                     "99\\) failed: .*range must be predictors of X"))
})

test_that("a cluster gives identical results, and a stopped one an error", {
  d <- screen()
  ref <- mreg(d$X, d$y)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
  expect_identical(mreg(d$X, d$y, cl = cl, block = 4), ref)
  parallel::stopCluster(cl)
  on.exit()
  expect_error(mreg(d$X, d$y, cl = cl), "^Argument 'cl' is not a working",
               class = "torvex_bad_argument")
})

test_that("futures give identical results, and a failing one names its block", {
  skip_if_not_installed("future")
  d <- screen()
  ref <- mreg(d$X, d$y)
  yb <- as.numeric(d$y > 0)
  ref_binomial <- mreg(d$X, yb, family = binomial())
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  for (block in list(NULL, 1, 4, 23)) {
    label <- sprintf("futures on 2 nodes, block %s", deparse(block))
    expect_identical(mreg(d$X, d$y, cl = "future", block = block), ref,
                     label = label)
    expect_identical(mreg(d$X, yb, family = binomial(), cl = "future",
                          block = block), ref_binomial,
                     label = paste(label, "logistic"))
  }
  # The second block's task asks its future for rows X does not have.
  job <- torvex:::fit_job(d$X, d$y)
  cut <- job$task
  job$task <- function(rows, threads) {
    task <- cut(rows, threads)
    if (rows[1] > 1) task$rows <- c(99, 99)
    task
  }
  expect_error(torvex:::run_blocks(torvex:::new_road("future"),
                                   list(c(1, 2), c(3, 3)), job),
               paste("^the future fitting block 2 of 2 \\(rows 3 to 3\\)",
                     "failed: .*range must be predictors of X"))
  expect_identical(mreg(d$X, d$y, cl = "future", block = 5), ref)
})

# A matrix kept in other units, whose `[` gives the values rescaled: mreg()
# fits the numbers the matrix holds, the same through every road.
test_that("blocks are cut from the plain matrix, never through its class", {
  registerS3method("[", "torvex_test_rescaled", function(x, ...) {
    unclass(x)[...] * 0.2 + 0.8
  })
  d <- screen()
  X <- structure(d$X, class = c("torvex_test_rescaled", "matrix", "array"))
  expect_false(identical(X[1:2, ], d$X[1:2, ]))
  ref <- mreg(d$X, d$y)
  expect_identical(mreg(X, d$y), ref)
  expect_identical(mreg(X, d$y, block = 2), ref)
  skip_on_os("windows")
  expect_identical(mreg(X, d$y, cores = 2, block = 3), ref)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(mreg(X, d$y, cl = cl, block = 4), ref)
})

test_that("dense matrices of the Matrix package are accepted", {
  skip_if_not_installed("Matrix")
  d <- screen()
  square <- crossprod(d$X[, 1:8])[1:8, 1:8]
  cases <- list(
    Matrix::Matrix(replace(d$X, 9, NA), sparse = FALSE),
    Matrix::Matrix(square, sparse = FALSE),
    Matrix::pack(Matrix::Matrix(square, sparse = FALSE)),
    Matrix::Matrix(d$X > 3, sparse = FALSE))
  for (X in cases) {
    y <- d$y[seq_len(ncol(X))]
    expect_identical(mreg(X, y), mreg(as.matrix(X), y),
                     label = class(X)[1])
  }
  expect_identical(class(cases[[1]])[1], "dgeMatrix")
  expect_identical(rownames(mreg(cases[[1]], d$y)), rownames(d$X))
})

test_that("a refused X is named by its class", {
  d <- screen()
  letters_X <- structure(matrix(letters[1:12], 3), class = c("coded", "matrix"))
  # X, and what the message says X is
  cases <- list(
    list(as.Date("2020-01-01") + 0:3, "not an object of class 'Date'"),
    list(as.list(1:12), "not list"),
    list(letters_X, "must be numeric, not an object of class 'coded'"))
  if (requireNamespace("Matrix", quietly = TRUE)) {
    cases <- c(cases, list(
      list(Matrix::Matrix(d$X, sparse = TRUE), "class 'dgCMatrix'"),
      list(Matrix::Diagonal(3), "class 'ddiMatrix'")))
  }
  for (case in cases) {
    expect_error(mreg(case[[1]], d$y), sprintf("^Argument 'X' .*%s", case[[2]]),
                 class = "torvex_bad_argument", info = case[[2]])
  }
})

# A cluster left with a task by a call that was interrupted: the task was
# sent (as clusterApply sends one) and its answer is not yet read, or is
# still being computed.
leave_task <- function(cl, k, fun, args) {
  get("sendCall", asNamespace("parallel"))(cl[[k]], fun, args)
}

test_that("a cluster left busy gives a correct result or a clear error", {
  d <- screen()
  ref <- mreg(d$X, d$y)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
  # an answer of an earlier fit waiting to be read is not taken for this one
  leave_task(cl, 1, torvex:::mreg_fit, list(d$X[3:1, ] * 2, d$y))
  leave_task(cl, 2, torvex:::fit_task, list(d$X, d$y, tag = "earlier"))
  Sys.sleep(0.5)
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
  expect_identical(mreg(d$X, d$y, cl = cl, block = 3), ref)
  # a node still running a task: waited for, within the limit
  leave_task(cl, 2, Sys.sleep, list(1))
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
  # and past it, an error naming the node; once it is done, all is well
  leave_task(cl, 2, Sys.sleep, list(3))
  blocks <- torvex:::row_blocks(nrow(d$X), 5)
  expect_error(torvex:::run_blocks(torvex:::new_road(cl), blocks,
                                   torvex:::fit_job(d$X, d$y), wait = 0.5),
               paste("^Argument 'cl' is busy: worker 2 of 2 \\(host",
                     "'localhost'\\) has not answered in 0.5 s"),
               class = "torvex_bad_argument")
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
  # a failing task names its node and leaves the cluster working
  tasks <- list(list(X = d$X, y = d$y[-1], tag = "a"),
                list(X = d$X, y = d$y, tag = "b"))
  expect_error(torvex:::socket_exchange(cl, 1:2, torvex:::fit_task, tasks),
               "^a task on worker 1 of 2 \\(host 'localhost'\\) failed: X must")
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
})

test_that("a call interrupted while a node works leaves no stale answer", {
  skip_on_os("windows")
  d <- screen()
  ref <- mreg(d$X, d$y)
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(mreg(d$X, d$y, cl = cl, block = 6), ref)
  leave_task(cl, 2, Sys.sleep, list(3))
  me <- Sys.getpid()
  # a user's interrupt, half a second into the call
  interrupted <- tryCatch({
    job <- parallel::mcparallel({
      Sys.sleep(0.5)
      tools::pskill(me, tools::SIGINT)
    })
    mreg(d$X, d$y, cl = cl, block = 5)
    FALSE
  }, interrupt = function(e) TRUE)
  parallel::mccollect(job)
  expect_true(interrupted)
  expect_identical(mreg(d$X, d$y, cl = cl, block = 7), ref)
  expect_identical(mreg(d$X, d$y, cl = cl), ref)
})

test_that("on other clusters, an answer of another call is an error", {
  d <- screen()
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  tasks <- lapply(1:2, function(k) {
    list(X = d$X[k:(k + 3), ], y = d$y, tag = c("call", k))
  })
  got <- torvex:::generic_exchange(cl, 1:2, torvex:::fit_task, tasks)
  expect_identical(got, list(torvex:::mreg_fit(d$X[1:4, ], d$y),
                             torvex:::mreg_fit(d$X[2:5, ], d$y)))
  leave_task(cl, 2, torvex:::fit_task, list(d$X, d$y, tag = "earlier"))
  expect_error(torvex:::generic_exchange(cl, 1:2, torvex:::fit_task, tasks),
               paste("^Argument 'cl' is busy: worker 2 of 2 \\(host",
                     "'localhost'\\) answered with the result of another"),
               class = "torvex_bad_argument")
})

test_that("a killed worker is an error naming the cluster and the worker", {
  skip_on_os("windows")
  d <- screen()
  ref <- mreg(d$X, d$y)
  cl <- parallel::makePSOCKcluster(2)
  # both workers are killed below: only their connections are left to close
  on.exit(for (node in cl) close(node$con))
  pid <- parallel::clusterCall(cl[2], Sys.getpid)[[1]]
  tools::pskill(pid, tools::SIGKILL)
  Sys.sleep(0.2)
  dead <- paste("^Argument 'cl' is not a working cluster: worker 2 of 2",
                "\\(host 'localhost'\\) failed \\(.*\\); it may have been",
                "stopped or killed")
  expect_error(mreg(d$X, d$y, cl = cl), dead, class = "torvex_bad_argument")
  expect_error(mreg(d$X, d$y, cl = cl), dead, class = "torvex_bad_argument")
  expect_identical(mreg(d$X, d$y, cl = cl[1]), ref)
  # killed while it runs a task
  suicide <- function(tag) tools::pskill(Sys.getpid(), tools::SIGKILL)
  environment(suicide) <- baseenv()
  expect_error(torvex:::socket_exchange(cl, 1, suicide, list(list(tag = 1))),
               "^Argument 'cl' is not a working cluster: worker 1 of 2",
               class = "torvex_bad_argument")
})

test_that("a cluster whose workers lack torvex is refused", {
  skip_if(nzchar(system.file(package = "torvex",
                             lib.loc = c(.Library.site, .Library))))
  d <- screen()
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl))
  parallel::clusterEvalQ(cl, .libPaths(character(0)))
  expect_error(mreg(d$X, d$y, cl = cl), "^Argument 'cl' has workers that",
               class = "torvex_bad_argument")
})

test_that("bad cl, cores and block stop with a message naming them", {
  d <- screen(N = 5)
  fake <- structure(list(), class = c("SOCKcluster", "cluster"))
  cases <- list(
    list(cl = "localhost", arg = "cl"), list(cl = list(1, 2), arg = "cl"),
    list(cl = 2, arg = "cl"), list(cl = fake, arg = "cl"),
    list(cores = 0, arg = "cores"), list(cores = 1.5, arg = "cores"),
    list(cores = NA, arg = "cores"), list(cores = c(1, 2), arg = "cores"),
    list(cores = "2", arg = "cores"), list(cores = Inf, arg = "cores"),
    list(cores = -2, arg = "cores"), list(cores = 2^31, arg = "cores"),
    list(cores = 1e300, arg = "cores"),
    list(block = 0, arg = "block"), list(block = 2.5, arg = "block"),
    list(block = NA_real_, arg = "block"), list(block = "10", arg = "block"),
    list(block = c(1, 2), arg = "block"), list(block = TRUE, arg = "block"))
  for (case in cases) {
    args <- c(list(d$X, d$y), case[names(case) != "arg"])
    expect_error(do.call(mreg, args), sprintf("^Argument '%s' ", case$arg),
                 class = "torvex_bad_argument",
                 label = paste(deparse(case[names(case) != "arg"]),
                               collapse = " "))
  }
  cl <- structure(list(list()), class = c("SOCKcluster", "cluster"))
  expect_error(mreg(d$X, d$y, cl = cl, cores = 2),
               "^Argument 'cores' cannot be combined with 'cl'",
               class = "torvex_bad_argument")
})

test_that("on Windows only one core is accepted", {
  expect_error(torvex:::check_cores(2, os = "windows"),
               "^Argument 'cores' must be 1 on Windows.*makePSOCKcluster",
               class = "torvex_bad_argument")
  expect_identical(torvex:::check_cores(1L, os = "windows"), 1)
  expect_identical(torvex:::check_cores(3L, os = "unix"), 3)
})

test_that("a node has the 60 seconds the help pages give to answer the probe", {
  # The waiting itself is tested above with a short wait; here, that the
  # roads of mreg() and mreg_pairs() wait as long as the pages say.
  ns <- asNamespace("torvex")
  expect_identical(eval(formals(torvex:::check_cluster_loads)$wait, ns), 60)
  expect_identical(eval(formals(torvex:::run_blocks)$wait, ns), 60)
  expect_identical(eval(formals(torvex:::on_cluster)$wait, ns), 60)
})
