// ModalBank: a struck bar or bell as four resonant modes. A recorded strike,
// scaled by an envelope and smoothed by a one-pole low-pass that opens with
// the strike amplitude, excites four parallel two-pole resonators tuned to
// multiples of a base frequency (or to fixed frequencies). Their sum, blended
// with a share of the unresonated strike, is amplitude-modulated by a sine
// vibrato and doubled.
#pragma once
#include <cstdint>

#include "ugens/envelope.h"
#include "ugens/filters.h"
#include "ugens/wavetable.h"

struct ModalBank {
    static constexpr int kModes = 4;

    Envelope envelope;
    HeaderSnd strikeWave;  // created by the owner
    BiQuad modes[kModes];
    OnePole strikeFilter;
    HeaderSnd vibrato;
    float sampleRate;
    float vibratoGain;  // 0 switches the vibrato off
    float excitationGain;
    float directMix;
    float baseFrequency;
    float modeRatio[kModes];  // a negative ratio is a fixed frequency of minus that value in Hz
    float modeRadius[kModes];

    void init(float rate);
    void setMode(int index, float ratio, float radius);
    void setModeGain(int index, float gain);
    void setBaseFrequency(float frequency);
    void strike(float amplitude);
    void damp(float factor);
    void noteOn(float frequency, float amplitude);
    void noteOff(float amplitude);
    void clearState();
    // Memories that have decayed far below audibility, or hold NaN or
    // infinity, become exactly 0.
    void guardState();

    // One sample, step by step.
    float tick() {
        strikeWave.tick();
        const float s = strikeWave.lastOutput;
        const float e = envelope.tick();
        const float x = strikeFilter.tick(e * s) * excitationGain;
        double y = modes[0].tick(x);
        y += modes[1].tick(x);
        y += modes[2].tick(x);
        y += modes[3].tick(x);
        y = y - y * directMix + x * static_cast<double>(directMix);
        if (vibratoGain != 0.0f) {
            vibrato.tick();
            y = y * (1.0 + vibrato.lastOutput * static_cast<double>(vibratoGain));
        }
        return static_cast<float>(2.0 * y);
    }

    // n samples of tick() into out, bit for bit, with the four resonators run
    // side by side. While *restrikes > 0 (when given), a strike sample that
    // has finished starts again, and *restrikes counts down.
    void render(float* out, int n, int32_t* restrikes);

    float modeFrequency(int index) const {
        const float r = modeRatio[index];
        return r >= 0.0f ? r * baseFrequency : -r;
    }
};
