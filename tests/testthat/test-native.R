# The package's shared object: it exports its registration routine and no
# symbol of the library compiled into it (R finds the routines through the
# registration), so that no other package's native code binds to them.

test_that("the shared object exports only its registration routine", {
  skip_on_os(c("windows", "mac"))
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "no nm here")
  so <- getLoadedDLLs()[["torvex"]][["path"]]
  symbols <- suppressWarnings(system2(nm, c("-D", "--defined-only", shQuote(so)),
                                      stdout = TRUE, stderr = FALSE))
  skip_if(length(symbols) == 0 || !is.null(attr(symbols, "status")),
          "nm cannot read the shared object")
  names <- sub("^[0-9a-fA-F]* *[A-Za-z] ", "", symbols)
  # Instantiations of the C++ standard library's templates, which it marks
  # visible itself (mangled in namespace std: _ZN?St, _ZNKSt, _ZSt...).
  ours <- names[!grepl("^_Z(N|NK)?St|^_ZSt", names)]
  expect_identical(ours, "R_init_torvex")
})
