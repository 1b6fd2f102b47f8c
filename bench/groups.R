# Column-wise and grouped quantiles: the ways that give type-7 values with
# Quantile() today (apply or vapply over columns, vapply over split(),
# data.table's by =) against matrixStats::colQuantiles() and collapse's
# fnth() (one call per probability), side by side. Each way's values are
# checked against stats::quantile() first. Sourced by bench/bench.R.

have_dt <- requireNamespace("data.table", quietly = TRUE)

# The rows: what each way gives, as a k x groups matrix of numbers.
as_k_by_groups <- function(v, k) matrix(as.double(v), nrow = k)

report_ways <- function(title, cases, ways, reference) {
  cat(sprintf("\n## %s (medians, side by side; time / time of the fastest way)\n\n", title))
  cat("| case | k |", paste(names(ways), collapse = " | "), "|\n")
  cat("|---|---|", paste(rep("---", length(ways)), collapse = "|"), "|\n")
  for (case in names(cases)) {
    data <- cases[[case]]
    for (k in c(1, 5)) {
      # fnth() reads 0 and 1 as ranks, not probabilities: none here
      p <- if (k == 1) 0.5 else c(0.1, 0.25, 0.5, 0.75, 0.9)
      want <- as_k_by_groups(reference(data, p), k)
      distance <- vapply(ways, function(f) {
        got <- tryCatch(f(data, p), error = function(e) NULL)
        if (is.null(got)) Inf else ulps_from(as_k_by_groups(got, k), want)
      }, numeric(1))
      note_peers(title, sprintf("%s k = %d", case, k), distance)
      ok <- names(ways)[distance <= 1]
      med <- time_side_by_side(lapply(ways[ok], function(f) function() f(data, p)),
                               budget = 2)
      best <- min(med)
      cells <- vapply(names(ways), function(w) if (w %in% ok)
        sprintf("%s (%.2f)", format_time(med[[w]]), med[[w]] / best) else "left out", "")
      cat("|", case, "|", k, "|", paste(cells, collapse = " | "), "|\n")
    }
  }
  print_footnotes(title)
}

column_ways <- list(
  "apply(m, 2, Quantile, p)" = function(m, p) apply(m, 2, tolvane::Quantile, p),
  "vapply over columns" = function(m, p)
    vapply(seq_len(ncol(m)), function(j) tolvane::Quantile(m[, j], p), numeric(length(p))),
  "matrixStats::colQuantiles" = function(m, p) t(matrixStats::colQuantiles(m, probs = p, drop = FALSE)),
  "collapse::fnth per p" = function(m, p)
    t(vapply(p, function(q) collapse::fnth(m, q, ties = "q7"), numeric(ncol(m)))),
  "apply(m, 2, stats::quantile, p)" = function(m, p) apply(m, 2, stats::quantile, p, names = FALSE)
)
column_cases <- list(
  "1e4 rows x 100 columns" = matrix(mixed_sample(1e6), 1e4),
  "100 rows x 1e4 columns" = matrix(mixed_sample(1e6), 100),
  "1e6 rows x 2 columns" = matrix(mixed_sample(2e6), 1e6)
)
report_ways("Column-wise quantiles", column_cases, column_ways,
            function(m, p) apply(m, 2, stats::quantile, p, names = FALSE))

group_ways <- list(
  "vapply(split(x, g), Quantile, ...)" = function(d, p)
    vapply(split(d$x, d$g), tolvane::Quantile, numeric(length(p)), p),
  "data.table by =" = if (have_dt) function(d, p) {
    dt <- data.table::data.table(x = d$x, g = d$g)
    dt[, list(q = tolvane::Quantile(x, p)), keyby = "g"]$q
  },
  "collapse::fnth(x, p, g = g) per p" = function(d, p)
    t(vapply(p, function(q) collapse::fnth(d$x, q, g = d$g, ties = "q7",
                                           use.g.names = FALSE), numeric(d$groups))),
  "vapply(split(x, g), stats::quantile, ...)" = function(d, p)
    vapply(split(d$x, d$g), stats::quantile, numeric(length(p)), p, names = FALSE)
)
group_ways <- Filter(Negate(is.null), group_ways)
group_case <- function(n, groups) {
  list(x = mixed_sample(n), g = sample(rep_len(seq_len(groups), n)), groups = groups)
}
group_cases <- list(
  "1e6 values, 10 groups" = group_case(1e6, 10),
  "1e6 values, 1e3 groups" = group_case(1e6, 1e3),
  "1e6 values, 1e5 groups of 10" = group_case(1e6, 1e5)
)
report_ways("Grouped quantiles", group_cases, group_ways,
            function(d, p) vapply(split(d$x, d$g), stats::quantile,
                                  numeric(length(p)), p, names = FALSE))
