# Type-7 quantiles written out in R: the sample arranged as sort(na.last =
# TRUE) gives, then the interpolation with each product rounded on its own.
type7_reference <- function(x, probs) {
  s <- sort(as.double(x), na.last = TRUE)
  n <- length(s)
  if (n == 0L) return(rep(NA_real_, length(probs)))
  h <- (n - 1) * probs + 1
  lo <- floor(h)
  x_lo <- s[lo]
  x_hi <- s[ceiling(h)]
  d <- h - lo
  blend <- h > lo & (is.na(x_lo) | is.na(x_hi) | x_lo != x_hi)
  ifelse(blend, (1 - d) * x_lo + d * x_hi, x_lo)
}

# Equal values, NA where the reference has NA or NaN (which of the two a
# missing value gives is not fixed).
same_quantiles <- function(actual, expected) {
  identical(is.na(actual), is.na(expected)) &&
    identical(actual[!is.na(actual)], expected[!is.na(expected)])
}

expect_same_quantiles <- function(actual, expected) {
  expect_identical(is.na(actual), is.na(expected))
  expect_identical(actual[!is.na(actual)], expected[!is.na(expected)])
}

# A random sample of one of many shapes, of length n.
random_sample <- function(n) {
  shape <- sample(12L, 1L)
  x <- switch(shape,
    rnorm(n),
    rnorm(n) * 10^runif(n, -300, 300),
    sample(c(-2, -1, -0, 0, 1, 2), n, replace = TRUE),
    round(runif(n, -5, 5), 1),
    sample(c(-Inf, Inf, 0, 1, -1), n, replace = TRUE),
    sample(c(5e-324, -5e-324, 2.2e-308, 1e-310, 0), n, replace = TRUE),
    sample(c(1.7e308, -1.7e308, 1e308, -1e308), n, replace = TRUE),
    runif(n) * 1e-320,
    rep(runif(1), n),
    cumsum(rexp(n)),
    1 + (sample(1e4, n, replace = TRUE) * .Machine$double.eps),
    rnorm(n) * 10^runif(n, -8, 8)
  )
  x
}

random_probs <- function() {
  switch(sample(5L, 1L),
    c(0, 1, -0, 1 - 2^-53),
    seq(0, 1, by = 0.01),
    seq(0, 1, length.out = sample(2:50, 1L)),
    runif(sample(1:20, 1L)),
    c(2^-53, 0.5, 1 - 2^-52, 1e-300, runif(3))
  )
}

# Under the memory checkers (valgrind, the sanitizers; see tools/) the
# suite sets TOLVANE_TEST_LIGHT and runs its random loops and its largest
# samples with a twentieth of the work.
light <- nzchar(Sys.getenv("TOLVANE_TEST_LIGHT"))
iterations <- function(n) if (light) max(1L, n %/% 20L) else n
