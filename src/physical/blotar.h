// blotar~: a flute's jet and bore, plucked like a mandolin through a body
// response injected into the bore's reflection filter.
#pragma once
#include <cstdint>

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"
#include "ugens/sample_tables.h"
#include "ugens/wavetable.h"

struct Blotar {
    static constexpr int32_t kBodies = tables::kBodyCount;

    float amplitude;
    float pluckPosition;
    float bodySize;
    float frequency;
    float breathPressure;
    float jetDelay;
    float noiseGain;
    float vibratoFreq;
    float vibratoAmp;
    float jetReflection;
    float endReflection;
    float filterRatio;
    int32_t mic;
    float lastFrequency;
    float lastJetDelay;
    DlineL boreLine;
    DlineL jetLine;
    DlineL combDelay;
    PoleZero dcBlocker;
    HeaderSnd body[kBodies];
    OnePole lowpass;
    OneZero averager;
    VibratoOsc vibrato;
    float boreFrequency;
    float lastLength;
    int16_t pluckPending;
    float sampleRate;
    float oneOverSampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    void render(float* out, int n);

    void setFrequency(float f);  // applied by the perform routine
    void setJetDelay(float j);
    void pluck(float p);

    void requestPluck() { pluckPending = 1; }
    void setMic(float m);  // acts at once
};
