#!/usr/bin/env bash
# The light test suite with the package built under AddressSanitizer and
# UndefinedBehaviorSanitizer (any undefined behaviour aborts), R itself not
# instrumented, so the sanitizers' runtimes are preloaded. Passes with no
# report.
set -u
source "$(dirname "$0")/common.sh"
# TOLVANE_DEBUG: the core's invariants are checked too
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined -DTOLVANE_DEBUG"
printf 'CXXFLAGS = %s\nLDFLAGS = -fsanitize=address,undefined\n' "$flags" > "$work/Makevars"
install_package "$work/lib" "$work/Makevars" || exit 1
if ! nm -D "$work/lib/tolvane/libs/tolvane.so" | grep -q __asan_report; then
  echo "the library was not instrumented"
  exit 1
fi
preload="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libubsan.so)"
LD_PRELOAD="$preload" \
ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1" \
UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  R --vanilla -f tools/run-tests.R --args "$work/lib" --light > "$work/out" 2>&1
status=$?
sed -n '/══ Failed/,$p' "$work/out" | head -n 60
reports=$(grep -c -E "AddressSanitizer|runtime error:|UndefinedBehaviorSanitizer" "$work/out")
tail -n 3 "$work/out"
echo "sanitizers: $reports reports (exit status $status)"
if [ "$reports" -gt 0 ] || [ $status -ne 0 ]; then
  grep -A30 -E "AddressSanitizer|runtime error:" "$work/out" | head -n 60
  exit 1
fi
grep -q " 0 failed" "$work/out"
