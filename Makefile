# Thin wrapper over CMake + Ninja, so that nobody has to remember flags and CI runs the same targets.
BUILD_TYPE ?= RelWithDebInfo
BUILD_DIR ?= build/$(shell echo $(BUILD_TYPE) | tr A-Z a-z)
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# The one interpreter of the build and of every script: Debian's, which has python3-pytest. The
# scripts read it from the environment; CMake hands it to the pytest suite it registers.
export PYTHON := /usr/bin/python3.11

# ccache hits from any clone, wherever it lives
export CCACHE_BASEDIR := $(abspath $(CURDIR)/..)
export CCACHE_NOHASHDIR := 1

.PHONY: all release debug deps configure module test unit pytest demo bench fuzz format format-check clean

all: release

deps:
	@./scripts/install-deps.sh

configure:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython3_EXECUTABLE=$(PYTHON) -DVESK_BUILD_TESTS=ON $(CMAKE_FLAGS) >/dev/null

release: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

debug:
	@$(MAKE) --no-print-directory BUILD_TYPE=Debug release

# VESK_REQUIRE_MOTO=1: a test that finds no moto_server on PATH fails instead of being skipped.
test: deps
	@$(PYTHON) scripts/check-layers.py
	@./scripts/install-test-tools.sh
	@$(MAKE) --no-print-directory release
	@JOBS=$(JOBS) ./scripts/fuzz.sh 5
	@cd $(BUILD_DIR) && VESK_REQUIRE_MOTO=1 ctest --output-on-failure -j $(JOBS)

# Quicker loops while working: no dependency check.
unit: release
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) -E '^pytest$$'

pytest: release
	@./scripts/run-pytest.sh $(BUILD_DIR)/python tests/python $(ARGS)

# The module alone. A new build directory is configured without the unit tests (GoogleTest need
# not be installed); one that has them keeps them.
module:
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) \
	  -DPython3_EXECUTABLE=$(PYTHON) \
	  $(if $(wildcard $(BUILD_DIR)/CMakeCache.txt),,-DVESK_BUILD_TESTS=OFF) $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target _vesk_core

# Only what the demo needs: the module's packages, the duckdb program, the module.
demo:
	@./scripts/install-deps.sh module
	@./scripts/install-test-tools.sh
	@$(MAKE) --no-print-directory module
	@./scripts/demo.sh $(BUILD_DIR)/python

bench: deps
	@$(MAKE) --no-print-directory BUILD_TYPE=Release CMAKE_FLAGS=-DVESK_BUILD_BENCH=ON release
	@./scripts/run-bench.sh build/release

# FUZZ_SECONDS per target (default 300); FUZZ_TARGETS names some of tests/fuzz/<name>_fuzz.cc.
fuzz: deps
	@JOBS=$(JOBS) ./scripts/fuzz.sh $(or $(FUZZ_SECONDS),300) $(FUZZ_TARGETS)

format:
	@git ls-files '*.cc' '*.h' | xargs clang-format -i

format-check:
	@git ls-files '*.cc' '*.h' | xargs clang-format --dry-run -Werror

clean:
	@rm -rf build
