#!/usr/bin/env bash
# The edit-test loop: the package installed as it is built for users, the
# light test suite, the C++ method table, the full sort's table and the
# README's thresholds, closing with "N passed, N failed" over all of them.
set -u
source "$(dirname "$0")/common.sh"
counts="$work/counts"
: > "$counts"
add() { grep -E '^[0-9]+ passed, [0-9]+ failed' | tail -n 1 | awk '{print $1, $3}' >> "$counts"; }
echo "== install"
if install_package "$work/lib"; then
  echo "== light test suite"
  Rscript tools/run-tests.R "$work/lib" --light --counts="$counts" | tail -n 3
else
  echo "0 1" >> "$counts"
fi
bash tools/checks/methods.sh | tee "$work/methods.out" | tail -n 3
add < "$work/methods.out"
bash tools/checks/radix_sort.sh | tee "$work/sort.out" | tail -n 1
add < "$work/sort.out"
bash tools/checks/readme_thresholds.sh | tee "$work/readme.out" | tail -n 1
add < "$work/readme.out"
awk '{p += $1; f += $2} END {printf "%d passed, %d failed\n", p, f; exit (f > 0)}' "$counts"
