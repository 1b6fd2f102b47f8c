#' Sample quantiles, bit for bit those of `stats::quantile(type = 7)`
#'
#' The sample quantiles of `x` at the probabilities `probs` by definition 7
#' of Hyndman and Fan (1996), the default of [stats::quantile()]: for each
#' probability `p` the position `h = (n - 1) * p + 1` in the sorted sample
#' lies between the order statistics `x[lo]` and `x[hi]`, with
#' `lo = floor(h)` and `hi = ceiling(h)`, and the quantile is
#' `(1 - d) * x[lo] + d * x[hi]` with `d = h - lo`, every operation rounded
#' on its own (never a fused multiply-add). When `h` is a whole number, or
#' the two order statistics are equal, the quantile is `x[lo]` itself.
#'
#' The values are those of `stats::quantile(x, probs, type = 7,
#' names = FALSE)`, bit for bit, for every sample without `NaN` or `NA`,
#' and with `na.rm = TRUE` for every sample. Only the order statistics that
#' the probabilities need are found, and the arguments are never modified.
#'
#' # Differences from stats::quantile
#'
#' * With `na.rm = FALSE`, missing values sort last instead of being an
#'   error, so they count as the largest values:
#'   `Quantile(airquality$Ozone, 0.5)` is 45, while
#'   `Quantile(airquality$Ozone, 0.5, na.rm = TRUE)` is 31.5, the median of
#'   the values that are there.
#' * Probabilities are checked exactly. [stats::quantile()] accepts values
#'   up to `100 * .Machine$double.eps` outside \[0, 1\] and rounds them into
#'   range; here they are an error.
#' * An `NA` probability is an error here (unless the sample is empty);
#'   [stats::quantile()] gives `NA` for it.
#' * Only type 7 is computed, and names, when asked for, use 7 significant
#'   digits, the default `digits` of [stats::quantile()].
#' * `names = FALSE` is the default, and the result then never has names
#'   ([stats::quantile()] can carry the sample's names onto the result of a
#'   `"difftime"` or `"table"` sample).
#' * Integer and logical samples are copied to double, as
#'   [stats::quantile()] computes them, and the result is double.
#' * A complex sample is read as its real parts (with R's warning) and a raw
#'   one as numbers, where [stats::quantile()] gives complex quantiles or an
#'   error; `NULL` is an error here, an empty sample there.
#' * `Quantile()` is not generic: a class's own [stats::quantile()] method
#'   is not used, and a class not named above is read as its numeric data.
#'
#' @section Missing values:
#' With `na.rm = TRUE` every `NA` and `NaN` is dropped before the quantiles
#' are found (the sample is copied only when it holds one); a sample of
#' missing values only is then empty and gives `NA` for every probability.
#'
#' With `na.rm = FALSE`, the default, a sample holding `NaN` or `NA` is
#' arranged with every number in ascending order followed by every `NaN`
#' and `NA` (the order of `sort(x, na.last = TRUE)`), and the quantiles are
#' those of that arrangement. A probability that reaches the missing values
#' gives `NA` or `NaN`; no error is raised. Which of two zeros of opposite
#' sign comes first is not fixed, so a quantile equal to zero may carry
#' either sign.
#'
#' @section Classed samples:
#' * A factor, ordered or not, is an error: a type-7 quantile interpolates
#'   between values, which categories do not have.
#' * A `"POSIXct"` or `"POSIXlt"` sample gives a `"POSIXct"` result in the
#'   sample's time zone, and a `"difftime"` sample a `"difftime"` result in
#'   its units, as [stats::quantile()] gives them.
#' * A `"Date"` sample is an error, as it is for [stats::quantile()], which
#'   cannot multiply the dates it interpolates.
#' * A sample of any other class is read as its numeric data: the result is
#'   a double vector without the class.
#'
#' @section Errors:
#' * A probability below 0, above 1, `NaN` or `NA` is an error of class
#'   `"Rcpp::exception"` (also `"C++Error"`, `"error"`, `"condition"`) with
#'   the message "probabilities must be in \[0, 1\]." (-0 is accepted). All
#'   probabilities are checked, unless the sample is empty.
#' * An argument that is not a double vector, nor a logical, integer,
#'   complex or raw vector that R can coerce to one, is an error of class
#'   `"Rcpp::not_compatible"` naming its type, such as "Not compatible with
#'   requested type: \[type=character; target=double\]." When both are, the
#'   sample's type is reported.
#' * A factor or `"Date"` sample, and an `na.rm` or `names` that is not
#'   `TRUE` or `FALSE`, are ordinary R errors (class `"simpleError"`) whose
#'   call is the call of `Quantile()`.
#'
#' @param x The sample: a numeric vector (double, integer or logical, and
#'   complex or raw by R's coercion rules), or a `"POSIXct"`, `"POSIXlt"` or
#'   `"difftime"` vector. Attributes such as dimensions are ignored; a
#'   matrix is read as one vector.
#' @param probs The probabilities, each in \[0, 1\].
#' @param na.rm `TRUE` to drop `NA` and `NaN` from `x` first; `FALSE` to
#'   sort them last.
#' @param names `TRUE` to name the result by its probabilities as
#'   [stats::quantile()] does (`"0%"`, `"12.5%"`, `"33.33333%"`); `FALSE`
#'   for no names.
#' @return A vector as long as `probs`: the quantile at each probability, in
#'   the order of `probs`. It is double, or of the class of a `"POSIXct"`,
#'   `"POSIXlt"` or `"difftime"` sample (as described above). An empty
#'   sample gives `NA` for every probability.
#' @references Hyndman, R. J. and Fan, Y. (1996) Sample quantiles in
#'   statistical packages. *American Statistician* **50**, 361--365.
#' @seealso [stats::quantile()], whose `type = 7` values these are.
#' @examples
#' Quantile(c(3, 1, 5, 2, 4))
#' # 11.000000000000002, as stats::quantile() gives, which prints as 11
#' print(Quantile(c(10, 20), 0.1), digits = 17)
#'
#' p <- c(0.1, 0.5, 0.99)
#' identical(Quantile(faithful$eruptions, p),
#'           quantile(faithful$eruptions, p, names = FALSE))
#'
#' # missing values: dropped, or sorted last
#' Quantile(airquality$Ozone, c(0.1, 0.5, 0.9), na.rm = TRUE, names = TRUE)
#' Quantile(c(1, 2, NA), c(0, 0.5, 1))  # NA sorts last
#'
#' # classed samples
#' Quantile(as.difftime(c(5, 10, 20), units = "mins"), 0.5)
#' Quantile(as.POSIXct("2024-03-01 12:00", tz = "UTC") + c(0, 3600), 0.25)
#' try(Quantile(factor(c("b", "a", "c")), 0.5))
#'
#' try(Quantile(1:10, 1.5))
#' @export
Quantile <- function(x, probs = seq(0, 1, 0.25), na.rm = FALSE, names = FALSE) {
  # The hot path: a plain vector, and both flags left out, so at their
  # defaults, valid by construction. Two missing() cost a fraction of
  # evaluating and checking the flags (isTRUE() and isFALSE() would add
  # half the cost of the routine at n = 100), and nothing reads the data.
  if (missing(na.rm) && missing(names) && !is.object(x)) {
    return(.Call(`_tolvane_Quantile`, x, probs))
  }
  call <- sys.call()
  if (!isTRUE(na.rm) && !isFALSE(na.rm)) stop_not_flag("na.rm", call)
  if (!isTRUE(names) && !isFALSE(names)) stop_not_flag("names", call)
  classed <- is.object(x)
  if (classed) {
    like <- x
    x <- sample_data(x, call)
  }
  if (na.rm && is.atomic(x) && anyNA(x)) x <- x[!is.na(x)]
  q <- .Call(`_tolvane_Quantile`, x, probs)
  if (names && length(probs)) names(q) <- probability_names(probs)
  if (classed) q <- like_sample(q, like)
  q
}

# The data of a classed sample as the routine should read it: refuses the
# classes whose type-7 quantiles are not defined, and converts "POSIXlt"
# (a list) to "POSIXct". Any other object is read as its numeric data,
# which the routine does itself since it ignores attributes.
sample_data <- function(x, call) {
  if (is.factor(x)) {
    stop(simpleError(sprintf(paste(
      "'x' is a factor (class \"%s\"): its levels are categories,",
      "which have no type-7 quantiles"), class(x)[1L]), call))
  }
  if (inherits(x, "Date")) {
    stop(simpleError(paste(
      "'x' of class \"Date\" has no type-7 quantiles, as in stats::quantile():",
      "they fall between days; use as.POSIXct(x) or unclass(x)"), call))
  }
  if (inherits(x, "POSIXlt")) return(as.POSIXct(x))
  x
}

# The quantiles `q` of a classed sample `like`, in its class: "POSIXt" and
# "difftime" keep their class, time zone and units as stats::quantile()
# gives them; other classes give the double vector.
like_sample <- function(q, like) {
  if (inherits(like, "POSIXt")) return(.POSIXct(q, attr(like, "tzone")))
  if (inherits(like, "difftime")) return(.difftime(q, attr(like, "units")))
  q
}

# The names stats::quantile() gives to the quantiles at `probs`, with its
# default of 7 significant digits: each formatted on its own for fewer than
# 100 probabilities, all in one common format otherwise, "" for NA.
probability_names <- function(probs) {
  if (is.complex(probs)) probs <- Re(probs)
  percent <- 100 * as.double(probs)
  formatted <- if (length(percent) < 100L) {
    formatC(percent, format = "fg", width = 1, digits = 7L)
  } else {
    format(percent, trim = TRUE, digits = 7L)
  }
  out <- paste0(formatted, "%")
  out[is.na(percent)] <- ""
  out
}

stop_not_flag <- function(name, call) {
  stop(simpleError(sprintf("'%s' must be TRUE or FALSE", name), call))
}
