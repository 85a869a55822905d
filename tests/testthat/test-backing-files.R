# A file-backed X or Y whose backing file is too short for its dimensions,
# or a directory, is refused before any screen with an error naming the
# argument and saying what the file is.

test_that("a backing file too short, or a directory, is refused before the screen", {
  skip_if_not_installed("bigmemory")
  d <- simulated(6, 10, seed = 4)
  dir <- tempfile("short")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  bm <- file_big_matrix(d$X, "double", dir, "short.bin")
  path <- file.path(dir, "short.bin")
  writeBin(as.vector(d$X)[-1], path)
  expect_error(mreg(bm, d$y), paste(
    "^Argument 'X' is a file-backed big.matrix whose backing file '.*'",
    "holds 472 bytes, fewer than the 480 its dimensions need"),
    class = "torvex_bad_argument")
  unlink(path)
  dir.create(path)
  for (call in list(function(X) mreg(X, d$y),
                    function(X) mreg_pairs(X, d$X[1:2, ]),
                    function(X) mreg_pairs(d$X, X))) {
    expect_error(call(bm), paste(
      "^Argument '[XY]' is a file-backed big.matrix whose backing file '.*'",
      "is a directory, not a file"), class = "torvex_bad_argument",
      info = deparse(body(call)))
  }
  skip_if_not_installed("bigstatsr")
  fbm <- bigstatsr::FBM(10, 6, init = t(d$X))
  unlink(fbm$backingfile)
  dir.create(fbm$backingfile)
  expect_error(mreg(fbm, d$y), "^Argument 'X' is a file-backed FBM whose backing file '.*' is a directory, not a file",
               class = "torvex_bad_argument")
})
