#include "physical/bowed.h"

#include <cmath>

#include "host/host.h"
#include "ugens/guard.h"

void Bowed::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("bpos");
    ports.forwardingInlet("bv");
    ports.forwardingInlet("vf");
    ports.forwardingInlet("va");
    ports.forwardingInlet("freq");

    frictionSlope = 0.5f;
    bowPosition = 0.15f;
    bowVelocity = 0.5f;
    vibratoFreq = 0.5f;
    vibratoAmp = 0.05f;
    frequency = 440.0f;

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    neckDelay.init(882);
    bridgeDelay.init(441);
    vibrato.init();
    neckDelay.clear();
    bridgeDelay.clear();
    reflectionFilter.init();
    bowTable.slope = 3.0f;
    neckDelay.setDelay(100.0f);
    bridgeDelay.setDelay(29.0f);
    reflectionFilter.setPole(static_cast<float>(0.6 - 2205.0 / sampleRate));
    reflectionFilter.setGain(0.95f);
    bodyFilter.init();
    bodyFilter.setResonance(500.0f, 0.85f, sampleRate);
    bodyFilter.setEqualGainZeroes();
    bodyFilter.setGain(0.2f);

    applyFrequency(frequency);  // appliedBowPosition is still 0 here
    vibrato.rate = 1024.0f * 5.925f * oneOverSampleRate;
    appliedBowPosition = 0.127236f;
    lastFrequency = frequency;

    host::post("scritch, scritch, SCRITCH...");
}

void Bowed::destroy() {
    bridgeDelay.free();
    neckDelay.free();
}

void Bowed::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    reflectionFilter.setPole(static_cast<float>(0.6 - 2205.0 * oneOverSampleRate));
    d.add<&Bowed::perform>(this, d.vector(1), d.length());
}

void Bowed::applyFrequency(float f) {
    if (f < 20.0f) f = 20.0f;
    baseDelay = static_cast<float>(sampleRate / f - 4.0);
    bridgeDelay.setDelay(appliedBowPosition * baseDelay);
    neckDelay.setDelay((1.0f - appliedBowPosition) * baseDelay);
}

void Bowed::perform(float* out, int n) {
    // A NaN or infinity anywhere in the loop reaches every part of it within
    // a sample, so a poisoned string restarts from rest as a whole.
    if (guard::anyBad(neckDelay.lastOutput, bridgeDelay.lastOutput, reflectionFilter.previousOutput,
                      bodyFilter.state[0], bodyFilter.state[1])) {
        neckDelay.clear();
        bridgeDelay.clear();
        reflectionFilter.clear();
        bodyFilter.clear();
    }
    guard::states(reflectionFilter.previousOutput, bodyFilter.state[0], bodyFilter.state[1]);
    guard::line(neckDelay);
    guard::line(bridgeDelay);

    const float slope = frictionSlope, position = bowPosition, velocity = bowVelocity;
    const float vibratoRate = vibratoFreq, depth = vibratoAmp, f = frequency;

    if (f != lastFrequency) {
        applyFrequency(f);
        lastFrequency = f;
    }
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoRate;
    bowTable.slope = slope;
    if (position != appliedBowPosition) {
        appliedBowPosition = position;
        bridgeDelay.setDelay(baseDelay * position);
        neckDelay.setDelay(baseDelay * (1.0f - appliedBowPosition));
    }

    if (!neckDelay.buffer || !bridgeDelay.buffer) {  // a string without both halves is silent
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }

    // Local copies: the output vector cannot alias them, so the loop state
    // stays in registers.
    DlineL neck = neckDelay, bridge = bridgeDelay;
    OnePole reflection = reflectionFilter;
    BiQuad body = bodyFilter;
    BowTable bow = bowTable;
    const float neckLength = (1.0f - appliedBowPosition) * baseDelay, length = baseDelay;
    for (int i = 0; i < n; ++i) {
        const double bridgeReflection = -reflection.tick(bridge.lastOutput);
        const double neckReflection = neck.lastOutput;
        const double difference = velocity - (neckReflection + bridgeReflection);
        const double injected = difference * bow.tick(static_cast<float>(difference));
        neck.tick(static_cast<float>(bridgeReflection + injected));
        bridge.tick(static_cast<float>(neckReflection + injected));
        if (depth > 0.0f) {
            const float v = vibrato.tick();
            neck.setDelay(neckLength + v * depth * length);
        }
        out[i] = body.tick(bridge.lastOutput);
    }
    neckDelay = neck;
    bridgeDelay = bridge;
    reflectionFilter = reflection;
    bodyFilter = body;
    bowTable = bow;
}

void bowed_setup() {
    zpd::Class<Bowed>("bowed~")
        .signalInlet()
        .onFloat<&Bowed::frictionSlope>()
        .method<&Bowed::bowPosition>("bpos")
        .method<&Bowed::bowVelocity>("bv")
        .method<&Bowed::vibratoFreq>("vf")
        .method<&Bowed::vibratoAmp>("va")
        .method<&Bowed::frequency>("freq");
}
