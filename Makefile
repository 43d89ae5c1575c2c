# make            — build the library folder (binary and help patches) in build/zembrati
# make install [PREFIX=~/.local] [DESTDIR=...] — install the zembrati folder where Pd looks
# make demo       — render the demo patches to audio and pictures
# make test       — build and run every test (also under the sanitizers)
# make bench      — run the benchmarks
# Each target first installs, with apt-get, only the packages it needs.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BUILD_TYPE ?= Release
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Read when `make install` runs, so it follows the HOME of that moment.
PREFIX ?= $(HOME)/.local

.PHONY: all library build test test-fast bench demo install clean

all: library

library:
	@./tools/install-deps.sh library
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)
	cmake --build $(BUILD) -j $(JOBS) --target zembrati_folder

# Everything, tests included.
build:
	@./tools/install-deps.sh test
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DZEMBRATI_TESTS=ON
	cmake --build $(BUILD) -j $(JOBS)

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test: test-fast
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRATI_SANITIZE=ON -DZEMBRATI_TESTS=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)

bench:
	@./tools/install-deps.sh bench
	$(MAKE) build
	$(BUILD)/bench/zembrati_bench

demo:
	@./tools/install-deps.sh demo
	$(MAKE) library
	./tools/render-demo.sh $(BUILD)/zembrati demo-out

# Below PREFIX, in lib/pd/extra for /usr and ~/.local, else in lib/pd-externals
# (CMakeLists.txt decides, at install time).
install: library
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) demo-out
