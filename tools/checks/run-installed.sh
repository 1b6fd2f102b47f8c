#!/usr/bin/env bash
# run-installed.sh SCRIPT.R: runs an R script against the package built
# from this tree into a temporary library.
set -u
source "$(dirname "$0")/common.sh"
install_package "$work/lib" || exit 1
R_LIBS="$work/lib${R_LIBS:+:$R_LIBS}" Rscript "$1"
