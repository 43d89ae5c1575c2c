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
// others are written again before they are read), stopping at the first
// group of them with one that still sounds; if none does, those cells and the
// line's output become 0.
template <class Line> void quietLine(Line& d);
template <class Line> [[gnu::always_inline]] inline void line(Line& d) {
    const float last = d.lastOutput;
    if (last == 0.0f || !silentOrBad(last) || !d.buffer) return;
    quietLine(d);
}

// line's work on a line whose output is quiet, out of the perform routines' way.
template <class Line> [[gnu::noinline]] void quietLine(Line& d) {
    const float last = d.lastOutput;
    if (!std::isfinite(last)) {
        d.clear();
        return;
    }
    int32_t live = d.inPoint - d.outPoint;
    if (live < 0) live += d.length;
    // the live cells as two runs, from the read position and from cell 0
    const int32_t first = live < d.length - d.outPoint ? live : d.length - d.outPoint;
    float* const runs[] = {d.buffer + d.outPoint, d.buffer};
    const int32_t sizes[] = {first, live - first};
    constexpr int32_t kGroup = 32;  // looked at a group at a time: each group's loop vectorises
    for (int r = 0; r < 2; ++r)
        for (int32_t g = 0; g < sizes[r]; g += kGroup) {
            const int32_t end = sizes[r] - g < kGroup ? sizes[r] : g + kGroup;
            int sounding = 0;
            for (int32_t k = g; k < end; ++k) sounding |= !silentOrBad(runs[r][k]);
            if (sounding) return;
        }
    for (int r = 0; r < 2; ++r)
        for (int32_t k = 0; k < sizes[r]; ++k) runs[r][k] = 0.0f;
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
