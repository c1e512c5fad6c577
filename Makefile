# Newcomer entry points: `make run` starts the service, `make test` runs every test.
# Both install what is missing first (Debian packages), then build with CMake.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
JOBS       ?= $(shell nproc)
# `make fuzz`: seconds per target, and which targets (names under fuzz/corpus; empty for all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=

.PHONY: deps build run test test-release test-sanitize fuzz bench clean

deps:
	@bash scripts/install-deps.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/prolog_service

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(BUILD_SAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON

test-sanitize: deps $(BUILD_SAN)/CMakeCache.txt
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

test: test-release

# Fuzzing needs clang, which nothing else does: it is installed here only.
$(BUILD_FUZZ)/CMakeCache.txt:
	CC=clang CXX=clang++ cmake -S . -B $(BUILD_FUZZ) -DFUZZ=ON -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo

fuzz:
	@WITH_FUZZ=1 bash scripts/install-deps.sh
	$(MAKE) $(BUILD_FUZZ)/CMakeCache.txt
	cmake --build $(BUILD_FUZZ) --target fuzzers -j $(JOBS)
	bash fuzz/run.sh $(BUILD_FUZZ) $(FUZZ_SECONDS) $(FUZZ_TARGETS)

bench: build
	bash bench/run.sh

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ)
