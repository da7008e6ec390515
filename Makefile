# The commands of the README: `make test`, `make run` and `make package`.
.PHONY: deps build build-win32 build-win64 build-win32-tests package test run bench fuzz format clean

# As many jobs as the machine has processors.
JOBS ?= $(shell nproc)
BUILD = cmake --build --parallel $(JOBS) --preset

deps:
	@tools/install-deps

build-win32: deps
	cmake --preset win32 >/dev/null
	$(BUILD) win32

build-win64: deps
	cmake --preset win64 >/dev/null
	$(BUILD) win64

build: build-win32 build-win64

# The 32-bit tests: the shipped programs and package, with 32-bit clients and
# adapters built beside them.
build-win32-tests: build-win32 package
	cmake --preset win32-tests >/dev/null
	$(BUILD) win32-tests

# build/package/BUSPEEK_PROBE-<version>-x86.msi, from the 32-bit programs, and
# BUSPEEK_PROBE-<version>-x64.msi, which adds the 64-bit library and host.
package: build-win32 build-win64
	$(BUILD) win32 --target msi_package msi_package_x64

# First whether this machine runs 32-bit programs, then both trees' tests.
test: deps
	@tools/check-32bit
	$(MAKE) --no-print-directory build build-win32-tests
	tools/run-tests

# Each fuzz target over its regressions, then for FUZZ_SECONDS from an empty
# corpus and from its seeds, natively under the sanitizers; what reaches new
# coverage is merged into the seeds.
FUZZ_SECONDS ?= 180
fuzz: deps
	tools/run-fuzz $(FUZZ_SECONDS) merge

# The 32-bit round trips where this machine runs 32-bit programs.
bench: build-win64
	tools/with-xvfb build/win64 $(BUILD) win64 --target run-bench
	@line=$$(tools/check-32bit); case "$$line" in \
	*": run here") $(MAKE) --no-print-directory build-win32-tests && \
	    tools/with-xvfb build/win32-tests $(BUILD) win32-tests \
	        --target run-bench-roundtrips ;; \
	*) echo "probe_roundtrip bits=32 not measured: $$line" ;; \
	esac

# The build's own output goes to build/run-build.log, shown only if it fails:
# the terminal shows the demo.
run: deps
	@mkdir -p build
	@echo "Building (build/run-build.log)..."
	@$(MAKE) --no-print-directory build >build/run-build.log 2>&1 || \
	    { cat build/run-build.log; echo "The build failed: build/run-build.log"; exit 1; }
	@tools/run-demo

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
