# Thin wrapper over CMake. `make run` and `make test` also install, on Debian and
# as root, the packages that the build or the tests need and that are missing.
PREFIX ?= /usr/local
BUILD  ?= build
CMAKE_FLAGS ?=
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

FUZZ_SECONDS ?= 30
FUZZ_BUILD   ?= build-fuzz
FUZZ_TARGETS := fuzz_dialogue fuzz_lzw fuzz_classify

BUILD_PACKAGES := cmake g++ make libpng-dev
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libgif-dev valgrind groff-base python3-pil pngcheck netpbm
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libgif-dev
FUZZ_PACKAGES  := $(BUILD_PACKAGES) clang libclang-rt-14-dev libgif-dev

.PHONY: all build run test bench fuzz install clean

all: build

build:
	@tools/need-packages $(BUILD_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DFAULTMAP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/faultmap

test:
	@tools/need-packages $(TEST_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DFAULTMAP_TESTS=ON -DFAULTMAP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench:
	@tools/need-packages $(BENCH_PACKAGES)
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DFAULTMAP_BENCH=ON -DFAULTMAP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target faultmap_bench
	$(BUILD)/bench/faultmap_bench

# Each fuzz target runs FUZZ_SECONDS on a scratch copy of its corpus in fuzz/corpus/.
fuzz:
	@tools/need-packages $(FUZZ_PACKAGES)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFAULTMAP_FUZZ=ON -DFAULTMAP_WERROR=$(WERROR) $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) $(FUZZ_TARGETS:=_replay)
	tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
