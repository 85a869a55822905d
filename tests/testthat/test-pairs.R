# mreg_pairs(): every predictor row against every response row.

pairs_data <- function(G, M, N, seed) {
  set.seed(seed)
  X <- matrix(rnorm(G * N, mean = 2), G,
              dimnames = list(sprintf("snp%d", seq_len(G)), NULL))
  Y <- matrix(rnorm(M * N), M,
              dimnames = list(sprintf("gene%d", seq_len(M)), NULL))
  # A few real effects, so that some pairs are far below any threshold.
  Y[2, ] <- Y[2, ] + 0.8 * X[3, ]
  Y[4, ] <- Y[4, ] - 0.5 * X[1, ]
  list(X = X, Y = Y)
}

# Every pair, by lm() on the pair's observations.
lm_pair <- function(x, y, Z = NULL) {
  fit <- if (is.null(Z)) lm(y ~ x) else lm(y ~ x + Z)
  summary(fit)$coefficients[2, ]
}

relative <- function(a, b) max(abs(a - b) / pmax(abs(b), 1e-300))

# M without the names of its columns (its samples, in a row per predictor).
unname_samples <- function(M) {
  colnames(M) <- NULL
  M
}

test_that("every pair is mreg() on its two rows, bit for bit, and lm()", {
  d <- pairs_data(23, 11, 40, 1)
  all <- mreg_pairs(d$X, d$Y, threshold = 1)
  expect_s3_class(all, "mreg_pairs")
  expect_equal(nrow(all), 23 * 11)
  expect_equal(sum(attr(all, "tested")), 23 * 11)
  for (k in seq_len(nrow(all))) {
    one <- mreg(d$X[all$predictor[k], , drop = FALSE], d$Y[all$response[k], ])
    expect_identical(c(all$slope[k], all$se[k], all$t[k], all$p.value[k]),
                     c(one$slope, one$se, one$t, one$p.value),
                     info = paste("pair", k))
  }
  for (k in c(1, 50, 253)) {
    ref <- lm_pair(d$X[all$predictor[k], ], d$Y[all$response[k], ])
    expect_lt(relative(c(all$slope[k], all$se[k], all$t[k]), ref[1:3]), 1e-10,
              label = paste("relative difference from lm(), pair", k))
  }
  expect_false(is.unsorted(all$p.value))
  expect_equal(all$fdr, p.adjust(all$p.value, "BH"))
  expect_identical(all$predictor[1:2], c("snp3", "snp1"))
  expect_identical(all$response[1:2], c("gene2", "gene4"))
})

test_that("with covariates each pair is mreg() and lm() with them", {
  d <- pairs_data(17, 9, 60, 2)
  set.seed(3)
  numeric_z <- cbind(age = rnorm(60, 50, 10), pc1 = rnorm(60))
  frame_z <- data.frame(age = numeric_z[, 1],
                        batch = factor(sample(c("a", "b", "c"), 60, TRUE)),
                        male = rep(c(TRUE, FALSE), 30))
  for (Z in list(numeric_z, frame_z)) {
    given <- paste("covariates as a", class(Z)[1])
    all <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1)
    expect_equal(attr(all, "df"), 60 - 2 - if (is.data.frame(Z)) 4 else 2,
                 info = given)
    design <- if (is.data.frame(Z)) model.matrix(~ ., Z)[, -1] else Z
    for (k in c(1, 2, 40, 100, 153)) {
      x <- d$X[all$predictor[k], ]
      y <- d$Y[all$response[k], ]
      one <- mreg(matrix(x, 1), y, covariates = Z)
      got <- c(all$slope[k], all$se[k], all$t[k], all$p.value[k])
      expect_lt(relative(got, c(one$slope, one$se, one$t, one$p.value)), 1e-12,
                label = sprintf("difference from mreg(), %s, pair %d", given, k))
      expect_lt(relative(got, lm_pair(x, y, design)), 1e-10,
                label = sprintf("difference from lm(), %s, pair %d", given, k))
    }
  }
})

test_that("an aliased covariate is dropped with a warning", {
  d <- pairs_data(5, 4, 30, 4)
  z <- rnorm(30)
  expect_warning(
    dropped <- mreg_pairs(d$X, d$Y, covariates = cbind(z = z, twice = 2 * z),
                          threshold = 1),
    "twice")
  expect_identical(unclass(dropped),
                   unclass(mreg_pairs(d$X, d$Y, covariates = cbind(z = z),
                                      threshold = 1)))
})

test_that("results are identical for every block size, thread count and worker", {
  d <- pairs_data(61, 37, 50, 5)
  cis <- list(predictors = data.frame(chr = rep(1:2, length.out = 61),
                                      pos = seq(1, 6e6, length.out = 61)),
              responses = data.frame(chr = rep(1:2, length.out = 37),
                                     start = seq(1, 6e6, length.out = 37),
                                     end = seq(1, 6e6, length.out = 37) + 1e4),
              window = 5e5, threshold = 0.2)
  one <- mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis)
  expect_gt(nrow(one), 20)
  for (block in list(1, 7, c(5, 3), c(100, 100))) {
    for (threads in c(1, 3, 8)) {
      expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                          block = block, threads = threads)),
                       unclass(one),
                       label = sprintf("block %s, %d threads, this process",
                                       deparse(block), threads))
    }
  }
  if (.Platform$OS.type != "windows") {
    expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                        cores = 2)), unclass(one),
                     label = "2 forked workers")
    expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                        cores = 2, threads = 2)),
                     unclass(one), label = "2 forked workers, 2 threads each")
  }
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                      cl = cl)), unclass(one),
                   label = "a socket cluster of 2 nodes")
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                      cl = cl, threads = 3)), unclass(one),
                   label = "a socket cluster of 2 nodes, 3 threads each")
  skip_if_not_installed("future")
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.05, cis = cis,
                                      cl = "future")), unclass(one),
                   label = "futures on 2 nodes")
})

test_that("the reported pairs are every pair at or below the threshold", {
  d <- pairs_data(40, 25, 30, 6)
  all <- mreg_pairs(d$X, d$Y, threshold = 1)
  for (threshold in c(0.2, 0.01, 1e-4)) {
    some <- mreg_pairs(d$X, d$Y, threshold = threshold)
    expect_identical(as.data.frame(some)[, 1:6],
                     as.data.frame(all[all$p.value <= threshold, 1:6],
                                   row.names = seq_len(nrow(some))),
                     info = paste("threshold", threshold))
    # The study-wide fdr is exact where it is at most the threshold and an
    # upper bound of the exact value above it.
    exact <- all$fdr[all$p.value <= threshold]
    at_most <- some$fdr <= threshold
    expect_equal(some$fdr[at_most], exact[at_most],
                 info = paste("threshold", threshold))
    expect_true(all(some$fdr >= exact - 1e-15),
                info = paste("threshold", threshold))
    expect_identical(attr(some, "bins"), attr(all, "bins"),
                     info = paste("threshold", threshold))
  }
})

test_that("the bins have the edges the help page gives", {
  # Steps of 0.005 in p from 1 down to 0.01, then steps of 0.05 in -log10 p
  # down to 1e-300, and a last bin below: no bin of another width.
  d <- pairs_data(4, 4, 12, 3)
  bins <- attr(mreg_pairs(d$X, d$Y, threshold = 1), "bins")
  n <- nrow(bins)
  expect_identical(bins$upper[1], 1)
  expect_identical(bins$lower[n], 0)
  expect_equal(bins$upper[n], 1e-300, tolerance = 1e-12)
  linear <- bins$lower >= 0.01 * (1 - 1e-12)
  expect_identical(sum(linear), 198L)
  expect_equal(bins$upper[linear] - bins$lower[linear], rep(0.005, 198),
               tolerance = 1e-12)
  logarithmic <- !linear & seq_len(n) < n
  expect_identical(sum(logarithmic), as.integer((300 - 2) / 0.05))
  expect_equal(log10(bins$upper[logarithmic] / bins$lower[logarithmic]),
               rep(0.05, sum(logarithmic)), tolerance = 1e-9)
})

test_that("the bins count every p-value", {
  d <- pairs_data(30, 20, 25, 7)
  all <- mreg_pairs(d$X, d$Y, threshold = 1)
  bins <- attr(all, "bins")
  expect_equal(sum(bins$trans), 600)
  expect_equal(sum(bins$cis), 0)
  expect_equal(bins$upper[-1], bins$lower[-nrow(bins)])
  # Each p-value in its bin, except within rounding of an edge.
  at <- vapply(all$p.value, function(p) {
    which(bins$lower < p & p <= bins$upper)[1]
  }, integer(1))
  counts <- tabulate(at, nbins = nrow(bins))
  expect_lte(sum(abs(counts - bins$trans)), 2)
  summary <- summary(all)
  median_lambda <- median(qchisq(all$p.value, 1, lower.tail = FALSE)) /
    qchisq(0.5, 1)
  expect_equal(summary$lambda, median_lambda, tolerance = 0.02)
})

test_that("cis pairs are those on one chromosome within the window", {
  d <- pairs_data(12, 8, 30, 8)
  predictors <- data.frame(chr = rep(c("1", "2", "X"), each = 4),
                           pos = rep(c(100, 2000, 5000, 9000), 3))
  responses <- data.frame(chr = rep(c("1", "X"), 4),
                          start = seq(500, 8000, length.out = 8),
                          end = seq(500, 8000, length.out = 8) + 300)
  cis <- list(predictors = predictors, responses = responses, window = 1500,
              threshold = 1)
  got <- mreg_pairs(d$X, d$Y, cis = cis, threshold = 0.5)
  near <- outer(seq_len(12), seq_len(8), function(i, j) {
    gap <- pmax(responses$start[j] - predictors$pos[i],
                predictors$pos[i] - responses$end[j], 0)
    predictors$chr[i] == responses$chr[j] & gap <= 1500
  })
  key <- paste(match(got$predictor, rownames(d$X)),
               match(got$response, rownames(d$Y)))
  want_cis <- which(near, arr.ind = TRUE)
  expect_setequal(key[got$cis],
                  paste(want_cis[, 1], want_cis[, 2]))
  expect_equal(unname(attr(got, "tested")), c(sum(!near), sum(near)))
  expect_true(all(got$p.value[!got$cis] <= 0.5))
  # The cis fdr is the adjustment over the cis tests alone.
  all_cis <- got[got$cis, ]
  expect_equal(all_cis$fdr, p.adjust(all_cis$p.value, "BH"))
  expect_true(all(got$distance[got$cis] <= 1500))
  expect_true(all(is.na(got$distance[!got$cis])))
})

test_that("constant rows, and rows with a missing value under \"row\", are not tested", {
  d <- pairs_data(6, 5, 20, 9)
  d$X[2, ] <- 0.1
  d$Y[3, ] <- pi
  d$X[4, 7] <- NA
  got <- mreg_pairs(d$X, d$Y, threshold = 1, missing = "row")
  expect_equal(sum(attr(got, "tested")), (6 - 2) * (5 - 1))
  expect_false(any(got$predictor %in% c("snp2", "snp4")))
  expect_false(any(got$response == "gene3"))
  expect_null(got$n)
  d$X[4, 7] <- -Inf
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 1, missing = "row")),
                   unclass(got))
})

test_that("pairs with missing values are fitted on their usable observations", {
  d <- pairs_data(14, 9, 30, 12)
  set.seed(13)
  d$X[cbind(sample(14, 12, TRUE), sample(30, 12, TRUE))] <- NA
  d$Y[cbind(sample(9, 6, TRUE), sample(30, 6, TRUE))] <- NaN
  d$X[5, 1:27] <- NA  # 3 usable observations left
  d$X[6, c(2, 9)] <- c(Inf, -Inf)
  d$X[7, ] <- c(rep(1, 29), NA)  # constant where finite
  all <- mreg_pairs(d$X, d$Y, threshold = 1)
  expect_true("n" %in% names(all))
  expect_false(any(all$predictor == "snp7"))
  checked <- 0
  for (k in seq_len(nrow(all))) {
    x <- d$X[all$predictor[k], ]
    y <- d$Y[all$response[k], ]
    usable <- is.finite(x) & is.finite(y)
    expect_equal(all$n[k], sum(usable), info = paste("pair", k))
    if (sum(usable) < 4) next  # lm() and mreg() give no standard error
    one <- mreg(matrix(x, 1), y)
    got <- c(all$slope[k], all$se[k], all$t[k], all$p.value[k])
    expect_lt(relative(got, c(one$slope, one$se, one$t, one$p.value)), 1e-12,
              label = paste("difference from mreg(), pair", k))
    if (k %% 10 == 0) {
      expect_lt(relative(got[1:3], lm_pair(x[usable], y[usable])[1:3]), 1e-10,
                label = paste("difference from lm(), pair", k))
    }
    checked <- checked + 1
  }
  expect_gt(checked, 100)
  expect_equal(all$fdr, p.adjust(all$p.value, "BH"))
  # The same for every block and thread count, and without NA only Inf.
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 1, block = c(4, 3),
                                      threads = 3)), unclass(all))
  d$X[is.na(d$X)] <- Inf
  expect_equal(mreg_pairs(d$X, d$Y, threshold = 1)$t, all$t)
})

# Each reported pair against mreg() and lm() on the pair's usable
# observations (those where both rows and every covariate are finite). The
# slope and t against mreg() are measured beside |slope| + se (and |t| + 1):
# a slope well inside its standard error is noise, whose own digits two
# exact-to-rounding fits need not share.
expect_pairs_fit <- function(all, X, Y, Z) {
  for (k in seq_len(nrow(all))) {
    x <- X[all$predictor[k], ]
    y <- Y[all$response[k], ]
    usable <- is.finite(x) & is.finite(y) & rowSums(!is.finite(Z)) == 0
    expect_equal(all$n[k], sum(usable), info = paste("pair", k))
    one <- suppressWarnings(mreg(matrix(x, 1), y, covariates = Z))
    label <- sprintf("pair %d (%s, %s)", k, all$predictor[k], all$response[k])
    expect_lt(abs(all$slope[k] - one$slope) / (abs(one$slope) + one$se),
              1e-12, label = paste(label, "slope"))
    expect_lt(abs(all$t[k] - one$t) / (abs(one$t) + 1), 1e-12,
              label = paste(label, "t"))
    expect_lt(relative(c(all$se[k], all$p.value[k]), c(one$se, one$p.value)),
              1e-12, label = paste(label, "se and p"))
    fit <- lm(y[usable] ~ x[usable] + Z[usable, ])
    got <- c(all$slope[k], all$se[k], all$t[k], all$p.value[k])
    expect_lt(relative(got, summary(fit)$coefficients[2, ]), 1e-10,
              label = paste(label, "against lm()"))
  }
}

test_that("with covariates, pairs with missing values are fitted on their usable observations", {
  d <- pairs_data(19, 13, 40, 14)
  set.seed(15)
  Z <- cbind(age = rnorm(40, 50, 10), pc1 = rnorm(40),
             early = c(1, 1, rep(0, 38)))
  # Responses the covariates explain nearly all of.
  d$Y[5, ] <- 10 * scale(Z[, 1]) + 5 * Z[, 2] + 0.5 * d$Y[5, ]
  d$Y[6, ] <- 30 * Z[, 2] + d$Y[6, ]
  d$X[cbind(sample(19, 14, TRUE), sample(40, 14, TRUE))] <- NA
  d$Y[cbind(c(5, 6, 1, 9, 9), sample(40, 5))] <- NaN
  d$X[7, 1:2] <- NA   # "early" is all zero on this row's observations
  d$X[8, 3:37] <- Inf # no residual degrees of freedom left
  d$X[9, ] <- c(rep(1, 39), NA)
  Z[11, 2] <- NA      # an observation no pair uses
  all <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1)
  expect_false(any(all$predictor %in% c("snp8", "snp9")))
  expect_equal(sum(attr(all, "tested")), 17 * 13)
  expect_equal(nrow(all), 17 * 13)
  expect_pairs_fit(all, d$X, d$Y, Z)
  early <- all[all$predictor == "snp7" & all$response == "gene2", ]
  expect_equal(early$p.value, 2 * pt(-abs(early$t), early$n - 2 - 2))
  # The same for every block, thread count and worker split.
  for (block in list(1, c(5, 3), c(7, 16))) {
    for (threads in c(1, 3)) {
      expect_identical(unclass(mreg_pairs(d$X, d$Y, covariates = Z,
                                          threshold = 1, block = block,
                                          threads = threads)), unclass(all),
                       info = sprintf("block %s, threads %d",
                                      paste(block, collapse = " x "), threads))
    }
  }
  if (.Platform$OS.type != "windows") {
    expect_identical(unclass(mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1,
                                        cores = 2)), unclass(all))
  }
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  expect_identical(unclass(mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1,
                                      cl = cl)), unclass(all))
  # Thresholds, bins, fdr and cis as for complete pairs.
  cis <- list(predictors = data.frame(chr = 1, pos = seq(1, 2e6, length.out = 19)),
              responses = data.frame(chr = 1, start = seq(1, 2e6, length.out = 13),
                                     end = seq(1, 2e6, length.out = 13) + 100),
              window = 3e5, threshold = 0.3)
  near <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 0.1, cis = cis)
  for (class in c(TRUE, FALSE)) {
    level <- if (class) 0.3 else 0.1
    in_class <- near[near$cis == class, ]
    tested <- attr(near, "tested")[[if (class) "cis" else "trans"]]
    expect_true(all(in_class$p.value <= level),
                info = if (class) "cis" else "trans")
    key <- paste(in_class$predictor, in_class$response)
    same <- all[match(key, paste(all$predictor, all$response)), ]
    expect_identical(in_class$t, same$t, info = if (class) "cis" else "trans")
    expect_equal(in_class$fdr, pmin(1, rev(cummin(rev(
      in_class$p.value * tested / seq_along(in_class$p.value))))),
                 info = if (class) "cis" else "trans")
  }
  expect_equal(sum(attr(near, "bins")$trans) + sum(attr(near, "bins")$cis),
               17 * 13)
  at <- vapply(all$p.value, function(p) {
    which(attr(all, "bins")$lower < p & p <= attr(all, "bins")$upper)[1]
  }, integer(1))
  expect_lte(sum(abs(tabulate(at, nrow(attr(all, "bins"))) -
                       attr(all, "bins")$trans)), 2)
  # missing = "row" leaves the pairs of incomplete rows untested.
  Z[11, 2] <- 0
  rows <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1, missing = "row")
  complete_x <- sum(rowSums(!is.finite(d$X)) == 0)
  complete_y <- sum(rowSums(!is.finite(d$Y)) == 0)
  expect_equal(sum(attr(rows, "tested")), complete_x * complete_y)
})

test_that("layout = \"columns\" takes a column per predictor and response", {
  d <- pairs_data(9, 6, 25, 10)
  expect_identical(unclass(mreg_pairs(t(d$X), t(d$Y), threshold = 0.5,
                                      layout = "columns")),
                   unclass(mreg_pairs(d$X, d$Y, threshold = 0.5)))
  # No predictors, no responses, one response as a vector.
  for (cores in if (.Platform$OS.type == "windows") 1 else c(1, 2)) {
    none <- mreg_pairs(d$X[0, , drop = FALSE], d$Y, cores = cores)
    expect_equal(nrow(none), 0, info = paste("cores", cores))
    expect_equal(sum(attr(none, "tested")), 0, info = paste("cores", cores))
  }
  expect_equal(nrow(mreg_pairs(d$X, d$Y[0, , drop = FALSE], threshold = 1)), 0)
  expect_identical(mreg_pairs(d$X, d$Y[2, ], threshold = 1)$t,
                   mreg_pairs(d$X, d$Y[2, , drop = FALSE], threshold = 1)$t)
  unnamed <- mreg_pairs(unname(d$X), unname(d$Y), threshold = 1)
  expect_type(unnamed$predictor, "double")
  expect_setequal(unique(unnamed$response), 1:6)
})

test_that("print, summary and plot describe all tests", {
  d <- pairs_data(20, 10, 30, 11)
  cis <- list(predictors = data.frame(chr = 1, pos = seq(1, 2e6, length.out = 20)),
              responses = data.frame(chr = 1, start = seq(1, 2e6, length.out = 10),
                                     end = seq(1, 2e6, length.out = 10) + 100),
              window = 3e5, threshold = 0.5)
  got <- mreg_pairs(d$X, d$Y, threshold = 0.01, cis = cis)
  expect_output(print(got), "200 pairs tested")
  expect_output(print(got), "cis pairs with p <= 0.5")
  s <- summary(got)
  expect_equal(unname(s$table[, "tested"]), unname(attr(got, "tested")[c("cis", "trans")]))
  expect_equal(unname(s$table[, "reported"]), c(sum(got$cis), sum(!got$cis)))
  expect_output(print(s), "Genomic inflation factor")
  pdf(NULL)
  on.exit(dev.off())
  drawn <- plot(got)
  expect_equal(sum(drawn$histogram), 200)
  expect_equal(nrow(drawn$cis), sum(got$cis))
  expect_equal(drawn$lambda, s$lambda)
  expect_error(plot(mreg_pairs(d$X, d$Y), which = "cis"), "^Argument 'which'",
               class = "torvex_bad_argument")
  expect_s3_class(got[1:2, ], "data.frame")
  expect_false(inherits(got[1:2, ], "mreg_pairs"))
})

# X and Y as users hold them: the pairs of the same values, bit for bit,
# whatever the storage, the layout and where the values lie.
pairs_genotypes <- function(G, M, N, seed) {
  set.seed(seed)
  X <- matrix(sample(0:2, G * N, replace = TRUE), G, N,
              dimnames = list(sprintf("snp%d", seq_len(G)), NULL))
  Y <- matrix(rnorm(M * N), M,
              dimnames = list(sprintf("gene%d", seq_len(M)), NULL))
  Y[1, ] <- Y[1, ] + 0.7 * X[2, ]
  list(X = X, Y = Y)
}

as_double <- function(M) {
  storage.mode(M) <- "double"
  M
}

test_that("integer, logical and column-layout X and Y give the bits of doubles", {
  # More predictors than one chunk of the screen holds (4096 at this size),
  # so that integer and column-layout X are read in several chunks.
  d <- pairs_genotypes(9000, 7, 20, 21)
  cis <- list(predictors = data.frame(chr = 1, pos = seq_len(9000) * 1e3),
              responses = data.frame(chr = 1, start = c(1, 5, 9, 13, 17, 21, 25) * 1e5,
                                     end = c(1, 5, 9, 13, 17, 21, 25) * 1e5 + 10),
              window = 5e4, threshold = 0.1)
  ref <- unclass(mreg_pairs(as_double(d$X), d$Y, threshold = 0.01, cis = cis))
  expect_gt(length(ref$t), 20)
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.01, cis = cis)), ref)
  expect_identical(unclass(mreg_pairs(t(d$X), t(d$Y), threshold = 0.01, cis = cis,
                                      layout = "columns", threads = 3)), ref)
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 0.01, cis = cis,
                                      block = c(7, 3), threads = 2)), ref)
  # logical X and integer Y, with missing values
  X <- d$X[1:40, ] == 2L
  X[cbind(1:10, 2:11)] <- NA
  Y <- round(d$Y * 3)
  storage.mode(Y) <- "integer"
  Y[2, 5] <- NA
  ref <- unclass(mreg_pairs(as_double(X), as_double(Y), threshold = 1))
  expect_false(is.null(ref$n))
  expect_identical(unclass(mreg_pairs(X, Y, threshold = 1)), ref)
  expect_identical(unclass(mreg_pairs(t(X), t(Y), threshold = 1,
                                      layout = "columns")), ref)
})

test_that("file-backed X and Y are read in place, in either layout", {
  skip_if_not_installed("bigmemory")
  skip_on_os("windows")
  d <- pairs_genotypes(700, 9, 24, 22)
  d$X[3, 4] <- NA
  ref <- unclass(mreg_pairs(as_double(d$X), d$Y, threshold = 0.05))
  expect_false(is.null(ref$n))
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  file_matrix <- function(values, type, name) {
    file_big_matrix(values, type, dir, name, dimnames(values))
  }
  for (type in c("double", "integer")) {
    for (layout in c("rows", "columns")) {
      turn <- if (layout == "rows") identity else t
      X <- file_matrix(turn(d$X), type, sprintf("X-%s-%s.bin", type, layout))
      Y <- file_matrix(turn(d$Y), "double", sprintf("Y-%s-%s.bin", type, layout))
      expect_identical(unclass(mreg_pairs(X, Y, threshold = 0.05,
                                          layout = layout)), ref,
                       info = sprintf("%s X, layout %s", type, layout))
      expect_identical(unclass(mreg_pairs(X, turn(d$Y), threshold = 0.05,
                                          layout = layout, threads = 2,
                                          block = 5)), ref,
                       info = sprintf("%s X, layout %s, threads 2, block 5", type, layout))
      expect_identical(unclass(mreg_pairs(turn(d$X), Y, threshold = 0.05,
                                          layout = layout, cores = 2)), ref,
                       info = sprintf("%s X, layout %s, cores 2", type, layout))
    }
  }
  # Y of another sample count, or of a type the screen does not read
  short <- file_matrix(d$Y[, -1], "double", "short.bin")
  expect_error(mreg_pairs(d$X, short),
               "^Argument 'Y' has 23 samples, but X has 24",
               class = "torvex_bad_argument")
  chars <- bigmemory::filebacked.big.matrix(
    9, 24, type = "char", backingfile = "chars.bin",
    descriptorfile = "chars.desc", backingpath = dir)
  expect_error(mreg_pairs(d$X, chars), "^Argument 'Y' .* type 'char'",
               class = "torvex_bad_argument")
  expect_error(mreg_pairs(bigmemory::big.matrix(3, 24), d$Y),
               "^Argument 'X' is a big.matrix in memory",
               class = "torvex_bad_argument")
  expect_error(mreg_pairs(d$X, bigmemory::big.matrix(3, 24)),
               "^Argument 'Y' is a big.matrix in memory",
               class = "torvex_bad_argument")
})

test_that("a bigstatsr FBM is read in place as X and as Y", {
  skip_if_not_installed("bigstatsr")
  skip_on_os("windows")
  d <- pairs_genotypes(300, 6, 20, 23)
  ref <- unclass(mreg_pairs(as_double(unname(d$X)), unname(d$Y),
                            threshold = 0.1))
  for (type in c("double", "integer")) {
    X <- bigstatsr::FBM(ncol(d$X), nrow(d$X), type = type, init = t(d$X))
    # An FBM holds a predictor per column; a matrix Y keeps its rows.
    expect_identical(unclass(mreg_pairs(X, unname(d$Y), threshold = 0.1)), ref,
                     info = paste("FBM of type", type))
    Y <- bigstatsr::FBM(ncol(d$Y), nrow(d$Y), init = t(d$Y))
    expect_identical(unclass(mreg_pairs(X, Y, threshold = 0.1, threads = 2)),
                     ref, info = paste("FBM of type", type))
    expect_error(mreg_pairs(X, Y, layout = "rows"), "^Argument 'layout'",
                 class = "torvex_bad_argument", info = paste("FBM of type", type))
    unlink(X$backingfile)
    expect_error(mreg_pairs(X, Y), "^Argument 'X' is a file-backed FBM whose backing file",
                 class = "torvex_bad_argument", info = paste("FBM of type", type))
    unlink(Y$backingfile)
  }
})

test_that("cluster nodes map a file-backed X and report a failure cleanly", {
  skip_if_not_installed("bigmemory")
  skip_on_os("windows")
  d <- pairs_genotypes(500, 8, 30, 24)
  ref <- unclass(mreg_pairs(as_double(d$X), d$Y, threshold = 0.05))
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  X <- file_big_matrix(d$X, "integer", dir, "X.bin", dimnames(d$X))
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE, after = FALSE)
  expect_identical(unclass(mreg_pairs(X, d$Y, threshold = 0.05, cl = cl)), ref)
  # A node is sent X's description, not its values.
  P <- torvex:::as_predictors(X)
  model <- torvex:::pairs_model(P, torvex:::as_responses(d$Y, 30, NA), NULL,
                                TRUE)
  plan <- torvex:::pairs_plan(P, model, 0.05, NULL, c(128L, 256L), 1)
  task <- torvex:::pair_block_task(P, model, plan, c(101, 200))
  expect_identical(task$X, P)
  expect_true(is.list(task$X$values))
  expect_identical(task$rows, c(101, 200))
  # A node that cannot read its block names itself and leaves the cluster
  # working: here X's description promises more predictors than its file
  # holds.
  damaged <- P
  damaged$values$nrow <- 1e6
  expect_error(torvex:::screen_pairs(damaged, model, plan, cl = cl),
               paste("^a task on worker 1 of 2 \\(host 'localhost'\\) failed:",
                     "X's backing file '.*' is shorter than its dimensions need"))
  expect_identical(unclass(mreg_pairs(X, d$Y, threshold = 0.05, cl = cl)), ref)
  skip_if_not_installed("future")
  old <- future::plan(future::cluster, workers = cl)
  on.exit(future::plan(old), add = TRUE, after = FALSE)
  expect_identical(unclass(mreg_pairs(X, d$Y, threshold = 0.05, cl = "future")),
                   ref)
})

test_that("rows of any magnitude are fitted as mreg() fits them", {
  set.seed(16)
  N <- 30
  X <- matrix(rnorm(3 * N, 1), 3)
  Y <- matrix(rnorm(3 * N), 3)
  Y[1, ] <- Y[1, ] + X[1, ]
  Y[2, ] <- Y[2, ] + 0.5 * X[2, ]
  X[2, ] <- X[2, ] * 1e200
  X[3, ] <- X[3, ] * 1e-200
  Y[2, ] <- Y[2, ] * 1e200
  Y[3, ] <- Y[3, ] * 1e-200
  Z <- cbind(z = rnorm(N))
  for (covariates in list(NULL, Z)) {
    for (missing_values in c(FALSE, TRUE)) {
      if (missing_values) {
        X[2, 3] <- NA
        Y[3, 5] <- NA
      }
      where <- sprintf("%s covariates, %s missing values",
                       if (is.null(covariates)) "no" else "with",
                       if (missing_values) "with" else "no")
      all <- mreg_pairs(X, Y, covariates = covariates, threshold = 1)
      expect_equal(sum(attr(all, "tested")), 9, info = where)
      expect_true(all(is.finite(all$t)), info = where)
      # The slope of a response at 1e-200 on a predictor at 1e200 (or the
      # reverse) is out of a double's range.
      in_range <- abs(log10(abs(all$slope))) < 250
      expect_equal(sum(in_range), 7, info = where)
      for (k in which(in_range)) {
        one <- mreg(X[all$predictor[k], , drop = FALSE], Y[all$response[k], ],
                    covariates = covariates)
        expect_lt(relative(c(all$slope[k], all$se[k], all$t[k], all$p.value[k]),
                           c(one$slope, one$se, one$t, one$p.value)), 1e-12,
                  label = sprintf("difference from mreg(), pair %d, %s", k, where))
      }
    }
  }
})

test_that("workers get the predictor rows in four blocks each", {
  # G, workers, blocks: four per worker, in order, or one row each where
  # there are fewer rows.
  cases <- list(c(100, 2, 8), c(1000, 4, 16), c(30, 1, 4), c(5, 2, 5))
  for (case in cases) {
    blocks <- torvex:::pair_blocks(case[1], case[2])
    label <- sprintf("%d rows on %d workers", case[1], case[2])
    with_setting(label, expect_length(blocks, case[3]))
    expect_equal(unlist(lapply(blocks, function(b) seq(b[1], b[2]))),
                 seq_len(case[1]), label = label)
  }
})

test_that("Y and covariates must hold X's samples in X's order", {
  d <- pairs_data(8, 5, 30, 31)
  samples <- sprintf("s%02d", 1:30)
  colnames(d$X) <- samples
  colnames(d$Y) <- samples
  set.seed(32)
  Z <- cbind(age = rnorm(30))
  rownames(Z) <- samples
  ref <- mreg_pairs(unname_samples(d$X), unname_samples(d$Y),
                    covariates = unname(Z), threshold = 1)
  # Matching names change nothing.
  expect_identical(unclass(mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1)),
                   unclass(ref))
  expect_identical(
    unclass(mreg_pairs(t(d$X), t(d$Y), covariates = Z, threshold = 1,
                       layout = "columns")),
    unclass(ref))
  swap <- c(2, 1, 3:30)
  y <- d$Y[2, ]
  frame <- data.frame(age = Z[, 1], row.names = samples)
  cases <- list(
    list(Y = d$Y[, swap], arg = "Y", what = "column names", at = "'s02' where X has 's01'"),
    list(Y = t(d$Y[, swap]), layout = "columns", arg = "Y", what = "row names",
         at = "'s02' where X has 's01'"),
    list(Y = y[swap], arg = "Y", what = "names", at = "'s02' where X has 's01'"),
    list(Z = Z[swap, , drop = FALSE], arg = "covariates", what = "row names",
         at = "'s02' where X has 's01'"),
    list(Z = frame[swap, , drop = FALSE], arg = "covariates", what = "row names",
         at = "'s02' where X has 's01'"),
    # Without X's sample names the covariates are held to Y's.
    list(X = unname_samples(d$X), Z = Z[swap, , drop = FALSE],
         arg = "covariates", what = "row names", at = "'s02' where Y has 's01'"))
  for (case in cases) {
    X <- if (is.null(case$X)) d$X else case$X
    Y <- if (is.null(case$Y)) d$Y else case$Y
    layout <- if (is.null(case$layout)) "rows" else case$layout
    if (layout == "columns") X <- t(X)
    expect_error(
      mreg_pairs(X, Y, covariates = if (is.null(case$Z)) Z else case$Z,
                 threshold = 1, layout = layout),
      sprintf("^Argument '%s' has the %s of .'s samples in another order: %s \\(position 1\\)",
              case$arg, case$what, case$at),
      class = "torvex_bad_argument",
                 info = paste(case$arg, "out of order,", case$what, "layout", layout))
  }
  stray <- d$Y
  colnames(stray)[30] <- "other"
  expect_error(mreg_pairs(d$X, stray),
               "^Argument 'Y' has column names that are not X's sample names: 'other'",
               class = "torvex_bad_argument")
})

test_that("file-backed X and Y carry their sample names into the check", {
  skip_if_not_installed("bigmemory")
  skip_on_os("windows")
  d <- pairs_data(6, 4, 20, 33)
  samples <- sprintf("s%02d", 1:20)
  colnames(d$X) <- samples
  colnames(d$Y) <- samples
  dir <- tempfile()
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  X <- file_big_matrix(d$X, "double", dir, "X.bin", dimnames(d$X))
  shuffled <- file_big_matrix(d$Y[, c(2, 1, 3:20)], "double", dir, "Y.bin",
                              dimnames(d$Y[, c(2, 1, 3:20)]))
  expect_error(mreg_pairs(X, shuffled),
               "^Argument 'Y' has the column names of X's samples in another order",
               class = "torvex_bad_argument")
  expect_error(mreg_pairs(X, d$Y[, c(2, 1, 3:20)]),
               "^Argument 'Y' has the column names of X's samples in another order",
               class = "torvex_bad_argument")
  turned <- file_big_matrix(t(d$Y[, c(2, 1, 3:20)]), "double", dir, "tY.bin",
                            dimnames(t(d$Y[, c(2, 1, 3:20)])))
  expect_error(mreg_pairs(t(d$X), turned, layout = "columns"),
               "^Argument 'Y' has the row names of X's samples in another order",
               class = "torvex_bad_argument")
  expect_identical(unclass(mreg_pairs(X, d$Y, threshold = 1)),
                   unclass(mreg_pairs(d$X, d$Y, threshold = 1)))
})

test_that("chromosomes named with and without a chr prefix are one chromosome", {
  d <- pairs_data(10, 6, 30, 34)
  pos <- seq(1000, 10000, by = 1000)
  start <- c(1500, 4000, 6500, 9000, 2500, 8000)
  cis_of <- function(x_chr, y_chr) {
    list(predictors = data.frame(chr = x_chr, pos = pos),
         responses = data.frame(chr = y_chr, start = start, end = start + 100),
         window = 1200, threshold = 1)
  }
  x_plain <- rep(c("1", "2", "X"), length.out = 10)
  y_plain <- rep(c("1", "X", "2"), length.out = 6)
  ref <- mreg_pairs(d$X, d$Y, threshold = 0.05,
                    cis = cis_of(x_plain, y_plain))
  near <- outer(seq_len(10), seq_len(6), function(i, j) {
    x_plain[i] == y_plain[j] &
      pmax(start[j] - pos[i], pos[i] - start[j] - 100, 0) <= 1200
  })
  expect_gt(sum(near), 3)
  expect_equal(sum(ref$cis), sum(near))
  forms <- list(
    list(paste0("chr", x_plain), y_plain),
    list(x_plain, paste0("Chr", y_plain)),
    list(paste0("CHR", x_plain), paste0("chr", y_plain)),
    list(factor(paste0("chr", x_plain)), factor(y_plain)))
  for (form in forms) {
    expect_identical(
      unclass(mreg_pairs(d$X, d$Y, threshold = 0.05,
                         cis = cis_of(form[[1]], form[[2]]))),
      unclass(ref),
                     info = paste(as.character(form[[1]])[1], "beside", as.character(form[[2]])[1]))
  }
  # Numbered chromosomes given as numbers on one side.
  numbered <- rep(1:2, length.out = 10)
  expect_identical(
    unclass(mreg_pairs(d$X, d$Y, threshold = 0.05,
                       cis = cis_of(numbered, rep(c("chr1", "chr2"), 3)))),
    unclass(mreg_pairs(d$X, d$Y, threshold = 0.05,
                       cis = cis_of(numbered, rep(1:2, 3)))))
  # Other names stay apart, and no shared chromosome is worth a warning.
  expect_warning(
    apart <- mreg_pairs(d$X, d$Y, threshold = 0.05,
                        cis = cis_of(rep("chr1", 10), rep("chr10", 6))),
    "'cis' puts no predictor on a chromosome of a response")
  expect_false(any(apart$cis))
  expect_equal(attr(apart, "tested")[["cis"]], 0)
  expect_no_warning(mreg_pairs(d$X, d$Y, threshold = 0.05,
                               cis = cis_of(x_plain, y_plain)))
})

test_that("a forked worker that dies or fails is named in a clear error", {
  skip_on_os("windows")
  d <- pairs_data(40, 5, 20, 35)
  ns <- asNamespace("torvex")
  untraced <- function() {
    if (inherits(ns$screen_block, "functionWithTrace")) {
      untrace("screen_block", where = ns)
    }
  }
  on.exit(untraced())
  # The worker of the second block (predictors 6 to 10 of 8 blocks) is
  # killed, or fails, where it starts its screen.
  for (case in list(
    list(end = quote(tools::pskill(Sys.getpid(), tools::SIGKILL)),
         message = "died without a result: it was killed, by a signal or by the system when memory ran out"),
    list(end = quote(stop("no room for the block")),
         message = "failed: .*no room for the block"))) {
    suppressMessages(trace("screen_block", where = ns, print = FALSE,
                           tracer = bquote(if (!is.null(rows) && rows[1] == 6) .(case$end))))
    expect_error(mreg_pairs(d$X, d$Y, threshold = 1, cores = 2),
                 paste0("^the forked worker screening block 2 of 8 \\(predictors 6 to 10\\) ",
                        case$message), info = deparse(case$end))
  }
  untraced()
  expect_identical(unclass(mreg_pairs(d$X, d$Y, threshold = 1, cores = 2)),
                   unclass(mreg_pairs(d$X, d$Y, threshold = 1)))
})

test_that("the memory of many reported pairs stays near the size of the result", {
  # In a fresh R process, so that the R heap this session has grown does not
  # decide when the collector runs: the most R memory the call uses beyond
  # what there was before it, against the size of its result, for 500000
  # reported pairs, complete, with missing values and with cis windows.
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    sprintf(".libPaths(c(%s))",
            paste(sprintf("'%s'", .libPaths()), collapse = ", ")),
    "suppressPackageStartupMessages(library(torvex))",
    "set.seed(41)",
    "X <- matrix(rnorm(1000 * 20), 1000)",
    "Y <- matrix(rnorm(500 * 20), 500)",
    "Xna <- X",
    "Xna[cbind(1:1000, sample(20, 1000, TRUE))] <- NA",
    "cis <- list(predictors = data.frame(chr = 1, pos = 1:1000),",
    "            responses = data.frame(chr = 1, start = 1:500 * 2, end = 1:500 * 2),",
    "            window = 100, threshold = 1)",
    "share <- function(X, cis = NULL) {",
    "  invisible(gc(reset = TRUE))",
    "  before <- gc()[2, 2]",
    "  all <- mreg_pairs(X, Y, threshold = 1, cis = cis)",
    "  grown <- gc()[2, 6] - before",
    "  stopifnot(nrow(all) == 5e5)",
    "  grown / (as.numeric(object.size(unclass(all))) / 2^20)",
    "}",
    "cat(share(X), share(Xna), share(X, cis), '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE)
  ratios <- scan(text = out[length(out)], quiet = TRUE)
  expect_length(ratios, 3)
  expect_true(all(ratios < 2.75), info = paste(format(ratios), collapse = " "))
})

test_that("cis and trans thresholds hold for pairs with missing values", {
  # Thresholds of cis pairs looser than those of trans pairs: a pair between
  # the two is reported when it is cis and not when it is trans, and a pair
  # exactly at its class's threshold is reported.
  for (seed in c(61, 62)) {
    d <- pairs_data(16, 10, 30, seed)
    set.seed(seed + 100)
    d$X[cbind(sample(16, 20, TRUE), sample(30, 20, TRUE))] <- NA
    d$Y[cbind(sample(10, 8, TRUE), sample(30, 8, TRUE))] <- NaN
    Z <- if (seed == 62) cbind(z = rnorm(30)) else NULL
    cis_of <- function(level) {
      list(predictors = data.frame(chr = 1, pos = seq(0, 1.5e6, by = 1e5)),
           responses = data.frame(chr = 1, start = seq(0, 1.8e6, by = 2e5),
                                  end = seq(0, 1.8e6, by = 2e5) + 100),
           window = 2.5e5, threshold = level)
    }
    all <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1, cis = cis_of(1))
    expect_true(any(all$cis) && any(!all$cis), info = paste("seed", seed))
    incomplete <- all$n < 30
    # Thresholds at the p-values of pairs with missing values, one of each
    # class, with pairs of both classes between them.
    cis_p <- sort(all$p.value[all$cis & incomplete])
    trans_p <- sort(all$p.value[!all$cis & incomplete])
    trans_level <- trans_p[ceiling(length(trans_p) / 5)]
    cis_level <- cis_p[ceiling(length(cis_p) * 3 / 5)]
    expect_lt(trans_level, cis_level,
              label = paste("trans level below cis level, seed", seed))
    between <- all$p.value > trans_level & all$p.value <= cis_level
    expect_true(any(between & all$cis & incomplete), info = paste("seed", seed))
    expect_true(any(between & !all$cis & incomplete), info = paste("seed", seed))
    got <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = trans_level,
                      cis = cis_of(cis_level))
    want <- all[ifelse(all$cis, all$p.value <= cis_level,
                       all$p.value <= trans_level), ]
    expect_identical(paste(got$predictor, got$response),
                     paste(want$predictor, want$response),
                     info = paste("seed", seed))
    expect_identical(got$t, want$t, info = paste("seed", seed))
    expect_identical(got$n, want$n, info = paste("seed", seed))
    expect_true(cis_level %in% got$p.value[got$cis], info = paste("seed", seed))
    expect_true(trans_level %in% got$p.value[!got$cis], info = paste("seed", seed))
    expect_false(any(got$p.value[!got$cis] > trans_level),
                 info = paste("seed", seed))
    # Each class's fdr over its own tests.
    tested <- attr(got, "tested")
    for (class in c(TRUE, FALSE)) {
      p <- got$p.value[got$cis == class]
      m <- tested[[if (class) "cis" else "trans"]]
      expect_equal(got$fdr[got$cis == class],
                   pmin(1, rev(cummin(rev(p * m / seq_along(p))))),
                   info = paste("seed", seed, if (class) "cis" else "trans"))
    }
    # The pairs between the thresholds against lm() on their observations.
    for (k in which(got$p.value > trans_level)) {
      x <- d$X[got$predictor[k], ]
      y <- d$Y[got$response[k], ]
      usable <- is.finite(x) & is.finite(y)
      expect_equal(got$n[k], sum(usable), info = paste("seed", seed, "pair", k))
      fit <- if (is.null(Z)) lm(y ~ x) else lm(y ~ x + Z)
      expect_lt(relative(c(got$slope[k], got$se[k], got$t[k], got$p.value[k]),
                         summary(fit)$coefficients[2, ]), 1e-10,
                label = paste("difference from lm(), seed", seed, "pair", k))
    }
  }
})

test_that("a predictor exactly a window away from its response is cis", {
  d <- pairs_data(9, 4, 25, 63)
  d$Y <- d$Y[1:2, ]
  window <- 1000
  start <- c(50000, 80000)
  end <- start + c(200, 0)
  # Predictors at the window's edges of response 1 (before its start, after
  # its end, inside its span) and one step beyond them, and those of a
  # response that is a single position.
  pos <- c(start[1] - window, start[1] - window - 1, end[1] + window,
           end[1] + window + 1, start[1] + 100, start[2] - window,
           start[2] + window, start[2] + window + 1, start[2] - window - 1)
  cis <- list(predictors = data.frame(chr = "chr3", pos = pos),
              responses = data.frame(chr = "3", start = start, end = end),
              window = window, threshold = 1)
  got <- mreg_pairs(d$X, d$Y, threshold = 1, cis = cis)
  expect_equal(nrow(got), 18)
  key <- function(i, j) paste0("snp", i, " gene", j)
  near <- got$cis[match(c(key(1:5, 1), key(6:9, 2)),
                        paste(got$predictor, got$response))]
  expect_identical(near, c(TRUE, FALSE, TRUE, FALSE, TRUE,
                           TRUE, TRUE, FALSE, FALSE))
  at <- match(c(key(c(1, 3, 5), 1), key(6:7, 2)),
              paste(got$predictor, got$response))
  expect_equal(got$distance[at], c(window, window, 0, window, window))
  expect_equal(unname(attr(got, "tested")[["cis"]]), 5)
})

test_that("a nearly constant row that varies is fitted as mreg() and lm() fit it", {
  N <- 40
  for (side in c("predictor", "response")) {
    for (covariates in c(FALSE, TRUE)) {
      for (missing_values in c(FALSE, TRUE)) {
        d <- pairs_data(4, 4, N, 64)
        set.seed(65)
        Z <- if (covariates) cbind(z = rnorm(N))
        flat <- 1 + 1e-5 * rnorm(N)
        flatter <- 1 + 1e-9 * rnorm(N)
        if (side == "predictor") {
          d$X[2, ] <- flat
          d$X[4, ] <- flatter
        } else {
          d$Y[2, ] <- flat
          d$Y[4, ] <- flatter
        }
        if (missing_values) {
          d$X[2, 3] <- NA
          d$Y[2, 7] <- NA
          d$X[3, 9] <- NA
        }
        where <- sprintf("flat %s, %s covariates, %s missing values", side,
                         if (covariates) "with" else "no",
                         if (missing_values) "with" else "no")
        all <- mreg_pairs(d$X, d$Y, covariates = Z, threshold = 1)
        # The row 1e-9 off constant is constant to lm()'s tolerance, as
        # mreg() finds it: its pairs are not tested.
        expect_equal(nrow(all), 12, info = where)
        if (side == "predictor") {
          expect_false(any(all$predictor == "snp4"), info = where)
          expect_true(is.na(mreg(d$X[4, , drop = FALSE], d$Y[1, ],
                                 covariates = Z)$t), info = where)
        } else {
          expect_false(any(all$response == "gene4"), info = where)
          expect_error(mreg(d$X[1, , drop = FALSE], d$Y[4, ], covariates = Z),
                       "^Argument 'y' is constant", class = "torvex_bad_argument",
                       info = where)
        }
        for (k in seq_len(nrow(all))) {
          x <- d$X[all$predictor[k], ]
          y <- d$Y[all$response[k], ]
          usable <- is.finite(x) & is.finite(y)
          got <- c(all$slope[k], all$se[k], all$t[k], all$p.value[k])
          one <- mreg(matrix(x, 1), y, covariates = Z)
          fit <- if (covariates) lm(y[usable] ~ x[usable] + Z[usable, ]) else
            lm(y[usable] ~ x[usable])
          ref <- summary(fit)$coefficients[2, ]
          if (!covariates && !missing_values) {
            expect_identical(got, c(one$slope, one$se, one$t, one$p.value),
                             info = paste(where, "pair", k))
          }
          # Centring a row 1e-5 off its mean of 1 loses about five digits
          # in any method; a sum of squares taken about zero instead would
          # lose ten.
          flat_pair <- all$predictor[k] == "snp2" || all$response[k] == "gene2"
          tolerance <- if (flat_pair) 1e-8 else 1e-10
          expect_lt(relative(got, c(one$slope, one$se, one$t, one$p.value)),
                    tolerance,
                    label = paste("difference from mreg(),", where, "pair", k))
          expect_lt(relative(got, ref), tolerance,
                    label = paste("difference from lm(),", where, "pair", k))
        }
      }
    }
  }
})

test_that("a covariate constant on a pair's observations is dropped there, with lm()'s df", {
  set.seed(31)
  N <- 30
  # 0/1/2, 1 wherever the first predictors are observed, of overall mean 1
  Z <- cbind(z = c(rep(1, 20), rep(c(0, 2), 5)), pc = rnorm(N))
  X <- matrix(rnorm(5 * N), 5, dimnames = list(sprintf("snp%d", 1:5), NULL))
  Y <- matrix(rnorm(4 * N), 4, dimnames = list(sprintf("gene%d", 1:4), NULL))
  X[1:2, 21:30] <- NA
  X[3, sample(N, 4)] <- NA
  Y[2, 21:30] <- NA
  Y[3, 1] <- NA
  all <- mreg_pairs(X, Y, covariates = Z, threshold = 1)
  expect_equal(nrow(all), 20)
  for (k in seq_len(nrow(all))) {
    x <- X[all$predictor[k], ]
    y <- Y[all$response[k], ]
    usable <- is.finite(x) & is.finite(y)
    fit <- lm(y[usable] ~ Z[usable, ] + x[usable])
    co <- summary(fit)$coefficients["x[usable]", ]
    label <- paste(all$predictor[k], all$response[k])
    expect_lt(relative(c(all$slope[k], all$se[k], all$t[k], all$p.value[k]),
                       unname(co)), 1e-9, label = label)
  }
})

test_that("rows far from 0 beside their spread are fitted as mreg() and lm() fit them", {
  # Predictors of 1e4 and -1e3 plus noise of 1e-2 (and one at 1e-150)
  # against responses at 1e150 and 1e-150 (rows both screens scale by a
  # power of two, so that mreg() does not give them its engine) and one of
  # 7.3e5 plus noise of 0.3; without and with covariates and missing values.
  # lm() is given the rows less their means (which that subtraction leaves
  # exact here) and scaled by a power of two, so that the reference loses no
  # digits; its slope and se are scaled back.
  # A pair mreg() fits through its engine is the engine's bits, which take
  # the residuals about the fitted line from the values as given: they are
  # within 1e-15 of lm() per share of the response its mean leaves (the
  # help page's figure).
  set.seed(72)
  for (N in c(7, 40)) {
    X <- rbind(1e4 + 1e-2 * rnorm(N), -1e3 + 1e-2 * rnorm(N),
               1e-150 * rnorm(N))
    Y <- rbind(1e150 * rnorm(N), 1e-150 * rnorm(N), -7.3e5 + 0.3 * rnorm(N))
    Y[1, ] <- Y[1, ] + 1e150 * 50 * (X[1, ] - 1e4)
    Z <- cbind(z = rnorm(N), w = rbinom(N, 1, 0.5))
    # A covariate constant where it is given, dropped (with a warning): its
    # missing value leaves an observation out of every pair, so that mreg()
    # gives no pair its engine.
    dropped <- cbind(constant = replace(rep(2, N), 3, NA))
    X0 <- X
    Y0 <- Y
    for (covariates in list(NULL, Z, dropped)) {
      for (missing_values in c(FALSE, TRUE)) {
        X <- X0
        Y <- Y0
        if (missing_values) {
          X[1, 2] <- NA
          Y[3, N] <- NA
        }
        setting <- sprintf("N %d, covariates %s, %s missing values", N,
                         if (is.null(covariates)) "none" else
                           paste(colnames(covariates), collapse = " "),
                         if (missing_values) "with" else "no")
        all <- suppressWarnings(mreg_pairs(X, Y, covariates = covariates,
                                           threshold = 1))
        expect_equal(nrow(all), 9, info = setting)
        for (k in seq_len(nrow(all))) {
          x <- X[all$predictor[k], ]
          y <- Y[all$response[k], ]
          usable <- is.finite(x) & is.finite(y)
          if (identical(covariates, dropped)) {
            usable <- usable & is.finite(dropped[, 1])
          }
          got <- c(all$slope[k], all$se[k], all$t[k], all$p.value[k])
          one <- suppressWarnings(mreg(matrix(x, 1), y, covariates = covariates))
          mine <- c(one$slope, one$se, one$t, one$p.value)
          xc <- x[usable] - mean(x[usable])
          yc <- y[usable] - mean(y[usable])
          sx <- 2^round(log2(max(abs(xc))))
          sy <- 2^round(log2(max(abs(yc))))
          fit <- if (is.null(covariates) || identical(covariates, dropped)) {
            lm(I(yc / sy) ~ I(xc / sx))
          } else {
            lm(I(yc / sy) ~ I(xc / sx) + covariates[usable, ])
          }
          ref <- summary(fit)$coefficients[2, ] * c(sy / sx, sy / sx, 1, 1)
          where <- sprintf("N %d, covariates %s, missing %s, pair %s %s", N,
                           paste(colnames(covariates), collapse = " "),
                           missing_values,
                           all$predictor[k], all$response[k])
          engine <- is.null(covariates) && all(usable) &&
            all$predictor[k] != 3 && all$response[k] == 3
          if (engine) {
            expect_identical(got, mine, label = where)
            share <- sqrt(sum(yc^2) / sum(y^2))
            expect_lt(relative(got[1:3], ref[1:3]), 1e-15 / share, label = where)
          } else {
            expect_lt(relative(got, mine), 1e-12, label = where)
            expect_lt(relative(got[1:3], ref[1:3]), 1e-10, label = where)
            expect_lt(relative(mine[1:3], ref[1:3]), 1e-10, label = where)
          }
        }
      }
    }
  }
})
