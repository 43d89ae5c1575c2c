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

// True when any of the values is NaN or infinite: a loop holding one restarts from rest.
template <class... F> bool anyBad(F... v) { return (!std::isfinite(v) || ...); }

// A delay line, at almost no cost while it sounds or rests. An output of
// exactly 0 is at rest (anything tiny or bad in the line reaches the output
// within one pass and is dealt with then); a NaN or infinite output clears
// the line. A quiet output has the cells still to be read looked at (the
// others are written again before they are read), stopping at the first that
// still sounds; if none does, those cells and the line's output become 0.
template <class Line> void line(Line& d) {
    const float last = d.lastOutput;
    if (last == 0.0f || !silentOrBad(last) || !d.buffer) return;
    if (!std::isfinite(last)) {
        d.clear();
        return;
    }
    int32_t live = d.inPoint - d.outPoint;
    if (live < 0) live += d.length;
    for (int32_t k = 0, i = d.outPoint; k < live; ++k) {
        if (!silentOrBad(d.buffer[i])) return;
        if (++i >= d.length) i = 0;
    }
    for (int32_t k = 0, i = d.outPoint; k < live; ++k) {
        d.buffer[i] = 0.0f;
        if (++i >= d.length) i = 0;
    }
    d.lastOutput = 0.0f;
    if constexpr (requires { d.lastIn; }) d.lastIn = 0.0f;
}

// Lines that feed one another: a bad value in one has reached the others, so
// all are cleared together; otherwise each is looked after on its own.
template <class... L> void lines(L&... d) {
    if (anyBad(d.lastOutput...)) (d.clear(), ...);
    else (line(d), ...);
}

}  // namespace guard
