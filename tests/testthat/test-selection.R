# Long samples are not sorted: a sample in order is read in place, few
# ranks are found by one pass over sampled brackets, many by the buckets of
# a radix digit, and buckets too large to gather are narrowed by further
# passes. These cases cross each size, rank count and threshold of those
# paths, on patterned data, against the full sort in type7_reference().

probability_sets <- list(
  median = 0.5,
  five = c(0, 0.25, 0.5, 0.75, 1),
  extremes = c(0, 2^-53, 1 - 2^-53, 1),
  seventeen = seq(0, 1, length.out = 17),
  hundred = c(0.5, 0.001, seq(0.99, 0.01, by = -0.01)),
  many = seq(0, 1, length.out = 400)
)

patterned_sample <- function(shape, n) {
  base <- rnorm(n) * 10^runif(n, -5, 5)
  switch(shape,
    shuffled = base,
    sorted = sort(base),
    reversed = sort(base, decreasing = TRUE),
    equal = rep(-2.5, n),
    three = sample(c(-1, 0.5, 7), n, replace = TRUE),
    small_integers = as.double(sample(0:9, n, replace = TRUE)),
    concentrated = 1e6 + runif(n),
    one_outlier_bucket = c(rep(1, n - 3), 1 + 2^-52, 1 - 2^-53, 1e300),
    zeros = sample(c(-0, 0, 0, 1e-320, -1e-320), n, replace = TRUE),
    infinite = c(base[-(1:4)], Inf, -Inf, Inf, -Inf),
    with_nan = replace(base, sample(n, 2 * (n %/% 6)), c(NA, NaN)),
    mostly_nan = replace(rep(NaN, n), sample(n, 5), c(1, 2, 3, -1, Inf)),
    nan_and_infinite = c(rep(Inf, n %/% 2), rep(NA, n %/% 4),
                         base[seq_len(n - n %/% 2 - n %/% 4)]),
    negative_nan = c(base[-(1:2)], -NaN, -NaN),
    subnormal = runif(n) * 1e-310,
    ordered_start = c(sort(base[1:(n %/% 2)]), base[-(1:(n %/% 2))]),
    descending_start = c(sort(base[1:(n %/% 2)], decreasing = TRUE),
                         base[-(1:(n %/% 2))]),
    clusters = sample(c(1, 1.5, 2.25, 3.5, 5.25), n, replace = TRUE) *
      (1 + runif(n) * 1e-6),
    half_nan = replace(base, sample(n, n %/% 2), NaN),
    timestamps = 1.7e9 + runif(n, 0, 3e7)
  )
}

test_that("long samples give the values of a full sort, on every pattern", {
  withr::local_seed(42)
  shapes <- c("shuffled", "sorted", "reversed", "equal", "three",
              "small_integers", "concentrated", "one_outlier_bucket", "zeros",
              "infinite", "with_nan", "mostly_nan", "nan_and_infinite",
              "negative_nan", "subnormal", "ordered_start", "descending_start",
              "clusters", "half_nan", "timestamps")
  sizes <- c(2047, 2048, 5000, 2^14 - 1, 2^14, 2^14 + 1, 2^16 - 1, 2^16,
             70000, 2^18 + 3)
  if (light) sizes <- c(2047, 2048, 2^14, 2^16)
  mismatches <- character()
  for (n in sizes) {
    for (shape in shapes) {
      x <- patterned_sample(shape, n)
      # ranks 2, 3, n - 2 and n - 1 exactly
      sets <- c(probability_sets, list(next_to_ends = c(1, 2, n - 3, n - 2) / (n - 1)))
      for (set in names(sets)) {
        p <- sets[[set]]
        got <- Quantile(x, p)
        want <- type7_reference(x, p)
        if (!same_quantiles(got, want)) {
          mismatches <- c(mismatches, sprintf("%s, n = %d, %s", shape, n, set))
        }
      }
    }
  }
  expect_identical(mismatches, character())
})

test_that("a missing-value quantile is a missing value of the sample", {
  x <- c(rep(NA, 3000), 1:3000)
  expect_identical(Quantile(x, c(0, 0.49, 0.5, 1)),
                   c(1, 0x1.6f9051eb851ebp+11, NA, NA))
  expect_false(any(is.nan(Quantile(x, c(0.75, 1)))))
  y <- c(rep(NaN, 3000), 1:3000)
  expect_true(all(is.nan(Quantile(y, c(0.75, 1)))))
})

test_that("random samples of random sizes match a full sort", {
  withr::local_seed(7)
  mismatches <- 0L
  for (i in seq_len(iterations(150))) {
    n <- sample(c(2040:2060, 65530:65540, sample(3000:300000, 5)), 1L)
    x <- random_sample(n)
    if (runif(1) < 0.3) x[sample(n, sample(n, 1L))] <- NA
    p <- random_probs()
    got <- Quantile(x, p)
    want <- type7_reference(x, p)
    if (!same_quantiles(got, want)) {
      mismatches <- mismatches + 1L
    }
  }
  expect_identical(mismatches, 0L)
})
