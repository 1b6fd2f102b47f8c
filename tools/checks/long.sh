#!/usr/bin/env bash
# The C++ core on a sample of 2^32 + 4099 elements (see long.cpp), built
# with g++ -O2. Prints each call's time and peak resident memory, then
# "N passed, N failed". A count that overflows can send the selection
# past its buckets, so the run is bounded (a call takes well under a
# minute).
set -u
source "$(dirname "$0")/common.sh"
g++ -std=c++11 -O2 -I"$root/inst/include" -I"$root/tests/cpp" tools/checks/long.cpp \
  -o "$work/long" || exit 1
timeout 1200 "$work/long"
status=$?
[ $status -eq 124 ] && echo "stopped after 20 minutes" && echo "0 passed, 1 failed"
exit $status
