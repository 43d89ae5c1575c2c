# make demo  — build the library and render the demo patches to audio and pictures
# make test  — build and run every test (also under the sanitizers)
# make install [PREFIX=/usr/local] [DESTDIR=...] — install the zembrati folder for Pd

BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
PREFIX ?=

.PHONY: all deps build test test-fast bench demo install package docs clean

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

bench: build
	$(BUILD)/bench/zembrati_bench

demo: build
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
	rm -rf $(BUILD) $(SANITIZE_BUILD) demo-out
