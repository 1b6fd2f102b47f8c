#!/usr/bin/env bash
# The light test suite under valgrind memcheck (R -d valgrind), the package
# built with -O0 -g. Passes when no error and no definitely lost block
# has the package's library on its stack.
set -u
source "$(dirname "$0")/common.sh"
# the plain loops of the core (no vector code), its invariants checked
printf 'CXXFLAGS = -g -O0 -DTOLVANE_NO_SIMD -DTOLVANE_DEBUG\n' > "$work/Makevars"
install_package "$work/lib" "$work/Makevars" || exit 1
R -d "valgrind --leak-check=full --track-origins=yes --num-callers=30 --log-file=$work/vg.%p" \
  --vanilla -f tools/run-tests.R --args "$work/lib" --light > "$work/out" 2>&1
status=$?
sed -n '/══ Failed/,$p' "$work/out" | head -n 60
tail -n 3 "$work/out"
errors=$(cat "$work"/vg.* | awk '/== [A-Z][a-z].*(Invalid|uninitialised|Mismatched|overlap|Syscall|free)/ {e=1} e && /tolvane\.so/ {n++; e=0} /^==[0-9]+== *$/ {e=0} END {print n+0}')
lost=$(cat "$work"/vg.* | awk '/definitely lost in/ {d=1} d && /tolvane\.so/ {n++; d=0} /^==[0-9]+== *$/ {d=0} END {print n+0}')
summary=$(grep -h "ERROR SUMMARY" "$work"/vg.* | sed 's/==[0-9]*== //' | sort | uniq -c | tr '\n' ';')
echo "valgrind: $summary errors in tolvane.so: $errors, definitely lost from tolvane.so: $lost"
if [ "$errors" -gt 0 ] || [ "$lost" -gt 0 ]; then
  grep -h -B3 -A25 "tolvane.so" "$work"/vg.* | head -n 80
  exit 1
fi
grep -q " 0 failed" "$work/out" && [ $status -eq 0 ]
