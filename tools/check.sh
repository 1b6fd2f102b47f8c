#!/usr/bin/env bash
# The package's checks, from the root of a clone:
#   1. R CMD build, then R CMD check --no-manual on the tarball: no error and
#      no warning;
#   2. the test suite against the checked package;
#   3. the exactness tests again under aggressive user flags (-O3
#      -march=native, contraction allowed) for every C++ standard that the
#      installed RcppArmadillo builds with, with g++ and with clang++; each
#      of these builds also has -Wall -pedantic, and warns of nothing in the
#      package's code (warnings within Rcpp's and Armadillo's own headers
#      are not the package's).
# The last line counts the expectations: "N passed, N failed".
set -u
source "$(dirname "$0")/checks/common.sh"
counts="$work/counts"
: > "$counts"
fail() { echo "FAILED: $*"; echo "0 1" >> "$counts"; }

echo "== R CMD build"
tarball=
build_tarball || fail "R CMD build"

if [ -n "$tarball" ]; then
  echo "== R CMD check --no-manual"
  (cd "$work" && NOT_CRAN=true _R_CHECK_FORCE_SUGGESTS_=false \
     R CMD check --no-manual "$tarball" > check.log 2>&1)
  status=$?
  tail -n 4 "$work/check.log"
  if [ $status -ne 0 ] || grep -Eq '^Status:.*(ERROR|WARNING)' "$work/check.log"; then
    grep -B2 -A20 -E '\.\.\. (ERROR|WARNING)' "$work/check.log" | head -n 80
    cat "$work"/tolvane.Rcheck/00install.out 2>/dev/null | tail -n 30
    fail "R CMD check"
  else
    echo "== tests"
    Rscript tools/run-tests.R "$work/tolvane.Rcheck" --counts="$counts" || fail "tests"
  fi

  # Armadillo 15 and later need C++14: with such an RcppArmadillo the
  # package cannot build as C++11 (its own headers still do: make methods)
  check_file=$(Rscript -e 'cat(system.file("include", "armadillo_bits", "compiler_check.hpp", package = "RcppArmadillo"))')
  standards="11 14 17 20"
  if [ -n "$check_file" ] && grep -q "C++14 compiler required" "$check_file"; then
    standards="14 17 20"
    echo "(RcppArmadillo $(Rscript -e 'cat(format(packageVersion("RcppArmadillo")))') needs C++14: C++11 skipped)"
  fi
  for compiler in g++ clang++; do
    command -v "$compiler" >/dev/null 2>&1 || { echo "($compiler not found: skipped)"; continue; }
    for std in $standards; do
      echo "== exactness with $compiler -std=gnu++$std -O3 -march=native -ffp-contract=fast -Wall -pedantic"
      lib="$work/lib-$compiler-$std"
      flags="-O3 -march=native -ffp-contract=fast -Wall -pedantic"
      cat > "$work/Makevars" <<MAKEVARS
CXX = $compiler -std=gnu++$std
CXX11 = $compiler
CXX14 = $compiler
CXX17 = $compiler
CXX20 = $compiler
CXXFLAGS = $flags
CXX11FLAGS = $flags
CXX14FLAGS = $flags
CXX17FLAGS = $flags
CXX20FLAGS = $flags
MAKEVARS
      if install_package "$lib" "$work/Makevars"; then
        grep -m1 -- "-c quantile.cpp" "$lib.log" | cut -c1-160
        warnings=$(grep "warning:" "$lib.log" |
                   grep -v -e "/Rcpp/include/" -e "/RcppArmadillo/include/")
        if [ -n "$warnings" ]; then
          echo "$warnings" | head -n 20
          fail "warnings with $compiler C++$std"
        else
          echo "1 0" >> "$counts"
        fi
        Rscript tools/run-tests.R "$lib" --filter=values --counts="$counts" || fail "exactness, $compiler C++$std"
      else
        fail "install with $compiler C++$std"
      fi
    done
  done
fi

awk '{p += $1; f += $2} END {printf "%d passed, %d failed\n", p, f; exit (f > 0)}' "$counts"
