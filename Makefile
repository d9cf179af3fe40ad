# Thin wrapper over CMake. Each target installs, on Debian and as root, the
# packages that it needs and that are missing (tools/need-packages).
#
# `make`, `make run`, `make test` and `make bench` share build/ and pass every
# option on each call, so what one of them switched on never lingers in CMake's
# cache for the next: `make` after `make test` builds the program, no test.
# The sanitizer, fuzz and lint builds each have a folder of their own.
PREFIX ?= /usr/local
BUILD  ?= build
CMAKE_FLAGS ?=
JOBS   ?= $(shell nproc 2>/dev/null || echo 2)
WERROR := $(if $(CI),ON,OFF)

FUZZ_SECONDS ?= 30
FUZZ_BUILD   ?= build-fuzz
FUZZ_TARGETS := fuzz_dialogue fuzz_options fuzz_lzw fuzz_classify

SANITIZE_BUILD       ?= build-sanitize
CLANG_SANITIZE_BUILD ?= build-sanitize-clang
TSAN_BUILD           ?= build-tsan
LINT_BUILD           ?= build-lint
# The tests ThreadSanitizer runs: every one whose name mentions threads.
TSAN_TESTS ?= Thread|Parallel

# Every option, off unless a target turns it on; CMAKE_FLAGS come last and win.
OPTIONS = -DCMAKE_BUILD_TYPE=Release -DFAULTMAP_TESTS=OFF -DFAULTMAP_BENCH=OFF \
  -DFAULTMAP_SANITIZE=OFF -DFAULTMAP_TSAN=OFF -DFAULTMAP_FUZZ=OFF -DFAULTMAP_PYTHON=OFF \
  -DFAULTMAP_WERROR=$(WERROR)
# configure(folder, options): configures folder with OPTIONS, then options, then CMAKE_FLAGS.
configure = cmake -S . -B $(1) $(OPTIONS) $(2) $(CMAKE_FLAGS)

BUILD_PACKAGES := cmake g++ make libpng-dev libdeflate-dev libtiff-dev libgeotiff-dev
PYTHON_PACKAGES := python3-dev pybind11-dev python3-pybind11 python3-numpy
TEST_PACKAGES  := $(BUILD_PACKAGES) $(PYTHON_PACKAGES) python3-pytest pkg-config libgtest-dev libgif-dev valgrind groff-base python3-pil pngcheck netpbm strace chromium gdal-bin python3-jsonschema python3-shapely
BENCH_PACKAGES := $(BUILD_PACKAGES) libbenchmark-dev libgif-dev
LINT_PACKAGES  := $(BUILD_PACKAGES) $(PYTHON_PACKAGES) libgtest-dev libgif-dev libbenchmark-dev clang clang-tidy clang-format
# clang's sanitizer runtimes come in a package named after its major version;
# `clang` is installed first, so that the version can be read from it.
need-clang-rt = tools/need-packages clang && tools/need-packages "libclang-rt-$$(tools/clang-major)-dev"

.PHONY: all build run test python bench fuzz sanitize sanitize-clang tsan lint format install clean

all: build

build:
	@tools/need-packages $(BUILD_PACKAGES)
	$(call configure,$(BUILD))
	cmake --build $(BUILD) -j $(JOBS)

run: build
	$(BUILD)/faultmap

test:
	@tools/need-packages $(TEST_PACKAGES)
	$(call configure,$(BUILD),-DFAULTMAP_TESTS=ON -DFAULTMAP_PYTHON=ON)
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Python module alone, into $(BUILD)/python (PYTHONPATH=$(BUILD)/python to use it there).
python:
	@tools/need-packages $(BUILD_PACKAGES) $(PYTHON_PACKAGES)
	$(call configure,$(BUILD),-DFAULTMAP_PYTHON=ON)
	cmake --build $(BUILD) -j $(JOBS) --target faultmap_python

bench:
	@tools/need-packages $(BENCH_PACKAGES) $(PYTHON_PACKAGES)
	$(call configure,$(BUILD),-DFAULTMAP_BENCH=ON -DFAULTMAP_PYTHON=ON)
	cmake --build $(BUILD) -j $(JOBS) --target faultmap_bench faultmap_python
	$(BUILD)/bench/faultmap_bench
	PYTHONPATH=$(BUILD)/python /usr/bin/python3 bench/python_bench.py $(BUILD)/bench/faultmap_bench

# The whole suite with AddressSanitizer and UndefinedBehaviorSanitizer, by g++.
sanitize:
	@tools/need-packages $(TEST_PACKAGES)
	$(call configure,$(SANITIZE_BUILD),-DFAULTMAP_TESTS=ON -DFAULTMAP_SANITIZE=ON \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The same by clang++, whose checks and code differ from g++'s.
sanitize-clang:
	@tools/need-packages $(TEST_PACKAGES)
	@$(need-clang-rt)
	$(call configure,$(CLANG_SANITIZE_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DFAULTMAP_TESTS=ON \
	  -DFAULTMAP_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(CLANG_SANITIZE_BUILD) -j $(JOBS)
	cd $(CLANG_SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

# The threaded tests (TSAN_TESTS) with ThreadSanitizer, by clang++; any report fails.
tsan:
	@tools/need-packages $(TEST_PACKAGES)
	@$(need-clang-rt)
	$(call configure,$(TSAN_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DFAULTMAP_TESTS=ON \
	  -DFAULTMAP_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 $$TSAN_OPTIONS" \
	  ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)' --no-tests=error

# Each fuzz target runs FUZZ_SECONDS on a scratch copy of its corpus in fuzz/corpus/.
fuzz:
	@tools/need-packages $(BUILD_PACKAGES) libgif-dev
	@$(need-clang-rt)
	$(call configure,$(FUZZ_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DFAULTMAP_FUZZ=ON)
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(FUZZ_TARGETS) $(FUZZ_TARGETS:=_replay)
	tools/run-fuzzers $(FUZZ_BUILD) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

# The format check, then clang-tidy over a configured (not built) clang++ tree
# with the tests and the benchmarks, so that every tracked source is checked.
lint:
	@tools/need-packages $(LINT_PACKAGES)
	tools/check-format
	@$(call configure,$(LINT_BUILD),-DCMAKE_CXX_COMPILER=clang++ -DFAULTMAP_TESTS=ON \
	  -DFAULTMAP_BENCH=ON -DFAULTMAP_PYTHON=ON -DCMAKE_EXPORT_COMPILE_COMMANDS=ON) >/dev/null
	tools/lint $(LINT_BUILD) $(JOBS)

# Rewrites every tracked *.cpp and *.h as .clang-format has them.
format:
	@tools/need-packages clang-format
	tools/check-format --fix

# The program, the library and the Python module (into the system's Python).
install:
	@tools/need-packages $(BUILD_PACKAGES) $(PYTHON_PACKAGES)
	$(call configure,$(BUILD),-DFAULTMAP_PYTHON=ON)
	cmake --build $(BUILD) -j $(JOBS)
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD) $(SANITIZE_BUILD) $(CLANG_SANITIZE_BUILD) $(TSAN_BUILD) \
	  $(LINT_BUILD)
