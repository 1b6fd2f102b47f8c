#!/usr/bin/env bash
# oom.R's cases against the package built from this tree: each measured
# without a limit, then run under ulimit -v halfway between the address
# space in use and that plus the call's working memory. The last line sums
# the cases' "N passed, N failed".
set -u
source "$(dirname "$0")/common.sh"
install_package "$work/lib" || exit 1
export R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}"
passed=0
failed=0
for case in full_sort many_ranks; do
  read -r limit in_use working < <(Rscript tools/checks/oom.R "$case")
  if [ -z "${working:-}" ]; then
    echo "$case: could not measure"
    failed=$((failed + 1))
    continue
  fi
  echo "$case: working memory of the call $((working / 1024)) MB"
  # 40 MB at least, or the case denies no buffer and tests nothing
  if [ "$working" -lt 40000 ]; then
    echo "$case: the call needs too little memory to be denied it"
    failed=$((failed + 1))
    continue
  fi
  (ulimit -S -v "$limit" && Rscript tools/checks/oom.R "$case" "$limit") > "$work/out" 2>&1
  status=$?
  cat "$work/out"
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/out" | tail -n 1)
  if [ -z "$line" ] || [ $status -ne 0 ]; then
    echo "$case: R ended with status $status"
    failed=$((failed + 1))
  else
    passed=$((passed + ${line%% *}))
    failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
