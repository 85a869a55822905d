# A file-backed big.matrix of the given type in dir, holding values (with
# the given dimnames), written out to its backing file.
file_big_matrix <- function(values, type, dir, name, dimnames = NULL) {
  bm <- bigmemory::filebacked.big.matrix(
    nrow(values), ncol(values), type = type, backingfile = name,
    descriptorfile = paste0(name, ".desc"), backingpath = dir,
    dimnames = dimnames)
  bm[, ] <- values
  bigmemory::flush(bm)
  bm
}
