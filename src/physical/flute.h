// flute~: a jet-driven bore. Breath, roughened by noise and a vibrato, drives
// an air jet (a delay and a cubic); the jet drives the bore, whose filtered,
// inverted reflection returns to both.
#pragma once

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"

struct Flute {
    float breathPressure;
    float jetDelay;
    float noiseGain;
    float vibratoFreq;
    float vibratoAmp;
    float frequency;
    float lastJetDelay;
    float lastFrequency;
    DlineL boreLine;
    DlineL jetLine;
    OnePole reflectionFilter;
    PoleZero dcBlocker;
    VibratoOsc vibrato;
    float endReflection;
    float jetReflection;
    float jetRatio;
    float boreFrequency;
    float sampleRate;
    float oneOverSampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy: sample by sample
    void performV3(float* out, int n);  // for x86-64-v3: in stretches, the same samples
    void render(float* out, int n);


    void setFrequency(float f);
    void setJetRatio(float r);
};
