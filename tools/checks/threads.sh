#!/usr/bin/env bash
# threads.cpp under ThreadSanitizer (g++ -fsanitize=thread). Passes when
# every threaded call gives the single-threaded values and the sanitizer
# makes no report; the last line counts the cases and the report check.
set -u
source "$(dirname "$0")/common.sh"
g++ -std=c++11 -g -O1 -fsanitize=thread -pthread -I"$root/inst/include" -I"$root/tests/cpp" \
  tools/checks/threads.cpp -o "$work/threads" || exit 1
if ! nm "$work/threads" | grep -q __tsan_read; then
  echo "the driver was not instrumented"
  exit 1
fi
TSAN_OPTIONS="halt_on_error=0 exitcode=0" "$work/threads" > "$work/out" 2>&1
status=$?
grep -v -E '^[0-9]+ passed, [0-9]+ failed' "$work/out"
reports=$(grep -c "WARNING: ThreadSanitizer" "$work/out")
echo "ThreadSanitizer: $reports reports (exit status $status)"
counts=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/out" | tail -n 1)
passed=${counts%% *}
failed=$(echo "$counts" | cut -d' ' -f3)
if [ -z "$counts" ]; then passed=0; failed=1; fi
if [ "$reports" -eq 0 ] && [ $status -eq 0 ]; then
  passed=$((passed + 1))
else
  failed=$((failed + 1))
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
