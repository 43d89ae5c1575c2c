#include "host/cpu.h"

#include <cstring>

namespace cpu {

Copy forced = Copy::Chosen;

bool secondCopiesRun() {
#if ZEMBRATI_HAS_V3
    __builtin_cpu_init();
#if defined(__clang__)
    // clang names the level's features, not the level itself.
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && __builtin_cpu_supports("bmi") &&
           __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("sse4.2");
#else
    return __builtin_cpu_supports("x86-64-v3");
#endif
#elif defined(__x86_64__)
    return false;
#else
    return true;
#endif
}

namespace {

#if defined(__aarch64__)
// The classes that take their second copy on arm64, where both copies are
// plain code: those whose second copy runs fewer instructions per sample
// there (bench/arm64-copies.sh). bowedbar~'s takes as many with its four
// modes and a sixth fewer on a note high enough to drop some (it runs the
// rest in runs of steps where the first copy steps sample by sample); the
// other classes' second copies take as many (the same body twice) or more
// (wider lanes and windows, which NEON works in halves).
constexpr const char* kSecondOnArm64[] = {"bowedbar~"};
#endif

bool chosen([[maybe_unused]] const char* className) {
#if defined(__x86_64__)
    return secondCopiesRun();
#elif defined(__aarch64__)
    if (!className) return false;
    for (const char* name : kSecondOnArm64)
        if (std::strcmp(name, className) == 0) return true;
    return false;
#else
    return false;
#endif
}

}  // namespace

bool useSecond(const char* className) {
    switch (forced) {
        case Copy::First: return false;
        case Copy::Second: return secondCopiesRun();
        case Copy::Chosen: break;
    }
    return chosen(className);
}

}  // namespace cpu
