# Row-wise simple linear regression of y on each row of X (documented in
# man/mreg.Rd).
mreg <- function(X, y) {
  X <- as_predictors(X)
  y <- as_response(y, ncol(X))
  fit <- mreg_fit(X, y)
  t <- fit$slope / fit$se
  p <- 2 * pt(-abs(t), df = length(y) - 2)
  result <- data.frame(slope = fit$slope, se = fit$se, t = t, p.value = p)
  if (!is.null(rownames(X))) rownames(result) <- make.unique(rownames(X))
  result
}
