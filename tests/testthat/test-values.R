# Values that need 17 digits are written in hexadecimal (11.000000000000002
# is 0x1.6000000000001p+3): R reads those exactly, also under valgrind,
# whose emulated long double rounds some 17-digit decimals differently.
test_that("worked cases give the documented values", {
  cases <- list(
    list(x = c(3, 1, 5, 2, 4), p = c(0, 0.25, 0.5, 0.9, 1),
         q = c(1, 2, 3, 4.6, 5)),
    list(x = c(10, 20), p = c(0.1, 0.15, 0.99),
         q = c(0x1.6000000000001p+3, 0x1.6ffffffffffffp+3, 0x1.3e66666666667p+4)),
    list(x = c(20, 10), p = 0.1, q = 0x1.6000000000001p+3),
    list(x = 7, p = c(0, 0.3, 1), q = c(7, 7, 7)),
    list(x = c(2, 2, 2, 5), p = c(0.5, 0.9), q = c(2, 0x1.0666666666667p+2)),
    list(x = c(1, 1.8, 1.8), p = 0.57, q = 1.8),
    list(x = c(1, Inf), p = 0.5, q = Inf),
    list(x = c(-Inf, Inf), p = c(0, 0.5, 1), q = c(-Inf, NaN, Inf)),
    list(x = c(Inf, Inf), p = 0.5, q = Inf),
    list(x = c(3, 1, 2), p = c(-0, 0), q = c(1, 1)),
    # falling again after a whole position: each looks up its own ranks
    list(x = c(6, 1, 5, 2, 4, 3), p = c(0.7, 1, 0.9), q = c(4.5, 6, 5.5)),
    list(x = c(1, 2), p = numeric(), q = numeric()),
    list(x = numeric(), p = numeric(), q = numeric()),
    list(x = numeric(), p = c(0.5, 2, NA), q = rep(NA_real_, 3))
  )
  for (case in cases) {
    expect_identical(Quantile(case$x, case$p), case$q,
                     label = deparse(case[c("x", "p")]))
  }
})

test_that("the interpolation is never fused into one multiply-add", {
  # x_lo + d * (x_hi - x_lo), or an FMA, gives 11, 11.5 and 19.9 here
  expect_identical(Quantile(c(10, 20), c(0.1, 0.15, 0.99)),
                   quantile(c(10, 20), c(0.1, 0.15, 0.99), names = FALSE))
  expect_false(identical(Quantile(c(10, 20), 0.1), 11))
})

test_that("values are bit for bit those of stats::quantile(type = 7)", {
  withr::local_seed(20261220)
  mismatches <- list()
  for (i in seq_len(iterations(4000))) {
    n <- if (i %% 10 == 0) sample(200:3000, 1L) else sample(1:40, 1L)
    x <- random_sample(n)
    p <- random_probs()
    if (!identical(Quantile(x, p), quantile(x, p, type = 7, names = FALSE))) {
      mismatches[[length(mismatches) + 1L]] <- list(x = x, p = p)
    }
  }
  expect_identical(head(mismatches, 1), list())
})

test_that("integer and logical samples give the quantiles of their doubles", {
  x <- c(5L, -3L, 8L, 8L, 0L, .Machine$integer.max)
  p <- c(0, 0.2, 0.5, 0.77, 1)
  expect_identical(Quantile(x, p), quantile(x, p, names = FALSE))
  b <- c(TRUE, FALSE, TRUE, TRUE)
  expect_identical(Quantile(b, p), quantile(as.double(b), p, names = FALSE))
})

test_that("NaN and NA sort after every number", {
  withr::local_seed(1)
  p <- c(0, 0.1, 0.5, 0.7, 0.9, 0.99, 1)
  fixtures <- list(
    c(NA, 3, 1, 2),
    c(NaN, 1),
    c(1, NaN, NA, 2, -Inf),
    rep(NA_real_, 5),
    c(NaN, NaN, 0),
    c(NA_integer_, 4L, 2L),
    c(rnorm(50), rep(NA, 20), rep(NaN, 10))
  )
  for (x in fixtures) {
    expect_same_quantiles(Quantile(x, p), type7_reference(x, p))
  }
  expect_identical(Quantile(c(NA, 3, 1, 2), c(0, 1/3, 2/3)), c(1, 2, 3))
  expect_identical(Quantile(c(2, NA), 1), NA_real_)
})
