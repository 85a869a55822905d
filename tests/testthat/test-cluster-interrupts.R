# A call interrupted while it talks to a socket cluster, in the middle of a
# message, leaves a cluster whose node can no longer read this process's
# messages apart (or the reverse): later calls say so at once instead of
# waiting for an answer that cannot come.

interrupted <- function(expr) {
  tryCatch({
    force(expr)
    FALSE
  }, interrupt = function(e) TRUE)
}

# The bytes of a socket's send queue on the local port `port`, from
# /proc/net/tcp and tcp6: more than none once a message is being written to
# a node that does not read it.
send_queue <- function(port) {
  hex <- sprintf(":%04X", port)
  queued <- 0
  for (table in c("/proc/net/tcp", "/proc/net/tcp6")) {
    if (!file.exists(table)) next
    fields <- strsplit(trimws(readLines(table)[-1]), " +")
    for (f in fields) {
      if (endsWith(f[2], hex)) {
        queued <- queued + strtoi(strsplit(f[5], ":")[[1]][1], 16L)
      }
    }
  }
  queued
}

test_that("a cluster whose task was cut off by an interrupt says so at once", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if_not(file.exists("/proc/net/tcp"))
  # A task larger than both ends' socket buffers can hold, so that writing
  # it to a node that does not read waits midway.
  buffers <- sum(vapply(c("/proc/sys/net/ipv4/tcp_wmem",
                          "/proc/sys/net/ipv4/tcp_rmem"), function(f) {
    as.numeric(strsplit(readLines(f), "\\s+")[[1]][3])
  }, numeric(1)))
  skip_if(buffers > 2^28, "socket buffers too large for this test")
  N <- 50
  G <- ceiling((buffers + 2^24) / (8 * N))
  set.seed(5)
  X <- matrix(rnorm(G * N), G, N)
  y <- rnorm(N)
  cl <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(cl))
  node <- parallel::clusterCall(cl, Sys.getpid)[[1]]
  port <- as.integer(sub(".*:", "", summary(cl[[1]]$con)$description))
  torvex:::check_cluster_loads(cl)
  model <- torvex:::screen_model(y, NULL, TRUE)
  task <- c(torvex:::block_of(torvex:::as_predictors(X, "rows"), c(1, G)),
            list(y = model, threads = 1L, tag = c("interrupted", -1)))
  # The node stops reading; once the task is partly written, this process
  # is interrupted, and then the node goes on.
  tools::pskill(node, tools::SIGSTOP)
  me <- Sys.getpid()
  helper <- parallel::mcparallel({
    waited <- 0
    while (send_queue(port) == 0 && waited < 6000) {
      Sys.sleep(0.01)
      waited <- waited + 1
    }
    tools::pskill(me, tools::SIGINT)
    Sys.sleep(0.2)
    tools::pskill(node, tools::SIGCONT)
    waited < 6000
  })
  expect_true(interrupted(torvex:::socket_exchange(cl, 1, torvex:::fit_task,
                                                   list(task))))
  expect_true(parallel::mccollect(helper)[[1]])
  rm(task)
  small <- simulated(20, N, seed = 1)
  expect_error(mreg(small$X, small$y, cl = cl), paste(
    "^Argument 'cl' cannot be used any more: an earlier call was interrupted",
    "while sending a task to worker 1 of 1 \\(host 'localhost'\\), in the",
    "middle of a message"),
    class = "torvex_bad_argument")
  # It can be stopped, and a new one works.
  parallel::stopCluster(cl)
  cl <- parallel::makePSOCKcluster(1)
  expect_identical(mreg(small$X, small$y, cl = cl), mreg(small$X, small$y))
})

test_that("an answer cut off marks only its own node's connection", {
  skip_on_os("windows")
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  other <- parallel::makePSOCKcluster(1)
  on.exit(parallel::stopCluster(other), add = TRUE)
  # An error marks nothing (a node that died says so itself each time).
  expect_error(torvex:::in_step(cl[[1]], "reading an answer of",
                                stop("cut off")), "cut off")
  expect_silent(torvex:::check_in_step(cl, 1:2))
  # An interrupt midway marks the node.
  expect_true(interrupted(torvex:::in_step(cl[[2]], "reading an answer of", {
    tools::pskill(Sys.getpid(), tools::SIGINT)
    Sys.sleep(30)
  })))
  expect_error(torvex:::check_in_step(cl, 1:2), paste(
    "^Argument 'cl' cannot be used any more: .* while reading an answer of",
    "worker 2 of 2"), class = "torvex_bad_argument")
  expect_silent(torvex:::check_in_step(cl, 1))
  expect_silent(torvex:::check_in_step(other, 1))
  d <- simulated(10, 12, seed = 3)
  expect_identical(mreg(d$X, d$y, cl = other), mreg(d$X, d$y))
})
