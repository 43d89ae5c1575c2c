// mandolin~: two slightly detuned strings excited by a recorded body response.
#pragma once
#include <cstdint>

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/filters.h"
#include "ugens/sample_tables.h"
#include "ugens/wavetable.h"

struct Mandolin {
    float amplitude;
    float pluckPosition;  // fraction of the string
    float stringDamping;  // base loop gain, applied every block
    float detuning;       // ratio between the two strings' lengths
    float bodySize;       // playback rate of the body response
    float frequency;
    int32_t mic;  // selected body response, 0..11
    float lastFrequency;
    float lastDetuning;
    DlineA string1, string2;
    DlineL combDelay;  // places the pluck point
    HeaderSnd body[tables::kBodyCount];
    OneZero filter1, filter2;
    float loopGain;  // after the damping period
    float baseLoopGain;
    float tunedFrequency;  // at least 20 Hz
    float lastLength;      // sampleRate / tunedFrequency
    int16_t pluckPending;
    int16_t plucked;  // nonzero from the first pluck on; until then it is silent
    int32_t dampTime;  // samples left at the re-pluck gain; negative when over
    float sampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    template <bool kStretches> void render(float* out, int n);

    void bang() { pluckPending = 1; }
    void onSetmic(float m);  // acts at once

    void setFrequency(float f);
    void setDamping(float g);
    void setDetuning(float d);
    void pluck(float p);
};

void mandolin_setup();
