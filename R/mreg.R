# Row-wise simple linear regression of y on each row of X (documented in
# man/mreg.Rd).
mreg <- function(X, y) {
  X <- as_predictors(X)
  y <- as_response(y, ncol(X))
  fit <- mreg_fit(X, y)
  slope <- fit$slope
  se <- fit$se
  # Rows with missing or non-finite predictors get NA throughout; the engine
  # computes every row independently, so the other rows are unaffected.
  incomplete <- rowSums(!is.finite(X)) > 0
  slope[incomplete] <- NA_real_
  se[incomplete] <- NA_real_
  t <- slope / se
  df <- length(y) - 2
  p <- 2 * pt(-abs(t), df = df)
  result <- data.frame(slope = slope, se = se, t = t, p.value = p)
  if (!is.null(rownames(X))) rownames(result) <- make.unique(rownames(X))
  result
}
