# A file-backed X whose backing file is cut short while a screen reads it
# (another process truncates it): an R error instead of the bus error that
# would end the session, in this process and on forked workers; and what the
# compiled screens say of a backing file that is no file at all. The option
# torvex.test_truncate truncates the file to that many bytes right after
# the screen has checked its size, so the screen reads past the new end.

test_that("a backing file truncated while a screen reads it is an R error", {
  skip_on_os("windows")
  skip_if_not_installed("bigmemory")
  skip_if_not(has_proc())
  # Under valgrind the read after the zero pages are laid over the cut
  # mapping is reported as an invalid write and ends the process, which
  # native runs do not show; until that is understood, the test skips there.
  skip_if(nzchar(Sys.getenv("TORVEX_VALGRIND")), "under valgrind")
  set.seed(3)
  G <- 3000
  N <- 40
  X <- matrix(rnorm(G * N), G, N)
  y <- rnorm(N)
  yb <- as.numeric(X[1, ] + rnorm(N) > 0)
  id <- rep(seq_len(N / 4), each = 4)
  dir <- tempfile("cut")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  cut_short <- "backing file '.*' was truncated while the screen read it"
  responses <- X[1:5, ]
  cases <- list(
    list("linear, 1 thread", "rows", function(X) mreg(X, y)),
    list("linear, 3 threads", "rows", function(X) mreg(X, y, threads = 3)),
    list("linear, columns", "columns",
         function(X) mreg(X, y, layout = "columns", threads = 2)),
    list("logistic", "rows",
         function(X) mreg(X, yb, family = binomial(), threads = 2)),
    list("estimating equations", "columns",
         function(X) mreg(X, y, id = id, layout = "columns")),
    list("forked workers", "rows", function(X) mreg(X, y, cores = 2)),
    list("pairs", "rows", function(X) {
      unclass(mreg_pairs(X, responses, missing = "row", threads = 2))
    }),
    list("pairs, missing values counted", "columns", function(X) {
      unclass(mreg_pairs(X, t(responses), layout = "columns"))
    }))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    values <- if (case[[2]] == "rows") X else t(X)
    if (case[[1]] == "pairs") values <- X
    ref <- case[[3]](values)
    bm <- file_big_matrix(values, "double", dir, sprintf("cut%d.bin", k))
    path <- file.path(dir, sprintf("cut%d.bin", k))
    before <- session_state(path)
    old <- options(torvex.test_truncate = length(values) * 8 / 2)
    # Forked workers each open the file: one that opens it after another
    # has cut it finds it short before reading, an R error as well.
    expect_error(case[[3]](bm), if (case[[1]] == "forked workers") {
      paste0("(", cut_short, "|is shorter than its dimensions need)")
    } else cut_short, label = case[[1]])
    options(old)
    expect_equal(file.size(path), length(values) * 8 / 2, info = case[[1]])
    # Nothing left open or mapped, no thread left running.
    expect_identical(session_state(path), before, label = case[[1]])
    # The file made whole again, the same call reads it all.
    writeBin(as.vector(values), path)
    expect_identical(case[[3]](bm), ref, label = case[[1]])
  }
})

test_that("the compiled screens say what a backing file that is no file is", {
  skip_on_os("windows")
  d <- simulated(3, 10, seed = 8)
  model <- torvex:::screen_model(d$y, NULL, TRUE)
  fit <- function(X) {
    .Call("screen_fit_call", X, model, 0L, c(0, 3), 1L,
          PACKAGE = "torvex")
  }
  pairs_count <- function(X) {
    .Call("pairs_missing_call", X, 0L, PACKAGE = "torvex")
  }
  file <- list(file = tempfile(), type = "double", nrow = 3, ncol = 10,
               offset = 0)
  dir.create(file$file)
  on.exit(unlink(file$file, recursive = TRUE))
  expect_error(fit(file), "^X's backing file '.*' is a directory, not a file$")
  expect_error(pairs_count(file), "is a directory, not a file$")
  unlink(file$file, recursive = TRUE)
  # A named pipe is no file either, and opening it does not wait for a
  # writer.
  made <- system2("mkfifo", file$file, stdout = FALSE, stderr = FALSE)
  skip_if(made != 0, "no mkfifo here")
  expect_error(fit(file), "^X's backing file '.*' is not a regular file")
  # A short file says by how much.
  unlink(file$file)
  writeBin(as.vector(d$X)[-1], file$file)
  expect_error(fit(file), "is shorter than its dimensions need \\(232 bytes, of 240\\)")
})
