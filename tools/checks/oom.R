# A call whose working memory cannot be had: an R error of class
# "std::bad_alloc", not a crash, after which R goes on, the next calls give
# the right values and the sample is unchanged. Run by oom.sh twice per
# case, with the same sample:
#   Rscript oom.R CASE          measures the address space in use before the
#                               call and the working memory of the call;
#                               prints "<limit in kB> <in use> <working>",
#                               the limit halfway between
#   Rscript oom.R CASE LIMIT    under ulimit -v LIMIT: the call must fail;
#                               prints "N passed, N failed"
# Cases: full_sort, 3e6 probabilities of a 2e7 sample (its sorted copy and
# the sort's buffer); many_ranks, 101 probabilities of a 1e8 sample of 101
# clusters, whose buckets the selection gathers into a buffer of at most a
# tenth of a copy.
library(tolvane)
args <- commandArgs(TRUE)
case <- args[1]
limit <- if (length(args) > 1) as.numeric(args[2]) else NA

status_kb <- function(field) {
  line <- grep(sprintf("^%s:", field), readLines("/proc/self/status"),
               value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Built in small pieces, each piece's garbage collected at once, so that
# making it does not raise the address space above what it ends at. Left
# to R, the garbage of the 1e8 sample's pieces grew to 228 MB above it; under
# the limit R then collects when an allocation fails, which once in a
# check did not free enough, and the run stopped before the call.
n <- if (identical(case, "many_ranks")) 1e8 else 2e7
piece <- 1e5
set.seed(1)
x <- numeric(n)
for (i in seq(1, n, by = piece)) {
  x[i:(i + piece - 1)] <- sample(101, piece, TRUE) + runif(piece) * 1e-3
  invisible(gc(full = FALSE))
}
probs <- switch(case,
  full_sort = (0:2999999) / 2999999,
  many_ranks = (0:100) / 100,
  stop("unknown case ", case))
invisible(gc())
in_use <- status_kb("VmSize")

if (is.na(limit)) {
  # resident memory is what the call writes: its peak, reset here, less
  # what was resident before is the call's working memory
  cat("5", file = "/proc/self/clear_refs")
  before <- status_kb("VmRSS")
  invisible(Quantile(x, probs))
  working <- status_kb("VmHWM") - before
  cat(in_use + working %/% 2, in_use, working, "\n")
  quit(status = 0)
}

ok <- c()
cat(sprintf("%s: %.0f MB of address space in use before the call, limit %.0f MB\n",
            case, in_use / 1024, limit / 1024))
# the check's own calls must fit in what the limit leaves: one bracket's
# gather buffer is about 1.5 % of a 1e8 sample, so one inner probability
small <- c(0, 0.5, 1)
want_small <- Quantile(x, small)
sum_before <- sum(x)
ends_before <- x[c(1:1000, (n - 999):n)]
err <- tryCatch(Quantile(x, probs), error = identity)
ok["bad_alloc"] <- inherits(err, "error") &&
  identical(class(err)[1:2], c("std::bad_alloc", "C++Error")) &&
  identical(conditionMessage(err), "std::bad_alloc")
if (!ok["bad_alloc"]) {
  cat("got", if (inherits(err, "error"))
    paste(class(err)[1], conditionMessage(err)) else "a value", "\n")
}
ok["next_calls"] <- identical(Quantile(c(3, 1, 2), 0.5), 2) &&
  identical(Quantile(x, small), want_small) &&
  identical(Quantile(x[1:5000], small),
            quantile(x[1:5000], small, names = FALSE))
ok["sample_unchanged"] <- identical(sum(x), sum_before) &&
  identical(x[c(1:1000, (n - 999):n)], ends_before) && is.unsorted(x)
for (name in names(ok)[!ok]) cat(case, "failed:", name, "\n")
cat(sprintf("%d passed, %d failed\n", sum(ok), sum(!ok)))
