// plucked~: a plucked string. One allpass-interpolated line is the string, a
// two-point average damps each pass, and a bang fills it with filtered noise.
#pragma once
#include <cstdint>

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/filters.h"

struct Plucked {
    float amplitude;      // 0 means 1.0
    float frequency;      // 0 means 440 Hz
    float lastFrequency;  // the pitch last applied (unclamped)
    DlineA delayLine;
    OneZero loopFilter;
    OnePole pickFilter;
    int32_t noiseLength;
    float loopGain;
    int16_t pluckPending;
    float sampleRate;  // read once at creation

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);

    void bang() { pluckPending = 1; }

    void setFrequency(float f);
    void pluck(float a);
};

void plucked_setup();
