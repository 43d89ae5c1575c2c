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

// A delay line whose output has gone quiet is looked at: it is cleared once
// every cell is silent, or when it holds NaN or infinity. A line whose output
// is exactly 0 is at rest (or anything tiny or bad in it reaches the output
// within one pass and is caught then), so it costs nothing; a quiet output
// with a cell still sounding stops the search at that cell.
template <class Line> void line(Line& d) {
    const float last = d.lastOutput;
    if (last == 0.0f || !silentOrBad(last) || !d.buffer) return;
    if (std::isfinite(last))
        for (int32_t i = 0; i < d.length; ++i) {
            const float m = std::fabs(d.buffer[i]);
            if (m >= kSilence && m <= kLargest) return;  // still sounding somewhere
        }
    d.clear();  // silent throughout, or poisoned: start again from rest
}

}  // namespace guard
