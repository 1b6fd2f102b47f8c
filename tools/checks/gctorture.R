# Every path of the routine under gctorture(TRUE): each argument type, each
# error, an empty sample, NaN samples, both selection paths. The values and
# classes are those computed without torture. Prints "N passed, N failed".
library(tolvane)
set.seed(1)
long <- c(rnorm(3000), NA, NaN)
cases <- list(
  double = list(c(3, 1, 2), c(0.5, 0.1)),
  integer = list(c(4L, NA, 1L), c(0, 1)),
  logical = list(c(TRUE, FALSE, TRUE), 0.5),
  complex = list(complex(real = c(1, 5)), 0.25),
  raw = list(as.raw(1:9), c(0.2, 0.8)),
  matrix = list(matrix(c(2, 1, 4, 3), 2), matrix(c(0.5, 1))),
  empty_sample = list(numeric(), c(0.5, 2, NA)),
  empty_probs = list(c(1, 2), numeric()),
  nan_sample = list(c(NaN, 1, NA, 2), c(0, 0.5, 1)),
  long_few = list(long, c(0, 0.5, 0.999)),
  long_many = list(long, seq(0, 1, length.out = 101)),
  bad_probability = list(c(1, 2), c(0.5, 2)),
  nan_probability = list(c(1, 2), NaN),
  character_sample = list("a", 0.5),
  list_probs = list(1:3, list(0.5)),
  null_sample = list(NULL, 0.5)
)
outcome <- function(case) {
  tryCatch(Quantile(case[[1]], case[[2]]),
           error = function(e) list(class = class(e), message = conditionMessage(e)))
}
expected <- lapply(cases, outcome)
gctorture(TRUE)
got <- lapply(cases, outcome)
gctorture(FALSE)
ok <- mapply(identical, got, expected)
for (name in names(cases)[!ok]) cat("differs under gctorture:", name, "\n")
cat(sprintf("%d passed, %d failed\n", sum(ok), sum(!ok)))
