#!/usr/bin/env bash
# Installs the R packages given as arguments (CRAN names) where they are
# missing: from Debian's prebuilt r-cran-* packages when run as root on a
# system with apt, from CRAN otherwise.
set -eu
missing=$(Rscript -e 'p <- commandArgs(TRUE); cat(p[!vapply(p, requireNamespace, NA, quietly = TRUE)])' "$@")
[ -n "$missing" ] || exit 0
echo "installing R packages: $missing"
if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null 2>&1; then
  debs=""
  for p in $missing; do debs="$debs r-cran-$(echo "$p" | tr 'A-Z.' 'a-z-')"; done
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null 2>&1 || true
  # shellcheck disable=SC2086
  apt-get install -y -qq --no-install-recommends $debs >/dev/null 2>&1 || true
fi
Rscript -e '
  p <- commandArgs(TRUE)
  p <- p[!vapply(p, requireNamespace, NA, quietly = TRUE)]
  if (length(p)) install.packages(p, Ncpus = max(1L, parallel::detectCores() - 1L))
  ok <- vapply(commandArgs(TRUE), requireNamespace, NA, quietly = TRUE)
  if (!all(ok)) stop("could not install: ", paste(names(ok)[!ok], collapse = ", "))
' "$@"
