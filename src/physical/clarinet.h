// clarinet~: a single reed on a bore. The pressure difference between the
// returning wave and the mouth is shaped by the reed table, which acts as a
// pressure-controlled reflection coefficient.
#pragma once

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"
#include "ugens/nonlinear.h"

struct Clarinet {
    float reedSlope;
    float noiseGain;
    float vibrGain;
    float maxPressure;
    float vibratoFreq;
    float frequency;
    float lastFrequency;
    DlineL boreLine;
    ReedTable reed;
    OneZero reflectionFilter;
    VibratoOsc vibrato;
    float sampleRate;
    float oneOverSampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    void render(float* out, int n);


    void setFrequency(float f);
};
