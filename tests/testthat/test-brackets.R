# With few ranks, a sample places a bracket around each rank and one pass
# gathers what lies inside. These samples are built against that: the
# sampled places hold values unlike the rest, so that the brackets miss
# their ranks, and the ranks must be found all the same.

test_that("ranks that their brackets miss are found by another way", {
  skip_on_cran()
  skip_if(light, "compiles C++: left out under the memory checkers")
  Rcpp::sourceCpp(code = '
    // [[Rcpp::depends(tolvane)]]
    #include <Rcpp.h>
    #include <tolvane.h>
    // [[Rcpp::export]]
    Rcpp::NumericVector bracket_places(double n) {
      const std::size_t len = static_cast<std::size_t>(n);
      std::vector<std::size_t> p = tolvane::detail::sample_places(
          len, tolvane::detail::bracket_sample_size(len));
      Rcpp::NumericVector out(p.size());
      for (std::size_t i = 0; i < p.size(); ++i) out[i] = p[i] + 1.0;
      return out;
    }', env = environment())
  seed <- get0(".Random.seed", globalenv(), inherits = FALSE)
  on.exit(if (is.null(seed)) rm(".Random.seed", envir = globalenv())
          else assign(".Random.seed", seed, globalenv()))
  set.seed(11)
  probs <- list(0.5, c(0, 0.25, 0.5, 0.75, 1), c(0.1, 0.2, 0.3, 0.7, 0.8, 0.9))
  mismatches <- character()
  for (n in c(16384, 70001, 300000)) {
    at <- bracket_places(n)
    base <- c(rnorm(n - n %/% 10), rep(NA, n %/% 10))[sample(n)]
    built <- list(
      high = replace(base, at, 1e6 + seq_along(at)),
      low = replace(base, at, -1e6 - seq_along(at)),
      ties = replace(base, at, 0.25),
      spread = replace(base, at, seq(-50, 50, length.out = length(at)))
    )
    for (name in names(built)) {
      for (p in probs) {
        x <- built[[name]]
        got <- Quantile(x, p)
        want <- type7_reference(x, p)
        if (!identical(is.na(got), is.na(want)) ||
            !identical(got[!is.na(got)], want[!is.na(want)])) {
          mismatches <- c(mismatches, sprintf("%s, n = %d, k = %d", name, n,
                                              length(p)))
        }
      }
    }
  }
  expect_identical(mismatches, character())
})
