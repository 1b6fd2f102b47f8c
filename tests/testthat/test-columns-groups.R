# The column-wise and grouped ways that README.md shows give stats' values.

test_that("apply and vapply over columns give stats' values", {
  withr::local_seed(11)
  m <- cbind(rnorm(300), round(runif(300), 1), c(rep(NA, 299), 1),
             sort(rexp(300)))
  p <- c(0.1, 0.5, 0.9)
  want <- apply(m, 2, stats::quantile, p, na.rm = TRUE, names = FALSE)
  expect_identical(apply(m, 2, Quantile, p, na.rm = TRUE), want)
  expect_identical(vapply(seq_len(ncol(m)), function(j)
    Quantile(m[, j], p, na.rm = TRUE), numeric(length(p))), want)
})

test_that("vapply over split() and data.table's by = give stats' values", {
  withr::local_seed(12)
  x <- rnorm(2000) * 10^runif(2000, -3, 3)
  g <- sample(c(letters, "one"), 2000, replace = TRUE)
  x[g == "one"] <- 3
  p <- c(0.25, 1/3, 0.75)
  want <- vapply(split(x, g), stats::quantile, numeric(3), p, names = FALSE)
  expect_identical(vapply(split(x, g), Quantile, numeric(3), p), want)
  skip_if_not_installed("data.table")
  # evaluated from the global environment, as a user's code is: data.table
  # treats a package's code that does not import it as data.frame code
  got <- eval(quote(dt[, list(q = tolvane::Quantile(x, p)), keyby = "g"]),
              list(dt = data.table::data.table(x = x, g = g), p = p),
              globalenv())
  expect_identical(matrix(got$q, 3), unname(want))
})
