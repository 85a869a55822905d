# What a screen must leave of the session as it found it, read from /proc
# (Linux): the open file descriptors, the maps of a file and the threads.
has_proc <- function() file.exists("/proc/self/status")

session_state <- function(path = NULL) {
  status <- readLines("/proc/self/status")
  list(files = length(list.files("/proc/self/fd")),
       maps = if (is.null(path)) 0L else {
         sum(grepl(path, readLines("/proc/self/maps"), fixed = TRUE))
       },
       threads = as.integer(sub("^Threads:\\s*", "",
                                grep("^Threads:", status, value = TRUE))))
}
