# The numbers and codes the compiled screens define (src/screen/constants.h
# and the screens' enumerations): read from the native side the first time
# one is needed, in each process (a forked worker inherits them, a node or a
# future's worker reads them itself), so that none is written twice.
native_constants <- new.env(parent = emptyenv())

native_constant <- function(name) {
  if (is.null(native_constants$all)) {
    native_constants$all <- .Call(C_constants_call)
  }
  value <- native_constants$all[[name]]
  if (is.null(value)) stop(sprintf("no native constant '%s'", name))
  value
}

# The code of a row's outcome (row_status): "fitted", "no_slope", "no_se" or
# "not_converged".
status_code <- function(name) native_constant("status")[[name]]
