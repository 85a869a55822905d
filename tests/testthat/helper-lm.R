# The reference: lm() on one predictor row at a time.
lm_row <- function(x, y) {
  unname(summary(lm(y ~ x))$coefficients[2, 1:2])
}

lm_rows <- function(X, y) {
  t(vapply(seq_len(nrow(X)), function(i) lm_row(X[i, ], y), numeric(2)))
}

simulated <- function(G, N, seed) {
  set.seed(seed)
  X <- matrix(rnorm(G * N, mean = 3, sd = 2), nrow = G)
  y <- 0.5 * X[1, ] + rnorm(N)
  list(X = X, y = y)
}
