#!/usr/bin/env bash
# Every threshold that README.md names as `name = value` must be a constant
# of inst/include/tolvane/tuning.h with that value. Prints one line per
# threshold, then "N passed, N failed".
set -u
cd "$(dirname "$0")/../.."
passed=0
failed=0
while read -r name value; do
  actual=$(grep -E "^\s*$name = [0-9]+" inst/include/tolvane/tuning.h |
           sed -E "s/^\s*$name = ([0-9]+).*/\1/")
  if [ "$actual" = "$value" ]; then
    echo "$name = $value: as in tuning.h"
    passed=$((passed + 1))
  else
    echo "FAILED: README.md says $name = $value, tuning.h ${actual:+says $name = $actual}${actual:-has no $name}"
    failed=$((failed + 1))
  fi
done < <(grep -oE '`[a-z_]+ = [0-9]+`' README.md | tr -d '`' | sed 's/ = / /' | sort -u)
[ $((passed + failed)) -gt 0 ] || { echo "README.md names no threshold"; failed=1; }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
