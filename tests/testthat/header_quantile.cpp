// Compiled by test-header.R: the header used as another package would use
// it, through LinkingTo.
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
}
