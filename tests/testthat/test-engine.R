# The road to the compiled engine: the bare .C routine, the .Call glue that
# mreg() uses, and mreg_fit() on top of it.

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

call_fit <- function(X, y) .Call("mreg_call", X, y, PACKAGE = "torvex")

test_that("the .Call road gives the bits of the .C road", {
  d <- simulated(40, 23, seed = 5)
  d$X[3, 4] <- NA
  d$X[7, ] <- 2
  d$X[9, 1] <- Inf
  X0 <- d$X + 0
  out <- call_fit(d$X, d$y)
  ref <- .C("mreg_engine", npred = nrow(d$X), nobs = ncol(d$X),
            resp = d$y, pred = d$X, slope = double(nrow(d$X)),
            slope_se = double(nrow(d$X)), NAOK = TRUE, PACKAGE = "torvex")
  expect_identical(names(out), c("slope", "se"))
  expect_identical(out$slope, ref$slope)
  expect_identical(out$se, ref$slope_se)
  expect_true(is.nan(out$slope[7]) && is.na(out$slope[3]))
  # R's memory is read, never written
  expect_identical(d$X, X0)
})

test_that("no predictor rows and degenerate counts follow the engine", {
  out <- call_fit(matrix(double(0), nrow = 0, ncol = 4), c(1, 2, 3, 4))
  expect_identical(out, list(slope = double(0), se = double(0)))
  two <- call_fit(rbind(c(0, 1)), c(1, 3))
  expect_identical(two$slope, 2)
  expect_true(is.nan(two$se))
  none <- call_fit(matrix(double(0), nrow = 2, ncol = 0), double(0))
  expect_true(all(is.nan(c(none$slope, none$se))))
})

test_that("arguments of the wrong type or length are R errors", {
  X <- matrix(as.double(1:6), nrow = 2)
  expect_error(call_fit(matrix(1:6, nrow = 2), c(1, 2, 3)), "double matrix")
  expect_error(call_fit(as.double(1:6), c(1, 2, 3)), "double matrix")
  expect_error(call_fit(array(as.double(1:6), c(1, 2, 3)), c(1, 2, 3)),
               "double matrix")
  expect_error(call_fit(X, 1:3), "double vector")
  expect_error(call_fit(X, list(1, 2, 3)), "double vector")
  expect_error(call_fit(X, c(1, 2)), "ncol\\(X\\) = 3")
  expect_error(call_fit(X, c(1, 2, 3, 4)), "ncol\\(X\\) = 3")
})

test_that("mreg_fit of a plain response ends rows at a missing value", {
  d <- simulated(6, 12, seed = 2)
  d$X[2, 5] <- NA
  d$X[4, ] <- 1
  d$X[5, ] <- 0.1
  fit <- mreg_fit(d$X, d$y)
  expect_named(fit, c("slope", "se", "n", "df", "status", "t"))
  expect_identical(fit$t, fit$slope / fit$se)
  ref <- lm_rows(d$X[-c(2, 4, 5), ], d$y)
  expect_equal(fit$slope[-c(2, 4, 5)], ref[, 1], tolerance = 1e-10)
  expect_equal(fit$se[-c(2, 4, 5)], ref[, 2], tolerance = 1e-10)
  # complete rows of ordinary magnitude go through the engine, bit for bit
  engine <- call_fit(d$X, d$y)
  expect_identical(fit$slope[-c(2, 4, 5)], engine$slope[-c(2, 4, 5)])
  expect_identical(fit$se[-c(2, 4, 5)], engine$se[-c(2, 4, 5)])
  # a missing value and a constant row, exact or not exact in binary: NA
  for (i in c(2, 4, 5)) {
    expect_true(is.na(fit$slope[i]) && !is.nan(fit$slope[i]),
                info = paste("row", i))
    expect_true(is.na(fit$se[i]) && !is.nan(fit$se[i]), info = paste("row", i))
  }
  expect_identical(fit$n, c(12, 11, 12, 12, 12, 12))
  expect_identical(fit$df, c(10, NA, 10, NA, NA, 10))
})

test_that("the screen's .Call glue refuses what it cannot read", {
  d <- simulated(3, 10, seed = 8)
  model <- torvex:::screen_model(d$y, NULL, TRUE)
  fit <- function(X, m = model, layout = 0L, range = c(0, nrow(d$X)),
                  threads = 1L) {
    .Call("screen_fit_call", X, m, layout, range, threads, PACKAGE = "torvex")
  }
  with <- function(...) utils::modifyList(model, list(...))
  expect_identical(fit(d$X)$slope, mreg(d$X, d$y)$slope)
  expect_identical(fit(t(d$X), layout = 1L), fit(d$X))
  expect_identical(fit(d$X, range = c(1, 2))$slope, fit(d$X)$slope[2:3])
  expect_error(fit(matrix(as.character(1:30), 3)), "double, integer or logical")
  expect_error(fit(1:30), "must be a matrix")
  expect_error(fit(d$X[, 1:9]), "as many observations")
  expect_error(fit(d$X, with(y = d$y[1:9])), "as many observations")
  expect_error(fit(d$X, with(omit = NA)), "TRUE or FALSE")
  expect_error(fit(d$X, layout = 2L), "layout must be")
  expect_error(fit(d$X, threads = 0L), "threads must be")
  for (range in list(c(0, 4), c(-1, 1), c(0.5, 1), 1)) {
    expect_error(fit(d$X, range = range), "range must be",
                 info = paste("range", deparse(range)))
  }
  file <- list(file = tempfile(), type = "double", nrow = 3, ncol = 10,
               offset = 0)
  expect_error(fit(file), "cannot be opened")
  writeBin(as.vector(d$X)[-1], file$file)
  expect_error(fit(file), "shorter than its dimensions need")
  writeBin(as.vector(d$X), file$file)
  expect_identical(fit(file), fit(d$X))
  unlink(file$file)
  expect_error(fit(replace(file, "type", "float")), "type 'float'")
  # a model that screen_model() does not make
  expect_error(fit(d$X, 1:3), "not a screen model|must be a screen model")
  expect_error(fit(d$X, with(y = 1:10)), "y must be a double vector")
  expect_error(fit(d$X, with(y = NULL)), "y must be a double vector")
  expect_error(fit(d$X, with(Z = matrix(1, 9, 1))), "one row per observation")
  expect_error(fit(d$X, with(Z = matrix(1L, 10, 1))), "one row per observation")
  expect_error(fit(d$X, with(Z = matrix(0, 10, 0))), "one row per observation")
})

test_that("the GLM screens' .Call glue reads the model R made and refuses others", {
  set.seed(9)
  X <- matrix(rnorm(40), 4)
  y <- c(0, 1, 1, 0, 1, 0, 0, 1, 1, 0)
  Z <- cbind(age = rnorm(10))
  model <- torvex:::glm_model(y, Z, "binomial", TRUE)
  # the model carries no null model: the fits make it natively
  expect_null(model$eta0)
  expect_null(model$beta0)
  fit <- function(m = model, routine = "glm_fit_call") {
    .Call(routine, X, 0L, c(0, 4), 1L, m, PACKAGE = "torvex")
  }
  with <- function(...) utils::modifyList(model, list(...))
  expect_identical(fit()$slope, mreg(X, y, Z, family = binomial())$slope)
  expect_error(fit(1:3), "must be a GLM model")
  expect_error(fit(with(y = 1:10)), "y must be a double vector")
  expect_error(fit(with(y = y[-1], Z = NULL)), "one value per observation of X")
  expect_error(fit(with(Z = Z[-1, , drop = FALSE])), "one row per observation")
  expect_error(fit(with(code = 4L)), "code must be 1L")
  expect_error(fit(with(code = 3L)), "go to the linear screen")
  expect_error(fit(with(omit = NA)), "TRUE or FALSE")
  expect_identical(.Call("glm_null_call", model, PACKAGE = "torvex"), TRUE)
  # a null model that does not converge (y separated by the covariate) is
  # an R error of the call, as glm_model() would have said
  separated <- with(Z = cbind(age = y - 0.5))
  expect_identical(.Call("glm_null_call", separated, PACKAGE = "torvex"), FALSE)
  expect_error(fit(separated), "null model .* does not converge")
  expect_error(torvex:::glm_model(y, cbind(age = y - 0.5), "binomial", TRUE),
               class = "torvex_bad_argument")
  # the estimating equations: the same model with its clusters
  clusters <- torvex:::as_clusters(rep(1:5, each = 2), NULL, "exchangeable",
                                   10)
  gee <- torvex:::glm_model(y, Z, "binomial", TRUE, clusters)
  expect_identical(fit(gee, "gee_fit_call")$slope,
                   mreg(X, y, Z, family = binomial(), id = rep(1:5, each = 2),
                        corstr = "exchangeable")$slope)
  for (damage in list(list(corstr = 4L), list(occasions = 0L),
                      list(id = gee$id[-1]), list(times = rev(gee$times)),
                      list(id = gee$id + 0.5))) {
    expect_error(fit(utils::modifyList(gee, damage), "gee_fit_call"),
                 "corstr|occasions|id|times", info = names(damage))
  }
})

test_that("the pair screen's .Call glue makes the basis of the covariates it is given", {
  set.seed(10)
  X <- matrix(rnorm(60), 6)
  Y <- matrix(rnorm(20), 2)
  Z <- cbind(a = rnorm(10), b = rnorm(10))
  P <- torvex:::as_predictors(X)
  model <- torvex:::pairs_model(P, torvex:::as_responses(Y, 10, "rows"), Z,
                                TRUE)
  # the model carries the covariates, not a basis
  expect_identical(model$Z, Z)
  plan <- torvex:::pairs_plan(P, model, 1, NULL, c(128L, 256L), 1)
  screen <- function(m) torvex:::screen_block(P, m, plan)
  ref <- screen(model)
  by_lm <- mapply(function(i, j) unname(coef(lm(Y[j, ] ~ Z + X[i, ]))[4]),
                  ref$predictor, ref$response)
  expect_length(ref$slope, 12)
  expect_equal(ref$slope, by_lm, tolerance = 1e-12)
  with <- function(...) utils::modifyList(model, list(...))
  expect_error(screen(with(Z = Z[-1, ])), "one row per observation")
  expect_error(screen(with(Z = matrix(rnorm(80), 10))), "fewer columns")
})
