# The bits of every screen, family, layout and storage form on a fixed set of
# data, recorded once and compared after a change that must not move them
# (a change of structure, a faster form):
#
#   Rscript scripts/bits.R record FILE    the results, saved in FILE (.rds)
#   Rscript scripts/bits.R compare FILE   the results now against FILE;
#                                          exits 1 on any difference
#
# Each entry is one call: the model (linear, binomial, Poisson, GEE of each
# structure, pairs with cis and trans), the missing mode, the layout and
# storage of X (matrix by rows or columns, integer, data.frame, file-backed
# big.matrix and FBM) and the road to the workers (threads, blocks, forks,
# a socket cluster, futures). The comparison is identical(): every bit of
# every column, NA or number.
args <- commandArgs(trailingOnly = TRUE)
if (length(args) != 2 || !args[1] %in% c("record", "compare")) {
  stop("usage: Rscript scripts/bits.R record|compare FILE")
}
suppressPackageStartupMessages(library(torvex))
have <- function(pkg) requireNamespace(pkg, quietly = TRUE)

set.seed(20261221)
G <- 37
N <- 61
X <- matrix(rnorm(G * N), G, N)
X[3, ] <- round(X[3, ])                  # few distinct values
X[5, ] <- 1                              # constant
X[7, ] <- X[7, ] * 1e-150                # tiny
X[sample(length(X), 80)] <- NA
# missing = "row": a few rows with missing values
X_row <- X
X_row[-(10:14), ][is.na(X_row[-(10:14), ])] <- 0
X_int <- matrix(sample(0:2, G * N, replace = TRUE), G, N)
X_int[sample(length(X_int), 40)] <- NA
covariates <- data.frame(age = rnorm(N, 50, 10),
                         sex = factor(sample(c("f", "m"), N, TRUE)),
                         batch = factor(sample(letters[1:3], N, TRUE)))
covariates$age[c(4, 19)] <- NA
signal <- 0.4 * ifelse(is.na(X[1, ]), 0, X[1, ])
y <- rnorm(N) + signal
y[c(2, 30)] <- NA
y_binary <- rbinom(N, 1, plogis(signal))
# missing = "row" takes a complete y and covariates
y_full <- rnorm(N) + signal
complete <- covariates
complete$age[c(4, 19)] <- c(47, 55)
y_count <- rpois(N, exp(0.3 + signal))
id <- rep(seq_len(N %/% 3 + 1), each = 3)[seq_len(N)]
waves <- ave(id, id, FUN = function(v) sort(sample(1:5, length(v))))

response <- function(missing) if (missing == "omit") y else y_full
given <- function(missing) if (missing == "omit") covariates else complete
calls <- list()
add <- function(name, f) calls[[name]] <<- f

forms <- list(
  rows = function(X) list(X = X, layout = "rows"),
  columns = function(X) list(X = t(X), layout = "columns"),
  frame = function(X) list(X = as.data.frame(X), layout = "rows"))
predictors <- function(missing) if (missing == "omit") X else X_row
roads <- list(one = list(), threads = list(threads = 3L),
              block = list(block = 5L), forks = list(cores = 2L))
for (missing in c("omit", "row")) {
  for (form in names(forms)) {
    for (road in names(roads)) {
      add(sprintf("linear/%s/%s/%s", missing, form, road), local({
        m <- missing; f <- forms[[form]]; r <- roads[[road]]
        function() do.call(mreg, c(f(predictors(m)), list(y = response(m),
                                              covariates = given(m),
                                              missing = m), r))
      }))
    }
  }
  add(sprintf("linear/%s/integer", missing), local({
    m <- missing
    function() mreg(X_int, response(m), given(m), missing = m)
  }))
  for (family in c("binomial", "poisson")) {
    counts <- if (family == "binomial") y_binary else y_count
    for (road in c("one", "threads")) {
      add(sprintf("%s/%s/%s", family, missing, road), local({
        m <- missing; fam <- family; resp <- counts; r <- roads[[road]]
        function() do.call(mreg, c(list(X = predictors(m), y = resp, covariates = given(m),
                                        family = fam, missing = m), r))
      }))
    }
  }
}
for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
  for (family in c("gaussian", "binomial", "poisson")) {
    outcome <- switch(family, gaussian = y, binomial = y_binary,
                      poisson = y_count)
    add(sprintf("gee/%s/%s", corstr, family), local({
      cs <- corstr; fam <- family; resp <- outcome
      function() mreg(X, resp, covariates, family = fam, id = id,
                      corstr = cs, waves = if (cs == "ar1") waves,
                      threads = 2L)
    }))
  }
}

Y <- matrix(rnorm(9 * N), 9, N)
Y[2, ] <- Y[2, ] + 0.8 * ifelse(is.na(X[1, ]), 0, X[1, ])
Y[sample(length(Y), 20)] <- NA
Y_full <- Y
Y_full[is.na(Y_full)] <- 0
cis <- list(
  predictors = data.frame(chr = rep(c("chr1", "2"), length.out = G),
                          pos = seq_len(G) * 1000),
  responses = data.frame(chr = rep(c("1", "chr2", "3"), length.out = 9),
                         start = seq_len(9) * 4000,
                         end = seq_len(9) * 4000 + 500),
  window = 5000, threshold = 0.5)
for (missing in c("omit", "row")) {
  for (road in c("one", "threads", "forks")) {
    add(sprintf("pairs/%s/%s", missing, road), local({
      m <- missing; r <- roads[[road]]
      function() {
        fit <- do.call(mreg_pairs, c(list(X = predictors(m), Y = if (m == "omit") Y else Y_full,
                                          covariates = given(m),
                                          threshold = 0.2, cis = cis,
                                          missing = m), r))
        list(pairs = as.data.frame(fit), summary = unclass(summary(fit)))
      }
    }))
  }
}

if (have("bigmemory")) {
  dir <- tempfile("bits")
  dir.create(dir)
  big <- bigmemory::filebacked.big.matrix(
    G, N, type = "double", backingfile = "x.bin", descriptorfile = "x.desc",
    backingpath = dir)
  big[, ] <- X
  big_row <- bigmemory::filebacked.big.matrix(
    G, N, type = "double", backingfile = "r.bin", descriptorfile = "r.desc",
    backingpath = dir)
  big_row[, ] <- X_row
  for (missing in c("omit", "row")) {
    add(sprintf("linear/%s/big.matrix", missing), local({
      m <- missing
      function() {
        mreg(if (m == "omit") big else big_row, response(m), given(m),
             missing = m)
      }
    }))
  }
  add("binomial/omit/big.matrix", function() {
    mreg(big, y_binary, covariates, family = "binomial")
  })
  add("pairs/omit/big.matrix", function() {
    as.data.frame(mreg_pairs(big, Y, covariates, threshold = 0.2, cis = cis))
  })
}
if (have("bigstatsr")) {
  fbm <- bigstatsr::FBM(N, G, init = t(X))
  add("linear/omit/FBM", function() mreg(fbm, y, covariates))
}
if (.Platform$OS.type == "unix") {
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl), add = TRUE)
  add("linear/omit/cluster", function() mreg(X, y, covariates, cl = cl))
  add("poisson/omit/cluster", function() {
    mreg(X, y_count, covariates, family = "poisson", cl = cl)
  })
  add("pairs/omit/cluster", function() {
    as.data.frame(mreg_pairs(X, Y, covariates, threshold = 0.2, cis = cis,
                             cl = cl))
  })
  add("linear/omit/forks-threads", function() {
    mreg(X, y, covariates, cores = 2L, threads = 2L, block = 4L)
  })
  if (have("future")) {
    add("pairs/omit/future", function() {
      old <- future::plan(future::cluster, workers = cl)
      on.exit(future::plan(old))
      as.data.frame(mreg_pairs(X, Y, covariates, threshold = 0.2, cis = cis,
                               cl = "future"))
    })
  }
}

results <- lapply(calls, function(f) {
  tryCatch(suppressWarnings(f()), error = function(e) {
    structure(conditionMessage(e), class = "bits_error")
  })
})
if (args[1] == "record") {
  saveRDS(results, args[2])
  cat(sprintf("recorded %d calls in %s\n", length(results), args[2]))
} else {
  before <- readRDS(args[2])
  names_all <- union(names(before), names(results))
  differ <- character()
  for (name in names_all) {
    if (!identical(before[[name]], results[[name]])) differ <- c(differ, name)
  }
  cat(sprintf("%d calls compared, %d differ\n", length(names_all),
              length(differ)))
  if (length(differ)) {
    cat(paste(" ", differ), sep = "\n")
    quit(status = 1)
  }
}
