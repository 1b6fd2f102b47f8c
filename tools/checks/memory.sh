#!/usr/bin/env bash
# tests/cpp/working_memory.cpp: every allocation of a call counted, on
# several shapes, n up to 1e7 and k up to 100 001, against the bound that
# the header's comment on tolvane::quantile() states. One check: passes
# when no call exceeds it.
set -u
source "$(dirname "$0")/common.sh"
g++ -std=c++11 -O2 -I"$root/inst/include" tests/cpp/working_memory.cpp \
  -o "$work/memory" || { echo "0 passed, 1 failed"; exit 1; }
"$work/memory" | tail -n 1
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit "$status"
