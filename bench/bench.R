# Times tolvane::Quantile() against the other ways R users get type-7
# quantiles, side by side in one process: for each cell the methods take
# turns, and the median of each method's turns is reported. Memory is the
# peak resident memory (VmHWM) that one call adds, each method in a fresh
# process. Run through bench/run.sh.

suppressPackageStartupMessages({
  library(tolvane)
  library(collapse)
  library(matrixStats)
})
have_rfast2 <- requireNamespace("Rfast2", quietly = TRUE)
quick <- nzchar(Sys.getenv("TOLVANE_BENCH_QUICK"))

methods <- list(
  tolvane = function(x, p, m) tolvane::Quantile(x, p),
  stats = function(x, p, m) stats::quantile(x, p, names = FALSE),
  collapse = function(x, p, m) collapse::fquantile(x, p, names = FALSE),
  matrixStats = function(x, p, m) matrixStats::colQuantiles(m, probs = p)
)
# Rfast2's Quantile() is not type 7 (1:10 at 0.5 gives 5): timed for
# reference in a column of its own, never counted as a peer
reference <- list()
if (have_rfast2) {
  reference$Rfast2 <- function(x, p, m) Rfast2::Quantile(x, probs = p)
}
peers <- setdiff(names(methods), "tolvane")

probabilities <- function(k) {
  if (k == 1) 0.5 else seq(0, 1, length.out = k)
}

mixed_sample <- function(n) rnorm(n) * 10^runif(n, -3, 3)

# The largest distance, in units in the last place of stats' value, between
# a method's values and stats' (NA where both are NA; Inf where one is).
ulps_from <- function(got, want) {
  got <- as.double(got)
  if (length(got) != length(want)) return(Inf)
  both_na <- is.na(got) & is.na(want)
  if (any(is.na(got) != is.na(want))) return(Inf)
  got <- got[!both_na]
  want <- want[!both_na]
  same <- got == want
  if (all(same)) return(0)
  a <- abs(want[!same])
  ulp <- ifelse(a >= 2^-1022, 2^(floor(log2(a)) - 52), 2^-1074)
  max(abs(got[!same] - want[!same]) / ulp)
}

# The peers whose values on this row's data are stats' within one ulp, and
# the distance of each. tolvane itself must be identical.
type7_peers <- function(x, p, m, fns = methods[peers]) {
  want <- stats::quantile(x, p, names = FALSE, na.rm = anyNA(x))
  stopifnot(identical(tolvane::Quantile(x, p, na.rm = anyNA(x)), want))
  vapply(fns, function(f) ulps_from(f(x, p, m), want), numeric(1))
}
# Peers left out or within one ulp, by table, for the footnotes
left_out <- list()
within_ulp <- list()
note_peers <- function(table, row, distance) {
  for (peer in names(distance)) {
    d <- distance[[peer]]
    key <- paste(table, peer, sep = "\r")
    if (d > 1) {
      left_out[[key]] <<- c(left_out[[key]], sprintf("%s (%s)", row,
        if (is.finite(d)) sprintf("%.3g ulp", d) else "other values"))
    } else if (d > 0) {
      within_ulp[[key]] <<- c(within_ulp[[key]], row)
    }
  }
}
print_footnotes <- function(table) {
  mine <- function(l) l[startsWith(names(l), paste0(table, "\r"))]
  peer <- function(key) sub(".*\r", "", key)
  cat("\nEach peer's values are checked against stats::quantile() on each row's data first.\n")
  for (key in names(mine(within_ulp))) {
    cat(sprintf("- %s differs from stats by at most 1 ulp in %d rows here and counts as type 7 there.\n",
                peer(key), length(within_ulp[[key]])))
  }
  for (key in names(mine(left_out))) {
    cat(sprintf("- %s differs by more than 1 ulp, left out of: %s.\n", peer(key),
                paste(left_out[[key]], collapse = "; ")))
  }
  if (!length(mine(left_out))) cat("- No peer differs by more than 1 ulp here.\n")
}

# Median seconds per call of each function, taking turns (in random order
# within each round). A turn runs enough calls to last about a millisecond.
now <- bench::hires_time
time_side_by_side <- function(fns, budget = 2) {
  per_call <- vapply(fns, function(f) {
    f()
    calls <- 0
    start <- now()
    repeat {
      f()
      calls <- calls + 1
      elapsed <- now() - start
      if (elapsed > 1e-3 || calls >= 1000) break
    }
    elapsed / calls
  }, numeric(1))
  reps <- pmax(1, ceiling(1e-3 / per_call))
  turns <- max(3, min(31, floor(budget / sum(per_call * reps))))
  times <- matrix(NA_real_, turns, length(fns),
                  dimnames = list(NULL, names(fns)))
  for (t in seq_len(turns)) {
    for (j in sample(seq_along(fns))) {
      f <- fns[[j]]
      r <- reps[j]
      start <- now()
      for (i in seq_len(r)) f()
      times[t, j] <- (now() - start) / r
    }
  }
  apply(times, 2, median)
}

format_time <- function(s) {
  ifelse(s < 1e-3, sprintf("%.1f us", s * 1e6),
         ifelse(s < 1, sprintf("%.2f ms", s * 1e3), sprintf("%.2f s", s)))
}

set.seed(1)
# TOLVANE_BENCH_PART=shapes runs the shapes tables alone, =reads only the
# reads table at n = 1e7 and the 200 samples, =samples only the table of
# many samples in turn, and =main all but the shapes tables, so that they
# can run side by side in separate processes
part <- Sys.getenv("TOLVANE_BENCH_PART")
if (part %in% c("shapes", "reads")) {
  source(file.path("bench", "shapes.R"), local = TRUE)
  quit(save = "no")
}
if (part == "samples") {
  source(file.path("bench", "samples.R"), local = TRUE)
  quit(save = "no")
}

# a throwaway round first, so that the first calls of the process (their
# byte compilation, the first runs of each package's code) do not land in
# the first cell
warm <- mixed_sample(100)
invisible(time_side_by_side(lapply(c(methods, reference), function(f)
  function() {
    f(warm, 0.5, matrix(warm))
    f(warm, probabilities(101), matrix(warm))
  }), budget = 0.5))

sizes <- if (quick) c(1e2, 1e4, 1e6) else c(1e2, 1e4, 1e6, 1e7)
ks <- c(1, 5, 101, 1001)
rows <- list()
for (n in sizes) {
  x <- mixed_sample(n)
  m <- matrix(x)
  for (k in ks) {
    p <- probabilities(k)
    distance <- type7_peers(x, p, m)
    note_peers("main", sprintf("n = %g, k = %d", n, k), distance)
    exact <- names(distance)[distance <= 1]
    timed <- c(methods[c("tolvane", exact)], reference)
    fns <- lapply(timed, function(f) function() f(x, p, m))
    med <- time_side_by_side(fns, budget = if (n >= 1e7) 6 else 2)
    fastest <- exact[which.min(med[exact])]
    rows[[length(rows) + 1]] <- data.frame(
      n = n, k = k, method = names(med), seconds = unname(med))
    cat(sprintf("n = %-6g k = %-4d tolvane %-9s fastest type-7 peer %-11s %-9s ratio %.2f\n",
                n, k, format_time(med[["tolvane"]]), fastest,
                format_time(med[[fastest]]), med[["tolvane"]] / med[[fastest]]))
  }
}
timings <- do.call(rbind, rows)

cat("\n## Time of tolvane / time of the fastest type-7 peer (medians, side by side)\n\n")
ratio <- with(timings, tapply(seq_along(seconds), list(n, k), function(i) {
  s <- setNames(seconds[i], method[i])
  s[["tolvane"]] / min(s[intersect(names(s), peers)])
}))
cat("| n \\ k |", paste(colnames(ratio), collapse = " | "), "|\n")
cat("|---|", paste(rep("---", ncol(ratio)), collapse = "|"), "|\n")
for (i in seq_len(nrow(ratio))) {
  cat("|", format(as.numeric(rownames(ratio)[i]), scientific = TRUE), "|",
      paste(sprintf("%.2f", ratio[i, ]), collapse = " | "), "|\n")
}

cat("\n## Medians per method\n\n")
wide <- reshape(timings, idvar = c("n", "k"), timevar = "method",
                direction = "wide")
names(wide) <- sub("^seconds\\.", "", names(wide))
shown <- c(names(methods), names(reference))
heads <- c(names(methods), sprintf("%s (not type 7, for reference)", names(reference)))
cat("| n | k |", paste(heads, collapse = " | "), "|\n")
cat("|---|---|", paste(rep("---", length(shown)), collapse = "|"), "|\n")
cell <- function(s) ifelse(is.na(s), "left out", format_time(s))
for (i in seq_len(nrow(wide))) {
  cat("|", format(wide$n[i], scientific = TRUE), "|", wide$k[i], "|",
      paste(cell(unlist(wide[i, shown])), collapse = " | "), "|\n")
}
print_footnotes("main")

# one NA in the sample, with each method's own NA removal
source(file.path("bench", "missing.R"), local = TRUE)

# many samples of one size in turn
source(file.path("bench", "samples.R"), local = TRUE)

# column-wise and grouped quantiles
source(file.path("bench", "groups.R"), local = TRUE)

# shapes of users' data and shapes built against the design (not in the
# quick run, nor the memory table and the plot)
if (!quick && part != "main") source(file.path("bench", "shapes.R"), local = TRUE)

# peak memory added by one call, each in a fresh process
memory_n <- max(sizes)
if (!quick) cat(sprintf("\n## Peak memory added by one call, n = %g (copies of the sample)\n\n",
            memory_n))
probe <- function(method, k) {
  code <- sprintf('
    suppressPackageStartupMessages({library(tolvane); library(collapse); library(matrixStats)})
    status <- function(f) as.numeric(sub("[^0-9]*([0-9]+).*", "\\\\1",
      grep(paste0("^", f, ":"), readLines("/proc/self/status"), value = TRUE))) * 1024
    set.seed(1); x <- rnorm(%.0f) * 10^runif(%.0f, -3, 3); m <- matrix(x)
    p <- if (%d == 1) 0.5 else seq(0, 1, length.out = %d)
    f <- %s
    f(x[1:1000], p, matrix(x[1:1000]))
    invisible(gc())
    writeLines("5", "/proc/self/clear_refs")
    before <- status("VmRSS")
    r <- f(x, p, m)
    cat((status("VmHWM") - before) / (8 * length(x)))',
    memory_n, memory_n, k, k, paste(deparse(methods[[method]]), collapse = " "))
  out <- system2(file.path(R.home("bin"), "Rscript"), c("-e", shQuote(code)),
                 stdout = TRUE, stderr = FALSE)
  as.numeric(tail(out, 1))
}
if (!quick && file.exists("/proc/self/clear_refs")) {
  cat("| method |", paste(paste0("k = ", c(1, 5, 1001)), collapse = " | "), "|\n")
  cat("|---|---|---|---|\n")
  for (method in names(methods)) {
    copies <- vapply(c(1, 5, 1001), function(k) probe(method, k), numeric(1))
    cat("|", method, "|", paste(sprintf("%.2f", copies), collapse = " | "), "|\n")
  }
}

# ---- Quantile(), the R function, against the routine it calls ----------
# n = 100, k = 1, where the R level weighs most: Quantile() with its
# defaults, the routine through .Call (from a closure, as every method here
# is timed), and the routine's generated one-line wrapper, which is what
# Quantile() was before it checked its arguments. Medians of five rounds of
# turns.
local({
  x <- mixed_sample(100)
  p <- 0.5
  ns <- asNamespace("tolvane")
  routine <- get("_tolvane_Quantile", ns)
  wrapper <- get(".quantile_routine", ns)
  quantile_r <- Quantile  # found as near as the others: lookups cost too
  calls <- list(
    ".Call(_tolvane_Quantile, x, p)" = function() .Call(routine, x, p),
    "generated wrapper (x, p)" = function() wrapper(x, p),
    "Quantile(x, p)" = function() quantile_r(x, p),
    "Quantile(x, p, na.rm = TRUE, names = TRUE)" =
      function() quantile_r(x, p, na.rm = TRUE, names = TRUE))
  rounds <- replicate(5, time_side_by_side(calls, budget = 2))
  med <- apply(rounds, 1, median)
  cat("\n## Quantile() against the routine, n = 100, k = 1 (medians, side by side)\n\n")
  cat("| call | median | / .Call | / wrapper |\n|---|---|---|---|\n")
  for (i in seq_along(med)) {
    cat(sprintf("| `%s` | %s | %.3f | %.3f |\n", names(med)[i], format_time(med[[i]]),
                med[[i]] / med[[1]], med[[i]] / med[[2]]))
  }
})
# ---- end of Quantile() against the routine -------------------------------

if (quick) {
  cat("\n(TOLVANE_BENCH_QUICK: shapes, memory and the plot left out)\n")
  quit(save = "no")
}

# time against n, one panel per k
png("bench/timings.png", width = 1400, height = 380, res = 110)
op <- par(mfrow = c(1, length(ks)), mar = c(4, 4, 2, 1))
colours <- c(tolvane = "black", stats = "grey50", collapse = "firebrick",
             matrixStats = "steelblue", Rfast2 = "darkgreen")
for (k in ks) {
  d <- timings[timings$k == k, ]
  plot(NA, xlim = range(d$n), ylim = range(timings$seconds), log = "xy",
       xlab = "n", ylab = "median seconds per call", main = paste("k =", k))
  for (method in names(methods)) {
    e <- d[d$method == method, ]
    lines(e$n, e$seconds, type = "b", pch = 19, col = colours[[method]],
          lwd = if (method == "tolvane") 3 else 1.5)
  }
  if (k == ks[1]) {
    legend("topleft", names(methods), col = colours[names(methods)],
           lwd = 2, bty = "n", cex = 0.9)
  }
}
par(op)
invisible(dev.off())
cat("\nwrote bench/timings.png\n")
