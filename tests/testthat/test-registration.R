test_that("the library registers one .Call routine of two arguments", {
  routines <- getDLLRegisteredRoutines("tolvane")
  expect_named(routines$.Call, "_tolvane_Quantile")
  expect_identical(routines$.Call[[1]]$numParameters, 2L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
})

test_that("the routine is reached only by its name and with two arguments", {
  routine <- getNativeSymbolInfo("_tolvane_Quantile", "tolvane",
                                 withRegistrationInfo = TRUE)
  expect_identical(.Call(routine, c(2, 1), 0.5), 1.5)
  expect_identical(.Call("_tolvane_Quantile", c(2, 1), 0.5,
                         PACKAGE = "tolvane"), 1.5)
  for (call in list(quote(.Call(routine, 1)),
                    quote(.Call(routine, 1, 0.5, 0.5)),
                    quote(.Call("_tolvane_Quantile", 1, PACKAGE = "tolvane")))) {
    expect_error(eval(call), "Incorrect number of arguments")
  }
  for (symbol in c("Quantile", "R_init_tolvane")) {
    expect_error(.Call(symbol, 1, 0.5, PACKAGE = "tolvane"),
                 "not available")
  }
})
