# Many samples of one size, each called in turn, as quantiles by group or by
# column call them: the main table calls each method on one sample again
# and again, where the processor learns the branches of a selection on
# that sample and a selection that branches on its data looks faster than
# it is. Here each call takes the next of 64 samples. Sourced by
# bench/bench.R; TOLVANE_BENCH_PART=samples runs it alone.

cat("\n## Many samples in turn: median time a call, 64 rnorm samples of n",
    "taken in turn (time / fastest type-7 peer)\n\n")
samples_p <- function(k) if (k == 1) 0.5 else c(0.1, 0.25, 0.5, 0.75, 0.9)
cat("| n | k | tolvane | stats | collapse | matrixStats |\n")
cat("|---|---|---|---|---|---|\n")
for (n in c(100, 300, 1000, 3000)) {
  # rnorm, on which collapse's values are stats' within one ulp (on the
  # main table's samples, spread over six decades, they are not)
  xs <- lapply(seq_len(64), function(i) rnorm(n))
  ms <- lapply(xs, matrix)
  for (k in c(1, 5)) {
    p <- samples_p(k)
    # each way must give stats' values on every sample (collapse within
    # one ulp, as in the other tables)
    distance <- vapply(methods, function(f) {
      max(vapply(seq_along(xs), function(i) {
        ulps_from(f(xs[[i]], p, ms[[i]]),
                  stats::quantile(xs[[i]], p, names = FALSE))
      }, numeric(1)))
    }, numeric(1))
    stopifnot(distance[["tolvane"]] == 0)
    note_peers("samples", sprintf("n = %g, k = %d", n, k), distance)
    ok <- names(methods)[distance <= 1]
    # one timed call runs through the 64
    fns <- lapply(methods[ok], function(f) function() {
      for (i in seq_along(xs)) f(xs[[i]], p, ms[[i]])
    })
    med <- time_side_by_side(fns, budget = 2) / length(xs)
    best <- min(med[intersect(ok, peers)])
    cells <- vapply(names(methods), function(w) {
      if (!w %in% ok) return("left out")
      sprintf("%s (%.2f)", format_time(med[[w]]), med[[w]] / best)
    }, "")
    cat("|", format(n, scientific = FALSE), "|", k, "|",
        paste(cells, collapse = " | "), "|\n")
  }
}
print_footnotes("samples")
