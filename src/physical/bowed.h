// bowed~: a bowed string. Two linearly interpolated delay lines meet at the
// bow; the bridge end reflects through an inverting low-pass, and the bridge
// side sounds through a resonant body filter. A sine vibrato stretches the
// neck side. It plays continuously: the bow velocity is a control value.
#pragma once

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"
#include "ugens/nonlinear.h"

struct Bowed {
    float frictionSlope;
    float bowPosition;
    float bowVelocity;
    float vibratoFreq;
    float vibratoAmp;
    float frequency;
    float lastFrequency;
    DlineL neckDelay;
    DlineL bridgeDelay;
    OnePole reflectionFilter;
    BiQuad bodyFilter;
    BowTable bowTable;
    VibratoOsc vibrato;
    float baseDelay;
    float appliedBowPosition;
    float sampleRate, oneOverSampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    template <bool kV3>
    void render(float* out, int n);


    void applyFrequency(float f);
};

void bowed_setup();
