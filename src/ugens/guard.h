// Once-per-block care of feedback state. State that has decayed far below
// audibility, or was poisoned by NaN or infinity, becomes exactly 0: no loop
// then runs on denormals, and a bad value cannot ring for ever.
#pragma once
#include <cmath>
#include <cstdint>

namespace guard {

constexpr float kSilence = 1e-20f;  // about -400 dB
constexpr float kLargest = 3.40282347e38f;

// True for values below kSilence (zero and denormals included), NaN and infinities.
inline bool silentOrBad(float x) {
    const float m = std::fabs(x);
    return !(m >= kSilence && m <= kLargest);
}

inline void state(float& s) {
    if (silentOrBad(s)) s = 0.0f;
}

template <class... F> void states(F&... s) { (state(s), ...); }

// A delay line whose output has gone quiet is scanned; if every cell is
// silent, or any is NaN or infinite, the line is cleared.
template <class Line> void line(Line& d) {
    if (!d.buffer || !silentOrBad(d.lastOutput)) return;
    float peak = 0.0f;
    bool bad = false;
    for (int32_t i = 0; i < d.length; ++i) {
        const float m = std::fabs(d.buffer[i]);
        peak = m > peak ? m : peak;
        bad |= !(m <= kLargest);
    }
    if (bad || peak < kSilence) d.clear();
}

}  // namespace guard
