# The numbers and codes the compiled screens define and the R side reads
# from them (R/constants.R), each with one home.

test_that("each outcome of a row has a code of its own in every screen", {
  # linear: row 1 has exactly k + 2 = 2 usable observations, a slope and no
  # standard error; row 2 is fitted
  y <- c(1, 2, 4, 3, 5, 7)
  X <- rbind(c(1, 2, NA, NA, NA, NA), c(0, 1, 0, 1, 1, 0))
  linear <- torvex:::mreg_fit(X, torvex:::screen_model(y, NULL, TRUE))
  # binomial: row 1 separates y completely (no maximum), row 2 is constant
  # (no slope), row 3 is fitted
  yb <- c(0, 0, 0, 1, 1, 1)
  Xb <- rbind(1:6, rep(2, 6), c(0, 1, 1, 0, 0, 1))
  binomial <- torvex:::mreg_fit(Xb, torvex:::glm_model(yb, NULL, "binomial",
                                                       TRUE))
  # the estimating equations: the same rows
  gee <- torvex:::mreg_fit(Xb, torvex:::glm_model(
    yb, NULL, "binomial", TRUE,
    torvex:::as_clusters(c(1, 1, 2, 2, 3, 3), NULL, "independence", 6)))
  expect_false(linear$status[1] %in% c(binomial$status, gee$status),
               label = "the linear no-se code among the GLM's codes")
  codes <- torvex:::native_constant("status")
  expect_identical(anyDuplicated(codes), 0L)
  expect_identical(linear$status, unname(codes[c("no_se", "fitted")]))
  expect_identical(binomial$status,
                   unname(codes[c("not_converged", "no_slope", "fitted")]))
  expect_identical(gee$status, binomial$status)
  expect_identical(
    mreg(Xb, yb, family = binomial())$converged, c(FALSE, NA, TRUE))
})

test_that("the R side writes none of the native numbers itself", {
  # a numeric literal equal to one of them in any function of the package
  numbers <- function(e) {
    if (is.numeric(e) && length(e) == 1) return(e)
    if (is.function(e)) return(c(numbers(formals(e)), numbers(body(e))))
    if (is.call(e) || is.pairlist(e) || is.expression(e) || is.list(e)) {
      return(unlist(lapply(as.list(e), function(part) {
        if (missing(part)) NULL else numbers(part)
      })))
    }
    NULL
  }
  ns <- asNamespace("torvex")
  used <- unlist(lapply(ls(ns, all.names = TRUE), function(name) {
    f <- get(name, envir = ns)
    if (is.function(f)) numbers(f)
  }))
  for (name in c("alias_tolerance", "critical_slack")) {
    value <- torvex:::native_constant(name)
    expect_false(any(used == value | used == 1 - value, na.rm = TRUE),
                 label = name)
  }
})

test_that("the blocks of mreg()'s workers are cut to the native block size", {
  # R/parallel.R keeps its own copy of it, held to the native one here
  expect_identical(torvex:::block_elements,
                   torvex:::native_constant("block_elements"))
  expect_identical(torvex:::check_pair_block(NULL),
                   unname(torvex:::native_constant("pair_block")))
  expect_identical(torvex:::check_pair_block(64),
                   c(64L, torvex:::native_constant("pair_block")[[2]]))
})
