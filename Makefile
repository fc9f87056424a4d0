# Entry points: `make test` (everything CI runs), `make check` (native build and tests only),
# `make demo` (denoises a synthetic clip and shows the gain).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

.PHONY: setup build check asan tsan aarch64 fuzz test demo clean

setup:
	@bash scripts/setup.sh

build: setup
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

check: build
	ctest --preset default

asan: setup
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

# ThreadSanitizer (clang) build of the tests labelled "threading".
tsan: setup
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan

aarch64: setup
	cmake --preset aarch64 >/dev/null
	cmake --build --preset aarch64 -j $(JOBS)
	ctest --preset aarch64

fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target fuzzers
	bash scripts/run_fuzzers.sh build/fuzz/bin $(FUZZ_SECONDS)

test: check asan tsan aarch64 fuzz

demo: build
	build/default/bin/nerk-tnr demo

clean:
	rm -rf build
