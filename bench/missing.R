# One NA in the sample, na.rm = TRUE: each method with its own NA removal,
# side by side, and tolvane's call on the same sample without the NA; then
# the ways R code can drop the NA, timed with the routine after them.
# Sourced by bench/bench.R (needs its helpers).

na_methods <- list(
  tolvane = function(x, p, m) tolvane::Quantile(x, p, na.rm = TRUE),
  stats = function(x, p, m) stats::quantile(x, p, na.rm = TRUE, names = FALSE),
  collapse = function(x, p, m) collapse::fquantile(x, p, na.rm = TRUE, names = FALSE),
  matrixStats = function(x, p, m) matrixStats::colQuantiles(m, probs = p, na.rm = TRUE)
)
na_reference <- list()
if (have_rfast2) {
  na_reference$Rfast2 <- function(x, p, m) Rfast2::Quantile(x[!is.na(x)], probs = p)
}
cat("\n## One NA in the sample, na.rm = TRUE (medians, side by side)\n\n")
heads <- c("tolvane", "tolvane, no NA", "tolvane / no NA", names(na_methods)[-1],
           sprintf("%s (not type 7, for reference)", names(na_reference)))
cat("| n | k |", paste(heads, collapse = " | "), "|\n")
cat("|---|---|", paste(rep("---", length(heads)), collapse = "|"), "|\n")
for (n in c(1e4, 1e6)) {
  clean <- mixed_sample(n)
  x <- replace(clean, sample(n, 1), NA)
  m <- matrix(x)
  for (k in c(1, 5)) {
    p <- probabilities(k)
    distance <- type7_peers(x, p, m, na_methods[-1])
    note_peers("one NA", sprintf("n = %g, k = %d", n, k), distance)
    fns <- c(lapply(c(na_methods[c("tolvane", names(distance)[distance <= 1])],
                      na_reference), function(f) function() f(x, p, m)),
             list(clean = function() tolvane::Quantile(clean, p, na.rm = TRUE)))
    med <- time_side_by_side(fns, budget = if (n >= 1e6) 4 else 2)
    cells <- c(format_time(med[["tolvane"]]), format_time(med[["clean"]]),
               sprintf("%.2f", med[["tolvane"]] / med[["clean"]]),
               vapply(c(names(na_methods)[-1], names(na_reference)), function(f)
                 if (f %in% names(med)) format_time(med[[f]]) else "left out", ""))
    cat("|", format(n, scientific = TRUE), "|", k, "|", paste(cells, collapse = " | "), "|\n")
  }
}
print_footnotes("one NA")

cat("\n## Dropping one NA from 1e6 doubles, then the routine (k = 1; medians, side by side)\n\n")
local({
  routine <- get("_tolvane_Quantile", asNamespace("tolvane"))
  clean <- mixed_sample(1e6)
  x <- replace(clean, sample(1e6, 1), NA)
  p <- 0.5
  ways <- list(
    "routine on the sample without NA" = function() .Call(routine, clean, p),
    "anyNA() of that sample" = function() anyNA(clean),
    "x[!is.na(x)]" = function() .Call(routine, x[!is.na(x)], p),
    "x[-which(is.na(x))]" = function() .Call(routine, x[-which(is.na(x))], p),
    "na.omit(x)" = function() .Call(routine, na.omit(x), p),
    "vctrs::vec_slice(x, !is.na(x))" = if (requireNamespace("vctrs", quietly = TRUE))
      function() .Call(routine, vctrs::vec_slice(x, !is.na(x)), p),
    "collapse::na_rm(x)" = function() .Call(routine, collapse::na_rm(x), p),
    "Quantile(x, p, na.rm = TRUE)" = function() tolvane::Quantile(x, p, na.rm = TRUE))
  ways <- Filter(Negate(is.null), ways)
  med <- time_side_by_side(ways, budget = 4)
  cat("| way | median | / routine without NA |\n|---|---|---|\n")
  for (w in names(med)) {
    cat(sprintf("| `%s` | %s | %.2f |\n", w, format_time(med[[w]]), med[[w]] / med[[1]]))
  }
})
