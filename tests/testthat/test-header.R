test_that("the C++ header gives the same values to other code", {
  skip_on_cran()
  skip_if(light, "compiles C++: left out under the memory checkers")
  skip_if(!nzchar(Sys.which(sub(" .*", "", system2(
    file.path(R.home("bin"), "R"), c("CMD", "config", "CXX"),
    stdout = TRUE)))), "no C++ compiler")
  Rcpp::sourceCpp(test_path("header_quantile.cpp"), env = environment())
  withr::local_seed(3)
  x <- c(rnorm(500), NA, NaN)
  p <- c(0, 0.1, 0.25, 0.5, 0.999, 1)
  expect_identical(header_quantile(x, p), Quantile(x, p))
  expect_identical(header_quantile(c(10, 20), 0.1), 0x1.6000000000001p+3)
  expect_error(header_quantile(1, 2), "invalid probability")
})
