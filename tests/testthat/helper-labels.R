# Runs code, whose failing expectations then name `setting` too: for the
# expectations inside a loop over settings that take no info = argument
# (expect_s3_class(), expect_length(), ...). The failure is raised again
# with the setting added to its message, and the test goes on after it as
# testthat goes on after any failure.
with_setting <- function(setting, code) {
  withCallingHandlers(code, expectation_failure = function(e) {
    e$message <- paste0(e$message, "\n", setting)
    stop(e)
  })
}
