/*
 * Sets the coefficients that the inline tick methods read for each sample, and zeroes the feedback
 * state. The coefficient setters leave that state alone, so a filter can be retuned while it
 * sounds; clear does the reverse. The structs have no constructors, so init has to run before the
 * first tick.
 */
#include "ugens/filters.h"

#include <cmath>

namespace {
constexpr double kTwoPi = 6.283185307;
constexpr float kLipPole2 = -0.994009f;  // -(0.997^2)
}  // namespace

void OnePole::init() {
    pole = 0.9f;
    gain = 1.0f;
    inputGain = 0.1f;
    previousOutput = 0.0f;
    lastOutput = 0.0f;
}

// Normalised so that the gain at 0 Hz (positive pole) or at half the sample
// rate (negative pole) equals `gain`.
void OnePole::setPole(float p) {
    // With pole 0.9 and gain 1, inputGain is 0.1, and a steady input x settles at 0.1x / (1 - 0.9)
    // = x.
    pole = p;
    if (p > 0.0f)
        inputGain = gain * (1 - p);
    else
        inputGain = gain * (1 + p);
}

void OnePole::setGain(float g) {
    gain = g;
    if (pole > 0.0f)
        inputGain = g * (1 - pole);
    else
        inputGain = g * (1 + pole);
}

void OnePole::clear() {
    previousOutput = 0.0f;
    lastOutput = 0.0f;
}

void OneZero::init() {
    zero = 1.0f;
    gain = 1.0f;
    inputGain = 0.5f;
    previousInput = 0.0f;
    lastOutput = 0.0f;
}

void BiQuad::init() {
    poleCoeffs[0] = poleCoeffs[1] = 0.0f;
    zeroCoeffs[0] = zeroCoeffs[1] = 0.0f;
    gain = 1.0f;
    clear();
}

void BiQuad::setPoleCoeffs(float a1, float a2) {
    poleCoeffs[0] = a1;
    poleCoeffs[1] = a2;
}

void BiQuad::setZeroCoeffs(float b1, float b2) {
    zeroCoeffs[0] = b1;
    zeroCoeffs[1] = b2;
}

void BiQuad::setGain(float g) { gain = g; }

void BiQuad::setResonance(float frequency, float radius, float sampleRate) {
    // A zero, negative or NaN rate becomes 44100, which keeps the division below finite.
    const double rate = sampleRate > 0.0f ? sampleRate : 44100.0;
    // The signs suit tick, which adds its feedback. The radius must stay below 1 for the ringing
    // to die away.
    poleCoeffs[1] = -(radius * radius);
    poleCoeffs[0] = static_cast<float>(2.0 * radius * std::cos(kTwoPi * frequency / rate));
}

void BiQuad::setEqualGainZeroes() {
    // Zeroes at 0 Hz and at half the sample rate: a steady input cancels itself two samples later.
    zeroCoeffs[0] = 0.0f;
    zeroCoeffs[1] = -1.0f;
}

void BiQuad::clear() {
    state[0] = state[1] = 0.0f;
    lastOutput = 0.0f;
}

void LipFilter::init() {
    coeffs[0] = coeffs[1] = 0.0f;
    filter.init();
    filter.setZeroCoeffs(coeffs[0], coeffs[1]);
    clear();
}

void LipFilter::setFreq(float frequency, float sampleRate) {
    const double rate = sampleRate >= 22050.0f ? sampleRate : 22050.0;
    // 1.994 is twice the pole radius 0.997, whose negated square is kLipPole2; the two must change
    // together.
    filter.setPoleCoeffs(static_cast<float>(1.994 * std::cos(kTwoPi * frequency / rate)), kLipPole2);
    filter.setGain(0.03f);
}

void LipFilter::clear() {
    filter.clear();
    lastOutput = 0.0f;
}
