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
#' A call `quantile(x, probs, na.rm = TRUE, names = FALSE, type = 7)`
#' becomes `Quantile(x, probs, na.rm = TRUE, type = 7)` by renaming: the
#' arguments have stats' names and order. The defaults differ (below).
#'
#' # Differences from stats::quantile
#'
#' * With `na.rm = FALSE`, the default, missing values sort last instead of
#'   being an error, so they count as the largest values:
#'   `Quantile(airquality$Ozone, 0.5)` is 45, while
#'   `Quantile(airquality$Ozone, 0.5, na.rm = TRUE)` is 31.5, the median of
#'   the values that are there.
#' * `names = FALSE` is the default, and the result then never has names
#'   ([stats::quantile()] can carry the sample's names onto the result of a
#'   `"difftime"` or `"table"` sample).
#' * Probabilities are checked exactly. [stats::quantile()] accepts values
#'   up to `100 * .Machine$double.eps` outside \[0, 1\] and rounds them into
#'   range; here they are an error.
#' * An `NA` probability is an error here (unless the sample is empty);
#'   [stats::quantile()] gives `NA` for it.
#' * Only type 7 is computed: any other `type` is an error.
#' * `digits` must be a number of at least 1 when `names = TRUE`, as
#'   [stats::quantile()] requires; it is not passed on to anything else.
#' * Integer and logical samples are copied to double, as
#'   [stats::quantile()] computes them, and the result is double.
#' * A complex sample is read as its real parts (with R's warning) and a raw
#'   one as numbers, where [stats::quantile()] gives complex quantiles or an
#'   error; `NULL` is an error here, an empty sample there.
#' * `Quantile()` is not generic: a class's own [stats::quantile()] method
#'   is not used (bit64's `"integer64"` method, say), and a class not named
#'   below is read as its numeric data, without the class ([stats::quantile()]
#'   keeps the class of a `"yearmon"` or `"hms"` sample, for example).
#' * A `"POSIXlt"` sample gives the quantiles of `as.POSIXct(x)` in its
#'   time zone, a single name; [stats::quantile()] gives the same times with
#'   the three-element `"tzone"` of the `"POSIXlt"` object, which a zone
#'   such as `"Europe/Berlin"` makes fail to print.
#' * Classed probabilities must be plain numbers (below); [stats::quantile()]
#'   reads a factor's codes, with a warning.
#' * No `...`: other arguments are an error.
#'
#' @section Missing values:
#' With `na.rm = TRUE` every `NA` and `NaN` is dropped before the quantiles
#' are found: a sample without them costs one `anyNA()` more and is not
#' copied; one that holds them is copied without them in one pass
#' (`collapse::na_rm()`). A sample of missing values only is then empty and
#' gives `NA` for every probability.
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
#' * A `"POSIXct"` sample gives a `"POSIXct"` result in the sample's time
#'   zone, a `"POSIXlt"` sample the result of `as.POSIXct(x)` (in the zone
#'   that conversion takes), and a `"difftime"` sample a `"difftime"` result
#'   in its units.
#' * A `"Date"` sample is an error, as it is for [stats::quantile()], which
#'   cannot multiply the dates it interpolates.
#' * A class whose stored numbers are not its values is an error that names
#'   the class and suggests `as.double(x)`: `"integer64"` (bit64, and
#'   nanotime's `"nanotime"` and `"nanoduration"` built on it), nanotime's
#'   `"nanoperiod"` and `"nanoival"`, and lubridate's `"Period"` and
#'   `"Interval"`.
#' * A sample of any other class is read as its numeric data: the result is
#'   a double vector without the class. Among common classes, this gives
#'   the values for `"hms"`, `"units"`, lubridate's `"Duration"`,
#'   data.table's `"ITime"`, zoo's `"yearmon"`, `"ts"`, `"table"` and
#'   `"AsIs"`.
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
#'   sample's type is reported. `probs = NULL` is no probability, as in
#'   [stats::quantile()], and gives `numeric(0)`.
#' * A refused sample (a factor, `"Date"` or a class above), classed
#'   probabilities that are not plain numbers, an `na.rm` or `names` that is
#'   not `TRUE` or `FALSE`, a `type` other than 7 and, with `names = TRUE`,
#'   a `digits` that is not a number of at least 1 are ordinary R errors
#'   (class `"simpleError"`) whose call is the call of `Quantile()`.
#'
#' @param x The sample: a numeric vector (double, integer or logical, and
#'   complex or raw by R's coercion rules), or a `"POSIXct"`, `"POSIXlt"` or
#'   `"difftime"` vector. Attributes such as dimensions are ignored; a
#'   matrix is read as one vector.
#' @param probs The probabilities, each in \[0, 1\]: a vector of numbers,
#'   or `NULL` for none. Classed probabilities are read as numbers when
#'   [is.numeric()] says that they are and their class is not one of those
#'   whose numbers are not their values; others (a factor, `"Date"`,
#'   `"difftime"`, `"integer64"`, ...) are an error.
#' @param na.rm `TRUE` to drop `NA` and `NaN` from `x` first; `FALSE` to
#'   sort them last.
#' @param names `TRUE` to name the result by its probabilities as
#'   [stats::quantile()] does (`"0%"`, `"12.5%"`, `"33.33333%"`); `FALSE`
#'   for no names.
#' @param type 7, the only type computed; any other is an error that names
#'   the types [stats::quantile()] offers.
#' @param digits The significant digits of the names, as in
#'   [stats::quantile()]: a number of at least 1 (used only when
#'   `names = TRUE`).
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
#' # stats' call, renamed: the same values and names
#' Quantile(airquality$Ozone, c(0.1, 0.5, 0.9), na.rm = TRUE, names = TRUE,
#'          type = 7)
#' # the default na.rm = FALSE sorts NA last instead of refusing it
#' Quantile(c(1, 2, NA), c(0, 0.5, 1))
#'
#' # classed samples
#' Quantile(as.difftime(c(5, 10, 20), units = "mins"), 0.5)
#' Quantile(as.POSIXct("2024-03-01 12:00", tz = "UTC") + c(0, 3600), 0.25)
#' try(Quantile(factor(c("b", "a", "c")), 0.5))
#'
#' try(Quantile(1:10, 1.5))
#' try(Quantile(1:10, 0.5, type = 6))
#' @export
Quantile <- function(x, probs = seq(0, 1, 0.25), na.rm = FALSE, names = FALSE,
                     type = 7, digits = 7) {
  # The hot path: a plain sample and plain double probabilities, and no
  # other argument given, so all are at their defaults and valid. nargs()
  # and one missing() cost less than a missing() per argument; the is.*()
  # tests are single byte-code instructions, and nothing reads the data.
  if (nargs() == 2L && !missing(probs) && is.double(probs) &&
      !is.object(probs) && !is.object(x)) {
    return(.Call(`_tolvane_Quantile`, x, probs))
  }
  call <- sys.call()
  if (!isTRUE(na.rm) && !isFALSE(na.rm)) stop_not_flag("na.rm", call)
  if (!isTRUE(names) && !isFALSE(names)) stop_not_flag("names", call)
  if (!identical(type, 7) && !identical(type, 7L)) stop_not_type_7(type, call)
  # checked as stats::quantile() checks it, and only where it uses it
  if (names && !(is.numeric(digits) && length(digits) == 1L &&
                 isTRUE(digits >= 1))) {
    stop(simpleError("'digits' must be a number, at least 1", call))
  }
  if (is.null(probs)) probs <- numeric()
  if (is.object(probs)) probs <- plain_probabilities(probs, call)
  classed <- is.object(x)
  if (classed) {
    x <- sample_data(x, call)
    like <- x
  }
  if (na.rm && is.atomic(x) && anyNA(x)) x <- drop_missing(x)
  q <- .Call(`_tolvane_Quantile`, x, probs)
  if (names && length(probs)) names(q) <- probability_names(probs, digits)
  if (classed) q <- like_sample(q, like)
  q
}

# Classes whose stored numbers are not the values they stand for:
# "integer64" (bit64, and nanotime's classes built on it) stores 64-bit
# integers in the bits of doubles; "nanoperiod" and "nanoival" (nanotime)
# pack two numbers into a complex; lubridate's "Period" keeps its minutes,
# hours, days, months and years in slots beside its seconds, and an
# "Interval" its start.
opaque_classes <- c("integer64", "nanoperiod", "nanoival", "Period",
                    "Interval")

# The first class of `x` that is one of opaque_classes, or NULL.
opaque_class <- function(x) {
  hit <- inherits(x, opaque_classes, which = TRUE) > 0L
  if (any(hit)) opaque_classes[hit][1L] else NULL
}

# The data of a classed sample as the routine should read it: refuses the
# classes whose type-7 quantiles are not defined and those whose numbers
# are not their values, and converts "POSIXlt" (a list) to "POSIXct". Any
# other object is read as its numeric data, which the routine does itself
# since it ignores attributes.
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
  opaque <- opaque_class(x)
  if (!is.null(opaque)) {
    own <- class(x)[1L]
    stop(simpleError(sprintf(paste(
      "'x' of class \"%s\"%s does not store its values as numbers;",
      "use as.double(x) for the numbers it stands for"), own,
      if (own == opaque) "" else sprintf(" (built on \"%s\")", opaque)),
      call))
  }
  if (inherits(x, "POSIXlt")) return(as.POSIXct(x))
  x
}

# Classed probabilities are taken when they are plain numbers: numeric by
# is.numeric(), which a factor, "Date", "POSIXt" and "difftime" are not,
# and not of a class whose numbers are not its values.
plain_probabilities <- function(probs, call) {
  opaque <- opaque_class(probs)
  if (is.numeric(probs) && is.null(opaque)) return(as.double(probs))
  stop(simpleError(sprintf(paste(
    "'probs' of class \"%s\" are not plain numbers; give them as a double",
    "vector (a factor's labels by as.numeric(as.character(probs)))"),
    if (is.null(opaque)) class(probs)[1L] else opaque), call))
}

# `x` without its NA and NaN. collapse::na_rm() counts them and copies the
# rest in one pass, where x[!is.na(x)] allocates two logical vectors on the
# way (twice the time at n = 1e6, see bench/bench.R). It reads doubles,
# integers and logicals as is.na() does; a complex element is missing when
# either part is, which base R's is.na() tests.
drop_missing <- function(x) {
  if ((is.double(x) || is.integer(x) || is.logical(x)) &&
      length(x) <= .Machine$integer.max) {
    return(collapse::na_rm(x))
  }
  x[!is.na(x)]
}

# The quantiles `q` of a classed sample `like`, in its class: "POSIXct"
# keeps its time zone (a "POSIXlt" sample has been converted to it, so the
# zone is the one its conversion takes, a single name) and "difftime" its
# units; other classes give the double vector.
like_sample <- function(q, like) {
  if (inherits(like, "POSIXct")) return(.POSIXct(q, attr(like, "tzone")))
  if (inherits(like, "difftime")) return(.difftime(q, attr(like, "units")))
  q
}

# The names stats::quantile() gives to the quantiles at `probs` with
# `digits` significant digits: each formatted on its own for fewer than 100
# probabilities, all in one common format otherwise, "" for NA.
probability_names <- function(probs, digits) {
  if (is.complex(probs)) probs <- Re(probs)
  percent <- 100 * as.double(probs)
  formatted <- if (length(percent) < 100L) {
    formatC(percent, format = "fg", width = 1, digits = digits)
  } else {
    format(percent, trim = TRUE, digits = digits)
  }
  out <- paste0(formatted, "%")
  out[is.na(percent)] <- ""
  out
}

stop_not_flag <- function(name, call) {
  stop(simpleError(sprintf("'%s' must be TRUE or FALSE", name), call))
}

stop_not_type_7 <- function(type, call) {
  given <- if (is.numeric(type) && length(type) == 1L) format(type) else
    paste0("of class \"", class(type)[1L], "\"")
  stop(simpleError(sprintf(paste(
    "'type' must be 7: Quantile() computes type 7 only, not type %s;",
    "stats::quantile() offers types 1, 2, 3, 4, 5, 6, 7, 8 and 9"), given),
    call))
}
