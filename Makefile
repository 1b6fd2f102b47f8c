# Developer and CI targets (outside the built package). Each prints
# "N passed, N failed" or a one-line verdict and fails on a finding.
#   make test        the quick loop: light tests, C++ tables, README thresholds
#   make methods     every method by name on one table of cases (C++)
#   make check       R CMD build + check, tests, exactness under -O3 -march=native
#   make cran        R CMD check --as-cran (remote checks off)
#   make valgrind    light test suite under valgrind memcheck
#   make sanitizers  light test suite under ASan + UBSan
#   make gctorture   every routine path under gctorture(TRUE)
#   make load        a million calls, a third failing: memory flat, no warnings
#   make long        the C++ core on 2^32 + 4099 elements (mapped zero pages)
#   make oom         calls denied their working memory: R errors, R goes on
#   make memory      the working memory of calls against the header's bound
#   make threads     the C++ core from 8 threads under ThreadSanitizer
#   make radix_sort  the full sort against a table of shapes and sizes
#                    (g++, clang++, and g++ under ASan + UBSan)
#   make fuzz        libFuzzer on the C++ core for FUZZ_SECONDS (default 60)
#   make bench       benchmark tables and bench/timings.png
FUZZ_SECONDS ?= 60

test:
	bash tools/checks/quick.sh
methods:
	bash tools/checks/methods.sh
check:
	bash tools/check.sh
cran:
	bash tools/checks/cran.sh
valgrind:
	bash tools/checks/valgrind.sh
sanitizers:
	bash tools/checks/sanitizers.sh
gctorture:
	bash tools/checks/run-installed.sh tools/checks/gctorture.R
load:
	bash tools/checks/run-installed.sh tools/checks/load.R
long:
	bash tools/checks/long.sh
oom:
	bash tools/checks/oom.sh
memory:
	bash tools/checks/memory.sh
threads:
	bash tools/checks/threads.sh
radix_sort:
	bash tools/checks/radix_sort.sh
fuzz:
	$(MAKE) -C fuzz run SECONDS=$(FUZZ_SECONDS)
bench:
	bash bench/run.sh

.PHONY: test methods check cran valgrind sanitizers gctorture load long oom memory threads radix_sort fuzz bench
