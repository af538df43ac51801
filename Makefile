# The commands a user types:
#   make         build both configurations (linux and win32)
#   make test    install what is missing, build every configuration and run every test
#   make demo    a YMSG server, kxhost with the module in front of it, and a short conversation
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release
BUILD := build

.PHONY: all setup linux win32 asan tsan fuzz test test-linux test-asan test-tsan test-win32 test-fuzz demo bench clean

all: linux win32

setup:
	@scripts/setup

$(BUILD)/linux/CMakeCache.txt:
	cmake -S . -B $(BUILD)/linux $(CMAKE_FLAGS)
$(BUILD)/win32/CMakeCache.txt:
	cmake -S . -B $(BUILD)/win32 $(CMAKE_FLAGS) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw32.cmake
SAN_FLAGS = -DCMAKE_BUILD_TYPE=Debug
$(BUILD)/asan/CMakeCache.txt:
	cmake -S . -B $(BUILD)/asan $(SAN_FLAGS) -DKX_SANITIZE=ON
$(BUILD)/tsan/CMakeCache.txt:
	cmake -S . -B $(BUILD)/tsan $(SAN_FLAGS) -DKX_TSAN=ON
$(BUILD)/fuzz/CMakeCache.txt:
	cmake -S . -B $(BUILD)/fuzz -DCMAKE_BUILD_TYPE=Debug -DKX_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++

linux: $(BUILD)/linux/CMakeCache.txt
	cmake --build $(BUILD)/linux -j $(JOBS)
win32: $(BUILD)/win32/CMakeCache.txt
	cmake --build $(BUILD)/win32 -j $(JOBS)
asan: $(BUILD)/asan/CMakeCache.txt
	cmake --build $(BUILD)/asan -j $(JOBS)
# The ThreadSanitizer build runs the concurrency tests only, and the fuzz build the fuzz targets:
# each builds just those.
tsan: $(BUILD)/tsan/CMakeCache.txt
	cmake --build $(BUILD)/tsan -j $(JOBS) --target concurrency_tests
fuzz: $(BUILD)/fuzz/CMakeCache.txt
	cmake --build $(BUILD)/fuzz -j $(JOBS) --target YmsgParserFuzz YmsgWorkerFuzz YmsgFramerFuzz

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
	@$(MAKE) --no-print-directory test-linux test-asan test-tsan test-win32 test-fuzz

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

clean:
	rm -rf $(BUILD)
