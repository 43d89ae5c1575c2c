#include "physical/flute.h"

#include <cmath>

#include "ugens/guard.h"
#include "ugens/nonlinear.h"

namespace {
// Tuned an octave and a fifth low, so that the model speaks on an overblown mode.
constexpr double kBoreRatio = 0.66666;
constexpr float kLowestBoreFrequency = 0.00001f;
constexpr double kFilterDelay = 2.0;
}  // namespace

void Flute::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("jd");
    ports.forwardingInlet("ng");
    ports.forwardingInlet("vf");
    ports.forwardingInlet("va");
    ports.forwardingInlet("freq");

    breathPressure = 0.5f;
    noiseGain = 0.15f;
    vibratoFreq = 0.5f;
    vibratoAmp = 0.05f;
    frequency = 440.0f;

    boreLine.init(882);
    jetLine.init(441);

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    vibrato.init();
    boreLine.clear();
    jetLine.clear();
    reflectionFilter.init();

    endReflection = 0.5f;
    jetReflection = 0.5f;
    jetRatio = 0.32f;

    reflectionFilter.setPole(static_cast<float>(0.7 - 2205.0 / sampleRate));
    reflectionFilter.setGain(-1.0f);

    setFrequency(440.0f);
    setJetRatio(0.32f);

    // jetDelay stays 0, so the first block applies a jet ratio of 0
    lastJetDelay = jetRatio;
    lastFrequency = 440.0f;

    host::post("you can play the flute too");
}

void Flute::destroy() {
    boreLine.free();
    jetLine.free();
}

void Flute::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    reflectionFilter.setPole(static_cast<float>(0.7 - 2205.0 * oneOverSampleRate));
    d.add<&Flute::perform>(this, d.vector(1), d.length());
}

void Flute::setFrequency(float f) {
    boreFrequency = static_cast<float>(f * kBoreRatio);
    // also catches -inf; NaN passes and the lines take it as a delay of 0
    if (boreFrequency < kLowestBoreFrequency) boreFrequency = kLowestBoreFrequency;
    const double d = static_cast<double>(sampleRate) / boreFrequency - kFilterDelay;
    boreLine.setDelay(static_cast<float>(d));
    jetLine.setDelay(static_cast<float>(jetRatio * d));
}

void Flute::setJetRatio(float r) {
    jetRatio = r;
    const double d = static_cast<double>(sampleRate) / boreFrequency - kFilterDelay;
    jetLine.setDelay(static_cast<float>(d * r));
}

void Flute::perform(float* __restrict out, int n) {
    // A NaN or infinity anywhere in the loop reaches the filters within one
    // trip, and their state keeps it: the whole loop then restarts from rest.
    // Clearing one line alone can leave the other refilling it for ever.
    if (guard::anyBad(reflectionFilter.previousOutput, dcBlocker.previousOutput, dcBlocker.previousInput,
                      boreLine.lastOutput, jetLine.lastOutput)) {
        boreLine.clear();
        jetLine.clear();
    }
    guard::states(reflectionFilter.previousOutput, dcBlocker.previousOutput, dcBlocker.previousInput);
    guard::line(boreLine);
    guard::line(jetLine);

    if (frequency != lastFrequency) {
        setFrequency(frequency);
        lastFrequency = frequency;
    }
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
    if (jetDelay != lastJetDelay) {
        setJetRatio(jetDelay);
        lastJetDelay = jetDelay;
    }

    const double p = breathPressure;
    const double vibratoDepth = vibratoAmp, noiseDepth = noiseGain;
    const double jetGain = jetReflection, endGain = endReflection;
    // Worked on local copies, which the compiler can keep in registers.
    DlineL bore = boreLine, jet = jetLine;
    OnePole reflection = reflectionFilter;
    PoleZero blocker = dcBlocker;
    auto step = [&](int i) __attribute__((always_inline)) {
        const float w = Noise::tick();
        const float v = vibrato.tick();
        const double breath = p + p * (vibratoDepth * v + noiseDepth * w);
        const double u = blocker.tick(reflection.tick(bore.lastOutput));
        const float j = jet.tick(static_cast<float>(breath - jetGain * u));
        out[i] = bore.tick(static_cast<float>(JetTable::tick(j) + endGain * u));
    };
    // the same steps; in the first loop the lines' buffer checks fold away
    if (bore.buffer && jet.buffer)
        for (int i = 0; i < n; ++i) step(i);
    else
        for (int i = 0; i < n; ++i) step(i);
    boreLine = bore;
    jetLine = jet;
    reflectionFilter = reflection;
    dcBlocker = blocker;
}

void flute_setup() {
    zpd::Class<Flute>("flute~")
        .signalInlet()
        .onFloat<&Flute::breathPressure>()
        .method<&Flute::jetDelay>("jd")
        .method<&Flute::noiseGain>("ng")
        .method<&Flute::vibratoFreq>("vf")
        .method<&Flute::vibratoAmp>("va")
        .method<&Flute::frequency>("freq");
}
