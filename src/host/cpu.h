// Which copy of a heavy perform routine runs. Such a routine is compiled
// twice: the first copy for the processor's baseline, the second with
// ZEMBRATI_V3. On x86-64 the second copy is built for x86-64-v3 (AVX2, FMA,
// BMI2 and the rest) and runs wherever the CPU has it. On other processors
// both copies are plain code for the same processor, and the second runs for
// the classes whose second copy costs fewer instructions there (arm64: the
// table in cpu.cpp, measured by bench/arm64-copies.sh). Both give the same
// samples bit for bit: the library is built with -ffp-contract=off, so no
// multiply and add fuse.
//
//   ZEMBRATI_V3 void Flute::performV3(float* out, int n) { render(out, n); }
//   d.addFastest<&Flute::perform, &Flute::performV3>(...): the second copy
//   if cpu::useSecond("flute~"), else the first.
//
// Building with ZEMBRATI_BASELINE_ONLY leaves the x86-64-v3 copies out.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZEMBRATI_BASELINE_ONLY)
#define ZEMBRATI_HAS_V3 1
#define ZEMBRATI_V3 __attribute__((target("arch=x86-64-v3")))
#else
#define ZEMBRATI_HAS_V3 0
#define ZEMBRATI_V3
#endif

namespace cpu {

enum class Copy : char {
    Chosen,  // each class's copy as this processor's choice has it
    First,
    Second,  // only where secondCopiesRun()
};
// The copy that every class takes at its next "dsp" (tests and benchmarks
// set it to run one copy or the other).
extern Copy forced;

// True when this build's second copies can run on this CPU: on x86-64 when
// they are built and the CPU has x86-64-v3; elsewhere always.
bool secondCopiesRun();

// Whether class `className` (nullptr: the binding's own routines) takes its
// second copy at the next "dsp".
bool useSecond(const char* className);

}  // namespace cpu
