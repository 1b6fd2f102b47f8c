# Runs the test files matching `filter` (all when empty) against the tolvane
# installed in `lib`, prints testthat's report and appends
# "<passed> <failed>" to `counts`.
args <- commandArgs(TRUE)
lib <- args[1]
counts <- args[2]
filter <- if (length(args) > 2 && nzchar(args[3])) args[3] else NULL
.libPaths(c(lib, .libPaths()))
Sys.setenv(NOT_CRAN = "true")
library(testthat)
results <- as.data.frame(test_dir(
  "tests/testthat", filter = filter, package = "tolvane",
  load_package = "installed", stop_on_failure = FALSE,
  reporter = ProgressReporter$new(show_praise = FALSE)))
failed <- sum(results$failed) + sum(results$error)
cat(sum(results$passed), failed, "\n", file = counts, append = TRUE)
