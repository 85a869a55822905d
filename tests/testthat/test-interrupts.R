# Interrupts: a screen stops between chunks when R is interrupted, on every
# road, and leaves the session as it found it. The option torvex.test_hold, a count of chunks, holds a screen
# after that many chunks until it is stopped, and sends this process SIGINT
# (a screen held so cannot end by itself, whatever its size).

interrupted <- function(expr) {
  tryCatch({
    force(expr)
    FALSE
  }, interrupt = function(e) TRUE)
}

held <- function(expr, chunks = 1) {
  old <- options(torvex.test_hold = chunks)
  on.exit(options(old))
  expr
}

test_that("every screen stops when interrupted and leaves the session as it was", {
  skip_on_os("windows")
  skip_if_not(has_proc())
  set.seed(7)
  G <- 700
  N <- 60
  X <- matrix(rnorm(G * N), G, N)
  y <- 0.3 * X[1, ] + rnorm(N)
  yb <- as.numeric(y > 0)
  id <- rep(seq_len(N / 3), each = 3)
  X_missing <- replace(X, c(5, 900), NA)
  dir <- tempfile("held")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  path <- file.path(dir, "x.bin")
  writeBin(as.vector(X), path)
  file_X <- list(values = list(file = path, type = "double", nrow = G,
                               ncol = N, offset = 0),
                 layout = "rows", G = G, N = N, file = TRUE)
  # The pair screen of X's file in chunks of 16 predictors.
  pair_model <- torvex:::pairs_model(
    file_X, torvex:::as_responses(X[1:9, ], N, "rows"), NULL, FALSE)
  pair_plan <- torvex:::pairs_plan(file_X, pair_model, 1e-3, NULL,
                                   c(16L, 256L), 1L)
  cases <- list(
    list("linear", function() mreg(X, y)),
    list("linear, 3 threads", function() mreg(X, y, threads = 3)),
    list("linear, from a file",
         function() torvex:::mreg_fit(file_X, torvex:::screen_model(y, NULL, TRUE))),
    list("logistic, 2 threads",
         function() mreg(X, yb, family = binomial(), threads = 2)),
    list("Poisson", function() mreg(X, 1:N %% 4, family = poisson())),
    list("estimating equations", function() mreg(X, y, id = id, threads = 2)),
    list("pairs", function() unclass(mreg_pairs(X, X[1:50, ]))),
    list("pairs, 2 threads, missing values",
         function() unclass(mreg_pairs(X_missing, X[1:50, ], threads = 2))),
    list("pairs, from a file", function() {
      torvex:::screen_block(file_X, pair_model, pair_plan)
    }))
  for (case in cases) {
    ref <- case[[2]]()
    before <- session_state(path)
    expect_true(interrupted(held(case[[2]]())), label = case[[1]])
    # The threads are joined, the file closed and unmapped.
    expect_identical(session_state(path), before, label = case[[1]])
    # The next call is whole.
    expect_identical(case[[2]](), ref, label = case[[1]])
  }
})

test_that("the caller's handlers of an interrupt see it once, in order", {
  skip_on_os("windows")
  d <- simulated(400, 30, seed = 2)
  seen <- 0
  value <- interrupted(withCallingHandlers(
    held(mreg(d$X, d$y, threads = 2)),
    interrupt = function(e) seen <<- seen + 1))
  expect_true(value)
  expect_identical(seen, 1)
  expect_identical(mreg(d$X, d$y, threads = 2), mreg(d$X, d$y))
})
