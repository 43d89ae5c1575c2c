// Plays a normalised copy of a sample table once or in a loop.
#pragma once
#include <cmath>
#include <cstdint>

#include "ugens/wrap.h"

struct HeaderSnd {
    int32_t length, looping, finished, interpolate;
    float* data;  // length + 1 values: the guard keeps the last interpolation inside the copy
    float time, rate, lastOutput;

    // mode: "looping" or "oneshot"
    void init(const float* source, int32_t n, const char* mode);
    void setRate(float r);
    // The same rate for `count` players: what setRate on each gives.
    static void setRates(HeaderSnd* players, int count, float r);
    void setFreq(float frequency, float sampleRate);
    void reset();
    void free();

    // Returns `finished`. A player without a copy is finished and silent.
    int32_t tick() {
        if (!data) {
            finished = 1;
            lastOutput = 0.0f;
            return 1;
        }
        if (finished == 1) return 1;
        const int32_t i = static_cast<int32_t>(time);
        if (interpolate == 1)
            lastOutput = data[i] + (time - i) * (data[i + 1] - data[i]);
        else
            lastOutput = data[i];
        time = time + rate;
        if (looping) {
            time = ugen::wrapPosition(time, length);
        } else if (time >= length) {
            finished = 1;
        } else if (time < 0.0f) {
            time = 0.0f;
        } else if (std::isnan(time)) {
            time = 0.0f;  // a NaN rate: stay at the start rather than index with NaN
        }
        return finished;
    }

    // `count` ticks, the output of each into y. Once a tick leaves the
    // player finished, or at a rate of 0 (its time then stays where it is),
    // every later tick repeats its output and changes nothing.
    [[gnu::always_inline]] inline void ticks(float* __restrict y, int count) {
        for (int k = 0; k < count; ++k) {
            tick();
            y[k] = lastOutput;
            if (finished == 1 || rate == 0.0f) {
                for (++k; k < count; ++k) y[k] = lastOutput;
                return;
            }
        }
    }
};
