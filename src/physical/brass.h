// brass~: lips (a resonant LipFilter) driven by mouth pressure against the
// pressure returning from a long allpass-interpolated bore.
#pragma once
#include <cstdint>

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"

struct Brass {
    static constexpr int32_t kBoreCells = 22050;

    float lipTension;
    float slideTargetMult;
    float vibrGain;
    float maxPressure;
    float vibratoFreq;
    float frequency;
    float lastLipTension;
    float lastSlideTargetMult;
    float lastFrequency;
    DlineA boreLine;
    LipFilter lips;
    PoleZero dcBlocker;
    VibratoOsc vibrato;
    float lipFrequency;
    float slideTarget;
    float sampleRate;
    float oneOverSampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    template <bool kV3> void render(float* out, int n);

};
