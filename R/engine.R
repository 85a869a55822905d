# The road to the compiled engine.

# Slopes and standard errors of the regressions of y on each row of X, X a
# double matrix and y a double vector of ncol(X) finite values: NaN for a
# constant row, NA for a row that holds a missing or non-finite value.
mreg_fit <- function(X, y) {
  # R's own memory goes to the engine read-only; the glue allocates the
  # results with zero start values.
  out <- .Call(C_mreg_call, X, y)
  slope <- out$slope
  se <- out$se
  # A non-finite predictor makes the engine's slope NaN, so only those rows
  # need a look; every row is computed on its own, the others are unaffected.
  suspect <- which(is.nan(slope))
  incomplete <- suspect[rowSums(!is.finite(X[suspect, , drop = FALSE])) > 0]
  slope[incomplete] <- NA_real_
  se[incomplete] <- NA_real_
  list(slope = slope, se = se)
}
