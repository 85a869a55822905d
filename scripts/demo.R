# A simulated screen: one response, 20,000 candidate predictor rows of 500
# observations, a handful of which carry a real effect.
library(torvex)

set.seed(2026)
G <- 20000
N <- 500
X <- matrix(rnorm(G * N), nrow = G,
            dimnames = list(sprintf("pred%05d", seq_len(G)), NULL))
y <- 0.4 * X[17, ] - 0.3 * X[4242, ] + 0.25 * X[19999, ] + rnorm(N)

elapsed <- system.time(fit <- mreg(X, y))[["elapsed"]]

cat(sprintf("mreg(): %d rows x %d observations in %.3f s\n\n", G, N, elapsed))
print(fit, n = 8, digits = 4)
cat("\n")
print(summary(fit))

sample_rows <- sample.int(G, 200)
lm_time <- system.time(
  ref <- t(vapply(sample_rows, function(i) {
    summary(lm(y ~ X[i, ]))$coefficients[2, 1:2]
  }, numeric(2))))[["elapsed"]]
lm_all <- lm_time * G / length(sample_rows)
agree <- max(abs(ref[, 1] - fit$slope[sample_rows]) / abs(ref[, 1]),
             abs(ref[, 2] - fit$se[sample_rows]) / ref[, 2])
cat(sprintf(
  "\nlm() on a sample of %d rows took %.3f s: about %.1f s for all %d rows,\n",
  length(sample_rows), lm_time, lm_all, G))
cat(sprintf("%.0fx the time of mreg(); largest relative difference %.2g.\n",
            lm_all / max(elapsed, 1e-3), agree))
