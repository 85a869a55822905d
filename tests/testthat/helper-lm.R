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

# The reference with covariates: slope, standard error and observations used
# of x in lm(y ~ x + covariates) on the observations where all are finite
# (covariates a data.frame; NA where lm() gives x no coefficient).
lm_adjusted <- function(x, y, covariates) {
  data <- data.frame(.y = y, .x = x, covariates)
  data[] <- lapply(data, function(v) {
    if (is.numeric(v)) v[!is.finite(v)] <- NA
    v
  })
  data <- data[stats::complete.cases(data), , drop = FALSE]
  for (name in names(data)) {
    if (is.factor(data[[name]]) || is.character(data[[name]])) {
      data[[name]] <- droplevels(factor(data[[name]]))
      if (nlevels(data[[name]]) < 2) data[[name]] <- NULL
    }
  }
  co <- summary(lm(.y ~ ., data = data))$coefficients
  if (!".x" %in% rownames(co)) return(c(NA, NA, nrow(data)))
  c(unname(co[".x", 1:2]), nrow(data))
}
