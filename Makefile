# The two entry points: `make run` and `make test`. Both install what is
# missing first, so they work on a fresh Debian machine.
JOBS ?= $(shell nproc)
BUILD_RELEASE := build/release
BUILD_TEST := build/test
WERROR := $(if $(CI),ON,OFF)

.PHONY: all deps release run test clean

all: release

deps:
	@./scripts/install-deps

release: deps
	cmake -S . -B $(BUILD_RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBD_TESTS=OFF -DBD_WERROR=$(WERROR)
	cmake --build $(BUILD_RELEASE) -j $(JOBS)

# The wallet in cli mode against the local test network (scripts/run-demo).
run: release
	./scripts/run-demo $(BUILD_RELEASE)

test: deps
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBD_SANITIZE=ON -DBD_WERROR=$(WERROR)
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS) --timeout 300

clean:
	rm -rf build
