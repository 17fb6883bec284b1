# Thin wrapper over CMake. `make demo` and `make test` work on a fresh Debian machine.
BUILD ?= build
SAN_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
DATA ?= $(abspath ../shared/data)

.PHONY: all deps build test test-sanitize demo bench clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSORIM_DATA_DIR=$(DATA)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SAN_BUILD)/CMakeCache.txt:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSORIM_SANITIZE=ON -DSORIM_BENCH=OFF -DSORIM_DATA_DIR=$(DATA)

test-sanitize: deps $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L 'engine|app|spell|controller'

demo: build
	@scripts/demo $(BUILD)/bin $(DATA)

bench: build
	$(BUILD)/bin/sorim-bench

clean:
	rm -rf $(BUILD) $(SAN_BUILD)
