# Thin wrapper over CMake. `make run` and `make test` also install, on Debian and
# as root, the packages that the build or the tests need and that are missing.
PREFIX ?= /usr/local
BUILD  ?= build
CMAKE_FLAGS ?=
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

BUILD_PACKAGES := cmake g++ make
TEST_PACKAGES  := $(BUILD_PACKAGES) libgtest-dev libgif-dev groff-base
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libgif-dev

.PHONY: all build run test bench install clean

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

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD)
