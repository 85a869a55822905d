# Helpers shared by the R benchmarks, which source this file from the folder
# that bench/r.sh names in TORVEX_BENCH.

# The best elapsed time of `times` tries of f(), each after a collection, and
# the value of the last.
timed <- function(f, times = 3) {
  best <- Inf
  for (k in seq_len(times)) {
    gc(FALSE)
    t <- system.time(value <- f())[["elapsed"]]
    best <- min(best, t)
  }
  list(seconds = best, value = value)
}

# The largest difference of t from ref over the largest |ref|.
t_agreement <- function(t, ref) {
  max(abs(t - ref), na.rm = TRUE) / max(abs(ref), na.rm = TRUE)
}
