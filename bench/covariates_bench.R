# mreg() with covariates and missing values against mreg() on complete data
# without covariates, MatrixEQTL's linear model and Rfast, all on the same
# simulated screen in one run, with the agreement of each in t, and the peak
# memory of each form of mreg() measured in a child R process. Run through
# bash bench/r.sh covariates, or with torvex installed:
#   Rscript bench/covariates_bench.R [G N]
args <- commandArgs(trailingOnly = TRUE)
source(file.path(Sys.getenv("TORVEX_BENCH", "bench"), "support.R"))

# In a child process: the peak resident memory that one call adds, in MiB,
# over the memory in use once the data are made (Linux only).
if (length(args) >= 1 && args[1] == "--memory") {
  suppressPackageStartupMessages(library(torvex))
  G <- as.integer(args[3])
  N <- as.integer(args[4])
  status <- function(field) {
    line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"),
                 value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  set.seed(1)
  X <- matrix(rnorm(G * N, mean = 3, sd = 2), nrow = G)
  if (grepl("missing", args[2])) X[sample.int(G * N, G * N %/% 20)] <- NA
  y <- rnorm(N)
  C <- if (grepl("covariates", args[2])) matrix(rnorm(N * 10), N) else NULL
  gc(FALSE)
  writeLines("5", "/proc/self/clear_refs")  # the peak starts again from now
  before <- status("VmRSS")
  fit <- mreg(X, y, covariates = C)
  cat(status("VmHWM") - before, "\n")
  quit(save = "no")
}

G <- if (length(args) >= 1) as.integer(args[1]) else 20000L
N <- if (length(args) >= 2) as.integer(args[2]) else 1000L
k <- 10L
suppressPackageStartupMessages(library(torvex))

set.seed(1)
X <- matrix(rnorm(G * N, mean = 3, sd = 2), nrow = G)
C <- matrix(rnorm(N * k), N, dimnames = list(NULL, sprintf("c%d", 1:k)))
y <- 0.3 * X[1, ] + C %*% rnorm(k, sd = 0.2) + rnorm(N)
y <- as.vector(y)
Xm <- X
Xm[sample.int(G * N, G * N %/% 20)] <- NA



results <- list()
add <- function(name, seconds, data, agreement = NA_real_, note = "") {
  results[[length(results) + 1]] <<- data.frame(
    method = name, data = data, seconds = seconds, agreement = agreement,
    note = note, stringsAsFactors = FALSE)
}

# mreg()'s own agreement is with lm() on a sample of rows (lm() leaves the
# missing values out, as mreg() does).
sampled <- sort(sample.int(G, min(G, 50L)))
lm_agreement <- function(fit, X, covariates) {
  t <- vapply(sampled, function(i) {
    x <- X[i, ]
    model <- if (is.null(covariates)) lm(y ~ x) else lm(y ~ x + covariates)
    summary(model)$coefficients["x", 3]
  }, numeric(1))
  t_agreement(fit$t[sampled], t)
}

forms <- list(
  list("mreg(X, y)", X, NULL, "complete", 15),
  list("mreg(X, y, covariates = C)", X, C, "complete", 9),
  list("mreg(Xm, y)", Xm, NULL, "5 % missing", 9),
  list("mreg(Xm, y, covariates = C)", Xm, C, "5 % missing", 9))
fits <- lapply(forms, function(form) {
  r <- timed(function() mreg(form[[2]], y, covariates = form[[3]]),
             times = form[[5]])
  add(form[[1]], r$seconds, form[[4]],
      lm_agreement(r$value, form[[2]], form[[3]]), "against lm() on 50 rows")
  r
})
plain <- fits[[1]]
with_cov <- fits[[2]]
missing_plain <- fits[[3]]
missing_cov <- fits[[4]]

if (requireNamespace("MatrixEQTL", quietly = TRUE)) {
  meqtl <- function(X) {
    named <- X
    rownames(named) <- as.character(seq_len(G))
    snps <- MatrixEQTL::SlicedData$new()
    snps$CreateFromMatrix(named)
    gene <- MatrixEQTL::SlicedData$new()
    gene$CreateFromMatrix(matrix(y, nrow = 1))
    cvrt <- MatrixEQTL::SlicedData$new()
    cvrt$CreateFromMatrix(t(C))
    printed <- capture.output(me <- suppressMessages(
      MatrixEQTL::Matrix_eQTL_main(
        snps, gene, cvrt, output_file_name = NULL, pvOutputThreshold = 1,
        useModel = MatrixEQTL::modelLINEAR, verbose = FALSE,
        pvalue.hist = FALSE, min.pv.by.genesnp = FALSE)))
    e <- me$all$eqtls
    t <- numeric(G)
    t[as.integer(as.character(e$snps))] <- e$statistic
    t
  }
  r <- timed(function() meqtl(X), times = 3)
  add("MatrixEQTL modelLINEAR, 10 covariates", r$seconds, "complete",
      t_agreement(r$value, with_cov$value$t), "includes slicing X")
  r <- timed(function() meqtl(Xm), times = 3)
  add("MatrixEQTL modelLINEAR, 10 covariates", r$seconds, "5 % missing",
      t_agreement(r$value, missing_cov$value$t),
      "imputes row means: not lm()'s fit")
} else {
  cat("MatrixEQTL is not installed (bash bench/setup.sh): left out\n")
}

if (requireNamespace("Rfast", quietly = TRUE)) {
  # Rfast fits no row-wise model with covariates; its fastest road to the
  # same t is to residualise X and y on the covariates in one least-squares
  # fit of many responses and correlate the residuals, on N - 2 - k degrees
  # of freedom.
  rfast_t <- function() {
    design <- cbind(1, C)
    rx <- matrix(Rfast::lmfit(design, t(X))$residuals, nrow = N)
    ry <- as.vector(Rfast::lmfit(design, y)$residuals)
    r <- as.vector(Rfast::correls(ry, rx)[, "correlation"])
    df <- N - 2 - k
    r * sqrt(df / (1 - r^2))
  }
  r <- timed(rfast_t, times = 3)
  add("Rfast lmfit residuals + correls", r$seconds, "complete",
      t_agreement(r$value, with_cov$value$t), "includes t(X); no missing values")
} else {
  cat("Rfast is not installed (bash bench/setup.sh): left out\n")
}

# Peak memory of each form, each in a fresh R process.
memory <- NULL
if (file.exists("/proc/self/status")) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  forms <- c("complete", "covariates", "missing", "missing+covariates")
  memory <- vapply(forms, function(form) {
    out <- system2(rscript, c(script, "--memory", form, G, N), stdout = TRUE)
    as.numeric(out[length(out)])
  }, numeric(1))
}

out <- do.call(rbind, results)
out$ratio <- out$seconds / plain$seconds
cat(sprintf("\n%d x %d predictors, %d covariates, one core, %s\n", G, N, k,
            R.version.string))
cat("agreement: largest difference in t from mreg() on the same data and",
    "model (for mreg(), from lm()), over the largest |t|\n\n")
cat(sprintf("%-40s %-12s %9s %10s %10s  %s\n", "method", "data", "seconds",
            "/ mreg()", "t", ""))
for (i in seq_len(nrow(out))) {
  with(out[i, ], cat(sprintf("%-40s %-12s %9.3f %10.2f %10.1e  %s\n", method,
                             data, seconds, ratio, agreement, note)))
}
peers <- out$seconds[grepl("MatrixEQTL", out$method) & out$data == "complete"]
rfast <- out$seconds[grepl("Rfast", out$method)]
cat(sprintf("\nwith covariates / without: %.2f (goal <= 3)\n",
            with_cov$seconds / plain$seconds))
cat(sprintf("5 %% missing / complete, no covariates: %.2f (goal <= 2)\n",
            missing_plain$seconds / plain$seconds))
cat(sprintf("5 %% missing with covariates / complete without: %.2f (goal <= 5)\n",
            missing_cov$seconds / plain$seconds))
if (length(peers))
  cat(sprintf("MatrixEQTL / mreg() with covariates: %.1f (goal >= 10)\n",
              peers / with_cov$seconds))
if (length(rfast))
  cat(sprintf("Rfast / mreg() with covariates: %.1f (goal >= 5)\n",
              rfast / with_cov$seconds))
if (!is.null(memory)) {
  x_mib <- G * N * 8 / 2^20
  cat(sprintf("\npeak memory added by one call (X itself is %.0f MiB):\n", x_mib))
  for (form in names(memory)) {
    cat(sprintf("  %-20s %8.1f MiB  (%.1f %% of X)\n", form, memory[[form]],
                100 * memory[[form]] / x_mib))
  }
}
