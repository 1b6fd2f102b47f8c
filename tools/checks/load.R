# A million calls in one process, a third of them failing: resident memory
# stays flat (less than 40 MB of growth after warm-up) and no warning is
# raised (R warns of an unbalanced protection stack). Prints
# "N passed, N failed" for its two checks.
library(tolvane)
calls <- as.integer(Sys.getenv("TOLVANE_LOAD_CALLS", "1000000"))
rss_mb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}
set.seed(1)
samples <- list(rnorm(100), c(rnorm(5000), NA), 1:50, numeric())
probs <- list(0.5, c(0, 0.25, 0.5, 0.75, 1), seq(0, 1, 0.01))
warnings_seen <- 0L
failures <- 0L
one <- function(i) {
  x <- samples[[i %% 4L + 1L]]
  if (i %% 3L == 0L) {
    bad <- if (i %% 2L == 0L) c(0.5, 1.5) else "p"
    r <- tryCatch(Quantile(if (length(x)) x else 1, bad), error = function(e) NULL)
    if (is.null(r)) failures <<- failures + 1L
  } else {
    Quantile(x, probs[[i %% 3L]])
  }
}
run <- function(from, to) {
  withCallingHandlers(
    for (i in from:to) one(i),
    warning = function(w) {
      warnings_seen <<- warnings_seen + 1L
      invokeRestart("muffleWarning")
    })
}
warm <- calls %/% 10L
run(1L, warm)
invisible(gc())
start <- rss_mb()
t0 <- proc.time()[["elapsed"]]
run(warm + 1L, calls)
invisible(gc())
growth <- rss_mb() - start
cat(sprintf("%d calls (%d failed as they should) in %.1f s; resident memory %.1f MB after warm-up, growth %.1f MB; %d warnings\n",
            calls, failures, proc.time()[["elapsed"]] - t0, start, growth, warnings_seen))
ok <- c(flat = growth < 40, no_warnings = warnings_seen == 0L && failures == calls %/% 3L)
cat(sprintf("%d passed, %d failed\n", sum(ok), sum(!ok)))
