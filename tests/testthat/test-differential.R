# The screens against the reference fits on random configurations (see
# helper-random.R): every row of every configuration must agree with lm(),
# glm() or geeglm() on its usable observations, or be NA for a reason the
# help pages give. A longer run of the same comparison: scripts/differential.R.

expect_agreement <- function(results) {
  failing <- results[results$disagreements != "", , drop = FALSE]
  expect(nrow(failing) == 0, paste0(
    "configurations disagreeing with the reference:\n",
    paste(sprintf("seed %d (%s): %s", failing$seed, failing$model,
                  substr(failing$disagreements, 1, 600)), collapse = "\n")))
  # the comparisons compared: rows were fitted and differences measured
  expect_gt(sum(results$rows), 0, label = paste(
    "rows compared for", paste(unique(results$model), collapse = ", ")))
}

run_configs <- function(seeds, compare) do.call(rbind, lapply(seeds, compare))

# Under valgrind (scripts/test.sh) the comparisons would take an hour, and
# the references' time limit would cut them short.
skip_if(nzchar(Sys.getenv("TORVEX_VALGRIND")), "under valgrind")

test_that("linear screens agree with lm() on random configurations", {
  expect_agreement(run_configs(1:150, compare_linear))
})

test_that("logistic and Poisson screens agree with glm() on random configurations", {
  for (family in c("binomial", "poisson")) {
    expect_agreement(run_configs(1:60, function(seed) compare_glm(seed, family)))
  }
})

test_that("estimating equations agree with geeglm() on random configurations", {
  skip_if_not_installed("geepack")
  skip_on_os("windows") # the references run in forked children
  for (corstr in c("independence", "exchangeable", "ar1", "unstructured")) {
    seeds <- if (corstr == "unstructured") 1:6 else 1:8
    expect_agreement(run_configs(seeds, function(seed) compare_gee(seed, corstr)))
  }
})

test_that("pair screens agree with mreg() and lm() on random configurations", {
  expect_agreement(run_configs(1:40, compare_pairs))
})

test_that("the comparison finds a wrong slope, a wrong NA and a wrong n", {
  # the comparison itself: a screen that is off must be caught
  ref <- c(slope = 2, se = 0.5, t = 4, p = 2 * pt(-4, 10))
  expect_true(length(beyond(differences(c(slope = 2 * (1 + 1e-9), se = 0.5,
                                          p = ref[["p"]]), ref, 10), 1e-10)) > 0)
  expect_equal(beyond(differences(c(slope = 2, se = 0.5, p = ref[["p"]]), ref, 10),
                      1e-10), character())
  expect_true("se" %in% beyond(differences(c(slope = 2, se = NA, p = NA), ref, 10), 1e-10))
})

test_that("the comparison decides a maximum's existence exactly, not by glm()'s tolerances", {
  skip_if_not_installed("gmp")
  # directions of recession: complete separation; one observation alone
  # where x differs (quasi-complete); a Poisson indicator 0 exactly where
  # the counts are; and their overlapping counterparts, which have none
  x <- c(-2, -1, -0.5, 0.5, 1, 2)
  one <- cbind(1, x)
  expect_true(recession(one, c(0, 0, 0, 1, 1, 1), "binomial"))
  expect_false(recession(one, c(0, 1, 0, 1, 0, 1), "binomial"))
  single <- cbind(1, c(0, 0, 0, 1, 0, 0), x)
  expect_true(recession(single, c(0, 1, 0, 1, 0, 1), "binomial"))
  expect_true(recession(single, c(0, 1, 0, 0, 0, 1), "binomial"))
  indicator <- cbind(1, c(0, 0, 1, 1, 1, 1))
  expect_true(recession(indicator, c(0, 0, 2, 1, 3, 1), "poisson"))
  expect_false(recession(indicator, c(0, 1, 2, 1, 3, 1), "poisson"))
  expect_false(recession(one, c(1, 2, 2, 1, 3, 1), "poisson"))
  # a column 0 but at one count of 0 (the count of 2 there has a maximum)
  own <- cbind(1, x, c(1, 0, 0, 0, 0, 0))
  expect_true(recession(own, c(0, 4, 2, 1, 3, 1), "poisson"))
  expect_false(recession(own, c(2, 4, 2, 1, 3, 1), "poisson"))
  # a maximum whose means come near 0 but not within 10 eps of it: glm()
  # warns from |eta| > 30 on (its clamp), and the old rule of fitted values
  # within 1e-10 took 1.6e-11 for separation; a maximum within 10 eps, and
  # separation, are not ones the screen fits
  base <- data.frame(.x = c(-1, -0.5, 0, 0.5, 1, -1, -0.5, 0, 0.5, 1, 0),
                     .y = c(0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 0))
  tight <- glm.control(epsilon = 1e-15, maxit = 100)
  judged <- vapply(c(-12, -16, -18), function(far) {
    data <- rbind(base, data.frame(.x = far, .y = 0))
    quiet_glm(.y ~ ., data, binomial(), tight)$tight_ok
  }, logical(1))
  expect_identical(judged, c(TRUE, TRUE, FALSE))
  separated <- data.frame(.x = x, .y = c(0, 0, 0, 1, 1, 1))
  expect_false(quiet_glm(.y ~ ., separated, binomial(), tight)$tight_ok)
  # a Poisson fit through as many observations as coefficients, whose
  # deviance's rounding keeps glm() at epsilon 1e-15 from converging: it
  # has a maximum
  exact <- data.frame(.x = c(-2.25, -0.25, 1.125), .z = c(-0.5, -0.875, 0.75),
                      .y = c(3, 5, 4))
  fit <- quiet_glm(.y ~ ., exact, poisson(), tight)
  expect_false(fit$ok)
  expect_true(fit$tight_ok)
})

test_that("where geeglm() lands elsewhere or fails, the equations in plain R decide", {
  skip_if_not_installed("geepack")
  skip_on_os("windows")
  # ar1 rows with two solutions of the estimating equations (geeglm() on
  # the other one; at 497 its rho is not the least-squares fit at its own
  # coefficients); unstructured rows that converge slowly (252, 411) or
  # whose steps stop shrinking (162, 511) or that fail (346); rows where
  # geeglm() fails even iterated further (exchangeable 20, ar1 8,
  # unstructured 50); an ar1 rho that is a local least-squares fit (940);
  # y constant within every cluster of two (ar1 622); slopes resting on one
  # observation (ar1 472, exchangeable 317), which have none; independence
  # rows where geeglm() iterated to 1e-12 stops on its rounding and the
  # equations are glm()'s (5709, 6025; 1601, whose plain-R iteration
  # rounds a mean to 0 on the way).
  cases <- list(c("ar1", 74), c("ar1", 307), c("ar1", 470), c("ar1", 497),
                c("ar1", 940), c("ar1", 622), c("ar1", 472),
                c("exchangeable", 317), c("independence", 5709),
                c("independence", 6025), c("independence", 1601),
                c("unstructured", 162), c("unstructured", 252),
                c("unstructured", 346), c("unstructured", 411),
                c("unstructured", 511), c("exchangeable", 20), c("ar1", 8),
                c("unstructured", 50))
  for (case in cases) {
    r <- compare_gee(as.integer(case[2]), case[1], min_clusters = 10)
    label <- paste(case, collapse = " ")
    expect_identical(r$disagreements, "", label = label)
    expect_identical(r$gated, "", label = label)
    expect_gt(r$rows, 0, label = paste("rows compared for", label))
  }
})

test_that("the plain-R equations tell the screen's solution from another", {
  skip_if_not_installed("geepack")
  d <- random_config(497, "ar1", min_clusters = 10)
  fit <- screen_call(d)
  base <- is.finite(d$y) & complete_covariates(d$frame, d$N)
  x <- d$X[2, ]
  use <- base & is.finite(x)
  judged <- judge_gee(d, 2, x, use, base, fit)
  expect_null(attr(judged, "note"))
  expect_lt(abs(judged[["slope"]] / fit$slope[2] - 1), 1e-7)
  expect_lt(abs(judged[["se"]] / fit$se[2] - 1), 1e-7)
  # from geeglm()'s rho, the other solution, whose rho is a local
  # least-squares fit only: the comparison with the screen fails
  other <- fit
  other$alpha[2] <- -0.5575711
  judged <- judge_gee(d, 2, x, use, base, other)
  expect_match(attr(judged, "note"), "local least-squares fit only")
  expect_gt(abs(judged[["slope"]] / fit$slope[2] - 1), 0.1)
  # and a row the screen leaves without a slope where the equations
  # converge with shrinking steps is not one ?mreg explains
  none <- fit
  none$slope[2] <- NA
  expect_false(judge_gee(d, 2, x, use, base, none)$documented)
})

test_that("rows whose steps from the null model run away are fitted as glm() fits them", {
  skip_if_not_installed("gmp")
  # Logistic rows on 6 to 15 observations, with or without missing values,
  # whose Newton steps from the null model with a slope of 0 leave the valid
  # means while glm()'s own start converges (the screen gave NA, converged
  # FALSE); and a null model whose only kept covariate separates, where the
  # covariate rounding leaves nearly aliased must not count (the screen's
  # error is the documented one).
  for (seed in c(3676, 8204, 9385, 10000, 271)) {
    expect_identical(compare_glm(seed, "binomial")$disagreements, "",
                     label = paste("binomial seed", seed))
  }
})

test_that("fits whose steps shrink slowly stop near their solution, not their last step", {
  skip_if_not_installed("geepack")
  # An unstructured gaussian row whose steps shrink by 3 % per iteration
  # (the step test passed 2.7e-7 from the solution), and an ar1 row whose
  # se was 1.2e-7 off where its steps shrink slowly.
  cases <- list(list(761, "unstructured"), list(639, "ar1"))
  for (case in cases) {
    result <- compare_gee(case[[1]], case[[2]], min_clusters = 10)
    expect_identical(result$disagreements, "",
                     label = paste(case[[2]], "seed", case[[1]]))
    expect_lt(max(result$slope, result$se), 1e-8,
              label = paste(case[[2]], "seed", case[[1]]))
  }
})

test_that("a root of the estimating equations where means make their counts impossible is not a fit", {
  skip_if_not_installed("geepack")
  # Unstructured Poisson, 24 counts of mean 1.5 in 11 clusters: from the
  # null model the steps pass through correlations beyond -1 and land on a
  # root with means of 1e-12 at counts of 4 (slope -12, z -6.5, where the
  # independence fit has z -0.3); geeglm() iterated further heads there and
  # fails.
  result <- compare_gee(1237, "unstructured", min_clusters = 10)
  expect_identical(result$disagreements, "")
  d <- random_config(1237, "unstructured", min_clusters = 10)
  fit <- screen_call(d)
  expect_identical(fit$converged[4], FALSE)
  expect_true(is.na(fit$slope[4]))
})

test_that("a working correlation singular at the null model's residuals is not aliasing", {
  skip_if_not_installed("geepack")
  # Unstructured logistic, 20 observations in 11 clusters, x 1e4 plus
  # noise: the correlation estimated from the null model's residuals has
  # entries -1 and 1.5, its inverse is not finite, and the row was taken as
  # aliased (no slope) where geeglm() converges, from glm()'s fit.
  result <- compare_gee(1541, "unstructured", min_clusters = 10)
  expect_identical(result$disagreements, "")
  expect_lt(max(result$slope, result$se), 1e-7)
})
