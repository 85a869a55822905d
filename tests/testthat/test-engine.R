call_engine <- function(X, y, slope = double(nrow(X))) {
  .C("mreg_engine",
     npred = nrow(X), nobs = ncol(X), resp = as.double(y),
     pred = X, slope = as.double(slope), slope_se = double(nrow(X)),
     PACKAGE = "torvex")
}

test_that("the bare .C call agrees with lm()", {
  d <- simulated(30, 25, seed = 11)
  out <- call_engine(d$X, d$y)
  ref <- lm_rows(d$X, d$y)
  expect_equal(out$slope, ref[, 1], tolerance = 1e-10)
  expect_equal(out$slope_se, ref[, 2], tolerance = 1e-10)
  # .C hands back every argument; the inputs come back as they went in
  expect_identical(out$pred, d$X)
  expect_identical(out$resp, d$y)
})

test_that("the worked example gives its slope and standard error", {
  out <- call_engine(matrix(c(0, 1, 2, 3), nrow = 1), c(1, 3, 2, 5))
  expect_equal(out$slope, 1.1, tolerance = 1e-14)
  expect_equal(out$slope_se, sqrt(0.27), tolerance = 1e-14)
})

test_that("start values in slope shift the cross-product sum", {
  X <- rbind(c(0, 1, 2, 3), c(0, 1, 2, 3))
  y <- c(1, 3, 2, 5)
  out <- call_engine(X, y, slope = c(0, 2))
  # Sxx = 5 and Sxy = 5.5, so a start value v gives (v + 5.5) / 5
  expect_equal(out$slope, c(1.1, 7.5 / 5), tolerance = 1e-14)
  b <- 7.5 / 5
  r <- y - (b * X[2, ] + (mean(y) - b * mean(X[2, ])))
  expect_equal(out$slope_se[2], sqrt(sum(r^2) / 2 / 5), tolerance = 1e-14)
})

test_that("no predictor rows leaves the outputs untouched", {
  out <- .C("mreg_engine", npred = 0L, nobs = 3L, resp = c(1, 2, 3),
            pred = double(0), slope = 5, slope_se = 6, PACKAGE = "torvex")
  expect_identical(c(out$slope, out$slope_se), c(5, 6))
})
