// A linear ramp toward a target, and the 1024-point vibrato oscillator.
#pragma once
#include <cstdint>

#include "ugens/wrap.h"

struct Envelope {
    float value, target, rate;
    int32_t state;

    void init();
    void setRate(float r);
    void setTarget(float t);
    float tick() {
        if (state == 0) return value;
        if (target > value) {
            value = value + rate;
            if (value >= target) {
                value = target;
                state = 0;
            }
        } else {
            value = value - rate;
            if (value <= target) {
                value = target;
                state = 0;
            }
        }
        return value;
    }
};

struct VibratoOsc {
    static constexpr int32_t kLength = 1024;

    float table[kLength];
    float rate, phase;  // owners write `rate` (table points per sample) directly

    void init();
    float tick() {
        phase = ugen::wrapPosition(phase + rate, kLength);
        const int32_t i = static_cast<int32_t>(phase);
        const float frac = phase - i;
        const float next = (i + 1 < kLength) ? table[i + 1] : table[0];
        return table[i] + frac * (next - table[i]);
    }
    // `count` ticks at once: the phases (a serial sum), then the readings.
    [[gnu::always_inline]] inline void ticks(float* __restrict v, int count) {
        float p = phase;
        if (simpleSteps() && noWrapWithin(count)) {
#pragma GCC unroll 8
            for (int k = 0; k < count; ++k) v[k] = p = p + rate;
        } else if (simpleSteps()) {  // a wrap somewhere in the block
            for (int k = 0; k < count; ++k) v[k] = p = simpleStep(p);
        } else {
            for (int k = 0; k < count; ++k) v[k] = p = ugen::wrapPosition(p + rate, kLength);
        }
        phase = p;
        readings(v, count);
    }
    // A rate and phase with which each step wraps once at the most, and
    // such a step: the one tick takes, for a loop that runs beside others.
    bool simpleSteps() const { return rate >= 0.0f && rate < kLength && phase >= 0.0f && phase < kLength; }
    // With simple steps: true when none of the next `count` reaches the
    // table's end. Each rounded sum is at most 2^-24 above the exact one, so
    // after k steps the phase is below (phase + k * rate)(1 + k * 2^-23).
    bool noWrapWithin(int count) const {
        return count <= (1 << 20) &&
               (phase + count * static_cast<double>(rate)) * (1.0 + count * 0x1p-23) < kLength;
    }
    float simpleStep(float p) const {
        p = p + rate;
        return p >= kLength ? p - kLength : p;
    }
    // The oscillator's values at the phases in v, in their place.
    [[gnu::always_inline]] inline void readings(float* __restrict v, int count) const {
        for (int k = 0; k < count; ++k) v[k] = reading(v[k]);
    }
    // The value at a phase in 0..kLength.
    float reading(float p) const {
        const int32_t i = static_cast<int32_t>(p);
        const float frac = p - i;
        const float next = table[(i + 1) & (kLength - 1)];
        return table[i] + frac * (next - table[i]);
    }
};
