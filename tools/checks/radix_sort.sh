#!/usr/bin/env bash
# tests/cpp/radix_sort.cpp (the full sort) built three ways: g++ -O2, clang++ -O2 (skipped when
# there is no clang++ or clang++-14), and g++ under
# AddressSanitizer and UndefinedBehaviorSanitizer with the core's
# invariants checked. The last line sums the builds' "N passed, N failed".
set -u
source "$(dirname "$0")/common.sh"
passed=0
failed=0
build() {  # build NAME COMPILER FLAGS...
  local name=$1 cxx=$2
  shift 2
  if [ -z "$cxx" ]; then
    echo "($name: no compiler found: skipped)"
    return
  fi
  "$cxx" -std=c++11 "$@" -I"$root/inst/include" tests/cpp/radix_sort.cpp \
    -o "$work/$name" || { failed=$((failed + 1)); return; }
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" "$work/$name" > "$work/out" 2>&1
  local status=$?
  grep -v -E '^[0-9]+ passed, [0-9]+ failed' "$work/out" | head -n 20
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/out" | tail -n 1)
  echo "$name: ${line:-no result} (exit status $status)"
  if [ -z "$line" ] || [ $status -ne 0 ]; then failed=$((failed + 1)); fi
  if [ -n "$line" ]; then
    passed=$((passed + ${line%% *}))
    failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
  fi
}
build gcc g++ -O2 -Wall -Wextra
clang=$(command -v clang++ || command -v clang++-14)
build clang "$clang" -O2 -Wall -Wextra
build sanitizers g++ -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined \
  -fno-sanitize-recover=undefined -DTOLVANE_DEBUG
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
