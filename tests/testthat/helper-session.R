# What a screen must leave of the session as it found it, read from /proc
# (Linux): the open file descriptors (all, and those of a file), the maps of
# the file and the threads. Connections that nothing refers to any more are
# closed first, so that a collection during the screen closes none.
has_proc <- function() file.exists("/proc/self/status")

session_state <- function(path = NULL) {
  invisible(gc())
  status <- readLines("/proc/self/status")
  fds <- list.files("/proc/self/fd", full.names = TRUE)
  of_path <- function(lines) {
    if (is.null(path)) 0L else sum(grepl(path, lines, fixed = TRUE))
  }
  list(files = length(fds),
       files_of_path = of_path(vapply(fds, function(fd) {
         target <- Sys.readlink(fd)
         if (is.na(target)) "" else target
       }, "")),
       maps = of_path(readLines("/proc/self/maps")),
       threads = as.integer(sub("^Threads:\\s*", "",
                                grep("^Threads:", status, value = TRUE))))
}
