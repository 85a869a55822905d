# The long run of the differential test: many random configurations per
# model (tests/testthat/helper-random.R), each compared row by row with
# lm(), glm() or geeglm(), in parallel over forked workers. Prints per model
# the configurations run, the largest differences of the estimate, the se
# and the p-value, and every disagreement with its seed; exits 1 on any
# disagreement outside the known faults' classes.
#
#   Rscript scripts/differential.R [configurations per model] [models...]
#   TORVEX_DIFF_CORES  workers (default 2)
#   TORVEX_DIFF_N      configurations per model (default 10000)
#   TORVEX_DIFF_OUT    a file to save every configuration's line in (.rds)
#
# A configuration is reproduced alone from its seed, with the helper
# sourced: compare_linear(seed), compare_glm(seed, "binomial"),
# compare_gee(seed, "ar1", min_clusters = 10), compare_pairs(seed).
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args) >= 1) as.integer(args[1]) else
  as.integer(Sys.getenv("TORVEX_DIFF_N", "10000"))
models <- if (length(args) >= 2) args[-1] else
  c("linear", "binomial", "poisson", "independence", "exchangeable", "ar1",
    "unstructured", "pairs")
cores <- as.integer(Sys.getenv("TORVEX_DIFF_CORES", "2"))
suppressPackageStartupMessages(library(torvex))
here <- local({
  file <- sub("^--file=", "", grep("^--file=", commandArgs(), value = TRUE))
  dirname(normalizePath(file))
})
source(file.path(here, "..", "tests", "testthat", "helper-random.R"))

compare <- function(model, seed) {
  switch(model,
    linear = compare_linear(seed),
    binomial = , poisson = compare_glm(seed, model),
    pairs = compare_pairs(seed),
    compare_gee(seed, model, min_clusters = 10))
}

failed <- FALSE
everything <- list()
for (model in models) {
  started <- Sys.time()
  results <- parallel::mclapply(seq_len(n), function(seed) {
    tryCatch(compare(model, seed), error = function(e) {
      data.frame(seed = seed, model = model, rows = 0L, slope = NA, se = NA,
                 p = NA, disagreements = paste("comparison failed:",
                                               conditionMessage(e)),
                 gated = "", classes = "", stringsAsFactors = FALSE)
    })
  }, mc.cores = cores, mc.preschedule = FALSE)
  lost <- vapply(results, function(r) !is.data.frame(r), logical(1))
  results <- do.call(rbind, results[!lost])
  top <- function(v) if (all(is.na(v))) NA else max(v, na.rm = TRUE)
  cat(sprintf(paste(
    "\n== %s: %d configurations (%d lost workers), %d rows or pairs;",
    "largest differences: estimate %.3g, se %.3g, p %.3g (%.1f s)\n"),
    model, nrow(results), sum(lost), sum(results$rows), top(results$slope),
    top(results$se), top(results$p),
    as.numeric(difftime(Sys.time(), started, units = "secs"))))
  bad <- results[results$disagreements != "", ]
  cat(sprintf("disagreements: %d configurations\n", nrow(bad)))
  for (r in seq_len(nrow(bad))) {
    cat(sprintf("  seed %d: %s\n", bad$seed[r], bad$disagreements[r]))
  }
  gated <- results[results$gated != "", ]
  classes <- table(unlist(strsplit(gated$classes, ",")))
  cat(sprintf("gated by known faults: %d configurations (%s)\n", nrow(gated),
              paste(sprintf("%s %d", names(classes), classes), collapse = ", ")))
  for (class in names(classes)) {
    seeds <- gated$seed[vapply(strsplit(gated$classes, ","),
                               function(v) class %in% v, logical(1))]
    cat(sprintf("  %s, e.g. seeds %s\n", class,
                paste(utils::head(seeds, 5), collapse = " ")))
  }
  everything[[model]] <- results
  if (nrow(bad) > 0 || any(lost)) failed <- TRUE
}
out <- Sys.getenv("TORVEX_DIFF_OUT")
if (nzchar(out)) saveRDS(do.call(rbind, everything), out)
if (failed) quit(status = 1)
