# mreg() on genotypes as users hold them, all timed side by side in one run:
# an integer X against the same values as doubles, one predictor per column
# against one per row, native threads against one thread, forked workers, a
# file-backed X (page cache warm) against X in memory, and the peers Rfast
# univglms, bigstatsr big_univLinReg and MatrixEQTL on the same data and
# layout; then the peak memory of an integer X in a child process, and a
# screen of a file-backed X of 1.5 times the address space a child process
# is allowed (ulimit -v). Run through bash bench/r.sh data [G N], or with
# torvex installed:
#   Rscript bench/data_bench.R [G N]
args <- commandArgs(trailingOnly = TRUE)
source(file.path(Sys.getenv("TORVEX_BENCH", "bench"), "support.R"))

status <- function(field) {
  line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# In a child process: the peak resident memory one call adds to an integer
# X of G x N, in MiB.
if (length(args) >= 1 && args[1] == "--memory") {
  suppressPackageStartupMessages(library(torvex))
  G <- as.integer(args[2])
  N <- as.integer(args[3])
  set.seed(1)
  X <- matrix(sample(0:2, G * N, replace = TRUE), G, N)
  y <- rnorm(N)
  gc(FALSE)
  writeLines("5", "/proc/self/clear_refs")  # the peak starts again from now
  before <- status("VmRSS")
  fit <- mreg(X, y)
  cat(status("VmHWM") - before, "\n")
  quit(save = "no")
}

# In a child process under ulimit -v: the screen of the FBM saved in
# args[2], its t statistics saved to args[3].
if (length(args) >= 1 && args[1] == "--limited") {
  suppressPackageStartupMessages(library(torvex))
  X <- readRDS(args[2])
  y <- readRDS(args[4])
  seconds <- system.time(fit <- mreg(X, y))[["elapsed"]]
  saveRDS(fit$t, args[3])
  cat(seconds, status("VmHWM"), status("VmPeak"), "\n")
  quit(save = "no")
}

G <- if (length(args) >= 1) as.integer(args[1]) else 100000L
N <- if (length(args) >= 2) as.integer(args[2]) else 1000L
suppressPackageStartupMessages(library(torvex))
have <- function(p) requireNamespace(p, quietly = TRUE)

set.seed(1)
Xi <- matrix(sample(0:2, G * N, replace = TRUE), G, N)
Xd <- Xi
storage.mode(Xd) <- "double"
y <- 0.1 * Xd[1, ] + rnorm(N)
Xc <- t(Xd)  # one predictor per column, N x G
Xci <- t(Xi)


results <- list()
add <- function(name, r, layout, ref = NULL, note = "") {
  agreement <- if (is.null(ref)) NA_real_ else t_agreement(r$t, ref)
  results[[length(results) + 1]] <<- data.frame(
    method = name, layout = layout, seconds = r$seconds, t = agreement,
    note = note, stringsAsFactors = FALSE)
}
form <- function(name, f, layout, ref = NULL, note = "", times = 3) {
  r <- timed(f, times)
  r$t <- if (is.list(r$value)) r$value$t else r$value
  add(name, r, layout, ref, note)
  invisible(r)
}

base <- form("mreg(Xd, y)  double", function() mreg(Xd, y), "rows", times = 5)
ref <- base$value$t
int <- form("mreg(Xi, y)  integer", function() mreg(Xi, y), "rows", ref, times = 5)
cols <- form("mreg(t(Xd), layout = \"columns\")", function() {
  mreg(Xc, y, layout = "columns")
}, "columns", ref, times = 5)
form("mreg(t(Xi), layout = \"columns\") integer", function() {
  mreg(Xci, y, layout = "columns")
}, "columns", ref)
threads <- list()
for (k in c(2, 4, 8)) {
  threads[[as.character(k)]] <- form(sprintf("mreg(Xd, y, threads = %d)", k),
                                     function() mreg(Xd, y, threads = k),
                                     "rows", ref, times = 5)
}
forks <- form("mreg(Xd, y, cores = 8)", function() mreg(Xd, y, cores = 8),
              "rows", ref)

fbm_time <- bm_time <- NULL
if (have("bigstatsr")) {
  fbm <- bigstatsr::FBM(N, G, init = 0)
  for (first in seq(1, G, by = 10000)) {
    at <- first:min(G, first + 9999)
    fbm[, at] <- Xc[, at]
  }
  invisible(mreg(fbm, y))  # the page cache warm
  fbm_time <- form("mreg(FBM, y)  double, file-backed", function() mreg(fbm, y),
                   "columns", ref, "page cache warm", times = 5)
  form("mreg(FBM, y, threads = 8)", function() mreg(fbm, y, threads = 8),
       "columns", ref, "page cache warm")
  form("bigstatsr big_univLinReg(FBM, y)", function() {
    bigstatsr::big_univLinReg(fbm, y)$score
  }, "columns", ref, "the fit alone, FBM made beforehand")
} else {
  cat("bigstatsr is not installed: its forms are left out\n")
}
if (have("bigmemory")) {
  dir <- tempfile()
  dir.create(dir)
  bm <- bigmemory::filebacked.big.matrix(G, N, type = "integer",
                                         backingfile = "x.bin",
                                         descriptorfile = "x.desc",
                                         backingpath = dir)
  for (first in seq(1, G, by = 10000)) {
    at <- first:min(G, first + 9999)
    bm[at, ] <- Xi[at, ]
  }
  bigmemory::flush(bm)
  invisible(mreg(bm, y))
  bm_time <- form("mreg(big.matrix, y)  integer, file-backed",
                  function() mreg(bm, y), "rows", ref, "page cache warm",
                  times = 5)
}
if (have("Rfast")) {
  form("Rfast univglms(y, t(Xd))", function() {
    Rfast::univglms(y, Xc, oiko = "normal")[, "stat"]
  }, "columns", ref, "its t statistics")
}
if (have("MatrixEQTL")) {
  named <- Xd
  rownames(named) <- as.character(seq_len(G))
  form("MatrixEQTL modelLINEAR", function() {
    snps <- MatrixEQTL::SlicedData$new()
    snps$CreateFromMatrix(named)
    gene <- MatrixEQTL::SlicedData$new()
    gene$CreateFromMatrix(matrix(y, nrow = 1))
    printed <- capture.output(me <- suppressMessages(
      MatrixEQTL::Matrix_eQTL_main(
        snps, gene, output_file_name = NULL, pvOutputThreshold = 1,
        useModel = MatrixEQTL::modelLINEAR, verbose = FALSE,
        pvalue.hist = FALSE, min.pv.by.genesnp = FALSE)))
    e <- me$all$eqtls
    t <- numeric(G)
    t[as.integer(as.character(e$snps))] <- e$statistic
    t
  }, "rows", ref, "includes slicing X")
}

out <- do.call(rbind, results)
out$ratio <- out$seconds / base$seconds
load <- readLines("/proc/loadavg")
cat(sprintf("\n%d x %d genotypes 0/1/2, %s, %s\nload average at the end: %s\n",
            G, N, R.version.string,
            sub("^model name\\s*:\\s*", "",
                grep("^model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
            load))
cat("t: largest difference in t from mreg(Xd, y), over the largest |t|\n\n")
cat(sprintf("%-44s %-8s %8s %8s %9s  %s\n", "method", "layout", "seconds",
            "/ double", "t", ""))
for (i in seq_len(nrow(out))) {
  with(out[i, ], cat(sprintf("%-44s %-8s %8.3f %8.2f %9.1e  %s\n", method,
                             layout, seconds, ratio, t, note)))
}
cat(sprintf("\ninteger / double: %.2f (goal <= 1.2)\n",
            int$seconds / base$seconds))
cat(sprintf("columns / rows: %.2f (goal <= 1.5)\n", cols$seconds / base$seconds))
cat(sprintf("one thread / 8 threads: %.2f (goal >= 4)\n",
            base$seconds / threads[["8"]]$seconds))
if (!is.null(fbm_time))
  cat(sprintf("file-backed FBM / in memory (same layout): %.2f (goal <= 1.5)\n",
              fbm_time$seconds / cols$seconds))
if (!is.null(bm_time))
  cat(sprintf("file-backed big.matrix / in memory (integer, rows): %.2f (goal <= 1.5)\n",
              bm_time$seconds / int$seconds))
cat(sprintf("8 threads / 8 forked workers: %.2f\n",
            threads[["8"]]$seconds / forks$seconds))

rscript <- file.path(R.home("bin"), "Rscript")
script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
if (file.exists("/proc/self/status")) {
  added <- as.numeric(tail(system2(rscript, c(script, "--memory", G, N),
                                   stdout = TRUE), 1))
  cat(sprintf(paste("\npeak memory one call adds to an integer X of %.0f MiB:",
                    "%.1f MiB (a double copy would be %.0f MiB)\n"),
              G * N * 4 / 2^20, added, G * N * 8 / 2^20))
}

# A file-backed X of 1.5 times the address space its process may use.
if (have("bigstatsr") && nzchar(Sys.which("bash"))) {
  limit_mib <- 1024
  big_G <- ceiling(1.5 * limit_mib * 2^20 / (8 * N))
  fbm <- bigstatsr::FBM(N, big_G, init = 0)
  for (first in seq(1, big_G, by = 10000)) {
    at <- first:min(big_G, first + 9999)
    fbm[, at] <- matrix(rnorm(N * length(at)), N)
  }
  files <- c(fbm = tempfile(fileext = ".rds"), t = tempfile(), y = tempfile())
  saveRDS(fbm, files[["fbm"]])
  saveRDS(y, files[["y"]])
  child <- sprintf("ulimit -v %d && %s %s --limited %s %s %s", limit_mib * 1024,
                   shQuote(rscript), shQuote(script), files[["fbm"]],
                   files[["t"]], files[["y"]])
  got <- suppressWarnings(system2("bash", c("-c", shQuote(child)),
                                  stdout = TRUE, stderr = TRUE))
  figures <- as.numeric(strsplit(tail(got, 1), " ")[[1]])
  same <- file.exists(files[["t"]]) &&
    identical(readRDS(files[["t"]]), mreg(fbm, y)$t)
  cat(sprintf(paste("\nulimit -v %d MiB, FBM of %.0f MiB (%d x %d):",
                    "%s in %.1f s, peak resident %.0f MiB, peak virtual",
                    "%.0f MiB; t identical to the unlimited run: %s\n"),
              limit_mib, N * big_G * 8 / 2^20, N, big_G,
              if (same) "screened" else "FAILED", figures[1], figures[2],
              figures[3], same))
  if (!same) cat(got, sep = "\n")
  unlink(c(files, fbm$backingfile))
}
