# X as users hold it: integer and logical storage, one predictor per column,
# native threads, file-backed matrices and more elements than an int counts;
# every form gives the bits of the same values as a double matrix of one
# predictor per row.

# Genotypes 0/1/2 with missing calls, a constant row, and covariates with a
# missing value, so that rows reach both the engine and the masked fit.
genotypes <- function(G = 61, N = 40, seed = 12) {
  set.seed(seed)
  X <- matrix(sample(0:2, G * N, replace = TRUE), G, N)
  y <- rnorm(N) + 0.3 * X[1, ]
  X[sample(length(X), min(60, length(X) %/% 4))] <- NA_integer_
  X[min(G, 7), ] <- 1L
  list(X = X, y = y, z = cbind(rnorm(N), c(NA, rnorm(N - 1))))
}

test_that("integer and logical X give the bits of the same values as doubles", {
  d <- genotypes()
  logical_X <- d$X == 2L
  for (args in list(list(), list(covariates = d$z), list(missing = "row"))) {
    for (X in list(d$X, logical_X)) {
      where <- sprintf("%s X, arguments: %s", typeof(X),
                       paste(c("X, y", names(args)), collapse = ", "))
      double_X <- X
      storage.mode(double_X) <- "double"
      fit <- function(X) do.call(mreg, c(list(X, d$y), args))
      expect_identical(fit(X), fit(double_X), info = where)
    }
  }
})

test_that("layout \"columns\" gives the bits of \"rows\" on the transposed X", {
  d <- genotypes()
  # More rows than one native block holds at N = 30, none a multiple of 8.
  big <- genotypes(G = 2301, N = 30, seed = 3)
  y_missing <- replace(big$y, c(2, 17), NA)
  for (X in list(d$X, d$X == 1L, d$X + 0.5)) {
    ref <- mreg(X, d$y)
    for (block in list(NULL, 1, 5, 1e9)) {
      expect_identical(mreg(t(X), d$y, layout = "columns", block = block), ref,
                       info = sprintf("%s X, block %s", typeof(X), format(block)))
    }
    expect_identical(mreg(t(X), d$y, d$z, layout = "columns"), mreg(X, d$y, d$z),
                     info = sprintf("%s X, covariates", typeof(X)))
  }
  expect_identical(mreg(t(big$X), y_missing, layout = "columns"),
                   mreg(big$X, y_missing))
  expect_identical(mreg(t(big$X), big$y, layout = "columns", block = 1000),
                   mreg(big$X, big$y))
  # names of the predictors come from the columns
  X <- d$X
  rownames(X) <- sprintf("snp%02d", seq_len(nrow(X)))
  expect_identical(rownames(mreg(t(X), d$y, layout = "columns")), rownames(X))
})

test_that("every thread count gives the same bits", {
  d <- genotypes(G = 700, N = 30, seed = 5)
  for (X in list(d$X, t(d$X))) {
    layout <- if (identical(X, d$X)) "rows" else "columns"
    ref <- mreg(X, d$y, d$z, layout = layout)
    for (threads in c(2, 3, 7)) {
      expect_identical(mreg(X, d$y, d$z, layout = layout, threads = threads), ref,
                       info = sprintf("layout %s, threads %d", layout, threads))
    }
  }
  ref <- mreg(d$X, d$y)
  withr_threads <- options(torvex.threads = 3L)
  on.exit(options(withr_threads))
  expect_identical(mreg(d$X, d$y), ref)
  skip_on_os("windows")
  expect_identical(mreg(d$X, d$y, cores = 2, threads = 2), ref)
})

test_that("sample names of X must be those of y and the covariates, in order", {
  d <- genotypes(G = 5, N = 6)
  X <- d$X
  colnames(X) <- sprintf("s%d", 1:6)
  y <- setNames(d$y, colnames(X))
  ok <- mreg(X, y)
  expect_identical(mreg(t(X), y, layout = "columns"), ok)
  expect_identical(mreg(X, unname(y)), ok)
  expect_error(mreg(X, y[c(2, 1, 3:6)]),
               "^Argument 'y' has the names of X's samples in another order: 's2' where X has 's1' \\(position 1\\)",
               class = "torvex_bad_argument")
  expect_error(mreg(t(X), setNames(d$y, c("s1", "x", "s3", "s4", "s5", "s6")),
                    layout = "columns"),
               "^Argument 'y' has names that are not X's sample names: 'x'",
               class = "torvex_bad_argument")
  z <- matrix(rnorm(6), 6, dimnames = list(rev(colnames(X)), "age"))
  expect_error(mreg(X, y, covariates = z), "^Argument 'covariates' has the row names",
               class = "torvex_bad_argument")
  frame <- data.frame(age = rnorm(6), row.names = rev(colnames(X)))
  expect_error(mreg(X, y, covariates = frame), "^Argument 'covariates'",
               class = "torvex_bad_argument")
  # made-up row names of a data.frame are no sample names
  expect_silent(mreg(X, y, covariates = data.frame(age = rnorm(6))))
})

# The values of X in a file of the given type, column-major as they lie.
write_matrix <- function(X, type) {
  path <- tempfile(fileext = ".bin")
  writeBin(if (type == "double") as.double(X) else as.integer(X), path,
           size = if (type == "double") 8 else 4)
  path
}

test_that("file-backed matrices give the bits of the same values in memory", {
  d <- genotypes(G = 300, N = 25, seed = 9)
  files <- character()
  on.exit(unlink(files))
  for (type in c("double", "integer")) {
    X <- if (type == "double") d$X + 0.25 else d$X
    for (layout in c("rows", "columns")) {
      values <- if (layout == "rows") X else t(X)
      files <- c(files, path <- write_matrix(values, type))
      P <- list(values = list(file = path, type = type,
                              nrow = as.double(nrow(values)),
                              ncol = as.double(ncol(values)), offset = 0),
                layout = layout, G = nrow(X), N = ncol(X), file = TRUE)
      where <- sprintf("%s file, layout %s", type, layout)
      model <- torvex:::screen_model(d$y, d$z, TRUE)
      ref <- torvex:::fit_rows(torvex:::as_predictors(X), model)
      expect_identical(torvex:::fit_rows(P, model), ref, info = where)
      expect_identical(torvex:::fit_rows(P, model, block = 7, threads = 3L), ref,
                       info = paste(where, "block 7, threads 3"))
      expect_identical(torvex:::fit_rows(P, model, threads = 3L), ref,
                       info = paste(where, "threads 3"))
      skip_on_os("windows")
      expect_identical(torvex:::fit_rows(P, model, cores = 2), ref,
                       info = paste(where, "cores 2"))
    }
  }
})

test_that("a bigstatsr FBM is read in place, on workers through its file", {
  skip_if_not_installed("bigstatsr")
  d <- genotypes(G = 120, N = 30, seed = 4)
  ref <- mreg(d$X, d$y, d$z)
  for (type in c("double", "integer")) {
    where <- sprintf("FBM of type %s", type)
    fbm <- bigstatsr::FBM(ncol(d$X), nrow(d$X), type = type, init = t(d$X))
    expect_identical(mreg(fbm, d$y, d$z), ref, info = where)
    expect_identical(mreg(fbm, d$y, d$z, threads = 2, block = 50), ref,
                     info = paste(where, "threads 2, block 50"))
    cl <- parallel::makePSOCKcluster(2)
    expect_identical(mreg(fbm, d$y, d$z, cl = cl), ref,
                     info = paste(where, "on a cluster"))
    parallel::stopCluster(cl)
    expect_error(mreg(fbm, d$y, layout = "rows"), "^Argument 'layout'",
                 class = "torvex_bad_argument", info = where)
    unlink(fbm$backingfile)
    expect_error(mreg(fbm, d$y), "^Argument 'X' is a file-backed FBM whose backing file .* is gone",
                 class = "torvex_bad_argument", info = where)
  }
  fbm <- bigstatsr::FBM(30, 5, type = "unsigned char", init = 1)
  expect_error(mreg(fbm, d$y), "^Argument 'X' .* type 'unsigned char'",
               class = "torvex_bad_argument")
})

test_that("a file-backed big.matrix is read in place in either layout", {
  skip_if_not_installed("bigmemory")
  d <- genotypes(G = 90, N = 30, seed = 6)
  ref <- mreg(d$X, d$y)
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  for (type in c("double", "integer")) {
    for (layout in c("rows", "columns")) {
      values <- if (layout == "rows") d$X else t(d$X)
      name <- sprintf("%s-%s.bin", type, layout)
      bm <- file_big_matrix(values, type, dir, name)
      expect_identical(mreg(bm, d$y, layout = layout), ref, info = name)
      expect_identical(mreg(bm, d$y, layout = layout, threads = 2), ref,
                       info = paste(name, "threads 2"))
    }
  }
  expect_error(mreg(bigmemory::big.matrix(3, 30), d$y), "^Argument 'X' is a big.matrix in memory",
               class = "torvex_bad_argument")
  unlink(file.path(dir, "double-rows.bin"))
  expect_error(mreg(bm, d$y, layout = "columns"), NA)
  bm <- bigmemory::attach.big.matrix(file.path(dir, "integer-rows.bin.desc"))
  unlink(file.path(dir, "integer-rows.bin"))
  expect_error(mreg(bm, d$y), "^Argument 'X' is a file-backed big.matrix whose backing file",
               class = "torvex_bad_argument")
})

test_that("X of more elements than an int counts is indexed in 64 bits", {
  # A sparse file of 3 x 2^30 integers (12 GB that take no disk), of which a
  # few predictors at the end, whose elements lie beyond 2^31, hold values.
  G <- 2^30
  N <- 3
  path <- tempfile(fileext = ".bin")
  on.exit(unlink(path))
  made <- suppressWarnings(system2("truncate", c("-s", sprintf("%.0f", G * N * 4), path),
                                   stdout = FALSE, stderr = FALSE))
  skip_if(made != 0 || !file.exists(path), "no sparse files here")
  skip_if(.Machine$sizeof.pointer < 8, "no room for the map in 32 bits")
  set.seed(2)
  last <- matrix(sample(-50:50, 4 * N), 4, N)
  y <- c(1.5, -2, 4)
  con <- file(path, "r+b")
  for (layout in c("rows", "columns")) {
    for (i in 1:4) {
      for (j in 1:N) {
        at <- if (layout == "rows") (j - 1) * G + (G - 4 + i - 1) else (G - 4 + i - 1) * N + (j - 1)
        seek(con, at * 4, rw = "write")
        writeBin(last[i, j], con, size = 4)
      }
    }
    flush(con)
    P <- list(values = list(file = path, type = "integer",
                            nrow = if (layout == "rows") G else N,
                            ncol = if (layout == "rows") N else G, offset = 0),
              layout = layout, G = G, N = N, file = TRUE)
    model <- torvex:::screen_model(y, NULL, TRUE)
    expect_identical(torvex:::mreg_fit(P, model, rows = c(G - 3, G)),
                     torvex:::mreg_fit(last, model), info = paste("layout", layout))
    # the first predictors, all zeros, before 2^31: constant, no slope
    expect_true(all(is.na(torvex:::mreg_fit(P, model, rows = c(1, 16))$slope)),
                info = paste("layout", layout))
    # blank the values again for the other layout
    for (i in 1:4) {
      for (j in 1:N) {
        at <- if (layout == "rows") (j - 1) * G + (G - 4 + i - 1) else (G - 4 + i - 1) * N + (j - 1)
        seek(con, at * 4, rw = "write")
        writeBin(0L, con, size = 4)
      }
    }
  }
  close(con)
})
