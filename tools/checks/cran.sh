#!/usr/bin/env bash
# R CMD check --as-cran on the built tarball, with the remote incoming
# checks and the clock check off (there is no network) and no PDF manual
# (no LaTeX here). Passes with no error, no warning and no note but the new
# submission's.
set -u
source "$(dirname "$0")/common.sh"
build_tarball || exit 1
(cd "$work" && _R_CHECK_CRAN_INCOMING_REMOTE_=false _R_CHECK_SYSTEM_CLOCK_=false \
   _R_CHECK_FORCE_SUGGESTS_=false \
   R CMD check --as-cran --no-manual "$tarball" > check.log 2>&1)
log="$work/tolvane.Rcheck/00check.log"
grep -E "^Status:" "$work/check.log"
notes=$(grep -cE '\.\.\. NOTE$' "$log")
others=$(grep -E '\.\.\. (NOTE|WARNING|ERROR)$' "$log" | grep -v "CRAN incoming feasibility ... NOTE" | wc -l)
grep -A6 -E '\.\.\. (NOTE|WARNING|ERROR)$' "$log"
echo "as-cran: $notes notes, $others besides the new submission's"
[ "$others" -eq 0 ]
