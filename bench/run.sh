#!/usr/bin/env bash
# Installs tolvane and its peers, then times them side by side:
#   bash bench/run.sh            # prints the tables, writes bench/timings.png
#   TOLVANE_BENCH_QUICK=1 bash bench/run.sh   # n up to 1e6, no shapes, memory or plot
#   TOLVANE_BENCH_PART=shapes bash bench/run.sh  # the shapes tables alone
#   TOLVANE_BENCH_PART=reads bash bench/run.sh   # the reads table at 1e7 alone
#   TOLVANE_BENCH_PART=samples bash bench/run.sh # many samples in turn alone
#   TOLVANE_BENCH_PART=main bash bench/run.sh    # all but the shapes tables
set -eu
cd "$(dirname "$0")/.."
bash tools/install-deps.sh Rcpp RcppArmadillo collapse matrixStats bench data.table
bash tools/install-deps.sh Rfast2 || echo "Rfast2 did not install: timed without it"
lib=$(mktemp -d)
trap 'rm -rf "$lib"' EXIT
R CMD INSTALL --preclean -l "$lib" . > "$lib/install.log" 2>&1 || { tail -n 30 "$lib/install.log"; exit 1; }
R_LIBS="$lib${R_LIBS:+:$R_LIBS}" Rscript bench/bench.R
