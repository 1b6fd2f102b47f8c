#!/usr/bin/env bash
# Installs what tolvane needs and the package itself, then computes
# quantiles of data sets that ship with R next to stats::quantile.
#   bash tools/demo.sh        # installs into R's default library
#   bash tools/demo.sh LIB    # installs into the library directory LIB
set -eu
cd "$(dirname "$0")/.."
bash tools/install-deps.sh Rcpp RcppArmadillo collapse
lib=()
if [ $# -gt 0 ]; then
  mkdir -p "$1"
  lib=(-l "$1")
  export R_LIBS="$1${R_LIBS:+:$R_LIBS}"
  where=$1
else
  where=$(Rscript -e 'cat(.libPaths()[1])')
fi
echo "building and installing tolvane into $where (about 20 seconds) ..."
# --clean leaves no build files in src/; the log is kept only on failure
log=$(mktemp "${TMPDIR:-/tmp}/tolvane-install.XXXXXX")
if ! R CMD INSTALL --preclean --clean ${lib[@]+"${lib[@]}"} . > "$log" 2>&1; then
  tail -n 30 "$log"
  echo "the build failed; its log: $log"
  exit 1
fi
rm -f "$log"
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
cat("\nstats::quantile(x, p, na.rm = TRUE) renamed, type = 7 included:\n")
print(Quantile(airquality$Ozone, p, na.rm = TRUE, names = TRUE, type = 7))
'
