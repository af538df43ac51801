# The commands a user types:
#   make         build both configurations (linux and win32)
#   make test    install what is missing, build every configuration and run every test
#   make demo    a YMSG server, kxhost with the module in front of it, and a short conversation
#   make format  apply the project's style (.clang-format) to every C++ file
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
BUILD := build

.PHONY: all setup linux win32 asan tsan fuzz test test-linux test-asan test-tsan test-win32 test-fuzz demo bench clean format format-check

all: linux win32

setup:
	@scripts/setup

# The five builds are CMake presets (CMakePresets.json); these targets call them. A configure
# that failed (a package missing) leaves CMakeCache.txt but no CTestTestfile.cmake, and is run again.
$(BUILD)/%/CTestTestfile.cmake:
	cmake --preset $*

linux win32 asan: %: $(BUILD)/%/CTestTestfile.cmake
	cmake --build --preset $@ -j $(JOBS)
# The ThreadSanitizer build runs the concurrency tests only, and the fuzz build the fuzz targets:
# their presets build just those.
tsan fuzz: %: $(BUILD)/%/CTestTestfile.cmake
	cmake --build --preset $@ -j $(JOBS)

CTEST = ctest --output-on-failure -j $(JOBS) --timeout 600

test-linux: linux
	@echo "=== linux build: tests ==="
	cd $(BUILD)/linux && $(CTEST)
test-asan: asan
	@echo "=== sanitizer build (AddressSanitizer + UndefinedBehaviorSanitizer): tests ==="
	cd $(BUILD)/asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 $(CTEST)
test-tsan: tsan
	@echo "=== ThreadSanitizer build: concurrency tests ==="
	cd $(BUILD)/tsan && TSAN_OPTIONS=halt_on_error=1 $(CTEST) -L concurrency
test-win32: win32
	@echo "=== win32 build: tests under Wine ==="
	@scripts/wine-prefix $(BUILD)/win32
	cd $(BUILD)/win32 && $(CTEST); rc=$$?; WINEPREFIX=$(CURDIR)/$(BUILD)/win32/wineprefix wineserver -k 2>/dev/null; exit $$rc
test-fuzz: fuzz
	@echo "=== fuzz build: bounded libFuzzer runs ==="
	cd $(BUILD)/fuzz && $(CTEST) -L fuzz

test: setup
	@$(MAKE) --no-print-directory format-check test-linux test-asan test-tsan test-win32 test-fuzz

demo: setup linux
	@scripts/demo $(BUILD)/linux

# Benchmarks (parser, worker, relay); not part of `make test`: figures, not pass or fail.
bench: linux
	$(BUILD)/linux/kx_bench --benchmark_min_time=1

# kxhost with the module beside socat -b4096 and HAProxy (no splice), side by side on loopback;
# installs socat and HAProxy when missing. Figures, not pass or fail.
.PHONY: bench-compare load-wine
bench-compare: linux
	@bench/compare/setup
	python3 bench/compare/compare.py --build $(BUILD)/linux $(COMPARE_ARGS)

# 2,000 concurrent sessions through kxhost.exe and KxphYmsg.dll under Wine, each relaying a message.
load-wine: linux win32
	@bench/compare/setup
	@scripts/wine-prefix $(BUILD)/win32
	python3 bench/compare/load_wine.py --win32 $(BUILD)/win32 --linux $(BUILD)/linux $(LOAD_ARGS); rc=$$?; WINEPREFIX=$(CURDIR)/$(BUILD)/win32/wineprefix wineserver -k 2>/dev/null; exit $$rc

# Every tracked C++ file, formatted with the clang-format the machine has (Debian's 14 here).
FORMAT_FILES = git ls-files -z '*.cpp' '*.h'
format:
	$(FORMAT_FILES) | xargs -0 clang-format -i --style=file
format-check:
	@echo "=== style: clang-format --dry-run ==="
	$(FORMAT_FILES) | xargs -0 clang-format --dry-run --Werror --style=file

clean:
	rm -rf $(BUILD)
