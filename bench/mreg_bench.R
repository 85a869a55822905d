# mreg() against the other ways R has of fitting one simple regression per
# row, all on the same simulated data in one run, with each method's
# agreement with lm() on a sample of rows. Run through bench/r.sh, or with
# torvex installed: Rscript bench/mreg_bench.R [G N]
args <- as.integer(commandArgs(trailingOnly = TRUE))
source(file.path(Sys.getenv("TORVEX_BENCH", "bench"), "support.R"))
G <- if (length(args) >= 1) args[1] else 20000L
N <- if (length(args) >= 2) args[2] else 1000L
sampled <- min(G, 200L)
suppressPackageStartupMessages(library(torvex))

set.seed(1)
X <- matrix(rnorm(G * N, mean = 3, sd = 2), nrow = G)
y <- 0.3 * X[1, ] + rnorm(N)
rows <- sort(sample(G, sampled))


lm_fit <- function(i) summary(lm(y ~ X[i, ]))$coefficients[2, 1:2]
reference <- t(vapply(rows, lm_fit, numeric(2)))

results <- list()
add <- function(name, seconds, slope, se, note = "") {
  err <- function(v, ref) {
    if (is.null(v)) return(NA_real_)
    max(abs(v[rows] - ref)) / max(abs(ref))
  }
  results[[length(results) + 1]] <<- data.frame(
    method = name, seconds = seconds,
    slope_err = err(slope, reference[, 1]), se_err = err(se, reference[, 2]),
    note = note, stringsAsFactors = FALSE)
}

# The two fastest take tens of milliseconds, so they get more tries.
r <- timed(function() mreg(X, y), times = 15)
add("mreg()", r$seconds, r$value$slope, r$value$se)
mreg_seconds <- r$seconds

r <- timed(function() .Call("mreg_call", X, y, PACKAGE = "torvex"),
           times = 15)
add("engine through .Call (the engine's own time)", r$seconds,
    r$value$slope, r$value$se)

r <- timed(function() .C("mreg_engine", npred = G, nobs = N, resp = y,
                         pred = X, slope = double(G), slope_se = double(G),
                         NAOK = TRUE, PACKAGE = "torvex"))
add("engine through .C (copies X in and out)", r$seconds, r$value$slope,
    r$value$slope_se)

r <- timed(function() t(vapply(rows, lm_fit, numeric(2))), times = 1)
add("loop of lm()", r$seconds * G / sampled, NULL, NULL,
    sprintf("timed on %d rows, extrapolated to %d", sampled, G))

base_form <- function() {
  xbar <- rowMeans(X)
  Xc <- X - xbar
  yc <- y - mean(y)
  Sxx <- rowSums(Xc * Xc)
  Sxy <- rowSums(Xc * rep(yc, each = G))
  slope <- Sxy / Sxx
  a <- mean(y) - slope * xbar
  res <- rep(y, each = G) - (slope * X + a)
  list(slope = slope, se = sqrt(rowSums(res * res) / (N - 2) / Sxx))
}
r <- timed(base_form)
add("base R, vectorised closed form", r$seconds, r$value$slope, r$value$se)

blas_form <- function() {
  Xc <- X - rowMeans(X)
  Sxx <- rowSums(Xc * Xc)
  yc <- y - mean(y)
  Syy <- sum(yc * yc)
  rho <- as.vector((Xc / sqrt(Sxx)) %*% (yc / sqrt(Syy)))
  slope <- rho * sqrt(Syy / Sxx)
  list(slope = slope, se = sqrt(Syy * (1 - rho^2) / ((N - 2) * Sxx)))
}
r <- timed(blas_form)
add(sprintf("centre, scale, multiply (BLAS: %s)",
            basename(extSoftVersion()[["BLAS"]])),
    r$seconds, r$value$slope, r$value$se)

if (requireNamespace("MatrixEQTL", quietly = TRUE)) {
  named <- X
  rownames(named) <- as.character(seq_len(G))
  meqtl <- function() {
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
    i <- as.integer(as.character(e$snps))
    slope <- se <- numeric(G)
    slope[i] <- e$beta
    se[i] <- e$beta / e$statistic
    list(slope = slope, se = se)
  }
  r <- timed(meqtl)
  add("MatrixEQTL, linear model", r$seconds, r$value$slope, r$value$se,
      "standard error as beta / t; includes slicing X")
} else {
  cat("MatrixEQTL is not installed (bash bench/setup.sh): left out\n")
}

if (requireNamespace("Rfast", quietly = TRUE)) {
  r <- timed(function() Rfast::allbetas(y, t(X)))
  add("Rfast::allbetas", r$seconds, r$value[, 2], NULL,
      "slopes only; includes t(X)")
} else {
  cat("Rfast is not installed (bash bench/setup.sh): left out\n")
}

out <- do.call(rbind, results)
out$ratio <- out$seconds / mreg_seconds
cat(sprintf("\n%d x %d predictors, one core, %s\n", G, N, R.version.string))
cat(sprintf(paste("agreement with lm() on %d rows: largest difference over",
                  "the largest lm() value\n\n"), sampled))
cat(sprintf("%-46s %10s %12s %10s %10s  %s\n", "method", "seconds",
            "/ mreg()", "slope", "se", ""))
for (k in seq_len(nrow(out))) {
  with(out[k, ], cat(sprintf("%-46s %10.3f %12.2f %10.1e %10.1e  %s\n",
                             method, seconds, ratio, slope_err, se_err,
                             note)))
}
