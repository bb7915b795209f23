# make run   installs what is missing, builds and starts Quillbox
# make test  installs what is missing, builds and runs every test
# make test SANITIZE=1   the same under AddressSanitizer and UBSan
# make test TSAN=1       the same under ThreadSanitizer
# make fuzz  builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 20),
#            FUZZ_JOBS (default 1) of them at once
# make bench runs the benchmarks under bench/

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 20
FUZZ_JOBS ?= 1
# CMAKE_FLAGS=... on the command line (e.g. the release's update key) adds to these flags.
ifeq ($(SANITIZE),1)
BUILD_DIR ?= build-sanitize
override CMAKE_FLAGS += -DQUILLBOX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else ifeq ($(TSAN),1)
BUILD_DIR ?= build-tsan
override CMAKE_FLAGS += -DQUILLBOX_TSAN=ON -DCMAKE_BUILD_TYPE=Debug
else
BUILD_DIR ?= build
override CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

.PHONY: deps configure build run test test-cpp test-ui test-e2e fuzz bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@scripts/run-app $(BUILD_DIR)

test: build
	@JOBS=$(JOBS) scripts/run-tests $(BUILD_DIR)

fuzz:
	@scripts/install-deps --fuzz
	@cmake -S . -B build-fuzz -G Ninja -DQUILLBOX_FUZZ=ON -DQUILLBOX_GUI=OFF \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz
	@FUZZ_SECONDS=$(FUZZ_SECONDS) FUZZ_JOBS=$(FUZZ_JOBS) scripts/run-fuzz build-fuzz

bench: build
	@scripts/run-bench $(BUILD_DIR)

clean:
	rm -rf build build-sanitize build-tsan build-fuzz
