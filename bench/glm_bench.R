# mreg() with binomial(), poisson() and with clusters (GEE, exchangeable,
# clusters of 4) against loops of glm(), bigstatsr's big_univLogReg and a
# loop of geepack's geeglm(), on one simulated screen with 5 covariates, in
# one run (pin it: taskset -c N; every method runs on one core, except the
# row of mreg(threads = k), k the cores the run may use, when more than
# one: taskset -c N-M). The loops are timed on a sample of rows and
# extrapolated to all rows, which the table says; big_univLogReg runs on all
# rows, on a filebacked matrix made beforehand. Peak memory of each mreg()
# form is measured in a child R process. Run through bash bench/r.sh glm,
# or with torvex installed:
#   Rscript bench/glm_bench.R [G N]
args <- commandArgs(trailingOnly = TRUE)
source(file.path(Sys.getenv("TORVEX_BENCH", "bench"), "support.R"))

simulate <- function(G, N) {
  set.seed(1)
  X <- matrix(rbinom(G * N, 2, 0.3), nrow = G) + 0
  C <- matrix(rnorm(N * 5), N, dimnames = list(NULL, sprintf("c%d", 1:5)))
  id <- rep(seq_len(ceiling(N / 4)), each = 4)[seq_len(N)]
  subject <- rnorm(max(id))[id]
  y <- rbinom(N, 1, plogis(-0.5 + 0.4 * X[1, ] + C %*% rnorm(5, sd = 0.3)))
  yc <- rbinom(N, 1, plogis(-0.5 + 0.4 * X[1, ] + subject))
  counts <- rpois(N, exp(0.5 + 0.2 * X[1, ] + C %*% rnorm(5, sd = 0.2)))
  list(X = X, C = C, id = id, y = as.vector(y), yc = yc,
       counts = as.vector(counts))
}

# In a child process: the peak resident memory that one call adds, in MiB.
if (length(args) >= 1 && args[1] == "--memory") {
  suppressPackageStartupMessages(library(torvex))
  d <- simulate(as.integer(args[3]), as.integer(args[4]))
  status <- function(field) {
    line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"),
                 value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  gc(FALSE)
  writeLines("5", "/proc/self/clear_refs")
  before <- status("VmRSS")
  fit <- if (args[2] == "logistic") {
    mreg(d$X, d$y, covariates = d$C, family = binomial())
  } else {
    mreg(d$X, d$yc, covariates = d$C, family = binomial(), id = d$id,
         corstr = "exchangeable")
  }
  cat(status("VmHWM") - before, "\n")
  quit(save = "no")
}

G <- if (length(args) >= 1) as.integer(args[1]) else 20000L
N <- if (length(args) >= 2) as.integer(args[2]) else 1000L
suppressPackageStartupMessages(library(torvex))
d <- simulate(G, N)
X <- d$X
C <- d$C

rel <- function(a, b) max(abs(a / b - 1), na.rm = TRUE)

rows <- list()
add <- function(method, seconds, note, agreement = NA_real_) {
  rows[[length(rows) + 1]] <<- data.frame(method = method, seconds = seconds,
                                          agreement = agreement, note = note)
}

logistic <- timed(function() {
  mreg(X, d$y, covariates = C, family = binomial())
})
add("mreg(family = binomial())", logistic$seconds, "all rows")

sampled <- sort(sample.int(G, min(G, 100L)))
# The slopes and standard errors of glm() on the sampled rows, and the time.
glm_loop <- function(y, family) {
  seconds <- system.time(fits <- vapply(sampled, function(i) {
    x <- X[i, ]
    fit <- glm(y ~ x + C, family = family)
    summary(fit)$coefficients["x", 1:2]
  }, numeric(2)))[["elapsed"]]
  list(seconds = seconds, fits = fits)
}
loop <- glm_loop(d$y, binomial())
glm_fits <- loop$fits
loop <- loop$seconds
add("loop of glm()", loop * G / length(sampled),
    sprintf("%d rows timed, extrapolated", length(sampled)),
    rel(logistic$value$slope[sampled], glm_fits[1, ]))

counts <- timed(function() {
  mreg(X, d$counts, covariates = C, family = poisson())
})
add("mreg(family = poisson())", counts$seconds, "all rows")
loop <- glm_loop(d$counts, poisson())
add("loop of glm(family = poisson())", loop$seconds * G / length(sampled),
    sprintf("%d rows timed, extrapolated", length(sampled)),
    rel(counts$value$slope[sampled], loop$fits[1, ]))

cores <- if (.Platform$OS.type == "unix") {
  length(parallel::mcaffinity())
} else {
  1L
}
if (cores > 1) {
  threaded <- timed(function() {
    mreg(X, d$y, covariates = C, family = binomial(), threads = cores)
  })
  stopifnot(identical(threaded$value, logistic$value))
  add(sprintf("mreg(family = binomial(), threads = %d)", cores),
      threaded$seconds, sprintf("all rows, %d cores; same bits", cores))
}

if (requireNamespace("bigstatsr", quietly = TRUE)) {
  fbm <- bigstatsr::as_FBM(t(X))  # made beforehand: N x G, not timed
  r <- timed(function() {
    bigstatsr::big_univLogReg(fbm, y01.train = d$y, covar.train = C,
                              ncores = 1)
  })
  add("bigstatsr::big_univLogReg", r$seconds, "all rows, FBM made before",
      rel(logistic$value$slope, r$value$estim))
} else {
  cat("bigstatsr is not installed (bash bench/setup.sh): left out\n")
}

gee <- timed(function() {
  mreg(X, d$yc, covariates = C, family = binomial(), id = d$id,
       corstr = "exchangeable")
}, times = 1)
add("mreg(id =, corstr = \"exchangeable\")", gee$seconds, "all rows")
if (requireNamespace("geepack", quietly = TRUE)) {
  sampled_gee <- sampled[seq_len(min(length(sampled), 20L))]
  loop <- system.time(gee_fits <- vapply(sampled_gee, function(i) {
    data <- data.frame(y = d$yc, x = X[i, ], C, id = d$id)
    fit <- geepack::geeglm(y ~ x + c1 + c2 + c3 + c4 + c5, family = binomial,
                           data = data, id = id, corstr = "exchangeable")
    unlist(coef(summary(fit))["x", 1:2])
  }, numeric(2)))[["elapsed"]]
  add("loop of geepack::geeglm()", loop * G / length(sampled_gee),
      sprintf("%d rows timed, extrapolated", length(sampled_gee)),
      rel(gee$value$slope[sampled_gee], gee_fits[1, ]))
} else {
  cat("geepack is not installed (bash bench/setup.sh): left out\n")
}

memory <- NULL
if (file.exists("/proc/self/status")) {
  script <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  rscript <- file.path(R.home("bin"), "Rscript")
  memory <- vapply(c("logistic", "gee"), function(form) {
    out <- system2(rscript, c(script, "--memory", form, G, N), stdout = TRUE)
    as.numeric(out[length(out)])
  }, numeric(1))
}

out <- do.call(rbind, rows)
cat(sprintf("\n%d x %d predictors, 5 covariates, one core, %s\n", G, N,
            R.version.string))
cat("agreement: largest relative difference in slope from mreg()",
    "(default convergence of each peer)\n\n")
cat(sprintf("%-40s %10s %10s  %s\n", "method", "seconds", "slope", "note"))
for (i in seq_len(nrow(out))) {
  with(out[i, ], cat(sprintf("%-40s %10.2f %10.1e  %s\n", method, seconds,
                             agreement, note)))
}
ratio <- function(name, base) {
  s <- out$seconds[out$method == name]
  if (length(s)) s / base else NA_real_
}
cat(sprintf("\nglm() loop / mreg() logistic: %.1f (goal >= 100)\n",
            ratio("loop of glm()", logistic$seconds)))
cat(sprintf("big_univLogReg / mreg() logistic: %.2f (goal >= 2)\n",
            ratio("bigstatsr::big_univLogReg", logistic$seconds)))
cat(sprintf("glm() loop / mreg() poisson: %.1f\n",
            ratio("loop of glm(family = poisson())", counts$seconds)))
if (cores > 1) {
  cat(sprintf("mreg() logistic, 1 thread / %d threads: %.2f\n", cores,
              logistic$seconds / threaded$seconds))
}
cat(sprintf("geeglm() loop / mreg() GEE: %.1f (goal >= 100)\n",
            ratio("loop of geepack::geeglm()", gee$seconds)))
if (!is.null(memory)) {
  x_mib <- G * N * 8 / 2^20
  cat(sprintf("\npeak memory added by one call (X itself is %.0f MiB):\n",
              x_mib))
  for (form in names(memory)) {
    cat(sprintf("  %-10s %8.1f MiB  (%.1f %% of X)\n", form, memory[[form]],
                100 * memory[[form]] / x_mib))
  }
}
