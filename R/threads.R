# The native threads of a screen (documented in man/mreg.Rd, "Threads"), one
# policy for mreg() and mreg_pairs():
#
# - threads = NULL, the default, takes the option torvex.threads, else the
#   environment variable TORVEX_NUM_THREADS, else 1; in a forked child of
#   the process that loaded torvex (a worker of mclapply(), of cores = or of
#   makeForkCluster()) it is 1, so that forked workers that each start
#   threads do not share the cores many times over;
# - a number given in the call is taken as it is, in a forked child too;
# - in this process every count is capped at the cores it may use
#   (available_cores()); forked workers of one call share them, each at
#   least one; a node or a future caps the count it is sent at its own.

# The process that loaded the namespace: another process id in this
# namespace is a forked child of it.
torvex_process <- new.env(parent = emptyenv())

.onLoad <- function(libname, pkgname) {
  torvex_process$pid <- Sys.getpid()
}

forked_child <- function() {
  !is.null(torvex_process$pid) && Sys.getpid() != torvex_process$pid
}

# The threads a call asks for, checked: the given count, or the default of
# the policy above. Attribute "given" says whether the call gave it.
requested_threads <- function(threads) {
  if (!is.null(threads)) {
    return(structure(check_threads(threads), given = TRUE))
  }
  count <- if (forked_child()) {
    1L
  } else if (!is.null(getOption("torvex.threads"))) {
    check_threads(getOption("torvex.threads"),
                  from = "the option torvex.threads")
  } else if (nzchar(Sys.getenv("TORVEX_NUM_THREADS"))) {
    variable <- Sys.getenv("TORVEX_NUM_THREADS")
    check_threads(suppressWarnings(as.numeric(variable)), from = sprintf(
      "the environment variable TORVEX_NUM_THREADS (\"%s\")", variable))
  } else {
    1L
  }
  structure(count, given = FALSE)
}

# The threads each of `processes` processes of this machine runs, of n
# asked for: at most its share of the cores this process may use, and at
# least 1.
cap_threads <- function(n, processes = 1, cores = available_cores()) {
  as.integer(max(1, min(n, cores %/% processes)))
}

# The cores this process may use: the fewest of the processors it may run
# on (its CPU affinity, parallel::mcaffinity(), where the system reports
# one: a subset of the online processors), else the online processors
# (parallel::detectCores()), and its control group's CPU quota
# (cgroup_cores()); 1 where none can be read. The affinity is read at every
# call (a system call); the processors and the quota once a session, for
# detectCores() starts a shell on Linux, which would cost a small screen
# more than its fit.
available_cores <- function() {
  affinity <- parallel::mcaffinity()
  counts <- c(if (is.null(affinity)) {
    once("online", function() parallel::detectCores(logical = TRUE))
  } else {
    length(affinity)
  }, once("quota", cgroup_cores))
  counts <- counts[!is.na(counts) & counts >= 1]
  if (length(counts) == 0) 1L else as.integer(min(counts))
}

# The value of make() the first time this session asks for `name`.
once <- function(name, make) {
  if (!exists(name, envir = torvex_process, inherits = FALSE)) {
    assign(name, make(), envir = torvex_process)
  }
  get(name, envir = torvex_process, inherits = FALSE)
}

# The CPUs the control group of this process may use, rounded up: the
# smallest quota over period of its cgroup v2 directory and those above it
# (cpu.max), or of the cgroup v1 cpu controller (cpu.cfs_quota_us and
# cpu.cfs_period_us); NA where no quota is set or none can be read.
cgroup_cores <- function(root = "/sys/fs/cgroup", self = "/proc/self/cgroup") {
  first_line <- function(file) {
    if (!file.exists(file)) return(character())
    tryCatch(readLines(file, n = 1, warn = FALSE),
             error = function(e) character(), warning = function(w) character())
  }
  quota <- Inf
  lines <- if (file.exists(self)) {
    tryCatch(readLines(self, warn = FALSE), error = function(e) character())
  } else {
    character()
  }
  # cgroup v2: this process's group and every group above it
  dirs <- root
  own <- sub("^0::", "", grep("^0::", lines, value = TRUE))
  if (length(own) == 1 && startsWith(own, "/")) {
    path <- own
    while (!path %in% c("/", ".", "")) {
      dirs <- c(dirs, file.path(root, substring(path, 2)))
      path <- dirname(path)
    }
  }
  for (dir in unique(dirs)) {
    fields <- strsplit(first_line(file.path(dir, "cpu.max")), " ")
    if (length(fields) == 1 && length(fields[[1]]) == 2 &&
        fields[[1]][1] != "max") {
      share <- suppressWarnings(as.numeric(fields[[1]]))
      if (!anyNA(share) && share[1] > 0 && share[2] > 0) {
        quota <- min(quota, share[1] / share[2])
      }
    }
  }
  # cgroup v1: the cpu controller
  for (dir in file.path(root, c("cpu", "cpu,cpuacct"))) {
    share <- suppressWarnings(as.numeric(c(
      first_line(file.path(dir, "cpu.cfs_quota_us")),
      first_line(file.path(dir, "cpu.cfs_period_us")))))
    if (length(share) == 2 && !anyNA(share) && share[1] > 0 && share[2] > 0) {
      quota <- min(quota, share[1] / share[2])
    }
  }
  if (is.finite(quota)) max(1, ceiling(quota)) else NA_real_
}
