# make            — build the library folder (binary and help patches) in build/zembrati
# make install [PREFIX=~/.local] [DESTDIR=...] — install the zembrati folder where Pd looks
# make demo       — render the demo patches to audio and pictures
# make test       — build and run every test (also under the sanitizers, with the baseline copies
#                   alone, on an x86-64 machine the Windows build under wine, the arm64 build under qemu),
#                   then fuzz every class briefly
# make windows    — cross-build the library folder for Windows in build-windows/zembrati
# make arm64      — cross-build the library folder for arm64 Linux (Raspberry Pi) in build-arm64/zembrati,
#                   and its package in build-arm64/package
# make bench      — run the benchmarks, then the instruments against their yardsticks (bench/compare.sh)
# make fuzz [FUZZ_SECONDS=60] — fuzz every class for that long; what fails is minimised into a regression
# make fuzz-coverage — the line coverage of src/ that the corpora of the last `make fuzz` reach
# Each target first installs, with apt-get, only the packages it needs.

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
BUILD_TYPE ?= Release
BASELINE_BUILD ?= build-baseline
BASELINE_CMAKE = cmake -S . -B $(BASELINE_BUILD) -DCMAKE_BUILD_TYPE=Release -DZEMBRATI_BASELINE_ONLY=ON -DZEMBRATI_BENCH=OFF -DZEMBRATI_TESTS=ON
WINDOWS_BUILD ?= build-windows
WINDOWS_CMAKE = cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release
ARM64_BUILD ?= build-arm64
ARM64_ROOT = $(abspath $(ARM64_BUILD))/hosts/sysroot
ARM64_CMAKE = cmake -S . -B $(ARM64_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release \
  -DZEMBRATI_ARM64_ROOT=$(ARM64_ROOT)
FUZZ_BUILD ?= build-fuzz
FUZZ_COVERAGE_BUILD ?= build-fuzz-coverage
FUZZ_SECONDS ?= 60
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Read when `make install` runs, so it follows the HOME of that moment.
PREFIX ?= $(HOME)/.local

.PHONY: all library build test test-fast test-windows windows arm64 test-arm64 bench demo install package docs clean fuzz-build fuzz fuzz-coverage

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
	$(BASELINE_CMAKE)
	cmake --build $(BASELINE_BUILD) -j $(JOBS)
	ctest --test-dir $(BASELINE_BUILD) --output-on-failure -j $(JOBS)
	# every class fuzzed for a bounded number of inputs from its seeds (libFuzzer, clang, sanitizers)
	$(MAKE) fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-windows
	$(MAKE) test-arm64

# zembrati.dll and zembrati.windows-amd64-64.dll with everything `make install`
# ships, in build-windows/zembrati: unzip that folder into a folder Pd searches.
windows:
	@./tools/install-deps.sh windows
	$(WINDOWS_CMAKE)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target zembrati_folder

# The Windows build under wine, on an x86-64 machine: its unit tests, and the
# tests through Pd 0.55 and Pd64 once more, each patch also run by the same Pd
# built for Windows (kept in build-windows/pd32 and pd64), which must give the
# same (tests/pd/windows_twin.h); the checks that run Pd with its GUI are left out there.
test-windows: build
	@if [ "$$(uname -m)" != x86_64 ]; then echo "not an x86-64 machine: the Windows tests are left out"; exit 0; fi; \
	set -e; ./tools/install-deps.sh windows-test; \
	JOBS=$(JOBS) ./tools/windows-pd.sh $(WINDOWS_BUILD)/pd32 32; \
	JOBS=$(JOBS) ./tools/windows-pd.sh $(WINDOWS_BUILD)/pd64 64; \
	$(WINDOWS_CMAKE) -DZEMBRATI_TESTS=ON; \
	cmake --build $(WINDOWS_BUILD) -j $(JOBS); \
	ctest --test-dir $(WINDOWS_BUILD) --output-on-failure -j $(JOBS); \
	ZEMBRATI_WINDOWS_BUILD="$(abspath $(WINDOWS_BUILD))" \
	  ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L pd -R '^pd(64)?-0[.]55[.]' -E '[.]Gui[.]|HelpSound'

# zembrati.pd_linux and zembrati.linux-arm64-64.so for arm64 Linux, with
# everything `make install` ships, in build-arm64/zembrati, and the package
# zembrati[v<version>](Linux-arm64-32)(Linux-arm64-64).dek in build-arm64/package.
# The arm64 root it builds against (Debian's arm64 Pd, its header and
# GoogleTest) is unpacked into build-arm64/hosts.
arm64:
	@./tools/install-deps.sh arm64
	./tools/arm64-sysroot.sh $(ARM64_BUILD)/hosts
	$(ARM64_CMAKE)
	cmake --build $(ARM64_BUILD) -j $(JOBS) --target zembrati_folder
	cmake --build $(ARM64_BUILD) --target deken

# The arm64 build under qemu's user-mode emulator: its unit tests and the
# sample tables' generator, and this machine's tests through Pd run in
# Debian's arm64 Pd 0.53, Pd 0.55 and Pd64 with the arm64 library, every
# scripted render compared with this machine's in-process one bit for bit.
# (On an arm64 machine the tests above ran it natively.)
test-arm64: build
	@if [ "$$(uname -m)" != x86_64 ]; then echo "not an x86-64 machine: the emulated arm64 tests are left out"; exit 0; fi; \
	set -e; ./tools/install-deps.sh arm64; \
	./tools/arm64-sysroot.sh $(ARM64_BUILD)/hosts; \
	$(ARM64_CMAKE) -DZEMBRATI_TESTS=ON -DZEMBRATI_NATIVE_BUILD=$(abspath $(BUILD)); \
	cmake --build $(ARM64_BUILD) -j $(JOBS); \
	ctest --test-dir $(ARM64_BUILD) --output-on-failure -j $(JOBS)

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
	./bench/peers.sh $(BUILD)/bench/zembrati_bench
	./bench/compare.sh $(BUILD)/bench/zembrati_bench $(JOBS)
	# terrain~ against the vanilla reader in Pd, each copy (the baseline one from a build without v3 copies)
	./bench/pd-terrain.sh $(BUILD)
	$(BASELINE_CMAKE)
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

# zembrati[v<version>](Linux-amd64-32)(Linux-amd64-64).dek with its .sha256 and
# objects list in build/package; after `make windows`, the Windows package
# zembrati[v<version>](Windows-amd64-32)(Windows-amd64-64).dek too, in build-windows/package;
# after `make arm64`, the arm64 one in build-arm64/package.
# Needs only the library folders, not the tests.
package: library
	cmake --build $(BUILD) --target deken
	@if [ -f $(WINDOWS_BUILD)/CMakeCache.txt ]; then cmake --build $(WINDOWS_BUILD) --target deken; fi
	@if [ -f $(ARM64_BUILD)/CMakeCache.txt ]; then cmake --build $(ARM64_BUILD) --target deken; fi

# Below PREFIX, in lib/pd/extra for /usr and ~/.local, else in lib/pd-externals
# (CMakeLists.txt decides, at install time).
install: library
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) $(BASELINE_BUILD) $(WINDOWS_BUILD) $(ARM64_BUILD) $(FUZZ_BUILD) $(FUZZ_COVERAGE_BUILD) demo-out
