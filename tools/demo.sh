#!/usr/bin/env bash
# Installs what tolvane needs and the package itself, then computes
# quantiles of data sets that ship with R next to stats::quantile.
#   bash tools/demo.sh        # installs into R's default library
#   bash tools/demo.sh LIB    # installs into the library directory LIB
set -eu
cd "$(dirname "$0")/.."
bash tools/install-deps.sh Rcpp RcppArmadillo
lib=()
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  lib=(-l "$1")
  export R_LIBS="$1${R_LIBS:+:$R_LIBS}"
fi
R CMD INSTALL --preclean ${lib[@]+"${lib[@]}"} . > /tmp/tolvane-install.log 2>&1 || { tail -n 30 /tmp/tolvane-install.log; exit 1; }
Rscript -e '
library(tolvane)
p <- c(0, 0.1, 0.25, 0.5, 0.75, 0.9, 0.99, 1)
for (name in c("faithful$eruptions", "quakes$mag", "precip", "rivers")) {
  x <- eval(str2lang(name), asNamespace("datasets"))
  q <- Quantile(x, p)
  cat(sprintf("%-20s n = %-5d %s  identical to stats::quantile: %s\n", name,
              length(x), paste(format(q, digits = 6), collapse = " "),
              identical(q, quantile(x, p, names = FALSE))))
}
cat("\nairquality$Ozone holds NA, which sorts last unless na.rm = TRUE:\n")
print(Quantile(airquality$Ozone, p))
print(Quantile(airquality$Ozone, p, na.rm = TRUE, names = TRUE))
'
