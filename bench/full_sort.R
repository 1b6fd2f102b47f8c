# The full sort, taken when the wanted ranks outnumber an eighth of the
# sample: a call of tolvane's routine against R's own sorts and
# stats::quantile (which drops NaN first) on the same sample, with k = n / 4
# probabilities (1001 at n = 1e4 and 20001 at n = 1e5). Every cell takes
# turns between the methods in one process (in random order within each
# round) and reports the median of each method's turns, in microseconds.
#
#   Rscript bench/full_sort.R [LIB] [BEFORE_LIB]
#
# LIB holds the tolvane to time (default: the one on the library path);
# BEFORE_LIB, when given, another build of it (an older commit, say), whose
# routine is loaded from its shared library under another name and timed as
# "before". Both are called through .Call, without the R wrapper's checks.

args <- commandArgs(TRUE)
if (length(args) >= 1 && nzchar(args[1])) .libPaths(c(args[1], .libPaths()))
suppressPackageStartupMessages(library(tolvane))
now <- bench::hires_time
set.seed(20240611)

routine <- function(so, name) {
  copy <- file.path(tempdir(), paste0(name, ".so"))
  file.copy(so, copy, overwrite = TRUE)
  dll <- dyn.load(copy)
  getNativeSymbolInfo("_tolvane_Quantile", dll)$address
}
after <- routine(system.file("libs", "tolvane.so", package = "tolvane"), "after")
methods <- list(
  after = function(x, p) .Call(after, x, p),
  radix = function(x, p) sort(x, method = "radix"),
  default = function(x, p) sort(x),
  stats = function(x, p) stats::quantile(x, p, names = FALSE, na.rm = TRUE)
)
if (length(args) >= 2) {
  before <- routine(file.path(args[2], "tolvane", "libs", "tolvane.so"), "before")
  methods <- c(list(before = function(x, p) .Call(before, x, p)), methods)
}

shapes <- list(
  rnorm = function(n) rnorm(n),
  nearly_sorted = function(n) {
    x <- sort(rnorm(n))
    i <- sample(n, max(2, n %/% 100))
    x[i] <- x[rev(i)]
    x
  },
  sorted_nan = function(n) replace(sort(rnorm(n)), sample(n, max(1, n %/% 100)), NA),
  rounded = function(n) round(rnorm(n, 170, 10), 1),
  counts = function(n) as.double(rpois(n, 10)),
  mostly_zeros = function(n) replace(numeric(n), sample(n, n %/% 20), rnorm(n %/% 20)),
  inf_nan = function(n) {
    x <- rnorm(n)
    x[sample(n, n %/% 10)] <- rep_len(c(Inf, -Inf, NaN, NA), n %/% 10)
    x
  },
  timestamps = function(n) sample(as.numeric(Sys.time()) + cumsum(runif(n))),
  narrow = function(n) 1 + runif(n) * 1e-9
)

# Median seconds per call of each method, taking turns; a turn runs enough
# calls to last about a millisecond. The calls go through the samples of xs
# in turn: with one sample, a short sort's branches are learnt by the
# processor's predictor after a few calls, which favours std::sort.
time_cell <- function(xs, p, budget) {
  m <- length(xs)
  at <- 0L
  per_call <- vapply(methods, function(f) {
    f(xs[[1]], p)
    start <- now()
    f(xs[[1]], p)
    now() - start
  }, numeric(1))
  reps <- pmax(1, ceiling(1e-3 / per_call))
  turns <- max(5, min(41, floor(budget / sum(per_call * reps))))
  times <- matrix(NA_real_, turns, length(methods),
                  dimnames = list(NULL, names(methods)))
  for (t in seq_len(turns)) {
    for (j in sample(seq_along(methods))) {
      f <- methods[[j]]
      r <- reps[j]
      start <- now()
      for (i in seq_len(r)) {
        at <- at %% m + 1L
        f(xs[[at]], p)
      }
      times[t, j] <- (now() - start) / r
    }
  }
  apply(times, 2, median)
}

probability_count <- function(n) {
  if (n == 1e4) 1001 else if (n == 1e5) 20001 else max(4, n %/% 4)
}

table_for <- function(sizes, shape_names, fresh = FALSE) {
  cat("\n| n | k | shape |", paste(names(methods), collapse = " | "),
      "| after / radix |", if (!is.null(methods$before)) "after / before |", "\n")
  cat("|---|---|---|", strrep("---|", length(methods) + 1 + !is.null(methods$before)),
      "\n", sep = "")
  for (n in sizes) {
    k <- probability_count(n)
    p <- seq(0, 1, length.out = k)
    for (s in shape_names) {
      x <- shapes[[s]](n)
      want <- stats::quantile(x, p, names = FALSE, na.rm = TRUE)
      if (!anyNA(x) && !identical(methods$after(x, p), want)) {
        stop("values differ from stats::quantile: ", s, ", n = ", n)
      }
      xs <- if (fresh) c(list(x), replicate(2^20 / n - 1, shapes[[s]](n), FALSE)) else list(x)
      m <- time_cell(xs, p, budget = if (n >= 1e6) 4 else 1.5)
      cells <- formatC(m * 1e6, format = "f", digits = if (n <= 1e3) 1 else 0)
      ratios <- sprintf("%.2f", m[["after"]] / m[["radix"]])
      if (!is.null(methods$before)) {
        ratios <- c(ratios, sprintf("%.2f", m[["after"]] / m[["before"]]))
      }
      cat("|", format(n, scientific = n >= 1e4), "|", k, "|", s, "|",
          paste(cells, collapse = " | "), "|", paste(ratios, collapse = " | "),
          "|\n")
    }
  }
}

cat("Time of a call in microseconds, medians of interleaved turns\n")
table_for(c(1e3, 1e4, 1e5, 1e6), names(shapes))
short <- c(16, 64, 128, 256, 1024, 2048, 4096)
short_shapes <- c("rnorm", "rounded", "nearly_sorted", "mostly_zeros", "inf_nan")
cat("\nShort samples (k = n / 4), the same sample in every call\n")
table_for(short, short_shapes)
cat("\nShort samples (k = n / 4), each call on the next of 2^20 / n samples\n")
table_for(short, short_shapes, fresh = TRUE)
