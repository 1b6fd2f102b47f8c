# The test suite against the tolvane installed in LIB, from the root of a
# clone:
#   Rscript tools/run-tests.R LIB [--light] [--filter=REGEX] [--counts=FILE]
#   R -f tools/run-tests.R --args LIB ...   (under valgrind, sanitizers)
# --light sets TOLVANE_TEST_LIGHT, for the memory checkers: a twentieth of
# the random loops, no compiler. Prints testthat's report, then
# "N passed, N failed"; --counts appends "N N" to FILE as well.
args <- commandArgs(TRUE)
option <- function(name) {
  hit <- grep(sprintf("^--%s=", name), args, value = TRUE)
  if (length(hit)) sub("^--[a-z]+=", "", hit[1]) else NULL
}
lib <- args[1]
.libPaths(c(lib, .libPaths()))
Sys.setenv(NOT_CRAN = "true")
if ("--light" %in% args) Sys.setenv(TOLVANE_TEST_LIGHT = "1")
results <- as.data.frame(testthat::test_dir(
  "tests/testthat", filter = option("filter"), package = "tolvane",
  load_package = "installed", stop_on_failure = FALSE,
  reporter = testthat::ProgressReporter$new(show_praise = FALSE)))
passed <- sum(results$passed)
failed <- sum(results$failed) + sum(results$error)
counts <- option("counts")
if (!is.null(counts)) cat(passed, failed, "\n", file = counts, append = TRUE)
cat(sprintf("\n%d passed, %d failed\n", passed, failed))
