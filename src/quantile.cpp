#include "quantile.h"

#include <tolvane.h>

// The .Call routine _tolvane_Quantile. Its generated R wrapper gets an
// internal name: the exported Quantile() (R/quantile.R) calls the routine
// itself.
// [[Rcpp::export(.quantile_routine)]]
Rcpp::NumericVector Quantile(const arma::vec& x, const arma::vec& probs) {
  Rcpp::NumericVector result(probs.n_elem);
  const std::size_t bad = tolvane::quantile(
      x.memptr(), x.n_elem, probs.memptr(), probs.n_elem, result.begin());
  if (bad < probs.n_elem) Rcpp::stop("probabilities must be in [0, 1].");
  return result;
}
