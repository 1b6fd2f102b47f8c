# Every kind of R object as either argument, through Quantile() and through
# .Call directly: a value by R's coercion rules or the package's error, and
# the object unchanged. Quantile() alone refuses a factor sample and classed
# probabilities that are not numbers, and reads NULL probabilities as none.

odd_objects <- function() {
  list(
    null = NULL,
    character = c("1", "2"),
    list = list(1, 2),
    data_frame = data.frame(a = c(2, 1)),
    closure = function(x) x,
    builtin = sum,
    environment = new.env(),
    symbol = quote(a),
    call = quote(f(x)),
    s4 = methods::new("TolvaneProbe", x = 1),
    external_pointer = methods::new("externalptr"),
    expression = expression(1 + 2),
    factor = factor(c("b", "a", "b")),
    complex = complex(real = c(2, 4), imaginary = c(1, -1)),
    raw = as.raw(c(3, 1)),
    logical = c(TRUE, NA, FALSE),
    integer_sequence = 1:10,
    long_sequence = seq_len(1e6),
    double_with_names = c(a = 0.5, b = 0.25),
    matrix = matrix(c(0.1, 0.9, 0.5, 0.3), 2)
  )
}

coerces <- c("factor", "complex", "raw", "logical", "integer_sequence",
             "long_sequence", "double_with_names", "matrix")

expected_outcome <- function(x, probs) {
  ok <- function(v) is.null(v) || typeof(v) %in% c("double", "integer",
                                                    "logical", "complex",
                                                    "raw")
  if (is.null(x) || !ok(x)) {
    return(list(error = "Rcpp::not_compatible", type = typeof(x)))
  }
  if (is.null(probs) || !ok(probs)) {
    return(list(error = "Rcpp::not_compatible", type = typeof(probs)))
  }
  p <- suppressWarnings(as.double(unclass(probs)))
  s <- suppressWarnings(as.double(unclass(x)))
  if (length(s) > 0 && any(is.na(p) | p < 0 | p > 1)) {
    return(list(error = "Rcpp::exception"))
  }
  list(value = type7_reference(s, p))
}

test_that("objects of every type give a value or the package's error", {
  objects <- odd_objects()
  routine <- getNativeSymbolInfo("_tolvane_Quantile", "tolvane",
                                 withRegistrationInfo = TRUE)
  calls <- list(
    Quantile = function(x, p) Quantile(x, p),
    .Call = function(x, p) .Call(routine, x, p)
  )
  pairs <- c(
    lapply(names(objects), function(a) list(x = a, p = "double_with_names")),
    lapply(names(objects), function(a) list(x = "integer_sequence", p = a)))
  problems <- character()
  for (pair in pairs) {
    for (way in names(calls)) {
      x <- objects[[pair$x]]
      p <- objects[[pair$p]]
      x_before <- x
      p_before <- p
      want <- if (way == "Quantile" &&
                  (is.factor(x) || (is.object(p) && !is.numeric(p)))) {
        list(refused = TRUE)
      } else if (way == "Quantile" && is.null(p)) {
        list(value = numeric())
      } else {
        expected_outcome(x, p)
      }
      got <- tryCatch(suppressWarnings(calls[[way]](x, p)),
                      error = identity)
      label <- sprintf("%s(%s, %s)", way, pair$x, pair$p)
      if (isTRUE(want$refused)) {
        if (!inherits(got, "simpleError")) {
          problems <- c(problems, paste(label, "did not refuse the object"))
        }
      } else if (!is.null(want$error)) {
        if (!inherits(got, want$error) || !inherits(got, "C++Error")) {
          problems <- c(problems, paste(label, "did not give", want$error))
        } else if (!is.null(want$type) && !grepl(
            sprintf("[type=%s; target=double]", want$type),
            conditionMessage(got), fixed = TRUE)) {
          problems <- c(problems, paste(label, "named another type"))
        }
      } else if (!identical(got, want$value)) {
        problems <- c(problems, paste(label, "gave another value"))
      }
      if (!identical(x, x_before) || !identical(p, p_before)) {
        problems <- c(problems, paste(label, "changed an argument"))
      }
    }
  }
  expect_identical(problems, character())
})

test_that("complex arguments lose their imaginary parts with R's warning", {
  z <- complex(real = c(2, 4), imaginary = c(1, -1))
  expect_warning(q <- Quantile(z, 0.5), "imaginary parts discarded")
  expect_identical(q, 3)
})

test_that("ALTREP sequences are read without being changed", {
  x <- seq_len(1e6)
  expect_identical(Quantile(x, c(0, 0.5, 1)), c(1, 500000.5, 1e6))
  expect_identical(x, seq_len(1e6))
  expect_identical(Quantile(10:1, 0.25), 3.25)
})
