#' tolvane: fast sample quantiles, bit for bit those of `stats::quantile`
#'
#' [Quantile()] computes the type-7 sample quantiles of a numeric vector,
#' the default of [stats::quantile()], with the same bits, finding only the
#' order statistics the probabilities need. The computation is a header-only
#' C++ library (`inst/include/tolvane.h`) that needs nothing of R; other
#' packages can use it through `LinkingTo: tolvane`.
#'
#' @keywords internal
#' @useDynLib tolvane, .registration = TRUE
#' @importFrom Rcpp evalCpp
"_PACKAGE"
