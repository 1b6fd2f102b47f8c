# Shared by the checker scripts: where the package is built and how the
# test suite is run against it. Sourced, not run.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# install_package LIB [MAKEVARS]: installs the package from this tree into
# LIB, compiled with the flags of MAKEVARS when given.
# Built from a copy of the tree, so that checks can run side by side.
install_package() {
  mkdir -p "$1"
  rm -rf "$work/pkg"
  mkdir -p "$work/pkg"
  git ls-files -z | xargs -0 cp --parents -t "$work/pkg"
  if [ -n "${2:-}" ]; then
    R_MAKEVARS_USER="$2" R CMD INSTALL --no-test-load -l "$1" "$work/pkg" > "$1.log" 2>&1
  else
    R CMD INSTALL -l "$1" "$work/pkg" > "$1.log" 2>&1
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
