// bowedbar~: a bowed bar from banded waveguides. Up to four modes, each a
// whole-sample delay loop closed through a band filter tuned to the mode; one
// bow drives them all through the friction curve and sees a leaky sum of
// their outputs. It plays continuously: the bow velocity is a control value.
#pragma once
#include <cstdint>

#include "pd/class.h"
#include "ugens/delay.h"
#include "ugens/filters.h"
#include "ugens/nonlinear.h"

struct BowedBar {
    static constexpr int32_t kModes = 4;

    float frictionSlope;
    float bowPosition;
    float bowVelocity;
    float feedbackGain;
    float integrationConst;
    float frequency;
    float lastFrequency;
    DlineN modeDelays[kModes];
    BiQuad bandFilters[kModes];
    BowTable bowTable;
    float modeRatios[kModes];
    int32_t baseLength;
    float modeGains[kModes];
    float appliedBowPosition;  // the position modeGains hold (NaN before the first block)
    float velocityInput;
    int32_t modeCount;
    float sampleRate;

    void create(zpd::Ports& ports);
    void destroy();
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);    // the baseline copy
    void performV3(float* out, int n);  // the same for x86-64-v3
    template <bool kV3> void render(float* out, int n);


    void applyFrequency(float f);
    void applyBowPosition(float p);
};

void bowedbar_setup();
