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
  expect_gt(sum(results$rows), 0)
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
