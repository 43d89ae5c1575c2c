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
    // `count` ticks at once: the phases (a serial sum), then the readings
    // (kWindows: see readings).
    template <bool kWindows = false> [[gnu::always_inline]] inline void ticks(float* __restrict v, int count) {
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
        readings<kWindows>(v, count);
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
    // The oscillator's values at the phases in v, in their place. kWindows
    // (for a CPU that permutes eight floats in one instruction): eight
    // phases whose cells lie within eight of the table's take them from
    // those eight, loaded at once.
    template <bool kWindows = false>
    [[gnu::always_inline]] inline void readings(float* __restrict v, int count) const {
        int k = 0;
        if constexpr (kWindows) {
            using Eight = float __attribute__((vector_size(32)));
            using Cells = int32_t __attribute__((vector_size(32)));
            for (; k + 8 <= count; k += 8) {
                Eight p;
                __builtin_memcpy(&p, v + k, sizeof p);
                const Cells i = __builtin_convertvector(p, Cells);
                const int32_t first = i[0];
                const Cells at = i - first;
                const Cells outside = (at < 0) | (at > 6);
                unsigned long long words[4];
                __builtin_memcpy(words, &outside, sizeof words);
                if ((words[0] | words[1] | words[2] | words[3]) || first + 8 > kLength) {
                    for (int j = k; j < k + 8; ++j) v[j] = reading(v[j]);
                    continue;
                }
                Eight window;
                __builtin_memcpy(&window, table + first, sizeof window);
#if defined(__clang__)
                Eight here, next;  // clang has no variable permute builtin
                for (int j = 0; j < 8; ++j) here[j] = window[at[j]], next[j] = window[at[j] + 1];
#else
                const Eight here = __builtin_shuffle(window, at), next = __builtin_shuffle(window, at + 1);
#endif
                const Eight y = here + (p - __builtin_convertvector(i, Eight)) * (next - here);
                __builtin_memcpy(v + k, &y, sizeof y);
            }
        }
        for (; k < count; ++k) v[k] = reading(v[k]);
    }
    // The value at a phase in 0..kLength.
    float reading(float p) const {
        const int32_t i = static_cast<int32_t>(p);
        const float frac = p - i;
        const float next = table[(i + 1) & (kLength - 1)];
        return table[i] + frac * (next - table[i]);
    }
};
