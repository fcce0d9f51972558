# Set-up, configure, build, go.
JOBS ?= $(shell nproc)
PRESET ?= ci

.PHONY: setup test bench run fuzz asan clean

setup:
	bash scripts/setup

test: setup
	cmake --preset $(PRESET)
	cmake --build build/$(PRESET) -j $(JOBS)
	cd build/$(PRESET) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure --no-tests=error -j $(JOBS)

asan:
	$(MAKE) test PRESET=asan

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
