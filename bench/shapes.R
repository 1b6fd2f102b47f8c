# The cost of a call on data shaped as users' data is, and on shapes built
# against the design: time on each shape / time on shuffled rnorm data, and
# time / time of the fastest type-7 peer, side by side at n = 1e5 and 1e6; then at
# n = 1e7 the time in "reads", one read being anyNA() on a NaN-free double
# vector of the same length. Sourced by bench/bench.R (needs its helpers).

shape_data <- function(shape, n) {
  switch(shape,
    rnorm = rnorm(n),
    mixed = rnorm(n) * 10^runif(n, -3, 3),
    runif = runif(n),
    timestamps = as.numeric(as.POSIXct("2026-01-01", tz = "UTC")) +
      runif(n, 0, 3e7),
    sorted_timestamps = sort(as.numeric(as.POSIXct("2026-01-01", tz = "UTC")) +
                               runif(n, 0, 3e7)),
    prices = round(rlnorm(n, 3, 1), 2),
    rounded = round(rnorm(n, 170, 10), 1),
    counts = as.double(rpois(n, 4)),
    mostly_zeros = replace(numeric(n), sample(n, n / 20), rnorm(n / 20)),
    infinite = replace(rnorm(n), sample(n, n / 10), c(-Inf, Inf)),
    narrow = 1e6 + runif(n),
    clusters = sample(rep_len(c(1, 1.5, 2.25, 3.5, 5.25), n) *
                        (1 + runif(n) * 1e-6)),
    half_nan = replace(rnorm(n), sample(n, n / 2), NaN),
    four_non_finite = replace(rnorm(n), sample(n, 4), c(NA, NaN, -Inf, Inf)),
    subnormal = runif(n) * 4.9e-324 * 1e6,
    sorted = sort(rnorm(n)),
    reversed = sort(rnorm(n), decreasing = TRUE),
    small_integers = as.double(sample.int(10, n, replace = TRUE)),
    zeros_and_one = sample(c(-0, 0, 1), n, replace = TRUE),
    # against the design: sorted but for the last element (the order check
    # reads it all), 100 sorted runs, and one huge outlier per 1000
    min_last = { s <- sort(rnorm(n)); c(s[-1], s[1]) },
    sorted_runs = as.vector(apply(matrix(rnorm(n), ncol = 100), 2, sort)),
    outliers = replace(rnorm(n), seq(1, n, by = 1000), 1e300)
  )
}
shapes <- c("rnorm", "mixed", "runif", "timestamps", "sorted_timestamps",
            "prices", "rounded", "counts", "mostly_zeros", "infinite",
            "narrow", "clusters", "half_nan", "four_non_finite",
            "subnormal", "sorted", "reversed", "small_integers",
            "zeros_and_one", "min_last", "sorted_runs", "outliers")
# k probabilities as the other tables spread them, and five inner ones,
# which take five brackets where the five spread ones take three
shape_probs <- list("k = 1" = 0.5, "k = 5" = probabilities(5),
                    "k = 5 inner" = c(0.05, 0.25, 0.5, 0.75, 0.95),
                    "k = 101" = probabilities(101),
                    "k = 1001" = probabilities(1001))

# The head of a table with a row for each shape and a column for each k.
shape_table_head <- function() {
  cat("| shape |", paste(names(shape_probs), collapse = " | "), "|\n")
  cat("|---|", paste(rep("---", length(shape_probs)), collapse = "|"), "|\n")
}

slow_call <- 2
timed_once <- list()
for (n in if (identical(part, "reads")) numeric(0) else c(1e5, 1e6)) {
  cat(sprintf("\n## Shapes, n = %g: time / time on shuffled rnorm (same k), and time / fastest type-7 peer\n\n", n))
  shape_table_head()
  data <- lapply(setNames(shapes, shapes), shape_data, n = n)
  cells <- matrix("", length(shapes), length(shape_probs))
  for (j in seq_along(shape_probs)) {
    p <- shape_probs[[j]]
    own <- time_side_by_side(lapply(data, function(x) function() Quantile(x, p)),
                             budget = 2)
    for (i in seq_along(shapes)) {
      x <- data[[i]]
      m <- matrix(x)
      peer_fns <- list(
        stats = function(x, p, m) stats::quantile(x, p, names = FALSE, na.rm = anyNA(x)),
        collapse = function(x, p, m) collapse::fquantile(x, p, names = FALSE),
        matrixStats = function(x, p, m) matrixStats::colQuantiles(m, probs = p, na.rm = anyNA(x)))
      # each peer's first call gives its values for the check, and its time
      # when it takes more than slow_call seconds: R's own partial sort
      # takes minutes at 1e6 on data sorted but for the last element, and
      # such a peer is not called again
      first <- lapply(peer_fns, function(f) {
        start <- now()
        list(value = f(x, p, m), seconds = now() - start)
      })
      want <- first$stats$value
      stopifnot(identical(tolvane::Quantile(x, p, na.rm = anyNA(x)), want))
      # only the peers that give stats' values here (within 1 ulp)
      distance <- vapply(first, function(r) ulps_from(r$value, want), numeric(1))
      row <- sprintf("%s %s", shapes[i], names(shape_probs)[j])
      note_peers(sprintf("shapes n = %g", n), row, distance)
      slow <- vapply(first, function(r) r$seconds, numeric(1)) > slow_call
      if (any(slow & distance <= 1)) {
        timed_once[[sprintf("%g", n)]] <- c(timed_once[[sprintf("%g", n)]],
          sprintf("%s (%s)", row, paste(names(first)[slow & distance <= 1],
                                        collapse = ", ")))
      }
      timed <- c(list(tolvane = function(x, p, m) Quantile(x, p)),
                 peer_fns[distance <= 1 & !slow])
      peer <- time_side_by_side(lapply(timed, function(f) function() f(x, p, m)),
                                budget = 0.3)
      peer <- c(peer, vapply(first[distance <= 1 & slow],
                             function(r) r$seconds, numeric(1)))
      cells[i, j] <- sprintf("%.2f / %.2f", own[[i]] / own[["rnorm"]],
                             peer[["tolvane"]] / min(peer[-1]))
    }
  }
  for (i in seq_along(shapes)) {
    cat("|", shapes[i], "|", paste(cells[i, ], collapse = " | "), "|\n")
  }
  print_footnotes(sprintf("shapes n = %g", n))
  if (length(timed_once[[sprintf("%g", n)]])) {
    cat(sprintf("- Timed by their one first call, which took more than %g s: %s.\n",
                slow_call, paste(timed_once[[sprintf("%g", n)]], collapse = "; ")))
  }
}

big <- 1e7
cat(sprintf("\n## n = %g: time in reads (anyNA on a NaN-free vector of the same length)\n\n", big))
read_shapes <- c("rnorm", "runif", "prices", "timestamps", "rounded",
                 "counts", "mostly_zeros", "infinite", "half_nan", "clusters",
                 "sorted_runs")
shape_table_head()
# The machine's speed moves for seconds at a time, and a slow spell may
# slow the call and the read unlike each other. So each cell is timed in
# three sweeps over the whole table, a second each, and the table gives
# the median of its three ratios: a spell then moves one sweep of a cell,
# not the cell.
y <- rnorm(big)
xs <- lapply(setNames(read_shapes, read_shapes), shape_data, n = big)
sweeps <- 3
ratios <- array(NA_real_, c(length(read_shapes), length(shape_probs), sweeps))
read_time <- numeric(0)
for (s in seq_len(sweeps)) {
  for (i in seq_along(read_shapes)) {
    x <- xs[[i]]
    for (j in seq_along(shape_probs)) {
      p <- shape_probs[[j]]
      t <- time_side_by_side(list(call = function() Quantile(x, p),
                                  read = function() anyNA(y)), budget = 1)
      ratios[i, j, s] <- t[["call"]] / t[["read"]]
      read_time <- c(read_time, t[["read"]])
    }
  }
}
reads <- apply(ratios, c(1, 2), median)
for (i in seq_along(read_shapes)) {
  cat("|", read_shapes[i], "|", paste(sprintf("%.1f", reads[i, ]), collapse = " | "), "|\n")
}
cat(sprintf("\nOne read: %s (the median over the table; from %s to %s). Each cell is the median of %d sweeps; the sweeps of a cell ranged up to %.2f times their least.\n",
            format_time(median(read_time)), format_time(min(read_time)),
            format_time(max(read_time)), sweeps,
            max(apply(ratios, c(1, 2), function(r) max(r) / min(r)))))
# The same cells against rnorm at the same k: in each sweep, a shape's
# reads over rnorm's, and the median of the sweeps.
cat(sprintf("\n## n = %g: reads / reads of rnorm (same k)\n\n", big))
shape_table_head()
rnorm_row <- match("rnorm", read_shapes)
for (i in seq_along(read_shapes)[-rnorm_row]) {
  against <- apply(ratios[i, , , drop = FALSE] / ratios[rnorm_row, , , drop = FALSE],
                   2, median)
  cat("|", read_shapes[i], "|", paste(sprintf("%.2f", against), collapse = " | "), "|\n")
}
rm(xs)

# An unlucky sample costs a fallback pass: many fresh rnorm samples at the
# five inner probabilities, each call timed alone (the least of three), and
# the median and the worst of them. A slow call may be the machine's doing
# rather than the sample's, so the three slowest samples are drawn again
# afterwards and timed once more (the least of seven): what they take then
# is the sample's own cost.
cat("\n## 200 rnorm samples, five inner probabilities: the median and the worst call\n\n")
cat("| n | median | worst | worst / median | three slowest, again / median |\n")
cat("|---|---|---|---|---|\n")
for (n in c(1e6, 1e7)) {
  p <- shape_probs[["k = 5 inner"]]
  time_call <- function(x, times) {
    min(replicate(times, { start <- now(); Quantile(x, p); now() - start }))
  }
  seeds <- 1000 * n / 1e6 + seq_len(200)
  calls <- vapply(seeds, function(s) {
    set.seed(s)
    time_call(rnorm(n), 3)
  }, numeric(1))
  slowest <- seeds[order(calls, decreasing = TRUE)[1:3]]
  again <- vapply(slowest, function(s) {
    set.seed(s)
    time_call(rnorm(n), 7)
  }, numeric(1))
  cat(sprintf("| %g | %s | %s | %.2f | %s |\n", n, format_time(median(calls)),
              format_time(max(calls)), max(calls) / median(calls),
              paste(sprintf("%.2f", again / median(calls)), collapse = ", ")))
}
