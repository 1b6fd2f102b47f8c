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

test_that("a POSIXlt sample gives the quantiles of as.POSIXct(x), which print", {
  # stats::quantile() keeps the three-element "tzone" of POSIXlt, which
  # format() refuses as "invalid 'tz' value" in such zones
  for (zone in c("Europe/Berlin", "America/New_York", "UTC", "")) {
    lt <- as.POSIXlt(as.POSIXct("2024-03-31 00:30", tz = zone) +
                       c(0, 5400, NA, 1800, 7200))
    for (na.rm in c(FALSE, TRUE)) {
      q <- Quantile(lt, c(0.1, 0.5), na.rm = na.rm)
      expect_identical(q, Quantile(as.POSIXct(lt), c(0.1, 0.5), na.rm = na.rm),
                       label = zone)
      expect_identical(attr(q, "tzone"), zone)
      expect_no_error(format(q))
    }
  }
})

test_that("classes whose stored numbers are not their values are refused", {
  # the bits of the 64-bit integers 1, 5, 3 and 10, as bit64 stores them
  bits <- readBin(writeBin(c(1L, 0L, 5L, 0L, 3L, 0L, 10L, 0L), raw()),
                  "double", n = 4L)
  samples <- list(
    integer64 = structure(bits, class = "integer64"),
    nanotime = structure(bits, class = c("nanotime", "integer64")),
    nanoperiod = structure(complex(real = 1:2, imaginary = 0),
                           class = "nanoperiod"),
    Period = structure(c(0, 0), class = "Period")
  )
  for (cls in names(samples)) {
    for (args in list(list(0.5), list(0.5, na.rm = TRUE, names = TRUE))) {
      err <- tryCatch(do.call(Quantile, c(list(samples[[cls]]), args)),
                      error = identity)
      expect_s3_class(err, "simpleError")
      expect_match(conditionMessage(err), sprintf("\"%s\"", cls),
                   fixed = TRUE, label = cls)
      expect_match(conditionMessage(err), "as.double(x)", fixed = TRUE)
    }
  }
  skip_if_not_installed("bit64")
  x <- bit64::as.integer64(c(1, 5, 3, 10))
  expect_error(Quantile(x, 0.5), "\"integer64\"")
  expect_identical(Quantile(as.double(x), 0.5), 4)
})

test_that("classes that store their values as numbers are read as numbers", {
  p <- c(0.25, 0.5)
  x <- c(3, 1, 2, 7.5)
  samples <- list(
    AsIs = I(x),
    ts = ts(x),
    yearmon_like = structure(2020 + x / 12, class = "yearmon"),
    hms_like = structure(x, units = "secs", class = c("hms", "difftime"))
  )
  expect_identical(Quantile(samples$AsIs, p), Quantile(x, p))
  expect_identical(Quantile(samples$ts, p), Quantile(x, p))
  expect_identical(Quantile(samples$yearmon_like, p), Quantile(2020 + x / 12, p))
  # an hms is a difftime in seconds: the result is that difftime
  q <- Quantile(samples$hms_like, p)
  expect_identical(q, as.difftime(Quantile(x, p), units = "secs"))
})

test_that("classed probabilities must be plain numbers", {
  refused <- list(
    factor = factor(0.5),
    date = as.Date("2024-01-01"),
    difftime = as.difftime(0.5, units = "secs"),
    integer64 = structure(readBin(writeBin(c(1L, 0L), raw()), "double"),
                          class = "integer64")
  )
  for (name in names(refused)) {
    for (call in list(quote(Quantile(1:10, p)), quote(Quantile(1:10, p, na.rm = TRUE)))) {
      p <- refused[[name]]
      err <- tryCatch(eval(call), error = identity)
      expect_s3_class(err, "simpleError")
      expect_match(conditionMessage(err), "'probs' of class", fixed = TRUE,
                   label = name)
      expect_identical(conditionCall(err), call)
    }
  }
  expect_identical(Quantile(1:10, I(c(0.5, 1))), c(5.5, 10))
  expect_identical(Quantile(1:10, structure(0.5, class = "tolvane_probe")), 5.5)
})

test_that("a call of stats::quantile becomes a call of Quantile by renaming", {
  x <- airquality$Ozone
  p <- c(0.1, 1/3, 0.5)
  calls <- list(
    quote(f(x, p, na.rm = TRUE, names = FALSE, type = 7)),
    quote(f(x, p, TRUE, TRUE, 7)),
    quote(f(x, p, TRUE, TRUE, 7L, 3)),
    quote(f(x, p, na.rm = TRUE, names = TRUE, digits = 2)),
    quote(f(x, probs = p, na.rm = TRUE, names = TRUE, type = 7, digits = 12)),
    quote(f(y, NULL)),
    quote(f(x, NULL, na.rm = TRUE, names = TRUE)),
    quote(f(y, numeric(), names = TRUE))
  )
  for (call in calls) {
    data <- list(x = x, y = x[!is.na(x)], p = p)
    want <- eval(call, c(list(f = stats::quantile), data))
    got <- eval(call, c(list(f = Quantile), data))
    expect_identical(got, want, label = deparse(call))
  }
  expect_identical(Quantile(1:3, NULL), numeric())
})

test_that("a type other than 7 is refused, naming stats' types", {
  for (type in list(1, 6L, 8, 9, 10, "7", c(7, 7), NA, NULL)) {
    call <- as.call(list(quote(Quantile), c(2, 1), 0.5, type = type))
    err <- tryCatch(eval(call), error = identity)
    expect_s3_class(err, "simpleError")
    expect_match(conditionMessage(err), "types 1, 2, 3, 4, 5, 6, 7, 8 and 9",
                 fixed = TRUE)
    expect_identical(conditionCall(err), call)
  }
})

test_that("digits must be a number of at least 1 where names use it", {
  for (digits in list(0, -1, "7", NA, c(7, 8), NULL)) {
    err <- tryCatch(Quantile(1:10, 0.5, names = TRUE, digits = digits),
                    error = identity)
    expect_s3_class(err, "simpleError")
    expect_error(quantile(1:10, 0.5, digits = digits))
    expect_identical(Quantile(1:10, 0.5, digits = digits), 5.5)
  }
})

test_that("NA removal gives stats' values on every type and position", {
  withr::local_seed(7)
  base <- rnorm(5000) * 10^runif(5000, -3, 3)
  samples <- list(
    one_na_first = c(NA, base),
    one_na_last = c(base, NA),
    nan_and_na = replace(base, c(10, 4000), c(NaN, NA)),
    mostly_missing = replace(base, -c(3, 77), NA),
    integer = replace(sample.int(100L, 5000L, TRUE), 17L, NA),
    logical = c(TRUE, NA, FALSE, TRUE),
    complex_na = complex(real = c(2, NA, 4, 1), imaginary = c(0, 0, NA, 0))
  )
  p <- c(0, 0.1, 0.5, 1/3, 0.999, 1)
  for (s in names(samples)) {
    x <- samples[[s]]
    x_before <- x
    got <- suppressWarnings(Quantile(x, p, na.rm = TRUE))
    # stats gives complex quantiles: compare with those of the real parts
    # of the elements that are not missing
    there <- if (is.complex(x)) Re(x[!is.na(x)]) else x
    expect_identical(got, quantile(there, p, na.rm = TRUE, names = FALSE),
                     label = s)
    expect_identical(x, x_before)
  }
})
