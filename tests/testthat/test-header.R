test_that("the C++ header gives the same values to other code", {
  skip_on_cran()
  skip_if(light, "compiles C++: left out under the memory checkers")
  skip_if(!nzchar(Sys.which(sub(" .*", "", system2(
    file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
    stdout = TRUE)))), "no C++ compiler")
  code <- '
    // [[Rcpp::depends(tolvane)]]
    #include <Rcpp.h>
    #include <tolvane.h>
    // [[Rcpp::export]]
    Rcpp::NumericVector header_quantile(Rcpp::NumericVector x,
                                        Rcpp::NumericVector p) {
      Rcpp::NumericVector out(p.size());
      if (tolvane::quantile(x.begin(), x.size(), p.begin(), p.size(),
                            out.begin()) < static_cast<std::size_t>(p.size()))
        Rcpp::stop("invalid probability");
      return out;
    }'
  Rcpp::sourceCpp(code = code, env = environment())
  set.seed(3)
  x <- c(rnorm(500), NA, NaN)
  p <- c(0, 0.1, 0.25, 0.5, 0.999, 1)
  expect_identical(header_quantile(x, p), Quantile(x, p))
  expect_identical(header_quantile(c(10, 20), 0.1), 0x1.6000000000001p+3)
  expect_error(header_quantile(1, 2), "invalid probability")
})
