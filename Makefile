# Two entry points do all the set-up on a fresh Debian machine:
#   make demo   runs the main job on the bundled example
#   make test   builds with sanitizers and runs every test, the fuzz targets
#               briefly, then builds and checks the Debian package
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench clean package fuzz

setup:
	scripts/setup

# The release programs compile as a few large units (NIMB_UNITY), which
# parse the common headers once per library: 235 s of CPU on a clean tree
# instead of 1,105 s one file at a time. Precompiled headers cost more than
# they saved here (the 110 MB header file is mapped by every compile).
build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF -DNIMB_PCH=OFF -DNIMB_UNITY=ON
	cmake --build build -j $(JOBS)

test: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz
	$(MAKE) package

# A short libFuzzer run of every target (clang build): the expression
# language, the YAML reader with workflow decoding, the whole compile, and
# the devserver's reader of uploaded bundles.
# Each pair is target:seed-directory; what a run finds is kept in
# build-fuzz/corpus-<target> for the next run.
FUZZ_SECONDS ?= 15
FUZZ_RUNS = expressions:fuzz/corpus/expressions yaml:fuzz/corpus/workflows \
  compile:fuzz/corpus/workflows bundle_upload:fuzz/corpus/bundles
fuzz: setup
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNIMB_FUZZ=ON -DNIMB_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target expressions_fuzz yaml_fuzz compile_fuzz bundle_upload_fuzz
	@set -e; for run in $(FUZZ_RUNS); do \
	  t=$${run%%:*}; seeds=$${run#*:}; \
	  mkdir -p build-fuzz/corpus-$$t; \
	  echo "== $${t}_fuzz for $(FUZZ_SECONDS) s"; \
	  build-fuzz/fuzz/$${t}_fuzz -max_total_time=$(FUZZ_SECONDS) -timeout=30 \
	    -artifact_prefix=build-fuzz/$$t- build-fuzz/corpus-$$t $$seeds; \
	done

demo: build
	scripts/demo

package: build
	scripts/package-check

# The Google Benchmark programs, one per bench/*_bench.cpp, in a Release
# build. The lint comparison with a peer linter is separate: it needs
# `make build` and `scripts/setup --bench`, then bench/lint/run.sh.
BENCHES = $(patsubst bench/%.cpp,%,$(wildcard bench/*_bench.cpp))
bench: setup
	cmake -S . -B build-bench -G Ninja -DNIMB_BENCH=ON -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF -DNIMB_UNITY=ON
	cmake --build build-bench -j $(JOBS) --target $(BENCHES)
	@set -e; for b in $(BENCHES); do echo "== $$b"; build-bench/bench/$$b; done

clean:
	rm -rf build build-asan build-fuzz build-bench
