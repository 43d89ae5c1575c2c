// Which copy of a heavy perform routine runs: the baseline x86-64 copy, or a
// copy compiled for x86-64-v3 (AVX2, FMA, BMI2 and the rest), chosen at "dsp"
// time from what the CPU reports. Both give the same samples bit for bit:
// the library is built with -ffp-contract=off, so no multiply and add fuse.
//
//   ZEMBRATI_V3 void Flute::performV3(float* out, int n) { render(out, n); }
//   d.add<&Flute::performV3>(...) if cpu::useV3(), else the baseline copy.
//
// Building with ZEMBRATI_BASELINE_ONLY leaves the v3 copies out.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(ZEMBRATI_BASELINE_ONLY)
#define ZEMBRATI_HAS_V3 1
#define ZEMBRATI_V3 __attribute__((target("arch=x86-64-v3")))
#else
#define ZEMBRATI_HAS_V3 0
#define ZEMBRATI_V3
#endif

namespace cpu {

// Set to keep to the baseline copies at the next "dsp" (tests run both).
extern bool baselineOnly;

// True when this build has v3 copies, the CPU can run them and they are not
// declined.
inline bool useV3() {
#if ZEMBRATI_HAS_V3
    if (baselineOnly) return false;
    __builtin_cpu_init();
#if defined(__clang__)
    // clang names the level's features, not the level itself.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
#else
    return false;
#endif
}

}  // namespace cpu
