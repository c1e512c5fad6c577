# Newcomer entry points: `make run` starts the service, `make test` runs every test.
# Both install what is missing first (Debian packages), then build with CMake.
# `make playground` builds the web page in playground/ (Node.js, npm and the packages of its lock
# file) with the engine compiled to WebAssembly for its local mode (`make wasm`, Emscripten);
# `make test` also runs the page's tests in Chromium against the service and in local mode, the
# Prolog corpus against the WebAssembly build and the local back end against the service.

BUILD      ?= build
BUILD_SAN  ?= build-sanitize
BUILD_FUZZ ?= build-fuzz
BUILD_WASM ?= build-wasm
JOBS       ?= $(shell nproc)
# `make fuzz`: seconds per target, and which targets (names under fuzz/corpus; empty for all).
FUZZ_SECONDS ?= 60
FUZZ_TARGETS ?=
PLAYGROUND := playground
PLAYGROUND_BUNDLE := $(PLAYGROUND)/dist/playground.js
WASM_ENGINE := $(BUILD_WASM)/src/wasm/prolog-engine.js
PLAYGROUND_ENGINE := $(PLAYGROUND)/dist/engine.js
# The page's tests that need no browser but a whole processor or more (the corpus, the table run
# against the service and the local back end) run before the browser tests, not beside them.
PLAYGROUND_ENGINE_TESTS := test/engine-corpus.test.mjs test/local-service.test.mjs
PLAYGROUND_TESTS := $(filter-out $(PLAYGROUND_ENGINE_TESTS),$(patsubst $(PLAYGROUND)/%,%,$(wildcard $(PLAYGROUND)/test/*.test.mjs)))

.PHONY: deps build run check-format test test-release test-sanitize test-playground playground wasm predicates package test-package fuzz bench bench-wasm clean

deps:
	@bash scripts/install-deps.sh

# The C++ sources as the committed .clang-format lays them out (CI runs it first).
check-format:
	@bash scripts/check-format.sh

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -f $(PLAYGROUND_BUNDLE) ]; then echo "The page: open file://$(CURDIR)/$(PLAYGROUND)/index.html"; \
	else echo "The page: make playground, then open $(PLAYGROUND)/index.html"; fi
	./$(BUILD)/prolog_service

test-release: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

$(BUILD_SAN)/CMakeCache.txt:
	cmake -S . -B $(BUILD_SAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DWARNINGS_AS_ERRORS=ON

test-sanitize: deps $(BUILD_SAN)/CMakeCache.txt
	cmake --build $(BUILD_SAN) -j $(JOBS)
	cd $(BUILD_SAN) && ctest --output-on-failure -j $(JOBS)

# The page's packages come from its lock file; the bundle is one classic script, so that the page
# works opened straight from the file system.
$(PLAYGROUND)/node_modules/.package-lock.json: $(PLAYGROUND)/package.json $(PLAYGROUND)/package-lock.json
	cd $(PLAYGROUND) && npm ci --no-audit --no-fund

$(PLAYGROUND_BUNDLE) $(PLAYGROUND_ENGINE) &: $(PLAYGROUND)/node_modules/.package-lock.json $(PLAYGROUND)/build.mjs $(wildcard $(PLAYGROUND)/src/*.js $(PLAYGROUND)/src/engine/*.js) $(WASM_ENGINE)
	cd $(PLAYGROUND) && PROLOG_ENGINE_JS=$(abspath $(WASM_ENGINE)) node build.mjs

playground: wasm
	@WITH_PLAYGROUND=1 bash scripts/install-deps.sh
	$(MAKE) $(PLAYGROUND_BUNDLE)

# The engine alone, compiled to WebAssembly by Debian's Emscripten (one JavaScript file with the
# module inside: build-wasm/src/wasm/prolog-engine.js). Emscripten's JavaScript tools need acorn,
# which Debian installs where only Debian's own Node.js looks.
$(BUILD_WASM)/CMakeCache.txt:
	NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(BUILD_WASM) -DCMAKE_BUILD_TYPE=Release -DWARNINGS_AS_ERRORS=ON

wasm:
	@WITH_WASM=1 bash scripts/install-deps.sh
	$(MAKE) $(BUILD_WASM)/CMakeCache.txt
	NODE_PATH=/usr/share/nodejs cmake --build $(BUILD_WASM) -j $(JOBS)

# The page in Chromium against the service started by build/tests/playground_launcher and in
# local mode, the corpus against the WebAssembly build and the local back end against the service,
# all under Node's test runner; run once here, not in the sanitizer pass. Screenshots go to
# $(BUILD)/playground/.
test-playground: build wasm
	@WITH_BROWSER=1 bash scripts/install-deps.sh
	@node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)' || \
	  { echo "The playground's tests need Node.js 20 or newer; this is $$(node --version)"; exit 1; }
	$(MAKE) $(PLAYGROUND_BUNDLE)
	cd $(PLAYGROUND) && PLAYGROUND_LAUNCHER=$(abspath $(BUILD))/tests/playground_launcher \
	  PROLOG_ENGINE_JS=$(abspath $(WASM_ENGINE)) node --test $(PLAYGROUND_ENGINE_TESTS)
	cd $(PLAYGROUND) && PLAYGROUND_LAUNCHER=$(abspath $(BUILD))/tests/playground_launcher \
	  PLAYGROUND_ARTIFACTS=$(abspath $(BUILD))/playground node --test $(PLAYGROUND_TESTS)

# `make package`: the Debian package of the release build and the built page, made by CPack from
# the build tree, in $(BUILD)/.
package: build playground
	cd $(BUILD) && cpack -G DEB

# The package installed into this machine and run there (root and network namespaces; without
# them the test says why and skips), lintian, the units checked by systemd-analyze.
test-package: package
	@WITH_PACKAGE=1 bash scripts/install-deps.sh
	bash packaging/test/package_test.sh $(BUILD)

test: test-release test-playground test-package

# docs/predicates.md and docs/predicates.json, made again from the engine's registry (a test fails
# while they disagree with it).
predicates: build
	cmake --build $(BUILD) --target predicates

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

# Some of the benchmark programs in the WebAssembly build under Node.js, beside the native build
# and SWI-Prolog in the same run.
bench-wasm: build wasm
	bash bench/wasm.sh

clean:
	rm -rf $(BUILD) $(BUILD_SAN) $(BUILD_FUZZ) $(BUILD_WASM) $(PLAYGROUND)/dist
