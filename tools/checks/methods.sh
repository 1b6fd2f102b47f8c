#!/usr/bin/env bash
# The C++ method table (tests/cpp/methods.cpp): every method by name over
# one table of shapes, sizes and ranks, with the core's invariants checked
# (TOLVANE_DEBUG) under AddressSanitizer and UndefinedBehaviorSanitizer,
# once with the widest vector loops that the processor has, once without
# the AVX-512 loop (TOLVANE_NO_AVX512: AVX2 or SSE2), once with the SSE2
# loops alone (TOLVANE_NO_AVX2), which a processor with AVX2 never runs
# otherwise, and once with the plain ones (TOLVANE_NO_SIMD). The last line
# adds them up: "N passed, N failed".
set -u
source "$(dirname "$0")/common.sh"
passed=0
failed=0
for build in vectors no-avx512 sse2 plain; do
  extra=""
  [ "$build" = no-avx512 ] && extra="-DTOLVANE_NO_AVX512"
  [ "$build" = sse2 ] && extra="-DTOLVANE_NO_AVX2"
  [ "$build" = plain ] && extra="-DTOLVANE_NO_SIMD"
  echo "== method table, $build loops"
  if g++ -std=c++11 -O1 -g -DTOLVANE_DEBUG $extra \
       -fsanitize=address,undefined -fno-sanitize-recover=undefined \
       -I"$root/inst/include" -I"$root/tests/cpp" tests/cpp/methods.cpp \
       -o "$work/methods-$build"; then
    "$work/methods-$build" > "$work/out-$build" 2>&1
    status=$?
    grep -v -E '^[0-9]+ passed, [0-9]+ failed' "$work/out-$build" | head -n 40
    line=$(grep -E '^[0-9]+ passed, [0-9]+ failed' "$work/out-$build" | tail -n 1)
    echo "$line (exit status $status)"
    if [ -n "$line" ]; then
      passed=$((passed + ${line%% *}))
      failed=$((failed + $(echo "$line" | cut -d' ' -f3)))
    fi
    if [ -z "$line" ] || { [ $status -ne 0 ] && [ "$(echo "$line" | cut -d' ' -f3)" = 0 ]; }; then
      failed=$((failed + 1))
    fi
  else
    failed=$((failed + 1))
  fi
done
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
