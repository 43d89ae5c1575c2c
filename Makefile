# make demo  — build the library and render the demo patches to audio and pictures
# make test  — build and run every test (also under the sanitizers, and with the baseline copies alone)
# make install [PREFIX=/usr/local] [DESTDIR=...] — install the zembrati folder for Pd

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BASELINE_BUILD ?= build-baseline
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?=

.PHONY: all deps build test test-fast bench demo install clean

all: build

deps:
	@./tools/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

test-fast: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test: test-fast
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRATI_SANITIZE=ON
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	ctest --test-dir $(SANITIZE_BUILD) --output-on-failure -j $(JOBS)
	# the baseline copies of the perform routines alone, as a CPU without x86-64-v3 runs them
	cmake -S . -B $(BASELINE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZEMBRATI_BASELINE_ONLY=ON -DZEMBRATI_BENCH=OFF
	cmake --build $(BASELINE_BUILD) -j $(JOBS)
	ctest --test-dir $(BASELINE_BUILD) --output-on-failure -j $(JOBS)

bench: build
	$(BUILD)/bench/zembrati_bench

demo: build
	./tools/render-demo.sh $(BUILD)/zembrati demo-out

# Pd searches ~/.local/lib/pd/extra, /usr/lib/pd/extra and /usr/local/lib/pd-externals.
ifeq ($(PREFIX),)
INSTALL_ARGS =
SUBDIR = lib/pd/extra
else ifeq ($(PREFIX),/usr)
INSTALL_ARGS = --prefix $(PREFIX)
SUBDIR = lib/pd/extra
else
INSTALL_ARGS = --prefix $(PREFIX)
SUBDIR = lib/pd-externals
endif

install: build
	cmake -S . -B $(BUILD) -DPD_EXTRA_SUBDIR=$(SUBDIR)
	cmake --install $(BUILD) $(INSTALL_ARGS)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BASELINE_BUILD) demo-out
