# Row-wise logistic and Poisson regression against glm(), and estimating
# equations against geepack's geeglm().

# glm() iterated until its deviance stops changing: its default stops at a
# relative change of 1e-8, which leaves its own slope about 1e-7 and its
# standard error (from the weights of the step before) about 1e-5 from the
# maximum, where mreg() lands to rounding.
glm_row <- function(x, y, covariates, family) {
  data <- data.frame(.y = y, .x = x, covariates)
  data <- data[stats::complete.cases(data) & is.finite(data$.x), , drop = FALSE]
  fit <- glm(.y ~ ., data = data, family = family,
             control = glm.control(epsilon = 1e-15, maxit = 100))
  co <- summary(fit)$coefficients
  c(unname(co[".x", 1:2]), nrow(data))
}

glm_screen <- function(G = 12, N = 150, seed = 7) {
  set.seed(seed)
  covariates <- data.frame(age = rnorm(N, 50, 10),
                           batch = factor(sample(c("a", "b", "c"), N, TRUE)))
  X <- matrix(rbinom(G * N, 2, 0.3), G) + rnorm(G * N, sd = 0.1)
  eta <- -0.5 + 0.6 * X[1, ] + 0.02 * (covariates$age - 50)
  list(X = X, covariates = covariates,
       binomial = rbinom(N, 1, plogis(eta)),
       poisson = rpois(N, exp(0.3 + 0.4 * X[2, ])))
}

expect_relative <- function(actual, expected, tolerance, label) {
  ok <- !is.na(expected)
  expect_identical(is.na(actual), !ok, label = label)
  expect_lt(max(abs(actual[ok] / expected[ok] - 1)), tolerance, label = label)
}

test_that("converged rows give glm()'s slope and se, with covariates and missing values", {
  d <- glm_screen()
  X <- d$X
  X[3, c(4, 9, 30)] <- NA
  X[4, 11] <- NaN
  d$covariates$age[17] <- NA
  for (family in c("binomial", "poisson")) {
    y <- replace(d[[family]], 25, NA)
    fit <- mreg(X, y, covariates = d$covariates, family = family)
    ref <- t(vapply(seq_len(nrow(X)), function(i) {
      glm_row(X[i, ], y, d$covariates, get(family)())
    }, numeric(3)))
    expect_relative(fit$slope, ref[, 1], 1e-8, family)
    expect_relative(fit$se, ref[, 2], 1e-8, family)
    expect_identical(fit$n, as.integer(ref[, 3]))
    expect_equal(fit$p.value, 2 * pnorm(-abs(fit$slope / fit$se)))
    expect_true(all(fit$converged))
    expect_named(fit, c("slope", "se", "z", "p.value", "adj.p.value", "n",
                        "converged"))
  }
})

test_that("a binomial y may be 0/1, logical or a two-level factor", {
  d <- glm_screen(G = 4)
  ref <- mreg(d$X, d$binomial, family = binomial())
  expect_identical(mreg(d$X, d$binomial == 1, family = binomial), ref)
  expect_identical(mreg(d$X, factor(d$binomial, labels = c("control", "case")),
                        family = "binomial"), ref)
})

test_that("separation and constant rows give NA, counted in print and summary", {
  d <- glm_screen(G = 5)
  y <- d$binomial
  X <- d$X
  X[2, ] <- y + rnorm(length(y), sd = 0.01)   # complete separation
  X[3, ] <- 1                                 # constant: no slope
  X[4, ] <- ifelse(y == 1, 1, runif(length(y)))  # quasi-complete separation
  fit <- mreg(X, y, family = binomial())
  expect_identical(fit$converged, c(TRUE, FALSE, NA, FALSE, TRUE))
  expect_true(all(is.na(fit[2:4, c("slope", "se", "z", "p.value")])))
  expect_false(anyNA(fit[c(1, 5), c("slope", "se", "z", "p.value")]))
  expect_output(print(fit), "3 rows with NA \\(2 rows not converged\\)")
  expect_output(print(summary(fit)), "2 rows not converged")
})

test_that("with missing = \"row\", a row with a missing value has no slope", {
  d <- glm_screen(G = 3)
  X <- d$X
  X[2, 5] <- NA
  fit <- mreg(X, d$binomial, family = binomial(), missing = "row")
  expect_identical(is.na(fit$slope), c(FALSE, TRUE, FALSE))
  expect_identical(fit$converged, c(TRUE, NA, TRUE))
})

test_that("rows of any finite magnitude give the answer at unit scale", {
  d <- glm_screen(G = 3)
  unit <- mreg(d$X, d$binomial, family = binomial())
  for (scale in c(2^600, 2^-600, 1e200, 1e-200)) {
    fit <- mreg(d$X * scale, d$binomial, family = binomial())
    expect_equal(fit$slope * scale, unit$slope, tolerance = 1e-12)
    expect_equal(fit$se * scale, unit$se, tolerance = 1e-12)
  }
})

test_that("gaussian without id is the linear screen, bit for bit", {
  d <- simulated(6, 30, 3)
  expect_identical(mreg(d$X, d$y, family = gaussian()), mreg(d$X, d$y))
  expect_identical(mreg(d$X, d$y, family = "gaussian"), mreg(d$X, d$y))
})

gee_screen <- function(G = 5, clusters = 100, seed = 11) {
  set.seed(seed)
  size <- sample(2:4, clusters, replace = TRUE)
  id <- rep(seq_len(clusters) * 10, size)
  N <- length(id)
  subject <- rnorm(clusters)[match(id, unique(id))]
  X <- matrix(rnorm(G * N), G)
  covariates <- data.frame(z1 = rnorm(N), z2 = rnorm(N))
  list(X = X, id = id, covariates = covariates,
       binomial = rbinom(N, 1, plogis(0.2 + 0.5 * X[1, ] + subject)),
       poisson = rpois(N, exp(0.2 + 0.3 * X[1, ] + 0.5 * subject)),
       gaussian = X[1, ] + subject + covariates$z1 + rnorm(N))
}

test_that("estimating equations give geeglm()'s slope, se and correlation", {
  skip_if_not_installed("geepack")
  d <- gee_screen()
  X <- d$X
  X[2, c(3, 17)] <- NA
  control <- geepack::geese.control(epsilon = 1e-12, maxit = 200)
  for (family in c("binomial", "poisson", "gaussian")) {
    for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
      label <- paste(family, corstr)
      y <- d[[family]]
      fit <- mreg(X, y, covariates = d$covariates, family = family, id = d$id,
                  corstr = corstr)
      expect_true(all(fit$converged), label = label)
      for (i in seq_len(nrow(X))) {
        # geeglm() (geepack 1.3) crashes on an unstructured correlation
        # whose clusters miss an occasion inside them, as row 2's do.
        if (corstr == "unstructured" && i == 2) next
        data <- data.frame(y = y, x = X[i, ], d$covariates, id = d$id)
        # The times as mreg() takes them: positions within the clusters of
        # all observations, kept when an observation is left out.
        data$waves <- stats::ave(seq_along(d$id), d$id, FUN = seq_along)
        data <- data[is.finite(data$x), ]
        ref <- geepack::geeglm(y ~ x + z1 + z2, family = get(family)(),
                               data = data, id = id, waves = waves,
                               corstr = corstr, control = control)
        co <- unlist(coef(summary(ref))["x", 1:2])
        expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-6, label = label)
        expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-6, label = label)
        if (corstr %in% c("exchangeable", "ar1")) {
          expect_lt(abs(fit$alpha[i] / ref$geese$alpha[[1]] - 1), 1e-6,
                    label = label)
        }
        if (corstr == "unstructured" && i == 1) {
          mine <- unlist(fit[i, grep("^alpha", names(fit))])
          expect_lt(max(abs(mine / unname(ref$geese$alpha) - 1)), 1e-6,
                    label = label)
        }
      }
    }
  }
})

test_that("clusters are runs of equal identifiers, of any type", {
  d <- gee_screen(G = 3)
  ref <- mreg(d$X, d$gaussian, id = d$id, corstr = "exchangeable")
  expect_identical(mreg(d$X, d$gaussian, id = as.character(d$id),
                        corstr = "exchangeable"), ref)
  expect_identical(mreg(d$X, d$gaussian, id = factor(d$id),
                        corstr = "exchangeable"), ref)
  # Reusing an identifier later starts a new cluster, as a run.
  reused <- d$id
  reused[reused == max(reused)] <- d$id[1]
  expect_identical(mreg(d$X, d$gaussian, id = reused, corstr = "exchangeable"),
                   ref)
})

test_that("a row whose observations fall in one cluster has no slope", {
  d <- gee_screen(G = 3)
  X <- d$X
  X[2, d$id != d$id[1]] <- NA
  fit <- mreg(X, d$gaussian, id = d$id, corstr = "exchangeable")
  expect_identical(is.na(fit$slope), c(FALSE, TRUE, FALSE))
  expect_identical(fit$converged, c(TRUE, NA, TRUE))
})

test_that("results are identical for every block size and worker split", {
  d <- glm_screen(G = 23)
  X <- d$X
  X[cbind(sample(23, 40, TRUE), sample(150, 40, TRUE))] <- NA
  X[6, ] <- X[6, ] * 1e200
  X[8, ] <- d$binomial
  id <- rep(seq_len(50), each = 3)
  models <- list(list(family = binomial()), list(family = poisson()),
                 list(family = binomial(), id = id, corstr = "exchangeable"),
                 list(family = poisson(), id = id, corstr = "unstructured"))
  cl <- parallel::makePSOCKcluster(2)
  on.exit(parallel::stopCluster(cl))
  for (model in models) {
    y <- if (model$family$family == "binomial") d$binomial else d$poisson
    run <- function(...) {
      do.call(mreg, c(list(X, y, covariates = d$covariates), model, list(...)))
    }
    ref <- run()
    for (block in c(1, 4, 22)) expect_identical(run(block = block), ref)
    expect_identical(run(cl = cl, block = 6), ref)
    skip_on_os("windows")
    expect_identical(run(cores = 2, block = 5), ref)
  }
})

test_that("native threads give the bits of one thread", {
  d <- glm_screen(G = 70)
  X <- d$X
  X[cbind(sample(70, 60, TRUE), sample(150, 60, TRUE))] <- NA
  X[9, ] <- d$binomial
  id <- rep(seq_len(50), each = 3)
  models <- list(list(family = binomial()), list(family = poisson()),
                 list(family = binomial(), id = id, corstr = "exchangeable"),
                 list(family = poisson(), id = id, corstr = "ar1"))
  for (model in models) {
    y <- if (model$family$family == "binomial") d$binomial else d$poisson
    run <- function(...) {
      do.call(mreg, c(list(X, y, covariates = d$covariates), model, list(...)))
    }
    ref <- run(threads = 1)
    expect_gt(sum(ref$converged, na.rm = TRUE), 50)
    for (threads in c(2, 3, 8)) expect_identical(run(threads = threads), ref)
    expect_identical(run(threads = 3, block = 20), ref)
  }
})

test_that("integer, logical and column-wise X give the double matrix's bits", {
  d <- glm_screen(G = 40)
  X <- matrix(rbinom(40 * 150, 2, 0.4), 40)
  X[cbind(sample(40, 30, TRUE), sample(150, 30, TRUE))] <- NA
  id <- rep(seq_len(50), each = 3)
  for (model in list(list(family = binomial()),
                     list(family = binomial(), id = id,
                          corstr = "exchangeable"))) {
    run <- function(X, ...) {
      do.call(mreg, c(list(X, d$binomial, covariates = d$covariates), model,
                      list(...)))
    }
    ref <- run(X + 0)
    expect_identical(run(X), ref)
    expect_identical(run(t(X), layout = "columns", threads = 2), ref)
    expect_identical(run(X > 0) , run((X > 0) + 0))
  }
})

test_that("file-backed X gives the bits of the same values in memory", {
  d <- glm_screen(G = 45)
  X <- matrix(rbinom(45 * 150, 2, 0.3), 45)
  X[cbind(sample(45, 30, TRUE), sample(150, 30, TRUE))] <- NA
  id <- rep(seq_len(50), each = 3)
  models <- list(list(family = binomial()), list(family = poisson()),
                 list(family = binomial(), id = id, corstr = "exchangeable"))
  run <- function(X, model, ...) {
    y <- if (model$family$family == "binomial") d$binomial else d$poisson
    do.call(mreg, c(list(X, y, covariates = d$covariates), model, list(...)))
  }
  refs <- lapply(models, function(model) run(X + 0, model))
  if (requireNamespace("bigmemory", quietly = TRUE)) {
    dir <- tempfile()
    dir.create(dir)
    on.exit(unlink(dir, recursive = TRUE))
    for (type in c("double", "integer")) {
      for (layout in c("rows", "columns")) {
        values <- if (layout == "rows") X else t(X)
        name <- sprintf("glm-%s-%s.bin", type, layout)
        bm <- file_big_matrix(values, type, dir, name)
        for (i in seq_along(models)) {
          expect_identical(run(bm, models[[i]], layout = layout), refs[[i]])
          expect_identical(run(bm, models[[i]], layout = layout, threads = 2,
                               block = 7), refs[[i]])
        }
      }
    }
  }
  if (requireNamespace("bigstatsr", quietly = TRUE)) {
    for (type in c("double", "integer")) {
      fbm <- bigstatsr::FBM(ncol(X), nrow(X), type = type, init = t(X))
      for (i in seq_along(models)) {
        expect_identical(run(fbm, models[[i]], threads = 3), refs[[i]])
      }
      unlink(fbm$backingfile)
      expect_error(run(fbm, models[[1]]), "^Argument 'X' is a file-backed FBM whose backing file .* is gone",
                   class = "torvex_bad_argument")
    }
  }
  skip_if_not(requireNamespace("bigmemory", quietly = TRUE) ||
                requireNamespace("bigstatsr", quietly = TRUE),
              "neither bigmemory nor bigstatsr is installed")
})
