# Set-up, configure, build, go.
JOBS ?= $(shell nproc)
PRESET ?= ci

.PHONY: setup test bench run fuzz asan tsan clean

setup:
	bash scripts/setup

test: setup
	cmake --preset $(PRESET)
	cmake --build build/$(PRESET) -j $(JOBS)
	cd build/$(PRESET) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j $(JOBS)

asan:
	$(MAKE) test PRESET=asan

# ThreadSanitizer over the core and shell tests. Qt is built without the sanitizer, so its
# own memory accesses are left out and its hand-offs between threads are suppressed
# (tests/tsan.supp). Some tests start helper programs from a process that already has
# threads; the forked child only runs exec, which the tool would otherwise refuse.
TSAN_OPTIONS_TESTS = suppressions=$(CURDIR)/tests/tsan.supp ignore_noninstrumented_modules=1 die_after_fork=0

tsan: setup
	cmake --preset tsan
	cmake --build build/tsan -j $(JOBS) --target TraceCoreTests TallowickShellTests
	cd build/tsan && TSAN_OPTIONS="$(TSAN_OPTIONS_TESTS)" QT_QPA_PLATFORM=offscreen \
	  ctest --output-on-failure --no-tests=error -j $(JOBS) -L '^(core|shell)$$'

bench: setup
	cmake --preset release
	cmake --build build/release -j $(JOBS)
	@for b in build/release/bench_*; do echo "== $$b"; $$b --benchmark_repetitions=5 --benchmark_report_aggregates_only=true || exit 1; done

fuzz: setup
	cmake --preset fuzz
	cmake --build build/fuzz -j $(JOBS)
	@for f in build/fuzz/fuzz_*; do \
	  name=$${f##*/fuzz_}; echo "== $$f"; mkdir -p build/fuzz/corpus/$$name; \
	  seeds=; [ -d fuzz/corpus/$$name ] && seeds=fuzz/corpus/$$name; \
	  dict=; [ -f fuzz/$$name.dict ] && dict=-dict=fuzz/$$name.dict; \
	  $$f -max_total_time=$${FUZZ_SECONDS:-30} -rss_limit_mb=4096 $$dict build/fuzz/corpus/$$name $$seeds || exit 1; \
	done

clean:
	rm -rf build

run: setup
	cmake --preset $(PRESET)
	cmake --build build/$(PRESET) -j $(JOBS) --target tallowick
	build/$(PRESET)/src/Tallowick/tallowick $(ARGS)
