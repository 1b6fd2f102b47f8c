# Shared by the check scripts: the one way they build the package. Sourced,
# not run; leaves the clone as it found it (everything goes to $work).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# copy_tree: the tracked files of the clone, copied to $work/pkg, so that
# builds leave no file in the clone and checks can run side by side.
copy_tree() {
  rm -rf "$work/pkg"
  mkdir -p "$work/pkg"
  git ls-files -z | xargs -0 cp --parents -t "$work/pkg"
}

# build_tarball: R CMD build of the tree into $work; sets $tarball.
build_tarball() {
  copy_tree
  (cd "$work" && R CMD build --no-manual "$work/pkg" > build.log 2>&1) ||
    { cat "$work/build.log"; return 1; }
  tarball=$(ls "$work"/tolvane_*.tar.gz)
}

# install_package LIB [MAKEVARS]: installs the package from the tree into
# LIB, compiled with the flags of MAKEVARS when given.
install_package() {
  mkdir -p "$1"
  copy_tree
  if [ -n "${2:-}" ]; then
    R_MAKEVARS_USER="$2" R CMD INSTALL --no-test-load -l "$1" "$work/pkg" > "$1.log" 2>&1
  else
    R CMD INSTALL -l "$1" "$work/pkg" > "$1.log" 2>&1
  fi || { tail -n 30 "$1.log"; return 1; }
}
