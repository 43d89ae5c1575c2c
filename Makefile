# make            — build the library folder (binary and help patches) in build/zembrati
# make install [PREFIX=~/.local] [DESTDIR=...] — install the zembrati folder where Pd looks
# make demo       — render the demo patches to audio and pictures
# make test       — build and run every test (also under the sanitizers, and with the baseline copies alone)
# make bench      — run the benchmarks
# make fuzz [FUZZ_SECONDS=60] — fuzz every class for that long; what fails is minimised into a regression
# make fuzz-coverage — the line coverage of src/ that the corpora of the last `make fuzz` reach
# Each target first installs, with apt-get, only the packages it needs.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BUILD_TYPE ?= Release
BASELINE_BUILD ?= build-baseline
FUZZ_BUILD ?= build-fuzz
FUZZ_COVERAGE_BUILD ?= build-fuzz-coverage
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Read when `make install` runs, so it follows the HOME of that moment.
PREFIX ?= $(HOME)/.local

.PHONY: all library build test test-fast bench demo install package docs clean fuzz-build fuzz fuzz-coverage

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
	# every class fuzzed for a bounded number of inputs from its seeds (libFuzzer, clang, sanitizers)
	$(MAKE) fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

fuzz-build:
	@./tools/install-deps.sh test
	CC=clang CXX=clang++ cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j $(JOBS)

fuzz: fuzz-build
	./tools/fuzz.sh run $(FUZZ_BUILD) $(FUZZ_SECONDS) $(JOBS)

fuzz-coverage:
	@./tools/install-deps.sh fuzz
	CC=clang CXX=clang++ cmake -S tests/fuzz -B $(FUZZ_COVERAGE_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEMBRATI_FUZZ_COVERAGE=ON
	cmake --build $(FUZZ_COVERAGE_BUILD) -j $(JOBS) --target zembrati-fuzz-replay
	./tools/fuzz.sh coverage $(FUZZ_COVERAGE_BUILD) $(FUZZ_BUILD)/corpus

bench:
	@./tools/install-deps.sh bench
	$(MAKE) build
	$(BUILD)/bench/zembrati_bench

demo:
	@./tools/install-deps.sh demo
	$(MAKE) library
	./tools/render-demo.sh $(BUILD)/zembrati demo-out
	./tools/make-gallery.sh $(BUILD)/zembrati demo-out

# The README's small spectrograms of the instruments, from a fresh demo render.
DOC_PHRASES = plucked~ mandolin~ flute~ clarinet~ brass~ bowed~ marimba~ vibraphone~ agogo~ bamboo~ sleigh~ munger~
docs: demo
	mkdir -p docs
	for p in $(DOC_PHRASES); do \
	  [ -f "demo-out/$$p-phrase.wav" ] && sox "demo-out/$$p-phrase.wav" -n remix 1 spectrogram -x 360 -y 129 -t "$$p" -o "docs/$$p.png" || true; \
	done

# zembrati[v<version>](Linux-amd64-32).dek with its .sha256 and objects list, in build/package
package: build
	cmake --build $(BUILD) --target deken

# Below PREFIX, in lib/pd/extra for /usr and ~/.local, else in lib/pd-externals
# (CMakeLists.txt decides, at install time).
install: library
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BASELINE_BUILD) $(FUZZ_BUILD) $(FUZZ_COVERAGE_BUILD) demo-out
