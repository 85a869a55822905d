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
  expect_identical(lengths(blocks), c(3L, 3L, 3L, 1L))
  expect_identical(unlist(blocks), 1:10)
  expect_identical(torvex:::row_blocks(2, 5), list(1:2))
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
    expect_identical(mreg(d$X, d$y, block = block), ref)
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

test_that("a failing forked worker stops the call", {
  skip_on_os("windows")
  d <- screen()
  expect_error(torvex:::fit_on_forks(d$X, d$y, list(1:2, 99), 2),
               "^a forked worker failed: .*subscript out of bounds")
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
    list(cores = -2, arg = "cores"),
    list(block = 0, arg = "block"), list(block = 2.5, arg = "block"),
    list(block = NA_real_, arg = "block"), list(block = "10", arg = "block"),
    list(block = c(1, 2), arg = "block"), list(block = TRUE, arg = "block"))
  for (case in cases) {
    args <- c(list(d$X, d$y), case[names(case) != "arg"])
    expect_error(do.call(mreg, args), sprintf("^Argument '%s' ", case$arg),
                 class = "torvex_bad_argument")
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
