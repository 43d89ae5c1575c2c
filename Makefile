# make            — build the library folder (binary and help patches) in build/zembrati
# make install [PREFIX=~/.local] [DESTDIR=...] — install the zembrati folder where Pd looks
# make demo       — render the demo patches to audio and pictures
# make test       — build and run every test (also under the sanitizers, and with the baseline copies alone)
# make bench      — run the benchmarks
# Each target first installs, with apt-get, only the packages it needs.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BUILD_TYPE ?= Release
BASELINE_BUILD ?= build-baseline
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Read when `make install` runs, so it follows the HOME of that moment.
PREFIX ?= $(HOME)/.local

.PHONY: all library build test test-fast bench demo install package docs clean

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
	# the baseline copies of the perform routines alone, as a CPU without x86-64-v3 runs them
	cmake -S . -B $(BASELINE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZEMBRATI_BASELINE_ONLY=ON -DZEMBRATI_BENCH=OFF -DZEMBRATI_TESTS=ON
	cmake --build $(BASELINE_BUILD) -j $(JOBS)
	ctest --test-dir $(BASELINE_BUILD) --output-on-failure -j $(JOBS)

bench:
	@./tools/install-deps.sh bench
	$(MAKE) build
	$(BUILD)/bench/zembrati_bench
	./bench/peers.sh $(BUILD)/bench/zembrati_bench
	# terrain~ against the vanilla reader in Pd, each copy (the baseline one from a build without v3 copies)
	./bench/pd-terrain.sh $(BUILD)
	cmake -S . -B $(BASELINE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZEMBRATI_BASELINE_ONLY=ON -DZEMBRATI_BENCH=OFF -DZEMBRATI_TESTS=ON
	cmake --build $(BASELINE_BUILD) -j $(JOBS)
	./bench/pd-terrain.sh $(BASELINE_BUILD)

demo:
	@./tools/install-deps.sh demo
	$(MAKE) library
	./tools/render-demo.sh $(BUILD)/zembrati demo-out
	./tools/make-gallery.sh $(BUILD)/zembrati demo-out
	# with Chromium at hand, the gallery checked in it and a screenshot left in demo-out
	if command -v chromium > /dev/null; then python3 tools/check-gallery.py $(BUILD)/zembrati demo-out; fi

# The README's small spectrograms of the instruments, from a fresh demo render.
DOC_PHRASES = plucked~ mandolin~ flute~ clarinet~ brass~ bowed~ marimba~ vibraphone~ agogo~ bamboo~ sleigh~ munger~
docs: demo
	mkdir -p docs
	for p in $(DOC_PHRASES); do \
	  [ -f "demo-out/$$p-phrase.wav" ] && sox "demo-out/$$p-phrase.wav" -n remix 1 spectrogram -x 360 -y 129 -t "$$p" -o "docs/$$p.png" || true; \
	done

# zembrati[v<version>](Linux-amd64-32).dek with its .sha256 and objects list, in build/package
# Needs only the library folder, not the tests.
package: library
	cmake --build $(BUILD) --target deken

# Below PREFIX, in lib/pd/extra for /usr and ~/.local, else in lib/pd-externals
# (CMakeLists.txt decides, at install time).
install: library
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BASELINE_BUILD) demo-out
