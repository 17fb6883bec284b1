# Thin wrapper over CMake. `make demo` and `make test` work on a fresh Debian machine from a clone
# alone. DATA may point at a folder holding eval/dev.txt (the development corpus, which sits in
# ../shared/data when the clone lives beside the shared project folder); without it the demo uses
# the shipped corpus and the tests that measure over it are skipped.
BUILD ?= build
SAN_BUILD ?= build-sanitize
FUZZ_BUILD ?= build-fuzz
# Seconds each fuzz target runs in `make fuzz`.
FUZZ_SECONDS ?= 60
# Longest input per target (libFuzzer's default, 4 KB, where none is given): a signature file may
# be a mebibyte deep.
FUZZ_MAX_LEN_signature_file = 1048576
FUZZ_TARGETS = word_list user_dictionary defaults_file info_plist cloud_answer spell_guard \
  error_log_line update_manifest archive_extractor signature_file
JOBS ?= $(shell nproc)
DATA ?= $(abspath ../shared/data)
PREFIX ?= /usr/local

.PHONY: all deps build test test-sanitize fuzz fuzz-deps fuzz-build demo bench bench-fcitx5 package install clean

all: build

deps:
	@scripts/install-deps

# Configure when the build folder has no generated Makefile: a configure that failed leaves a
# cache behind but no Makefile, so it runs again instead of failing until `make clean`.
$(BUILD)/Makefile:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DSORIM_DATA_DIR=$(DATA)

build: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(SAN_BUILD)/Makefile:
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DSORIM_SANITIZE=ON -DSORIM_BENCH=OFF -DSORIM_DATA_DIR=$(DATA)

test-sanitize: deps $(SAN_BUILD)/Makefile
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS) -L '^(text|engine|app|spell|controller)$$'

# Only what the demo runs: the engine tool and its resources.
demo: deps $(BUILD)/Makefile
	cmake --build $(BUILD) -j $(JOBS) --target sorim-engine sorim_resources
	@scripts/demo $(BUILD)/bin $(DATA)/eval/dev.txt

fuzz-deps: deps
	@scripts/install-deps fuzz

$(FUZZ_BUILD)/CMakeCache.txt: | fuzz-deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DSORIM_FUZZ=ON -DSORIM_BENCH=OFF -DSORIM_DATA_DIR=$(DATA)

fuzz-build: fuzz-deps $(FUZZ_BUILD)/CMakeCache.txt
	cmake --build $(FUZZ_BUILD) --target sorim_fuzz -j $(JOBS)

# Runs each target for FUZZ_SECONDS from its seeds; new inputs go to $(FUZZ_BUILD)/corpus/, a
# crash to $(FUZZ_BUILD)/crash-* (and the run stops with an error).
fuzz: fuzz-build
	@for t in $(FUZZ_TARGETS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$t; \
	  echo "== fuzz_$$t ($(FUZZ_SECONDS) s)"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 \
	    $$(case $$t in (signature_file) echo -max_len=$(FUZZ_MAX_LEN_signature_file);; esac) \
	    -artifact_prefix=$(FUZZ_BUILD)/crash-$$t- $(FUZZ_BUILD)/corpus/$$t fuzz/corpus/$$t \
	    || exit 1; \
	done

bench: build
	$(BUILD)/bin/sorim-bench

# The per-key round trip through a headless fcitx5 daemon, sorim beside Fcitx5's Hangul engine.
bench-fcitx5: build
	bench/fcitx5-round-trip $(BUILD)
	bench/fcitx5-idle-memory $(BUILD)

# The Debian package, written to $(BUILD)/sorim_<version>_<arch>.deb.
package: build
	cd $(BUILD) && cpack -G DEB

install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(FUZZ_BUILD)
