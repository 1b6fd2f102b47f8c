expect_cpp_error <- function(expr, message, class) {
  err <- tryCatch(expr, error = identity)
  expect_s3_class(err, "error")
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c(class, "C++Error", "error", "condition"))
}

not_compatible <- function(type) {
  sprintf("Not compatible with requested type: [type=%s; target=double].",
          type)
}

test_that("arguments R can coerce are read as doubles", {
  p <- c(0, 0.5, 1)
  expect_identical(Quantile(matrix(c(4, 1, 3, 2), 2), p), c(1, 2.5, 4))
  expect_identical(Quantile(c(a = 3, b = 1), matrix(p)), c(1, 2, 3))
  expect_identical(Quantile(as.raw(c(9, 1, 5)), p), c(1, 5, 9))
  expect_identical(Quantile(complex(real = c(2, 8)), 0.5), 5)
  expect_identical(Quantile(1:10, c(TRUE, FALSE)), c(10, 1))
  expect_identical(Quantile(1:4, 1L), 4)
})

test_that("arguments of other types are refused with their type", {
  cases <- list(
    list(x = "a", p = 0.5, type = "character"),
    list(x = list(1, 2), p = 0.5, type = "list"),
    list(x = data.frame(a = 1:3), p = 0.5, type = "list"),
    list(x = NULL, p = 0.5, type = "NULL"),
    list(x = 1:3, p = "0.5", type = "character"),
    list(x = "a", p = list(), type = "character")
  )
  for (case in cases) {
    expect_cpp_error(Quantile(case$x, case$p), not_compatible(case$type),
                     "Rcpp::not_compatible")
  }
})

test_that("probabilities outside [0, 1] are refused", {
  message <- "probabilities must be in [0, 1]."
  bad <- list(-0.1, 1 + .Machine$double.eps, 2, -Inf, Inf, NaN, NA,
              NA_integer_, c(0.5, 2), c(0.1, 0.2, NA))
  for (p in bad) {
    expect_cpp_error(Quantile(c(1, 2), p), message, "Rcpp::exception")
  }
  expect_cpp_error(Quantile(NA, 5), message, "Rcpp::exception")
})

test_that("errors reach tryCatch handlers for each of their classes", {
  for (cls in c("C++Error", "Rcpp::exception", "error")) {
    handler <- list(function(e) cls)
    names(handler) <- cls
    expect_identical(do.call(tryCatch, c(list(quote(Quantile(1, 2))),
                                         handler)), cls)
  }
  expect_identical(
    tryCatch(Quantile("a", 1), "C++Error" = function(e) "caught"), "caught")
})

test_that("a good call after a failed one succeeds", {
  expect_error(Quantile(1, 2))
  expect_error(Quantile(list(), 0.5))
  expect_identical(Quantile(c(1, 2, 3), 0.5), 2)
})

test_that("the arguments are left as they were", {
  x <- c(5, 3, NA, 1, 4, -0, 2)
  p <- c(0.9, 0.1, 0.5)
  x_before <- x + 0
  p_before <- p + 0
  Quantile(x, p)
  expect_identical(x, x_before)
  expect_identical(p, p_before)
  m <- matrix(c(4, 3, 2, 1), 2)
  Quantile(m, 0.5)
  expect_identical(m, matrix(c(4, 3, 2, 1), 2))
})
