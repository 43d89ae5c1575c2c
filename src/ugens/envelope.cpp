/*
 * Gives the ramp and the oscillator their starting values; setTarget arms the ramp, which the
 * header's tick disarms on arrival.
 */
#include "ugens/envelope.h"

#include <cmath>

void Envelope::init() {
    value = 0.0f;
    target = 0.0f;
    rate = 0.001f;
    state = 0;
}

void Envelope::setRate(float r) { rate = std::fabs(r); }

void Envelope::setTarget(float t) {
    target = t;
    if (value != t) state = 1;
}

void VibratoOsc::init() {
    for (int32_t i = 0; i < kLength; ++i)
        table[i] = static_cast<float>(std::sin(6.283185307 * i / kLength));
    rate = 1.0f;
    phase = 0.0f;
}
