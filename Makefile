# The two entry points: `make run` and `make test`; `make tsan` is the thread
# check of CI. Each installs what is missing first, so they work on a fresh
# Debian machine.
JOBS ?= $(shell nproc)
# Tests run two to a core: most of their time is spent waiting for a
# server, a time-out or a child program, and each waits as long as a busy
# machine needs.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
BUILD_RELEASE := build/release
BUILD_TEST := build/test
BUILD_TSAN := build/tsan
WERROR := $(if $(CI),ON,OFF)

# The symbolizer of the test compiler (clang 19, package llvm-19 of
# scripts/install-deps), for every program that make starts: without it a
# sanitizer's report names no file and no line.
SYMBOLIZER ?= /usr/lib/llvm-19/bin/llvm-symbolizer
export ASAN_SYMBOLIZER_PATH ?= $(SYMBOLIZER)
export UBSAN_SYMBOLIZER_PATH ?= $(SYMBOLIZER)
export TSAN_SYMBOLIZER_PATH ?= $(SYMBOLIZER)

.PHONY: all deps release run test tsan fuzz sim clean

all: release

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_TESTS=OFF -DBD_WERROR=$(WERROR)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

# The wallet in cli mode against the local test network (scripts/run-demo).
run: release
	./scripts/run-demo $(BUILD_RELEASE)

# Every test under AddressSanitizer and UBSan, the suites of each area linked
# into one executable. Built with clang, the packages carrying libFuzzer's
# coverage hooks too, so that make fuzz links its targets against the same
# objects instead of compiling every package a second time.
TEST_CXX ?= clang++-19
TEST_CC ?= clang-19
TEST_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) \
  -DBD_SANITIZE=ON -DBD_FUZZ=ON -DBD_FUZZ_OPT=-O0 -DBD_TEST_GROUPS=ON -DBD_LLD=ON -DBD_WERROR=$(WERROR)
test: deps
	cmake -S . -B $(BUILD_TEST) $(TEST_CONFIG)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# The suites whose code owns threads (cmake/thread_suites.cmake) under
# ThreadSanitizer; only they and what they need are built.
tsan: deps
	cmake -S . -B $(BUILD_TSAN) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBD_TSAN=ON -DBD_TEST_GROUPS=ON -DBD_WERROR=$(WERROR)
	cmake --build $(BUILD_TSAN) --target thread_suites -j $(JOBS)
	cd $(BUILD_TSAN) && ctest --output-on-failure -j $(TEST_JOBS) --timeout 300

# Every reader of outside bytes under libFuzzer (tests/fuzz), FUZZ_SECONDS
# each (a few by default), from seeds the wallet's own writers make. At -O0
# the targets are built in make test's build (build/test), against its
# objects: only the targets are compiled when make test ran before. Another
# FUZZ_OPT (FUZZ_OPT=-O1 for more inputs a second in long runs by hand)
# builds only the targets and what they need in a build of its own,
# build/fuzz.
FUZZ_SECONDS ?= 4
FUZZ_CXX ?= $(TEST_CXX)
FUZZ_CC ?= $(TEST_CC)
FUZZ_OPT ?= -O0
ifeq ($(FUZZ_OPT)$(FUZZ_CXX),-O0$(TEST_CXX))
BUILD_FUZZ := $(BUILD_TEST)
FUZZ_CONFIG = $(TEST_CONFIG)
else
BUILD_FUZZ := build/fuzz
FUZZ_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=$(FUZZ_CC) -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
  -DBD_SANITIZE=ON -DBD_FUZZ=ON -DBD_FUZZ_OPT=$(FUZZ_OPT) -DBD_TESTS=OFF -DBD_LLD=ON -DBD_WERROR=$(WERROR)
endif
fuzz: deps
	cmake -S . -B $(BUILD_FUZZ) $(FUZZ_CONFIG)
	cmake --build $(BUILD_FUZZ) --target fuzz_targets -j $(JOBS)
	./scripts/run-fuzz $(BUILD_FUZZ) $(FUZZ_SECONDS) $(JOBS)

# The whole space of the flight simulation (tests/sim; make test runs a
# seeded sample of it): every kind of coin flight, split between server
# behaviours, killed at every file step of the flight and of its recovery,
# in JOBS worker processes. Optimised and without sanitizers, in a build of
# its own (its warnings are make test's to judge); it prints the counts
# and ends 1 when a case broke an invariant.
BUILD_SIM := build/sim
SIM_CONFIG = -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=$(TEST_CC) -DCMAKE_CXX_COMPILER=$(TEST_CXX) \
  -DBD_TESTS=ON -DBD_LLD=ON -DBD_WERROR=OFF
sim: deps
	cmake -S . -B $(BUILD_SIM) $(SIM_CONFIG)
	cmake --build $(BUILD_SIM) --target sim_space -j $(JOBS)
	$(BUILD_SIM)/tests/sim/sim_space --jobs $(JOBS)

clean:
	rm -rf build
