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
    expect_identical(fit$n, as.integer(ref[, 3]), info = family)
    expect_equal(fit$p.value, 2 * pnorm(-abs(fit$slope / fit$se)), info = family)
    expect_true(all(fit$converged), info = family)
    expect_named(fit, c("slope", "se", "z", "p.value", "adj.p.value", "n",
                        "converged"), info = family)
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
    expect_equal(fit$slope * scale, unit$slope, tolerance = 1e-12,
                 info = paste("scale", scale))
    expect_equal(fit$se * scale, unit$se, tolerance = 1e-12,
                 info = paste("scale", scale))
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
        expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-7, label = label)
        expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-7, label = label)
        if (corstr %in% c("exchangeable", "ar1")) {
          expect_lt(abs(fit$alpha[i] / ref$geese$alpha[[1]] - 1), 1e-7,
                    label = label)
        }
        if (corstr == "unstructured" && i == 1) {
          mine <- unlist(fit[i, grep("^alpha", names(fit))])
          expect_lt(max(abs(mine / unname(ref$geese$alpha) - 1)), 1e-7,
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
  expect_warning(fit <- mreg(d$X, d$gaussian, id = reused,
                             corstr = "exchangeable"),
                 "identifiers recur in runs that are not adjacent \\(10\\)")
  expect_identical(fit, ref)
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
    where <- paste(c(model$family$family, model$corstr), collapse = " ")
    ref <- run()
    for (block in c(1, 4, 22)) {
      expect_identical(run(block = block), ref, info = paste(where, "block", block))
    }
    expect_identical(run(cl = cl, block = 6), ref,
                     info = paste(where, "on a cluster, block 6"))
    skip_on_os("windows")
    expect_identical(run(cores = 2, block = 5), ref,
                     info = paste(where, "cores 2, block 5"))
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
    where <- paste(c(model$family$family, model$corstr), collapse = " ")
    ref <- run(threads = 1)
    expect_gt(sum(ref$converged, na.rm = TRUE), 50,
              label = paste("converged rows,", where))
    for (threads in c(2, 3, 8)) {
      expect_identical(run(threads = threads), ref,
                       info = paste(where, "threads", threads))
    }
    expect_identical(run(threads = 3, block = 20), ref,
                     info = paste(where, "threads 3, block 20"))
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
    where <- paste(c(model$family$family, model$corstr), collapse = " ")
    ref <- run(X + 0)
    expect_identical(run(X), ref, info = paste(where, "integer X"))
    expect_identical(run(t(X), layout = "columns", threads = 2), ref,
                     info = paste(where, "layout columns, threads 2"))
    expect_identical(run(X > 0) , run((X > 0) + 0),
                     info = paste(where, "logical X"))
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
          where <- sprintf("%s, model %d", name, i)
          expect_identical(run(bm, models[[i]], layout = layout), refs[[i]],
                           info = where)
          expect_identical(run(bm, models[[i]], layout = layout, threads = 2,
                               block = 7), refs[[i]],
                           info = paste(where, "threads 2, block 7"))
        }
      }
    }
  }
  if (requireNamespace("bigstatsr", quietly = TRUE)) {
    for (type in c("double", "integer")) {
      fbm <- bigstatsr::FBM(ncol(X), nrow(X), type = type, init = t(X))
      for (i in seq_along(models)) {
        expect_identical(run(fbm, models[[i]], threads = 3), refs[[i]],
                         info = sprintf("FBM of type %s, model %d, threads 3",
                                        type, i))
      }
      unlink(fbm$backingfile)
      expect_error(run(fbm, models[[1]]), "^Argument 'X' is a file-backed FBM whose backing file .* is gone",
                   class = "torvex_bad_argument", info = paste("FBM of type", type))
    }
  }
  skip_if_not(requireNamespace("bigmemory", quietly = TRUE) ||
                requireNamespace("bigstatsr", quietly = TRUE),
              "neither bigmemory nor bigstatsr is installed")
})

# glm() at its maximum: iterated to convergence and refitted from its own
# estimate, so that its standard error is that of the weights at the
# estimate (a single fit's comes from the weights of the step before).
# slope, se, the largest |eta| and whether glm() warned.
glm_at_max <- function(x, y, Z, family) {
  ok <- is.finite(x) & is.finite(y) & rowSums(!is.finite(Z)) == 0
  data <- data.frame(.y = y, Z, .x = x)[ok, , drop = FALSE]
  control <- glm.control(epsilon = 1e-15, maxit = 100)
  warned <- FALSE
  fit <- withCallingHandlers(
    glm(.y ~ ., data = data, family = family, control = control),
    warning = function(w) {
      warned <<- TRUE
      invokeRestart("muffleWarning")
    })
  again <- suppressWarnings(glm(.y ~ ., data = data, family = family,
                                control = control, start = coef(fit)))
  co <- summary(again)$coefficients
  c(unname(co[".x", 1:2]), max(abs(fit$linear.predictors)),
    warned || !fit$converged)
}

test_that("slope and se are glm()'s at its maximum to 1e-9, over random rows with covariates", {
  for (seed in 1:4) {
    set.seed(100 + seed)
    N <- c(20, 30, 45, 80)[seed]
    G <- 25
    Z <- cbind(a = rnorm(N), b = rbinom(N, 2, 0.4))
    X <- matrix(rnorm(G * N, sd = runif(G, 0.3, 2)), G)
    X[sample(G * N, G)] <- NA
    X[1:2, ] <- rnorm(2 * N)
    for (family in c("binomial", "poisson")) {
      y <- if (family == "binomial") {
        rbinom(N, 1, plogis(0.8 * X[1, ] + 0.5 * Z[, 1]))
      } else {
        rpois(N, exp(0.5 + 0.3 * Z[, 1] + 0.5 * X[2, ]))
      }
      fit <- mreg(X, y, covariates = Z, family = family)
      ref <- t(vapply(seq_len(G), function(i) {
        glm_at_max(X[i, ], y, Z, get(family)())
      }, numeric(4)))
      fine <- ref[, 3] < 10 & ref[, 4] == 0
      label <- sprintf("%s, N = %d", family, N)
      # every row glm() fits fine converges, with glm()'s slope and se
      expect_true(all(fit$converged[fine]), label = label)
      expect_relative(fit$slope[fine], ref[fine, 1], 1e-9, label)
      expect_relative(fit$se[fine], ref[fine, 2], 1e-9, label)
      # and a row flagged is one glm() takes to the boundary
      expect_true(all(ref[!fit$converged, 3] > 15), label = label)
    }
  }
})

test_that("covariates of far apart magnitudes give the fit of the same covariates at unit scale", {
  # Each alone is exact; together their weighted squares and products span
  # 2^2000 unless each column is brought to unit scale first.
  set.seed(31)
  N <- 150L
  u <- cbind(a = rnorm(N), b = rnorm(N))
  X <- matrix(rnorm(4 * N), 4)
  X[3, 1:10] <- NA
  for (size in c(2^505, 2^300)) {
    Z <- cbind(a = u[, 1] * size, b = u[, 2] / size)
    for (family in c("binomial", "poisson")) {
      eta <- 0.2 + 0.5 * X[1, ] + 0.4 * u[, 1] - 0.3 * u[, 2]
      y <- if (family == "binomial") rbinom(N, 1, plogis(eta)) else rpois(N, exp(eta))
      label <- sprintf("%s, covariates at %g and %g", family, size, 1 / size)
      fit <- mreg(X, y, covariates = Z, family = family)
      ref <- t(vapply(1:4, function(i) glm_at_max(X[i, ], y, u, get(family)()),
                      numeric(4)))
      expect_true(all(fit$converged), label = label)
      expect_relative(fit$slope, ref[, 1], 1e-9, label)
      expect_relative(fit$se, ref[, 2], 1e-9, label)
      expect_identical(fit$n, c(N, N, N - 10L, N), label = label)
    }
  }
  skip_if_not_installed("geepack")
  id <- rep(seq_len(N / 3), each = 3)
  Z <- cbind(a = u[, 1] * 2^505, b = u[, 2] / 2^505)
  y <- rbinom(N, 1, plogis(0.5 * X[1, ] + 0.4 * u[, 1] - 0.3 * u[, 2]))
  fit <- mreg(X[1:2, ], y, covariates = Z, family = "binomial", id = id,
              corstr = "exchangeable")
  control <- geepack::geese.control(epsilon = 1e-12, maxit = 200)
  for (i in 1:2) {
    data <- data.frame(y = y, x = X[i, ], u, id = id)
    ref <- geepack::geeglm(y ~ x + a + b, family = binomial(), data = data,
                           id = id, corstr = "exchangeable", control = control)
    co <- unlist(coef(summary(ref))["x", 1:2])
    expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-7, label = paste("gee slope, row", i))
    expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-7, label = paste("gee se, row", i))
  }
})

test_that("rows far from 0 beside their spread give glm()'s slope and se", {
  # Such a row is nearly a multiple of the intercept; fitted as it is, its
  # cross-products with the intercept are as ill-conditioned as the square
  # of its offset over its spread.
  set.seed(32)
  N <- 120L
  Z <- cbind(a = rnorm(N))
  base <- matrix(rnorm(6 * N), 6)
  offset <- c(1e4, -1e4, 1e6, 1e6, 3e5, 0)
  X <- base + offset
  X[c(2, 4), 1:7] <- NA   # the fit of a row with missing values too
  for (family in c("binomial", "poisson")) {
    eta <- 0.3 + 0.5 * base[1, ] + 0.3 * Z[, 1]
    y <- if (family == "binomial") rbinom(N, 1, plogis(eta)) else rpois(N, exp(eta))
    for (covariates in list(NULL, Z)) {
      label <- paste(family, if (is.null(covariates)) "alone" else "with a covariate")
      fit <- mreg(X, y, covariates = covariates, family = family)
      Zr <- if (is.null(covariates)) matrix(0, N, 0) else covariates
      # glm() on the row less its mean over its usable observations, the
      # same model: glm() on the row as it is stops up to 2e-9 off at an
      # offset of 1e6 (its own QR of a column nearly the intercept's)
      ref <- t(vapply(1:6, function(i) {
        x <- X[i, ] - mean(X[i, is.finite(X[i, ])])
        glm_at_max(x, y, Zr, get(family)())
      }, numeric(4)))
      expect_true(all(fit$converged), label = label)
      expect_relative(fit$slope, ref[, 1], 1e-9, label)
      expect_relative(fit$se, ref[, 2], 1e-9, label)
    }
  }
})

test_that("separation is reported as not converged, with covariates, few values and Poisson zeros", {
  set.seed(41)
  N <- 40
  w <- rnorm(N)
  x <- rnorm(N)
  y <- as.numeric(x > 0)
  counts <- rpois(N, 4)
  counts[1:8] <- 0
  cases <- list(
    # complete separation with a covariate, and by a two-valued row
    list(x = x, y = y, Z = w, family = "binomial"),
    list(x = ifelse(y == 1, 1, -1), y = y, Z = NULL, family = "binomial"),
    list(x = ifelse(y == 1, 1, -1), y = y, Z = w, family = "binomial"),
    # quasi-complete: x = 0 on both sides, above 0 only where y = 1
    list(x = ifelse(y == 1, pmax(x, 0) + rbinom(N, 1, 0.5), 0), y = y,
         Z = w, family = "binomial"),
    # a Poisson indicator that is 0 exactly where the count is 0
    list(x = as.numeric(counts > 0), y = counts, Z = NULL, family = "poisson"),
    list(x = as.numeric(counts > 0), y = counts, Z = w, family = "poisson"),
    list(x = ifelse(counts > 0, 2, runif(N, -1, 0)), y = counts,
         Z = cbind(w, w^2), family = "poisson"))
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    X <- rbind(case$x, rnorm(N))
    fit <- mreg(X, case$y, covariates = case$Z, family = case$family)
    expect_identical(fit$converged, c(FALSE, TRUE), label = sprintf("case %d", k))
    expect_true(all(is.na(unlist(fit[1, c("slope", "se", "z", "p.value")]))),
                label = sprintf("case %d", k))
  }
  # random rows that separate y, beside random covariates
  G <- 20
  X <- matrix(rnorm(G * N), G)
  Z <- cbind(a = rnorm(N), b = rnorm(N))
  yy <- as.numeric(X[1, ] + 0.1 * Z[, 1] > 0.3)
  X[2:10, ] <- t(vapply(2:10, function(i) {
    ifelse(yy == 1, abs(X[i, ]) + 0.01, -abs(X[i, ]))
  }, numeric(N)))
  fit <- mreg(X, yy, covariates = Z, family = binomial())
  expect_identical(fit$converged[2:10], rep(FALSE, 9))
  expect_true(all(is.na(fit$slope[2:10])))
})

test_that("few observations per coefficient give the maximum's slope and se, beside covariates far from 0", {
  # glm()'s deviance rule stops up to 1e-5 from the maximum here (more where
  # a Poisson mean nears 0: 5e-10 in the third fixture), and covariates at
  # -50 with a spread of 0.01 leave the weighted sums ill-conditioned; the
  # screen's Newton steps past the stop reach the maximum. Rows of the
  # package's random configurations (binomial seed 720, Poisson 147 and 2).
  fixtures <- list(
    list(family = "binomial",
      y = c(1, 1, 1, 1, 0, 0, 0, 0, 1),
      x = c(1, 0, 0, 0, 1, 0, 2, 0, 0),
      Z = cbind(
        a = c(-49.997049740073159, -49.986034529649785, -49.991699247372559,
              -49.990085867720509, -49.996572552423125, -49.99226613596813,
              -50.006097053988682, -49.98587458192371, -49.98365780187514),
        b = c(7.5815358274428172e-151, 6.6484686862142991e-151,
              6.5803133278113416e-151, -6.2327700332682458e-151,
              7.4186628112422218e-153, -2.0090816614079747e-151,
              -6.532797362740151e-151, 1.8122813699354594e-151,
              1.1760361033228603e-150),
        c = c(-3.3648103197137862e-151, 2.2241557921215411e-151,
              -7.3741640159961108e-151, 9.6735711549148155e-152,
              -7.2629853071722211e-151, 4.8094364383842017e-151,
              1.1757960447412981e-150, -1.4537213925357905e-151,
              -7.3301653480952274e-151))),
    list(family = "poisson",
      y = c(3, 0, 0, 1, 2),
      x = c(-1.6960108469823387, -9.4389728082629674, 9.7612058347345076,
            1.2631545186455306, -2.8841880616469178),
      Z = cbind(
        a = c(-49.982468406062736, -50.022913706540599, -50.00151540914203,
              -50.002068983210087, -49.994244687759981),
        b = c(21.513486146348498, -13.307156348304588, 17.5772168747827,
              -6.9976440522027836, -4.2287853641372548))),
    list(family = "poisson",
      y = c(2, 1, 0, 0, 2, 3),
      x = c(10000.304811051572, 9999.0451884977356, 9999.6454703728778,
            10000.602993009505, 10000.304358203717, 9999.6564379868869),
      Z = cbind(
        a = c(-49.996544863971209, -49.997509525253243, -50.00657209677167,
              -49.994474173495746, -49.991260361047679, -49.993147729684168),
        b = c(-49.985079129620125, -49.999058322935724, -49.996220132271624,
              -49.998146502745165, -50.005480449298915, -50.005731063666801))))
  for (k in seq_along(fixtures)) {
    f <- fixtures[[k]]
    label <- sprintf("fixture %d (%s, n %d)", k, f$family, length(f$y))
    fit <- mreg(rbind(f$x), f$y, covariates = f$Z, family = f$family)
    # glm() on the same model: the row less its mean, the covariates at
    # unit scale (glm() on 1e-151 values as they are loses them)
    unit <- apply(f$Z, 2, function(v) v / 2^round(log2(max(abs(v)))))
    ref <- glm_at_max(f$x - mean(f$x), f$y, unit, get(f$family)())
    expect_true(fit$converged, label = label)
    expect_relative(c(fit$slope, fit$se), ref[1:2], 1e-9, label)
  }
  # random rows at 5 to 9 observations and 4 coefficients: a row converges
  # exactly where its likelihood has a maximum (decided exactly, see
  # recession() in helper-random.R), with the maximum's slope and se
  compared <- 0
  for (seed in 1:8) {
    set.seed(200 + seed)
    N <- c(5, 6, 7, 8, 9, 9, 7, 8)[seed]
    Z <- cbind(a = rnorm(N, -50, 0.01), b = rnorm(N))
    # (glm()'s reference on the same covariates with a centred)
    centred <- cbind(a = Z[, 1] - mean(Z[, 1]), b = Z[, 2])
    X <- matrix(rnorm(6 * N), 6)
    for (family in c("binomial", "poisson")) {
      y <- if (family == "binomial") rbinom(N, 1, 0.5) else rpois(N, 2)
      label <- sprintf("%s, seed %d, n %d", family, seed, N)
      fit <- tryCatch(mreg(X, y, covariates = Z, family = family),
                      torvex_bad_argument = function(e) NULL)
      if (is.null(fit)) next # the covariates alone separate y
      has_maximum <- vapply(1:6, function(i) {
        !recession(cbind(1, Z, X[i, ]), y, family)
      }, logical(1))
      skip_if(anyNA(has_maximum), "no gmp: existence not decided")
      expect_identical(fit$converged, has_maximum, label = label)
      for (i in which(has_maximum)) {
        ref <- glm_at_max(X[i, ], y, centred, get(family)())
        expect_relative(c(fit$slope[i], fit$se[i]), ref[1:2], 1e-9,
                        sprintf("%s, row %d", label, i))
        compared <- compared + 1
      }
    }
  }
  expect_gt(compared, 60)
})

test_that("a row aliased with a covariate far from 0 beside its spread has no slope", {
  # x = v + 2 and x = -3 v, v at -50 with a spread of 0.01: glm() gives x
  # no coefficient; with the covariate as it is, the weighted sums' rounding
  # once left such a row a slope with a standard error of 1e5 and more
  for (seed in 1:30) {
    set.seed(seed)
    N <- c(8, 20, 40)[seed %% 3 + 1]
    family <- c("binomial", "poisson")[seed %% 2 + 1]
    v <- rnorm(N, -50, 0.01)
    y <- if (family == "binomial") rbinom(N, 1, 0.5) else rpois(N, 2)
    X <- rbind(v + 2, -3 * v, rnorm(N))
    fit <- tryCatch(mreg(X, y, covariates = v, family = family),
                    torvex_bad_argument = function(e) NULL)
    if (is.null(fit)) next # a null model separated by v
    label <- sprintf("%s, seed %d, n %d", family, seed, N)
    expect_identical(fit$converged[1:2], c(NA, NA), label = label)
    expect_true(all(is.na(unlist(fit[1:2, c("slope", "se", "z", "p.value")]))),
                label = label)
    for (i in 1:2) {
      ref <- coef(glm(y ~ v + X[i, ], family = family))
      expect_true(is.na(ref[[3]]), label = label)
    }
  }
})

test_that("a maximum with a mean near 0 is fitted, one within 10 eps of it is not", {
  # an observation ever further out, on the side the slope sends to 0: its
  # mean at the maximum falls from 6e-8 to 1e-18. glm() clamps the logit's
  # means for |eta| > 30 and warns of fitted probabilities numerically 0 or
  # 1 from there (4e-15 at -16), though its fit is the maximum's to 1e-13;
  # the screen's rule is the mean at the maximum against 10 * eps
  x <- c(-1, -0.5, 0, 0.5, 1, -1, -0.5, 0, 0.5, 1, 0)
  y <- c(0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0)
  far <- c(-8, -10, -12, -14, -16, -18, -20)
  X <- t(vapply(far, function(v) c(x, v), numeric(12)))
  fit <- mreg(X, c(y, 0), family = binomial())
  smallest <- numeric(length(far))
  for (i in seq_along(far)) {
    ref <- suppressWarnings(glm(c(y, 0) ~ X[i, ], family = binomial(),
                                control = glm.control(epsilon = 1e-15, maxit = 100)))
    smallest[i] <- plogis(min(ref$linear.predictors))
    if (smallest[i] > 10 * .Machine$double.eps) {
      co <- glm_at_max(X[i, ], c(y, 0), matrix(0, 12, 0), binomial())
      expect_relative(c(fit$slope[i], fit$se[i]), co[1:2], 1e-9,
                      sprintf("x at %g", far[i]))
    }
  }
  expect_identical(fit$converged, smallest > 10 * .Machine$double.eps)
  expect_identical(fit$converged, c(rep(TRUE, 5), FALSE, FALSE))
})

test_that("k + 2 usable observations give a Poisson slope and se, fewer none", {
  set.seed(42)
  N <- 12
  Z <- cbind(a = rnorm(N), b = rnorm(N))
  X <- matrix(rnorm(4 * N), 4)
  y <- rpois(N, 3) + 1
  X[1, -(1:4)] <- NA    # k + 2 = 4 usable observations
  X[2, -(1:3)] <- NA    # 3: no slope
  X[3, -(1:5)] <- NA
  fit <- mreg(X, y, covariates = Z, family = poisson())
  expect_identical(fit$n, c(4L, 3L, 5L, 12L))
  expect_identical(fit$converged, c(TRUE, NA, TRUE, TRUE))
  for (i in c(1, 3, 4)) {
    ref <- glm_at_max(X[i, ], y, Z, poisson())
    expect_relative(c(fit$slope[i], fit$se[i]), ref[1:2], 1e-8,
                    sprintf("row %d", i))
  }
  expect_true(all(is.na(unlist(fit[2, c("slope", "se", "z", "p.value")]))))
  # a binomial fit through k + 2 observations is at 0 and 1: not converged
  yb <- rep(c(0, 1), 6)
  fitb <- mreg(X, yb, covariates = Z, family = binomial())
  expect_identical(fitb$converged[1:2], c(FALSE, NA))
  # without covariates, 2 observations of a Poisson screen
  two <- mreg(rbind(c(1, 2, NA), c(1, NA, NA)), c(3, 5, 1), family = poisson())
  expect_identical(two$converged, c(TRUE, NA))
  expect_relative(two$slope[1], log(5 / 3), 1e-12, "two observations")
})

test_that("a Poisson screen with too few usable observations is an error naming them", {
  X <- matrix(rnorm(20), 2)
  y <- c(3, NA, NA, NA, NA, NA, NA, NA, NA, NA)
  expect_error(mreg(X, y, family = poisson()), class = "torvex_bad_argument",
               regexp = "'y' .*1 usable observations")
  Z <- cbind(a = rnorm(10), b = rnorm(10))
  y <- c(3, 1, 4, NA, NA, NA, NA, NA, NA, NA)
  expect_error(mreg(X, y, covariates = Z, family = poisson()),
               class = "torvex_bad_argument",
               regexp = "'covariates' .*3 usable observations .* at least 4")
  Z[1:7, 2] <- NA
  expect_error(mreg(X, rpois(10, 2) + 1, covariates = Z, family = poisson()),
               class = "torvex_bad_argument", regexp = "'covariates'")
})

test_that("a dropped covariate's missing values leave observations out of the estimating equations", {
  set.seed(43)
  N <- 60
  id <- rep(1:15, each = 4)
  X <- matrix(rnorm(3 * N), 3)
  y <- rpois(N, exp(0.3 * X[1, ]))
  Z <- cbind(a = rnorm(N), one = replace(rep(1, N), c(5, 22), NA))
  for (corstr in c("independence", "exchangeable")) {
    fit <- suppressWarnings(mreg(X, y, covariates = Z, family = poisson(),
                                 id = id, corstr = corstr))
    keep <- -c(5, 22)
    ref <- mreg(X[, keep], y[keep], covariates = Z[keep, "a"],
                family = poisson(), id = id[keep], corstr = corstr,
                waves = ((seq_len(N) - 1) %% 4)[keep])
    expect_identical(fit$n, rep(58L, 3), info = corstr)
    expect_equal(fit$slope, ref$slope, tolerance = 1e-10, info = corstr)
    expect_equal(fit$se, ref$se, tolerance = 1e-10, info = corstr)
  }
})

test_that("a covariate constant on a row's observations is left out of that row's glm", {
  set.seed(44)
  N <- 30
  # 1 wherever row 1 is observed, and of overall mean 1
  Z <- cbind(z = c(rep(1, 20), rep(c(0, 2), 5)), pc = rnorm(N))
  X <- matrix(rnorm(3 * N), 3)
  X[1, 21:30] <- NA
  X[2, 25:30] <- NA
  for (family in c("binomial", "poisson")) {
    y <- if (family == "binomial") rbinom(N, 1, 0.5) else rpois(N, 3)
    fit <- mreg(X, y, covariates = Z, family = family)
    for (i in 1:3) {
      ok <- is.finite(X[i, ])
      # glm() with its default tolerance leaves z out where it is constant
      # (iterated to convergence, its QR's tolerance is too small to)
      kept <- if (length(unique(Z[ok, "z"])) == 1) "pc" else c("z", "pc")
      if (i == 1) expect_identical(kept, "pc", info = family)
      ref <- glm_at_max(X[i, ], y, Z[, kept, drop = FALSE], get(family)())
      expect_relative(c(fit$slope[i], fit$se[i]), ref[1:2], 1e-9,
                      sprintf("%s row %d", family, i))
    }
  }
})

test_that("z and p stay right where the slope overflows", {
  d <- glm_screen(G = 4)
  # values below the normal range, whose slope is beyond the doubles; the
  # same values times 2^1040 (exact, in two factors) give the reference
  tiny <- d$X * 2^-520 * 2^-520
  for (family in c("binomial", "poisson")) {
    fit <- mreg(tiny, d[[family]], covariates = d$covariates, family = family)
    ref <- mreg(tiny * 2^520 * 2^520, d[[family]], covariates = d$covariates,
                family = family)
    expect_equal(fit$z, ref$z, tolerance = 1e-12, label = family)
    expect_equal(fit$p.value, ref$p.value, tolerance = 1e-10, label = family)
    expect_identical(fit$slope, sign(ref$slope) * Inf, label = family)
    expect_identical(fit$se, rep(Inf, 4), label = family)
  }
})

# geeglm() iterated to convergence on one row's usable observations: slope,
# se and the correlation's parameters, or NULL where it fails.
geeglm_row <- function(data, formula, family, corstr, waves = FALSE) {
  control <- geepack::geese.control(epsilon = 1e-12, maxit = 200)
  fit <- tryCatch(suppressWarnings(if (waves) {
    geepack::geeglm(formula, family = get(family)(), data = data, id = id,
                    waves = waves, corstr = corstr, control = control)
  } else {
    geepack::geeglm(formula, family = get(family)(), data = data, id = id,
                    corstr = corstr, control = control)
  }), error = function(e) NULL)
  if (is.null(fit) || fit$geese$error != 0) return(NULL)
  list(co = unname(unlist(coef(summary(fit))["x", 1:2])),
       alpha = unname(fit$geese$alpha))
}

# Few clusters of three, as in a small repeated-measures study: a cluster
# effect of standard deviation sd and a covariate z beside x.
small_gee <- function(seed, K, family, sd = 1) {
  set.seed(seed)
  id <- rep(seq_len(K), each = 3)
  N <- length(id)
  u <- rnorm(K, sd = sd)[id]
  x <- rnorm(N)
  z <- rnorm(N)
  y <- switch(family, gaussian = rnorm(N) + u,
              binomial = rbinom(N, 1, plogis(u)),
              poisson = rpois(N, exp(0.5 + u)))
  data.frame(y = y, x = x, z = z, id = id)
}

test_that("few clusters converge where geeglm() does, to its slope and se", {
  skip_if_not_installed("geepack")
  # Fits whose steps shrink slowly (the correlation estimated from the
  # coefficients moves with them) and need more than 25 iterations, beside
  # random ones of 10 to 30 clusters, with and without a covariate.
  cases <- list(
    list("exchangeable", "binomial", 10, 45), list("exchangeable", "binomial", 10, 179),
    list("ar1", "binomial", 10, 7), list("ar1", "binomial", 10, 200),
    list("unstructured", "gaussian", 10, 8), list("unstructured", "gaussian", 10, 11),
    list("unstructured", "gaussian", 10, 28))
  set.seed(99)
  for (k in 1:12) {
    cases[[length(cases) + 1]] <- list(
      sample(c("exchangeable", "ar1", "unstructured"), 1),
      sample(c("gaussian", "binomial"), 1), sample(c(10, 20, 30), 1),
      sample(1000, 1), sample(c(TRUE, FALSE), 1))
  }
  fitted <- 0
  for (case in cases) {
    corstr <- case[[1]]
    family <- case[[2]]
    covariate <- if (length(case) > 4) case[[5]] else TRUE
    d <- small_gee(case[[4]], case[[3]], family)
    label <- paste(corstr, family, case[[3]], case[[4]], covariate)
    formula <- if (covariate) y ~ x + z else y ~ x
    fit <- mreg(rbind(d$x), d$y, id = d$id, corstr = corstr, family = family,
                covariates = if (covariate) d["z"])
    ref <- geeglm_row(d, formula, family, corstr)
    if (is.null(ref)) next
    fitted <- fitted + 1
    expect_true(fit$converged, label = label)
    expect_lt(abs(fit$slope / ref$co[1] - 1), 1e-7, label = label)
    expect_lt(abs(fit$se / ref$co[2] - 1), 1e-7, label = label)
    mine <- unlist(fit[1, grep("^alpha", names(fit))])
    expect_lt(max(abs(mine - ref$alpha)), 1e-7, label = label)
  }
  expect_gt(fitted, 15)
})

test_that("a fit whose steps shrink slowly and unevenly goes on to convergence", {
  skip_if_not_installed("geepack")
  # An unstructured correlation near singular: the steps shrink by about a
  # tenth per iteration, unevenly (some grow from one iteration to the
  # next), for some 150 iterations; geeglm() stops at its 25 with its
  # defaults and converges iterated further.
  d <- small_gee(118, 10, "binomial")
  fit <- mreg(rbind(d$x), d$y, id = d$id, corstr = "unstructured",
              family = "binomial", covariates = d["z"])
  ref <- suppressWarnings(geepack::geeglm(
    y ~ z + x, family = binomial(), data = d, id = id, corstr = "unstructured",
    control = geepack::geese.control(epsilon = 1e-12, maxit = 500)))
  expect_identical(ref$geese$error, 0L)
  co <- unname(unlist(coef(summary(ref))["x", 1:2]))
  expect_true(fit$converged)
  expect_lt(abs(fit$slope / co[1] - 1), 1e-7)
  expect_lt(abs(fit$se / co[2] - 1), 1e-7)
})

# The ar1 estimating equations in plain R, as ?mreg describes them, for
# y ~ x (canonical link of family): the lag of two observations of a
# cluster is the number of steps between their occasions, the occasions
# being the distinct values of waves (increasing); rho is the least-squares
# fit of rho^lag to the products r_a r_b / phi of the Pearson residuals over
# the pairs of every cluster (minimised over (-1, 1), then polished by
# Newton's method on its derivative); the scale phi = sum(r^2) / n; each
# step solves the sums of D' V^-1 D and D' V^-1 (y - mu); the robust
# (sandwich) standard error at the fit.
ar1_in_r <- function(y, x, id, waves, family) {
  fam <- get(family)()
  X <- cbind(1, x)
  steps <- match(waves, sort(unique(waves))) - 1
  clusters <- split(seq_along(y), factor(id, levels = unique(id)))
  beta <- c(glm.fit(X[, 1, drop = FALSE], y, family = fam)$coefficients, 0)
  pairs <- do.call(rbind, lapply(clusters, function(k) {
    if (length(k) < 2) return(NULL)
    ab <- t(combn(length(k), 2))
    cbind(k[ab[, 1]], k[ab[, 2]])
  }))
  lag <- abs(steps[pairs[, 2]] - steps[pairs[, 1]])
  rho_of <- function(z) {
    loss <- function(rho) sum((z - rho^lag)^2)
    rho <- optimize(loss, c(-0.9999, 0.9999), tol = 1e-12)$minimum
    for (i in 1:50) {
      g <- sum((z - rho^lag) * lag * rho^(lag - 1))
      h <- sum(-(lag * rho^(lag - 1))^2 +
                 (z - rho^lag) * lag * (lag - 1) * rho^pmax(lag - 2, 0))
      rho <- rho - g / h
    }
    rho
  }
  for (iteration in 1:500) {
    eta <- drop(X %*% beta)
    mu <- fam$linkinv(eta)
    v <- fam$variance(mu)
    r <- (y - mu) / sqrt(v)
    phi <- sum(r^2) / length(y)
    rho <- rho_of(r[pairs[, 1]] * r[pairs[, 2]] / phi)
    sums <- function(k) {
      R <- rho^abs(outer(steps[k], steps[k], "-"))
      D <- X[k, , drop = FALSE] * v[k]
      W <- solve(diag(sqrt(v[k]), length(k)) %*% R %*%
                   diag(sqrt(v[k]), length(k)))
      list(H = t(D) %*% W %*% D, g = t(D) %*% W %*% (y[k] - mu[k]))
    }
    each <- lapply(clusters, sums)
    H <- Reduce(`+`, lapply(each, `[[`, "H"))
    step <- solve(H, Reduce(`+`, lapply(each, `[[`, "g")))
    beta <- beta + drop(step)
    if (max(abs(step)) < 1e-14 * (max(abs(beta)) + 1)) break
  }
  meat <- Reduce(`+`, lapply(each, function(s) s$g %*% t(s$g)))
  V <- solve(H) %*% meat %*% solve(H)
  c(slope = beta[2], se = sqrt(V[2, 2]), rho = rho)
}

test_that("ar1 counts lags in steps between occasions, as geeglm(waves =) does", {
  skip_if_not_installed("geepack")
  set.seed(21)
  K <- 12
  id <- rep(seq_len(K), each = 3)
  N <- length(id)
  designs <- list(
    # three times of 1 ... 8 per cluster, some times seen in no cluster
    drawn = as.vector(replicate(K, sort(sample(8, 3)))),
    # every time even
    even = rep(c(2, 4, 6), K),
    # a gap far beyond any lag of steps, and times beyond int range
    far = rep(c(1, 2, 1e8), K),
    huge = rep(c(-3e9, 0, 2^40), K))
  for (family in c("gaussian", "binomial", "poisson")) {
    x <- rnorm(N)
    u <- rnorm(K)[id]
    y <- switch(family, gaussian = x + u + rnorm(N),
                binomial = rbinom(N, 1, plogis(u)),
                poisson = rpois(N, exp(0.3 + 0.5 * u)))
    for (name in names(designs)) {
      label <- paste(family, name)
      waves <- designs[[name]]
      fit <- mreg(rbind(x), y, id = id, waves = waves, corstr = "ar1",
                  family = family)
      expect_true(fit$converged, label = label)
      mine <- ar1_in_r(y, x, id, waves, family)
      expect_lt(abs(fit$slope / mine[[1]] - 1), 1e-8, label = label)
      expect_lt(abs(fit$se / mine[[2]] - 1), 1e-8, label = label)
      expect_lt(abs(fit$alpha - mine[[3]]), 1e-8, label = label)
      ref <- geeglm_row(data.frame(y = y, x = x, id = id, waves = waves),
                        y ~ x, family, "ar1", waves = TRUE)
      expect_lt(abs(fit$slope / ref$co[1] - 1), 1e-7, label = label)
      expect_lt(abs(fit$se / ref$co[2] - 1), 1e-7, label = label)
      expect_lt(abs(fit$alpha - ref$alpha), 1e-7, label = label)
    }
    # A row that misses the second visit everywhere: its occasions are the
    # first and third, one step apart (as geeglm() counts them on the row's
    # observations).
    X <- rbind(x, replace(x, seq(2, N, by = 3), NA))
    fit <- mreg(X, y, id = id, corstr = "ar1", family = family)
    seen <- is.finite(X[2, ])
    data <- data.frame(y = y, x = x, id = id, waves = rep(1:3, K))[seen, ]
    ref <- geeglm_row(data, y ~ x, family, "ar1", waves = TRUE)
    expect_true(fit$converged[2], label = family)
    expect_lt(abs(fit$slope[2] / ref$co[1] - 1), 1e-7, label = family)
    expect_lt(abs(fit$se[2] / ref$co[2] - 1), 1e-7, label = family)
    expect_lt(abs(fit$alpha[2] - ref$alpha), 1e-7, label = family)
  }
})

test_that("ar1 without a pair one step apart fits rho from the smallest lag", {
  # Half the subjects seen at odd visits, half at even ones: every lag is
  # of two steps or more, where the slope of rho^lag is 0 at rho = 0
  # (geeglm() stays at rho = 0, which is independence).
  set.seed(8)
  K <- 30
  id <- rep(seq_len(K), each = 3)
  waves <- as.vector(sapply(seq_len(K), function(k) {
    if (k %% 2 == 1) c(1, 3, 5) else c(2, 4, 6)
  }))
  x <- rnorm(length(id))
  y <- x + rnorm(K)[id] + rnorm(length(id))
  fit <- mreg(rbind(x), y, id = id, waves = waves, corstr = "ar1")
  mine <- ar1_in_r(y, x, id, waves, "gaussian")
  expect_true(fit$converged)
  expect_gt(fit$alpha, 0.2)
  expect_lt(abs(fit$slope / mine[[1]] - 1), 1e-8)
  expect_lt(abs(fit$se / mine[[2]] - 1), 1e-8)
  expect_lt(abs(fit$alpha - mine[[3]]), 1e-8)
})

test_that("a gap in waves of any size gives the fit of a step", {
  set.seed(4)
  id <- rep(1:30, each = 4)
  X <- matrix(rnorm(3 * 120), 3)
  y <- X[1, ] + rnorm(30)[id] + rnorm(120)
  ref <- mreg(X, y, id = id, waves = rep(1:4, 30), corstr = "ar1")
  for (last in c(1e8, 2^31 + 7, 2^53)) {
    expect_identical(mreg(X, y, id = id, waves = rep(c(1, 2, 3, last), 30),
                          corstr = "ar1"), ref, info = paste("last wave", last))
  }
  expect_error(mreg(X, y, id = id, waves = rep(c(1, 2, 3, 2^31 + 7), 30),
                    corstr = "unstructured"),
               "^Argument 'waves' spans", class = "torvex_bad_argument")
})

test_that("y constant within every cluster is not converged with a correlation", {
  skip_if_not_installed("geepack")
  set.seed(12)
  K <- 20
  sizes <- rep(c(2, 3, 4, 1), 5)
  id <- rep(seq_len(K), sizes)
  N <- length(id)
  X <- rbind(rnorm(N), rep(rnorm(K), sizes))  # varying within, and not
  responses <- list(gaussian = rnorm(K), binomial = rbinom(K, 1, 0.5),
                    poisson = rpois(K, 3))
  for (family in names(responses)) {
    y <- rep(responses[[family]], sizes)
    for (corstr in c("exchangeable", "ar1", "unstructured")) {
      label <- paste(family, corstr)
      fit <- mreg(X, y, id = id, corstr = corstr, family = family)
      expect_identical(fit$converged, c(FALSE, FALSE), label = label)
      expect_true(all(is.na(fit[, c("slope", "se", "z", "p.value")])),
                  label = label)
    }
    # Independence has no correlation to estimate: geeglm()'s fit.
    fit <- mreg(X, y, id = id, family = family)
    for (i in 1:2) {
      ref <- geeglm_row(data.frame(y = y, x = X[i, ], id = id), y ~ x, family,
                        "independence")
      expect_lt(abs(fit$slope[i] / ref$co[1] - 1), 1e-7, label = family)
      expect_lt(abs(fit$se[i] / ref$co[2] - 1), 1e-7, label = family)
    }
  }
  # One cluster with two values is enough for a fit.
  y <- rep(responses$gaussian, sizes)
  y[2] <- y[2] + 1
  fit <- mreg(X, y, id = id, corstr = "exchangeable")
  expect_identical(fit$converged, c(TRUE, TRUE))
})

test_that("corstr without id and identifiers that recur apart are warned of", {
  d <- gee_screen(G = 2, clusters = 30)
  expect_warning(fit <- mreg(d$X, d$gaussian, corstr = "exchangeable"),
                 "corstr = \"exchangeable\" is ignored without 'id'")
  expect_identical(fit, mreg(d$X, d$gaussian))
  expect_silent(mreg(d$X, d$gaussian, corstr = "independence"))
  N <- ncol(d$X)
  id <- rep(1:30, length.out = N)
  expect_warning(fit <- mreg(d$X, d$gaussian, id = id, corstr = "exchangeable"),
                 "identifiers recur in runs that are not adjacent \\(1, 2, 3, \\.\\.\\.\\)")
  expect_identical(fit, mreg(d$X, d$gaussian, id = seq_len(N),
                             corstr = "exchangeable"))
  expect_silent(mreg(d$X, d$gaussian, id = sort(id), corstr = "exchangeable"))
})

test_that("a row whose observations fall in one cluster has no slope, in every structure", {
  d <- gee_screen(G = 3)
  X <- d$X
  X[2, d$id != d$id[5]] <- NA
  for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
    fit <- mreg(X, d$gaussian, id = d$id, corstr = corstr)
    expect_identical(is.na(fit$slope), c(FALSE, TRUE, FALSE), label = corstr)
    expect_identical(fit$converged, c(TRUE, NA, TRUE), label = corstr)
    expect_identical(is.na(fit$se), c(FALSE, TRUE, FALSE), label = corstr)
    expect_identical(fit$n[2], sum(d$id == d$id[5]), label = corstr)
  }
})

test_that("a slope resting on one observation has none, in every structure and family", {
  d <- gee_screen(G = 4, clusters = 40)
  N <- length(d$id)
  X <- matrix(0, 4, N)
  X[1, 7] <- 1                     # one observation apart
  X[2, ] <- 3
  X[2, 12] <- 5                    # the same, shifted
  X[3, c(2, 9)] <- c(1, NA)        # one apart among the usable ones
  X[4, c(7, 30)] <- 1              # two apart: a slope
  for (family in c("gaussian", "binomial", "poisson")) {
    for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
      label <- paste(family, corstr)
      fit <- mreg(X, d[[family]], id = d$id, corstr = corstr, family = family)
      expect_identical(is.na(fit$slope), c(TRUE, TRUE, TRUE, FALSE), label = label)
      expect_identical(fit$converged[1:3], rep(NA, 3), label = label)
      expect_identical(fit$n, c(N, N, N - 1L, N), label = label)
    }
  }
  # Why: with independence the residual of the observation apart is 0 at
  # the fit, and the robust se (geeglm()'s too) has only the variance of
  # the others' mean, about sqrt(n) times too small. Over repeated data of
  # no effect, |z| > 1.96 far more often than 5 % of the time.
  skip_if_not_installed("geepack")
  set.seed(7)
  z <- replicate(40, {
    y <- rnorm(N)
    f <- geepack::geeglm(y ~ x, data = data.frame(y = y, x = X[1, ], id = d$id),
                         id = id, corstr = "independence")
    coef(summary(f))["x", "Estimate"] / coef(summary(f))["x", "Std.err"]
  })
  expect_gt(mean(abs(z) > 1.96), 0.5)
})

test_that("a gaussian y of any size gives the estimating equations' fit", {
  skip_if_not_installed("geepack")
  d <- gee_screen(G = 3, clusters = 40)
  control <- geepack::geese.control(epsilon = 1e-12, maxit = 200)
  for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
    fit <- function(scale) {
      mreg(d$X, d$gaussian * scale, covariates = d$covariates,
           family = "gaussian", id = d$id, corstr = corstr)
    }
    # y times 2^-500 and 2^500 are the same fit scaled by 2^1000 (exact)
    tiny <- fit(2^-500)
    huge <- fit(2^500)
    unit <- fit(1)
    # (not a power of two: the null model's rounding is 1e30's)
    big <- fit(1e30)
    expect_true(all(tiny$converged), label = corstr)
    expect_identical(tiny$slope * 2^500 * 2^500, huge$slope, label = corstr)
    expect_identical(tiny$se * 2^500 * 2^500, huge$se, label = corstr)
    expect_identical(tiny$z, huge$z, label = corstr)
    for (i in seq_len(nrow(d$X))) {
      data <- data.frame(y = d$gaussian, x = d$X[i, ], d$covariates, id = d$id)
      ref <- geepack::geeglm(y ~ x + z1 + z2, data = data, id = id,
                             corstr = corstr, control = control)
      co <- unlist(coef(summary(ref))["x", 1:2])
      label <- paste(corstr, i)
      expect_lt(abs(tiny$slope[i] * 2^500 / co[[1]] - 1), 1e-7, label = label)
      expect_lt(abs(tiny$se[i] * 2^500 / co[[2]] - 1), 1e-7, label = label)
      expect_lt(abs(huge$se[i] / 2^500 / co[[2]] - 1), 1e-7, label = label)
      expect_lt(abs(unit$se[i] / co[[2]] - 1), 1e-7, label = label)
      expect_lt(abs(big$slope[i] / 1e30 / co[[1]] - 1), 1e-7, label = label)
      expect_lt(abs(big$se[i] / 1e30 / co[[2]] - 1), 1e-7, label = label)
    }
  }
})

test_that("GEE z and p stay right where the slope overflows", {
  d <- gee_screen(G = 4, clusters = 30)
  # x of size 1e-200 against y of size 1e200: slopes beyond the doubles;
  # and x below the normal range. The same rows scaled into range (exact)
  # give the reference z.
  cases <- list(list(x = 2^-665, y = 2^665), list(x = 2^-520 * 2^-520, y = 1))
  for (case in cases) {
    X <- d$X * case$x
    for (corstr in c("independence", "exchangeable", "ar1")) {
      label <- paste(corstr, case$x)
      fit <- mreg(X, d$gaussian * case$y, covariates = d$covariates,
                  family = "gaussian", id = d$id, corstr = corstr)
      ref <- mreg(X / case$x, d$gaussian * case$y, covariates = d$covariates,
                  family = "gaussian", id = d$id, corstr = corstr)
      expect_equal(fit$z, ref$z, tolerance = 1e-12, label = label)
      expect_equal(fit$p.value, ref$p.value, tolerance = 1e-10, label = label)
      expect_identical(fit$slope, sign(ref$slope) * Inf, label = label)
      expect_identical(fit$se, rep(Inf, 4), label = label)
    }
  }
  tiny <- d$X * 2^-520 * 2^-520
  fit <- mreg(tiny, d$binomial, covariates = d$covariates,
              family = "binomial", id = d$id, corstr = "exchangeable")
  ref <- mreg(tiny * 2^520 * 2^520, d$binomial, covariates = d$covariates,
              family = "binomial", id = d$id, corstr = "exchangeable")
  expect_equal(fit$z, ref$z, tolerance = 1e-12)
  expect_identical(fit$se, rep(Inf, 4))
})

test_that("GEE rows take covariates of very different magnitudes", {
  skip_if_not_installed("geepack")
  d <- gee_screen(G = 3, clusters = 40)
  control <- geepack::geese.control(epsilon = 1e-12, maxit = 200)
  # one covariate at 2^-500, another at 2^500: scaling a covariate by a
  # power of two only rescales its coefficient, so geeglm() on the
  # covariates at unit scale is the reference
  apart <- data.frame(z1 = d$covariates$z1 * 2^-500,
                      z2 = d$covariates$z2 * 2^500)
  for (family in c("gaussian", "binomial", "poisson")) {
    for (corstr in c("independence", "exchangeable", "ar1")) {
      label <- paste(family, corstr)
      y <- d[[family]]
      fit <- mreg(d$X, y, covariates = apart, family = family, id = d$id,
                  corstr = corstr)
      expect_true(all(fit$converged), label = label)
      for (i in seq_len(nrow(d$X))) {
        data <- data.frame(y = y, x = d$X[i, ], d$covariates, id = d$id)
        ref <- geepack::geeglm(y ~ x + z1 + z2, family = get(family)(),
                               data = data, id = id, corstr = corstr,
                               control = control)
        co <- unlist(coef(summary(ref))["x", 1:2])
        expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-7, label = label)
        expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-7, label = label)
      }
    }
  }
})

# geeglm() iterated to convergence on row i of X less its mean over its
# usable observations, with the covariates less theirs: the same model (the
# slope of x and its robust se do not change), which geeglm() fits without
# the ill-conditioning of columns far from 0 beside their spread.
geeglm_centred <- function(X, i, y, covariates, id, family, corstr) {
  use <- is.finite(X[i, ])
  data <- data.frame(y = y[use], x = X[i, use] - mean(X[i, use]), id = id[use])
  for (name in names(covariates)) {
    z <- covariates[[name]][use]
    data[[name]] <- z - mean(z)
  }
  formula <- stats::as.formula(paste("y ~ x +", paste(names(covariates), collapse = " + ")))
  ref <- geepack::geeglm(formula, family = get(family)(), data = data, id = id,
                         corstr = corstr,
                         control = geepack::geese.control(epsilon = 1e-12, maxit = 200))
  unlist(coef(summary(ref))["x", 1:2])
}

test_that("GEE rows far from 0 beside their spread give geeglm()'s slope and se", {
  skip_if_not_installed("geepack")
  # Such a row is nearly a multiple of the intercept: fitted as it is, its
  # cross-products with the intercept are as ill-conditioned as the square
  # of its offset over its spread (the se was 4e-4 off at 1e6). A row with
  # missing values (at the last observations of their clusters, so that the
  # occasions are geeglm()'s positions) and one at 0 beside them.
  d <- gee_screen(G = 4, clusters = 40, seed = 12)
  X <- d$X + c(1e6, -3e5, 1e4, 0)
  X[2, c(3, 17)] <- NA
  for (family in c("gaussian", "binomial", "poisson")) {
    for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
      label <- paste(family, corstr)
      fit <- mreg(X, d[[family]], covariates = d$covariates, family = family,
                  id = d$id, corstr = corstr)
      expect_true(all(fit$converged), label = label)
      for (i in seq_len(nrow(X))) {
        co <- geeglm_centred(X, i, d[[family]], d$covariates, d$id, family, corstr)
        expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-7, label = paste(label, i))
        expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-7, label = paste(label, i))
      }
    }
  }
})

test_that("GEE covariates far from 0 beside their spread give geeglm()'s se", {
  skip_if_not_installed("geepack")
  # The steps correct the rounding of ill-conditioned cross-products, so the
  # slope stays right, but a sandwich made from them keeps it (the se was
  # 3e-5 off with a covariate 1e6 times its spread from 0).
  d <- gee_screen(G = 4, clusters = 40, seed = 12)
  covariates <- data.frame(z1 = 1e4 + 0.01 * d$covariates$z1,
                           z2 = -2e4 + d$covariates$z2)
  X <- d$X
  X[2, c(3, 17)] <- NA
  for (family in c("gaussian", "binomial", "poisson")) {
    for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
      label <- paste(family, corstr)
      fit <- mreg(X, d[[family]], covariates = covariates, family = family,
                  id = d$id, corstr = corstr)
      expect_true(all(fit$converged), label = label)
      for (i in seq_len(nrow(X))) {
        co <- geeglm_centred(X, i, d[[family]], covariates, d$id, family, corstr)
        expect_lt(abs(fit$slope[i] / co[[1]] - 1), 1e-7, label = paste(label, i))
        expect_lt(abs(fit$se[i] / co[[2]] - 1), 1e-7, label = paste(label, i))
      }
    }
  }
})

test_that("a cross-product singular only at a later iteration is a failed fit, not aliasing", {
  # A binomial row of two values whose iterations reach an unstructured
  # correlation that makes the scoring step's cross-product singular: not
  # converged (FALSE), where converged NA is kept for rows with no slope by
  # their design (x aliased with the covariates, one cluster, too few
  # observations).
  d <- random_config(346, "unstructured", min_clusters = 10)
  fit <- screen_call(d)
  use <- is.finite(d$y) & complete_covariates(d$frame, d$N) & is.finite(d$X[3, ])
  expect_equal(qr(cbind(1, d$X[3, use]))$rank, 2)
  expect_identical(fit$converged[3], FALSE)
  expect_true(is.na(fit$slope[3]))
})
