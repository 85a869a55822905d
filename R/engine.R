# The road to the compiled engine.

# Slopes and standard errors of the regressions of y on each row of X, X a
# double matrix and y a double vector of ncol(X) values, as the engine
# computes them: NaN where a row is constant or holds NA, NaN or Inf.
mreg_fit <- function(X, y) {
  G <- nrow(X)
  out <- .C(mreg_engine,
            npred = as.integer(G),
            nobs = as.integer(ncol(X)),
            resp = y,
            pred = X,
            slope = double(G),
            slope_se = double(G),
            NAOK = TRUE)
  list(slope = out$slope, se = out$slope_se)
}
