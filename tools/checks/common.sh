# Shared by the checker scripts: where the package is built and how the
# test suite is run against it. Sourced, not run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# install_package LIB [MAKEVARS]: installs the package from this tree into
# LIB, compiled with the flags of MAKEVARS when given.
install_package() {
  mkdir -p "$1"
  if [ -n "${2:-}" ]; then
    R_MAKEVARS_USER="$2" R CMD INSTALL --preclean -l "$1" . > "$1.log" 2>&1
  else
    R CMD INSTALL --preclean -l "$1" . > "$1.log" 2>&1
  fi || { tail -n 30 "$1.log"; return 1; }
}

# the R script that runs the (light) test suite against LIB and prints
# "N passed, N failed"
suite_script() {
  cat > "$work/suite.R" <<SCRIPT
.libPaths(c("$1", .libPaths()))
Sys.setenv(NOT_CRAN = "true", TOLVANE_TEST_LIGHT = "1")
r <- as.data.frame(testthat::test_dir("$root/tests/testthat",
  package = "tolvane", load_package = "installed", stop_on_failure = FALSE,
  reporter = "summary"))
cat(sprintf("\n%d passed, %d failed\n", sum(r\$passed), sum(r\$failed) + sum(r\$error)))
SCRIPT
  echo "$work/suite.R"
}
