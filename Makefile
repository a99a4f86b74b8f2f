# Corvale: build, test and demo.
BUILD      ?= build
SANBUILD   ?= build-san
FUZZBUILD  ?= build-fuzz
BENCHBUILD ?= build-bench
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 30

BUILD_DEPS = cmake ninja-build g++ libgtest-dev googletest nasm qt6-base-dev qt6-qpa-plugins fonts-dejavu-core fontconfig
TEST_DEPS  = fdisk dosfstools mtools ntfs-3g tmux clang libclang-rt-dev qemu-system-x86 python3 \
             xvfb xauth xdotool x11-apps netpbm desktop-file-utils
BENCH_DEPS = libbenchmark-dev fatresize

.PHONY: all build demo check test test-san fuzz fuzz-run bench deps-build deps-test clean layering

all: build

deps-build:
	@tools/deps.sh $(BUILD_DEPS)

# The HPFS oracle's kernel and busybox are fetched once into its cache.
deps-test: deps-build
	@tools/deps.sh $(TEST_DEPS)
	@if command -v qemu-system-x86_64 >/dev/null; then tools/hpfs-oracle/hpfs-oracle fetch; \
	 else echo "qemu-system-x86_64 is missing: the HPFS oracle tests will skip"; fi

build: deps-build
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

demo: build deps-test
	@tools/demo.sh $(BUILD)

test: build deps-test
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure --timeout 600

test-san: deps-test
	cmake -S . -B $(SANBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVALE_SANITIZE=ON >/dev/null
	cmake --build $(SANBUILD) -j $(JOBS)
	cd $(SANBUILD) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest -j $(JOBS) --output-on-failure --timeout 900

fuzz: deps-test
	CC=clang CXX=clang++ cmake -S . -B $(FUZZBUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCORVALE_FUZZ=ON -DCORVALE_TESTS=OFF >/dev/null
	cmake --build $(FUZZBUILD) -j $(JOBS)

# Runs every fuzz target for FUZZ_SECONDS each (CI runs them briefly).
fuzz-run: fuzz
	@tools/fuzz-run.sh $(FUZZBUILD) $(FUZZ_SECONDS)

bench: deps-build deps-test
	@tools/deps.sh $(BENCH_DEPS)
	cmake -S . -B $(BENCHBUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVALE_BENCH=ON -DCORVALE_TESTS=OFF >/dev/null
	cmake --build $(BENCHBUILD) -j $(JOBS)

# Every include goes to its own layer or below (see README's Layout).
layering:
	@python3 tools/layering-check.py .

check: layering test test-san fuzz-run

clean:
	rm -rf $(BUILD) $(SANBUILD) $(FUZZBUILD) $(BENCHBUILD)
