#include "quantile.h"

#include <tolvane.h>

//' Sample quantiles, bit for bit those of `stats::quantile(type = 7)`
//'
//' The sample quantiles of `x` at the probabilities `probs` by definition 7
//' of Hyndman and Fan (1996), the default of [stats::quantile()]: for each
//' probability `p` the position `h = (n - 1) * p + 1` in the sorted sample
//' lies between the order statistics `x[lo]` and `x[hi]`, with
//' `lo = floor(h)` and `hi = ceiling(h)`, and the quantile is
//' `(1 - d) * x[lo] + d * x[hi]` with `d = h - lo`, every operation rounded
//' on its own (never a fused multiply-add). When `h` is a whole number, or
//' the two order statistics are equal, the quantile is `x[lo]` itself.
//'
//' The values are those of `stats::quantile(x, probs, type = 7,
//' names = FALSE)`, bit for bit, for every sample without `NaN` or `NA`.
//' Only the order statistics that the probabilities need are found, and the
//' arguments are never modified.
//'
//' @section Missing values:
//' There is no `na.rm`: a sample holding `NaN` or `NA` is arranged with
//' every number in ascending order followed by every `NaN` and `NA` (the
//' order of `sort(x, na.last = TRUE)`), and the quantiles are those of that
//' arrangement. A probability that reaches the missing values gives `NA` or
//' `NaN`; no error is raised. Which of two zeros of opposite sign comes first
//' is not fixed, so a quantile equal to zero may carry either sign.
//'
//' @section Errors:
//' * A probability below 0, above 1, `NaN` or `NA` is an error of class
//'   `"Rcpp::exception"` (also `"C++Error"`, `"error"`, `"condition"`) with
//'   the message "probabilities must be in \[0, 1\]." (-0 is accepted). All
//'   probabilities are checked, unless the sample is empty.
//' * An argument that is not a double vector, nor a logical, integer,
//'   complex or raw vector that R can coerce to one, is an error of class
//'   `"Rcpp::not_compatible"` naming its type, such as "Not compatible with
//'   requested type: \[type=character; target=double\]." When both are, the
//'   sample's type is reported.
//'
//' @param x The sample: a numeric vector (double, integer or logical, and
//'   complex or raw by R's coercion rules). Attributes such as dimensions are
//'   ignored; a matrix is read as one vector.
//' @param probs The probabilities, each in \[0, 1\].
//' @return A double vector as long as `probs`, without names: the quantile at
//'   each probability, in the order of `probs`. An empty sample gives `NA`
//'   for every probability.
//' @references Hyndman, R. J. and Fan, Y. (1996) Sample quantiles in
//'   statistical packages. *American Statistician* **50**, 361--365.
//' @seealso [stats::quantile()], whose `type = 7` values these are.
//' @examples
//' Quantile(c(3, 1, 5, 2, 4), c(0, 0.25, 0.5, 0.9, 1))
//' Quantile(c(10, 20), 0.1)  # 11.000000000000002, as stats::quantile gives
//'
//' p <- c(0.1, 0.5, 0.99)
//' identical(Quantile(faithful$eruptions, p),
//'           quantile(faithful$eruptions, p, names = FALSE))
//'
//' Quantile(c(1, 2, NA), c(0, 0.5, 1))  # NA sorts last
//' try(Quantile(1:10, 1.5))
//' @export
// [[Rcpp::export]]
Rcpp::NumericVector Quantile(const arma::vec& x, const arma::vec& probs) {
  Rcpp::NumericVector result(probs.n_elem);
  const std::size_t bad = tolvane::quantile(
      x.memptr(), x.n_elem, probs.memptr(), probs.n_elem, result.begin());
  if (bad < probs.n_elem) Rcpp::stop("probabilities must be in [0, 1].");
  return result;
}
