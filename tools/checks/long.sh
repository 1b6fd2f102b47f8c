#!/usr/bin/env bash
# The C++ core on a sample of 2^32 + 4099 elements (see long.cpp), built
# with g++ -O2. Prints each call's time and peak resident memory, then
# "N passed, N failed".
set -u
source "$(dirname "$0")/common.sh"
g++ -std=c++11 -O2 -I"$root/inst/include" tools/checks/long.cpp \
  -o "$work/long" || exit 1
"$work/long"
