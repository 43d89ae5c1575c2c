// gQ~: a stereo graphic equaliser of up to 20 cascaded peak (bell) sections,
// the banks. Both channels run through the same banks, each with its own state.
#pragma once
#include <cstdint>

#include "pd/class.h"

struct EqBank {
    float centre;     // Hz
    float bandwidth;  // relative to the centre
    float boost;      // linear gain at the centre: 1 is flat
    float b0, b1, b2, a1, a2;
    float state1[2];  // channel 1: w[n-1], w[n-2]
    float state2[2];  // channel 2
    float lastCentre, lastBandwidth, lastBoost;  // what the coefficients were last computed from

    void reset();
    // From centre fc (Hz), boost v and relative bandwidth r at rate fs.
    void compute(float fc, float v, float r, float fs);
    bool changed() const { return centre != lastCentre || bandwidth != lastBandwidth || boost != lastBoost; }
    // |H| at w radians per sample, from the stored coefficients.
    double magnitude(double w) const;
};

struct GraphicEq {
    static constexpr int32_t kBanks = 20;

    EqBank banks[kBanks];
    int32_t currentBank;
    int32_t bankCount;  // banks 0 .. bankCount - 1 run
    host::Outlet responseOutlet;
    host::Outlet settingsOutlet;
    float sampleRate;

    void create(zpd::Ports& ports, float count, float coefficient);
    void dsp(zpd::Dsp& d);
    void perform(const float* in1, const float* in2, float* out1, float* out2, int n);

    void setCentre(float f) { banks[currentBank].centre = f; }
    void setBandwidth(float r) { banks[currentBank].bandwidth = r; }
    void setBoost(float v) { banks[currentBank].boost = v; }
    void response(float hz);
    void setBank(float bank);
    void updateBank(float bank, float centre, float bandwidth, float boost);
    void clear();
    void separate();  // a channel of its own: the same banks, silent delay lines
    void clearSettings();
};

