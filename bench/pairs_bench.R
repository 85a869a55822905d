# mreg_pairs() against MatrixEQTL's modelLINEAR on the same simulated screen
# in one run: one core, with 10 covariates, with 8 threads, and MatrixEQTL
# with R's own BLAS (this process) and with single-threaded OpenBLAS (a
# child process that preloads it), with the agreement of the reported pairs
# and the peak memory of a screen of X held as doubles, as integers and in a
# file-backed big.matrix of integers. Run through bench/pairs.sh, or with
# torvex installed: Rscript bench/pairs_bench.R [G M N [tries]]
args <- commandArgs(trailingOnly = TRUE)
source(file.path(Sys.getenv("TORVEX_BENCH", "bench"), "support.R"))
mode <- if (length(args) >= 5) args[5] else "main"
form <- if (length(args) >= 6) args[6] else "double"
args <- as.numeric(args[1:4])
G <- if (!is.na(args[1])) args[1] else 20000
M <- if (!is.na(args[2])) args[2] else 1000
N <- if (!is.na(args[3])) args[3] else 500
tries <- if (!is.na(args[4])) args[4] else 3
threshold <- 1e-5
suppressPackageStartupMessages(library(torvex))

simulate <- function() {
  set.seed(1)
  X <- matrix(sample(0:2, G * N, replace = TRUE), G)
  storage.mode(X) <- "double"
  Y <- matrix(rnorm(M * N), M)
  effects <- cbind(sample(G, 50), sample(M, 50))
  Y[effects[, 2], ] <- Y[effects[, 2], ] + 0.4 * X[effects[, 1], ]
  Z <- matrix(rnorm(N * 10), N)
  rownames(X) <- sprintf("snp%d", seq_len(G))
  rownames(Y) <- sprintf("gene%d", seq_len(M))
  list(X = X, Y = Y, Z = Z)
}


matrix_eqtl <- function(d, Z = NULL) {
  snps <- MatrixEQTL::SlicedData$new()
  snps$CreateFromMatrix(d$X)
  gene <- MatrixEQTL::SlicedData$new()
  gene$CreateFromMatrix(d$Y)
  cvrt <- MatrixEQTL::SlicedData$new()
  if (!is.null(Z)) cvrt$CreateFromMatrix(t(Z))
  out <- tempfile()
  on.exit(unlink(out))
  me <- MatrixEQTL::Matrix_eQTL_engine(
    snps, gene, cvrt, output_file_name = out, pvOutputThreshold = threshold,
    useModel = MatrixEQTL::modelLINEAR, verbose = FALSE, pvalue.hist = FALSE,
    min.pv.by.genesnp = FALSE, noFDRsaveMemory = FALSE)
  me$all$eqtls
}

# Resident and peak resident memory of this process in KiB; writing 5 to
# clear_refs starts the peak afresh (Linux).
memory_kib <- function(field) {
  status <- readLines("/proc/self/status")
  as.numeric(sub("[^0-9]*([0-9]+).*", "\\1", grep(sprintf("^%s", field),
                                                   status, value = TRUE)))
}

d <- simulate()
if (mode == "meqtl") {
  r <- timed(function() matrix_eqtl(d), times = tries)
  cat(r$seconds, "\n")
  quit(save = "no")
}
if (mode == "memory") {
  if (form == "integer") storage.mode(d$X) <- "integer"
  if (form == "file") {
    dir <- tempfile()
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    X <- bigmemory::filebacked.big.matrix(
      G, N, type = "integer", backingfile = "X.bin", backingpath = dir,
      descriptorfile = "X.desc", dimnames = dimnames(d$X))
    X[, ] <- as.integer(d$X)
    bigmemory::flush(X)
    # Attached afresh, none of the file's pages is yet this process's.
    rm(X)
    d$X <- NULL
    gc(FALSE)
    d$X <- bigmemory::attach.big.matrix(file.path(dir, "X.desc"))
  }
  # A file's pages count in the process's memory as they are read.
  x_size <- if (form == "file") G * N * 4 else object.size(d$X)
  inputs <- (x_size + object.size(d$Y)) / 1024
  d$Z <- NULL
  gc(FALSE)
  try(cat("5", file = "/proc/self/clear_refs"), silent = TRUE)
  before <- memory_kib("VmRSS")
  got <- mreg_pairs(d$X, d$Y, threshold = threshold)
  cat(before, memory_kib("VmHWM"), inputs, object.size(got) / 1024, "\n")
  quit(save = "no")
}

rows <- list()
add <- function(name, seconds, note = "") {
  rows[[length(rows) + 1]] <<- data.frame(method = name, seconds = seconds,
                                          note = note, stringsAsFactors = FALSE)
}
one <- timed(function() mreg_pairs(d$X, d$Y, threshold = threshold), times = tries)
add("mreg_pairs(), 1 thread", one$seconds)
covariates <- timed(function() {
  mreg_pairs(d$X, d$Y, covariates = d$Z, threshold = threshold)
}, times = tries)
add("mreg_pairs(), 10 covariates", covariates$seconds)
eight <- timed(function() {
  mreg_pairs(d$X, d$Y, threshold = threshold, threads = 8)
}, times = tries)
add("mreg_pairs(), threads = 8", eight$seconds)
stopifnot(identical(unclass(eight$value), unclass(one$value)))

have_meqtl <- requireNamespace("MatrixEQTL", quietly = TRUE)
agreement <- "MatrixEQTL not installed"
if (have_meqtl) {
  ref <- timed(function() matrix_eqtl(d), times = min(tries, 2))
  add("MatrixEQTL modelLINEAR, R's BLAS", ref$seconds,
      sprintf("BLAS: %s", basename(extSoftVersion()[["BLAS"]])))
  blas <- "/usr/lib/x86_64-linux-gnu/openblas-pthread/libblas.so.3"
  if (file.exists(blas)) {
    child <- system2(file.path(R.home("bin"), "Rscript"),
                     c(shQuote(sub("^--file=", "", grep("^--file=",
                                                        commandArgs(), value = TRUE))),
                       G, M, N, tries, "meqtl"),
                     env = c(sprintf("LD_PRELOAD=%s", blas),
                             "OPENBLAS_NUM_THREADS=1"), stdout = TRUE)
    add("MatrixEQTL modelLINEAR, OpenBLAS 1 thread",
        as.numeric(child[length(child)]), "a child process preloading OpenBLAS")
  }
  key <- function(p, g) paste(p, g)
  ours <- one$value
  theirs <- ref$value
  both <- match(key(ours$predictor, ours$response),
                key(as.character(theirs$snps), as.character(theirs$gene)))
  agreement <- sprintf(paste(
    "pairs reported: mreg_pairs %d, MatrixEQTL %d, both %d; largest relative",
    "difference in t over those: %.2g"), nrow(ours), nrow(theirs),
    sum(!is.na(both)),
    max(abs(ours$t[!is.na(both)] - theirs$statistic[both[!is.na(both)]]) /
          abs(theirs$statistic[both[!is.na(both)]])))
  ref_covariates <- timed(function() matrix_eqtl(d, d$Z), times = 1)
  add("MatrixEQTL modelLINEAR, 10 covariates, R's BLAS",
      ref_covariates$seconds)
}

# The peak memory of one screen in a fresh process, X in the given form.
screen_memory <- function(form) {
  as.numeric(strsplit(trimws(system2(
    file.path(R.home("bin"), "Rscript"),
    c(shQuote(sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))),
      G, M, N, tries, "memory", form), stdout = TRUE)), " ")[[1]])
}
forms <- c("double", if (requireNamespace("bigmemory", quietly = TRUE)) {
  c("integer", "file")
} else {
  "integer"
})
memories <- lapply(forms, screen_memory)

table <- do.call(rbind, rows)
base <- table$seconds[1]
table$ratio <- table$seconds / base
cat(sprintf("G = %d predictors, M = %d responses, N = %d samples, threshold %g, best of %d\n",
            G, M, N, threshold, tries))
print(table[, c("method", "seconds", "ratio", "note")], row.names = FALSE,
      right = FALSE)
cat("\nratio: time over that of mreg_pairs() with 1 thread\n")
ratio <- function(a, b) table$seconds[a] / table$seconds[b]
cat(sprintf("MatrixEQTL (R's BLAS) / mreg_pairs: %.2f (goal: at least 3)\n",
            if (have_meqtl) ratio(4, 1) else NA))
if (nrow(table) >= 5 && grepl("OpenBLAS", table$method[5])) {
  cat(sprintf("MatrixEQTL (OpenBLAS) / mreg_pairs: %.2f (goal: above 1)\n",
              ratio(5, 1)))
}
cat(sprintf("10 covariates / none: %.2f (goal: at most 1.3)\n", ratio(2, 1)))
cat(sprintf("1 thread / 8 threads: %.2f (goal: at least 5)\n", ratio(1, 3)))
for (k in seq_along(forms)) {
  memory <- memories[[k]]
  cat(sprintf(paste("X as %s: peak memory of the process during a screen:",
                    "%.0f MiB (%.0f MiB before it, R and the data); inputs",
                    "%.0f MiB, output %.2f MiB; peak / (inputs + output) =",
                    "%.2f (goal: below 2), added by the screen / inputs =",
                    "%.2f\n"),
              c(double = "doubles", integer = "integers",
                file = "a file-backed big.matrix of integers")[[forms[k]]],
              memory[2] / 1024, memory[1] / 1024, memory[3] / 1024,
              memory[4] / 1024, memory[2] / (memory[3] + memory[4]),
              (memory[2] - memory[1]) / memory[3]))
}
cat(agreement, "\n")
