#ifndef TOLVANE_QUANTILE_H
#define TOLVANE_QUANTILE_H

#include <RcppArmadillo.h>

// The type-7 sample quantiles of x at probs, as an R double vector.
Rcpp::NumericVector Quantile(const arma::vec& x, const arma::vec& probs);

#endif
