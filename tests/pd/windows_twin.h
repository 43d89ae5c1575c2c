// The tests through Pd, on Windows too. Where they run beside the Windows
// build (ZEMBRATI_WINDOWS_BUILD names the cross build's folder; `make test`
// sets it where wine runs), every patch the harness runs through Linux's
// Pd 0.55 or Pd64 is run again by the same Pd built for Windows, under wine,
// with the Windows build of the library and of the test objects, and must
// give the same exit, console lines and messages, and the same samples bit
// for bit but for the known differences (windows_twin.cpp).
#pragma once
#include "harness.h"

namespace windows {

// The Windows twin of the Pd the tests run in, or nullptr.
const pdtest::Pd* pd();

// What Linux's Pd gave for `script` (nullptr: a patch of the test's own)
// against what the Windows Pd gave, as gtest failures; without
// `exactSamples`, only as many samples, each finite.
void expectSame(const pdtest::Script* script, const pdtest::Result& onLinux, const pdtest::Result& onWindows,
                bool exactSamples = true);

}  // namespace windows
