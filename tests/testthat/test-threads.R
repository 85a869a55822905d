# One thread policy for mreg() and mreg_pairs(): the argument, else the
# option torvex.threads, else the variable TORVEX_NUM_THREADS, else 1;
# capped at the cores the process may use; 1 in forked children unless
# given.

# Runs expr with the option and the variable set as given (NULL: unset),
# and puts both back.
with_policy <- function(option, variable, expr) {
  old_option <- options(torvex.threads = option)
  old_variable <- Sys.getenv("TORVEX_NUM_THREADS", unset = NA)
  if (is.null(variable)) {
    Sys.unsetenv("TORVEX_NUM_THREADS")
  } else {
    Sys.setenv(TORVEX_NUM_THREADS = variable)
  }
  on.exit({
    options(old_option)
    if (is.na(old_variable)) {
      Sys.unsetenv("TORVEX_NUM_THREADS")
    } else {
      Sys.setenv(TORVEX_NUM_THREADS = old_variable)
    }
  })
  expr
}

# The threads the native fits of a call run: those mreg_fit() (linear and
# GLM screens) and screen_block() (pairs) are called with in this process.
threads_seen <- function(call) {
  ns <- asNamespace("torvex")
  seen <- integer()
  record <- function(n) seen <<- c(seen, as.integer(n))
  suppressMessages({
    trace("mreg_fit", where = ns, print = FALSE,
          tracer = bquote(.(record)(threads)))
    trace("screen_block", where = ns, print = FALSE,
          tracer = bquote(.(record)(plan$threads)))
  })
  on.exit(suppressMessages({
    untrace("mreg_fit", where = ns)
    untrace("screen_block", where = ns)
  }))
  force(call)
  unique(seen)
}

test_that("the argument, the option and the variable set the threads, in that order", {
  skip_if(torvex:::available_cores() < 4, "fewer than 4 cores to run on")
  d <- simulated(30, 20, seed = 4)
  Y <- d$X[1:3, ]
  # option, variable, argument, the threads of the call
  cases <- list(
    list(NULL, NULL, NULL, 1L), list(3, NULL, NULL, 3L),
    list(NULL, "4", NULL, 4L), list(NULL, " 2 ", NULL, 2L),
    list(2L, "4", NULL, 2L), list(NULL, "", NULL, 1L),
    list(3, "4", 2, 2L), list(NULL, NULL, 3, 3L))
  for (case in cases) {
    label <- sprintf("option %s, TORVEX_NUM_THREADS %s, threads = %s",
                     deparse(case[[1]]), deparse(case[[2]]),
                     deparse(case[[3]]))
    with_policy(case[[1]], case[[2]], {
      expect_identical(threads_seen(mreg(d$X, d$y, threads = case[[3]])),
                       case[[4]], label = paste("linear:", label))
      expect_identical(threads_seen(mreg(d$X, d$y > 0, family = binomial(),
                                         threads = case[[3]])),
                       case[[4]], label = paste("logistic:", label))
      expect_identical(threads_seen(mreg_pairs(d$X, Y, threads = case[[3]])),
                       case[[4]], label = paste("pairs:", label))
    })
  }
})

test_that("a bad option or variable is an error naming threads and its source", {
  d <- simulated(10, 12, seed = 5)
  # option, variable, where the message says the value came from
  cases <- list(
    list("4", NULL, "option torvex.threads"),
    list(0, NULL, "option torvex.threads"),
    list(1.5, NULL, "option torvex.threads"),
    list(c(2, 3), NULL, "option torvex.threads"),
    list(NA, NULL, "option torvex.threads"),
    list(2^31, NULL, "option torvex.threads"),
    list(NULL, "0", "TORVEX_NUM_THREADS \\(\"0\"\\)"),
    list(NULL, "two", "TORVEX_NUM_THREADS \\(\"two\"\\)"),
    list(NULL, "1.5", "TORVEX_NUM_THREADS"),
    list(NULL, "-3", "TORVEX_NUM_THREADS"),
    list(NULL, "Inf", "TORVEX_NUM_THREADS"),
    list(NULL, "4 cores", "TORVEX_NUM_THREADS"))
  for (case in cases) {
    label <- sprintf("option %s, TORVEX_NUM_THREADS %s", deparse(case[[1]]),
                     deparse(case[[2]]))
    pattern <- sprintf("^Argument 'threads' must be .*taken from .*%s",
                       case[[3]])
    with_policy(case[[1]], case[[2]], {
      expect_error(mreg(d$X, d$y), pattern, class = "torvex_bad_argument",
                   label = paste("mreg():", label))
      expect_error(mreg_pairs(d$X, d$X), pattern,
                   class = "torvex_bad_argument",
                   label = paste("mreg_pairs():", label))
      # a count in the call is used, and the bad default is not read
      expect_identical(mreg(d$X, d$y, threads = 2), mreg(d$X, d$y, threads = 1),
                       label = label)
    })
  }
  expect_error(mreg_pairs(d$X, d$X, threads = 2^31),
               "^Argument 'threads' must be at most 2147483647",
               class = "torvex_bad_argument")
})

test_that("threads are capped at the cores, shared by forked workers", {
  # asked, processes, cores, threads each
  cases <- list(c(8, 1, 3, 3), c(3, 1, 8, 3), c(8, 2, 7, 3), c(2, 4, 3, 1),
                c(1, 1, 1, 1), c(5, 5, 5, 1), c(16, 2, 16, 8))
  for (case in cases) {
    expect_identical(torvex:::cap_threads(case[1], case[2], cores = case[3]),
                     as.integer(case[4]),
                     label = sprintf("%g threads, %g processes, %g cores",
                                     case[1], case[2], case[3]))
  }
  cores <- torvex:::available_cores()
  expect_true(is.integer(cores) && cores >= 1)
  expect_lte(cores, parallel::detectCores())
  if (!is.null(parallel::mcaffinity())) {
    expect_lte(cores, length(parallel::mcaffinity()))
  }
  # the threads each worker of a road runs, of 4 * cores asked for
  many <- 4 * cores
  with_policy(many, NULL, {
    roads <- list(
      list("this process, given", list(threads = many), cores),
      list("this process, from the option", list(), cores),
      list("2 forks, given", list(cores = 2, threads = many),
           max(1L, cores %/% 2L)),
      list("2 forks, from the option", list(cores = 2), 1L),
      list("3 forks, 1 given", list(cores = 3, threads = 1), 1L),
      list("a cluster, from the option", list(cl = "not run"),
           as.integer(many)))
    for (road in roads) {
      expect_identical(do.call(torvex:::new_road, road[[2]])$threads, road[[3]],
                       label = road[[1]])
    }
  })
})

test_that("forked workers run what the road gives them", {
  skip_on_os("windows")
  cores <- torvex:::available_cores()
  job <- list(doing = "counting", unit = "rows",
              here = function(rows, threads) list(threads = threads),
              whole = function(piece) is.list(piece), ahead = FALSE)
  blocks <- torvex:::row_blocks(6, 1)
  with_policy(3, "5", {
    # label, road, the threads each block ran
    cases <- list(
      list("forks, from the option", torvex:::new_road(cores = 2), 1L),
      list("forks, given", torvex:::new_road(cores = 2, threads = 2 * cores),
           max(1L, cores %/% 2L)),
      list("this process", torvex:::new_road(threads = 2),
           min(2L, cores)))
    for (case in cases) {
      got <- torvex:::run_blocks(case[[2]], blocks, job)
      expect_identical(vapply(got, `[[`, 0L, "threads"), rep(case[[3]], 6),
                       label = case[[1]])
    }
  })
})

test_that("a forked child of the session takes 1 thread unless given", {
  skip_on_os("windows")
  with_policy(3, "4", {
    in_child <- function(expr) {
      parallel::mccollect(parallel::mcparallel(expr))[[1]]
    }
    expect_identical(c(torvex:::requested_threads(NULL)), 3L)
    expect_identical(in_child(c(torvex:::requested_threads(NULL))), 1L)
    expect_identical(in_child(c(torvex:::requested_threads(2))), 2L)
    # the fits a user's own forked workers run
    d <- simulated(20, 15, seed = 6)
    seen <- parallel::mclapply(1:2, function(i) {
      threads_seen(mreg(d$X, d$y))
    }, mc.cores = 2)
    expect_identical(seen, list(1L, 1L))
    given <- parallel::mclapply(1:2, function(i) {
      threads_seen(mreg_pairs(d$X, d$X[1:2, ], threads = 2))
    }, mc.cores = 2)
    expect_identical(given, rep(list(min(2L, torvex:::available_cores())), 2))
  })
})

test_that("the cores of a process bound to one CPU are 1", {
  skip_on_os(c("windows", "mac", "solaris"))
  skip_if(Sys.which("taskset") == "" || is.null(parallel::mcaffinity()))
  rscript <- file.path(R.home("bin"), "Rscript")
  # mcaffinity() counts the CPUs from 1, taskset from 0
  out <- suppressWarnings(system2("taskset", c(
    "-c", parallel::mcaffinity()[1] - 1, rscript, "-e", shQuote(paste(
      sprintf(".libPaths(c(%s));", paste(sprintf("'%s'", .libPaths()),
                                        collapse = ", ")),
      "cat(torvex:::available_cores(),",
      "torvex:::new_road(threads = 8)$threads)"))), stdout = TRUE))
  expect_identical(out, "1 1")
})

test_that("a control group's CPU quota caps the cores", {
  root <- tempfile("cgroup")
  on.exit(unlink(root, recursive = TRUE))
  write_file <- function(path, text) {
    dir.create(dirname(path), recursive = TRUE, showWarnings = FALSE)
    writeLines(text, path)
  }
  self <- file.path(root, "self")
  # files (path under the root = first line), this process's cgroup lines,
  # the cores
  cases <- list(
    list("none", list(), "0::/", NA_real_),
    list("v2 at the root", list(cpu.max = "150000 100000"), "0::/", 2),
    list("v2 unlimited", list(cpu.max = "max 100000"), "0::/", NA_real_),
    list("v2 nested, the parent's quota",
         list(`a/cpu.max` = "300000 100000", `a/b/cpu.max` = "max 100000"),
         "0::/a/b", 3),
    list("v2 nested, the smaller quota",
         list(`a/cpu.max` = "800000 100000", `a/b/cpu.max` = "200000 100000"),
         "0::/a/b", 2),
    list("v2 not this group's", list(`c/cpu.max` = "100000 100000"),
         "0::/a", NA_real_),
    list("v2 below one CPU", list(cpu.max = "20000 100000"), "0::/", 1),
    list("v1 quota", list(`cpu/cpu.cfs_quota_us` = "400000",
                          `cpu/cpu.cfs_period_us` = "100000"),
         c("1:cpu:/", "0::/"), 4),
    list("v1 unlimited", list(`cpu,cpuacct/cpu.cfs_quota_us` = "-1",
                              `cpu,cpuacct/cpu.cfs_period_us` = "100000"),
         "1:cpu,cpuacct:/", NA_real_),
    list("v1 unreadable", list(`cpu/cpu.cfs_quota_us` = "x",
                               `cpu/cpu.cfs_period_us` = "100000"),
         "1:cpu:/", NA_real_))
  for (case in cases) {
    unlink(root, recursive = TRUE)
    dir.create(root)
    for (name in names(case[[2]])) {
      write_file(file.path(root, name), case[[2]][[name]])
    }
    writeLines(case[[3]], self)
    expect_identical(torvex:::cgroup_cores(root, self), case[[4]],
                     label = case[[1]])
  }
  expect_identical(torvex:::cgroup_cores(file.path(root, "absent"),
                                         file.path(root, "absent")),
                   NA_real_)
})
