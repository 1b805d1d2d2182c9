# Two entry points do all the set-up on a fresh Debian machine:
#   make demo   runs the main job on the bundled example
#   make test   builds with sanitizers and runs every test
JOBS ?= $(shell nproc)

.PHONY: setup build test demo bench clean package fuzz

setup:
	scripts/setup

build: setup
	cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMB_TESTS=OFF
	cmake --build build -j $(JOBS)

test: setup
	cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNIMB_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)
	$(MAKE) fuzz

# A short libFuzzer run over the expression language (clang build).
fuzz: setup
	CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DNIMB_FUZZ=ON -DNIMB_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS) --target expressions_fuzz
	mkdir -p build-fuzz/corpus-expressions
	build-fuzz/fuzz/expressions_fuzz -max_total_time=20 -timeout=30 -artifact_prefix=build-fuzz/ \
	  build-fuzz/corpus-expressions fuzz/corpus/expressions

demo: build
	scripts/demo

package: build
	scripts/package-check

clean:
	rm -rf build build-asan build-fuzz build-bench
