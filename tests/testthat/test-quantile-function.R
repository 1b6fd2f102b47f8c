# The R function Quantile() on top of the routine: na.rm, names, the default
# probabilities, classed samples and its own argument errors, against
# stats::quantile() wherever stats gives an answer.

test_that("na.rm and names give stats::quantile's values and names", {
  samples <- list(
    ozone = airquality$Ozone,
    nan_and_na = c(4, NaN, 1, NA, 3, -0, 2),
    integer_na = c(7L, NA, 3L, 5L),
    all_missing = c(NA, NaN, NA),
    empty = numeric(),
    no_missing = c(10, 20)
  )
  probs <- list(
    quartiles = c(0, 0.25, 0.5, 0.75, 1),
    long_names = c(1/3, 0.125, 2/3, 0.001, 1 - 1e-9),
    tenth = 0.1,
    none = numeric(),
    percentiles = seq(0, 1, by = 0.01),
    many_thirds = c(seq(0, 1, length.out = 120), 1/3)
  )
  for (s in names(samples)) {
    x <- samples[[s]]
    for (pn in names(probs)) {
      p <- probs[[pn]]
      for (names in c(FALSE, TRUE)) {
        label <- sprintf("%s, %s, names = %s", s, pn, names)
        expect_identical(Quantile(x, p, na.rm = TRUE, names = names),
                         quantile(x, p, na.rm = TRUE, names = names),
                         label = label)
        if (!anyNA(x)) {
          expect_identical(Quantile(x, p, na.rm = FALSE, names = names),
                           quantile(x, p, na.rm = FALSE, names = names),
                           label = label)
        }
      }
    }
  }
})

test_that("names use seven significant digits whatever the digits option", {
  op <- options(digits = 3)
  on.exit(options(op))
  p <- c(1/3, 0.125, 0.99999)
  expect_identical(names(Quantile(1:10, p, names = TRUE)),
                   c("33.33333%", "12.5%", "99.999%"))
  expect_identical(names(Quantile(1:10, p, names = TRUE)),
                   names(quantile(1:10, p)))
})

test_that("an NA probability of an empty sample is named as stats names it", {
  expect_identical(Quantile(numeric(), c(NA, 0.5), names = TRUE),
                   quantile(numeric(), c(NA, 0.5)))
})

test_that("the default probabilities are the quartiles", {
  x <- c(5, 1, 4, 2, 3, 9)
  expect_identical(Quantile(x), quantile(x, names = FALSE))
  expect_identical(Quantile(x, names = TRUE), quantile(x))
})

test_that("missing values sort last unless na.rm is TRUE", {
  expect_identical(Quantile(airquality$Ozone, 0.5), 45)
  expect_identical(Quantile(airquality$Ozone, 0.5, na.rm = TRUE), 31.5)
  expect_identical(Quantile(c(2, NA, 1), 0.5, na.rm = TRUE),
                   Quantile(c(2, 1), 0.5))
})

test_that("the routine's errors keep their class through every argument", {
  for (args in list(list(na.rm = TRUE), list(names = TRUE),
                    list(na.rm = FALSE, names = FALSE))) {
    err <- tryCatch(do.call(Quantile, c(list(c(1, NA), 2), args)),
                    error = identity)
    expect_s3_class(err, "Rcpp::exception")
    expect_identical(conditionMessage(err), "probabilities must be in [0, 1].")
    err <- tryCatch(do.call(Quantile, c(list("a", 0.5), args)),
                    error = identity)
    expect_s3_class(err, "Rcpp::not_compatible")
  }
})

test_that("na.rm and names must be TRUE or FALSE, an error of the call", {
  bad <- list(NA, 1, 0, "TRUE", c(TRUE, FALSE), logical(0), NULL)
  for (flag in c("na.rm", "names")) {
    for (value in bad) {
      call <- as.call(c(list(quote(Quantile), c(2, 1), 0.5),
                        stats::setNames(list(value), flag)))
      err <- tryCatch(eval(call), error = identity)
      expect_s3_class(err, "simpleError")
      expect_identical(conditionMessage(err),
                       sprintf("'%s' must be TRUE or FALSE", flag))
      expect_identical(conditionCall(err), call)
    }
  }
})

test_that("factors are refused with their class, as stats refuses them", {
  for (x in list(factor(c("b", "a", "c")), factor(c("lo", "hi"), ordered = TRUE))) {
    expect_error(quantile(x, 0.5))
    for (call in list(quote(Quantile(x, 0.5)),
                      quote(Quantile(x, 0.5, na.rm = TRUE, names = TRUE)))) {
      err <- tryCatch(eval(call), error = identity)
      expect_s3_class(err, "simpleError")
      expect_match(conditionMessage(err), sprintf("factor (class \"%s\")",
                                                  class(x)[1]), fixed = TRUE)
      expect_identical(conditionCall(err), call)
    }
  }
})

test_that("Date samples are refused, as stats::quantile fails on them", {
  d <- as.Date("2024-01-01") + c(0, 10, 3)
  for (p in list(0.5, c(0, 1))) {
    expect_error(quantile(d, p))
    err <- tryCatch(Quantile(d, p), error = identity)
    expect_s3_class(err, "simpleError")
    expect_match(conditionMessage(err), "\"Date\"", fixed = TRUE)
  }
})

test_that("date-times and time differences keep class, time zone and units", {
  oslo <- as.POSIXct("2024-03-31 01:30", tz = "Europe/Oslo") +
    c(0, 1800, NA, 3600, 5400)
  minutes <- as.difftime(c(5, 10, NA, 20, 7.5), units = "mins")
  samples <- list(
    posixct_oslo = oslo,
    posixct_no_tz = as.POSIXct(c(0, 100, 350), origin = "1970-01-01"),
    posixlt_oslo = as.POSIXlt(oslo),
    difftime_minutes = minutes,
    empty_posixct = oslo[0]
  )
  p <- c(0.1, 0.5, 1/3)
  for (s in names(samples)) {
    for (names in c(FALSE, TRUE)) {
      expect_identical(Quantile(samples[[s]], p, na.rm = TRUE, names = names),
                       quantile(samples[[s]], p, na.rm = TRUE, names = names),
                       label = s)
    }
  }
  expect_identical(attr(Quantile(oslo, 0.5), "tzone"), "Europe/Oslo")
  expect_identical(units(Quantile(minutes, 0.5, na.rm = TRUE)), "mins")
})

test_that("other classes are read as their numeric data", {
  probe <- structure(c(3, 1, 2), class = "tolvane_probe", note = "kept")
  p <- c(0.25, 0.5)
  for (x in list(probe, ts(c(3, 1, 2)), table(c(1, 1, 3)))) {
    expect_identical(Quantile(x, p), Quantile(as.vector(unclass(x)), p))
    expect_identical(Quantile(x, p, na.rm = TRUE, names = TRUE),
                     quantile(as.vector(unclass(x)), p))
  }
  expect_identical(probe, structure(c(3, 1, 2), class = "tolvane_probe",
                                    note = "kept"))
})
