# Entry points: `make test` (everything CI runs), `make check` (native build and tests only),
# `make demo` (denoises a synthetic clip and shows the gain), `make quality` (the quality harness
# on sequences rendered from photographs; takes minutes, not part of `make test`).
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20

QUALITY_TUNING ?= config/tnr_tuning.xml
QUALITY_OUT ?= build/quality
QUALITY_ARGS ?=

.PHONY: setup build check asan tsan aarch64 fuzz test demo quality clean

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

quality: build
	build/default/bin/nerk-tuning-study quality --tuning $(QUALITY_TUNING) --out $(QUALITY_OUT) \
	  --check --second-seed 2 $(QUALITY_ARGS)

clean:
	rm -rf build
