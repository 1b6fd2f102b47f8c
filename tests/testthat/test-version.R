# The header's version macros against the installed package's DESCRIPTION.

test_that("the version macros are DESCRIPTION's version", {
  header <- system.file("include", "tolvane", "version.h", package = "tolvane")
  expect_true(nzchar(header))
  lines <- readLines(header)
  macro <- function(part) {
    hit <- regmatches(lines, regexec(
      sprintf("^#define TOLVANE_VERSION_%s ([0-9]+)$", part), lines))
    hit <- Filter(length, hit)
    expect_length(hit, 1L)
    hit[[1L]][2L]
  }
  version <- paste(macro("MAJOR"), macro("MINOR"), macro("PATCH"), sep = ".")
  expect_identical(version, as.character(utils::packageVersion("tolvane")))
  expect_true(any(grepl('^#include "tolvane/version.h"$', readLines(
    system.file("include", "tolvane.h", package = "tolvane")))))
})
