#include "physical/clarinet.h"

#include <cmath>

#include "ugens/guard.h"

namespace {
constexpr float kLowestFrequency = 20.0f;
constexpr double kBellReflection = -0.95;
}  // namespace

void Clarinet::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("noiseGain");
    ports.forwardingInlet("vibrGain");
    ports.forwardingInlet("maxPressure");
    ports.forwardingInlet("vf");
    ports.forwardingInlet("freq");

    reedSlope = 0.5f;
    noiseGain = 0.2f;
    vibrGain = 0.1f;
    maxPressure = 0.05f;

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    boreLine.init(2205);
    vibrato.init();
    boreLine.clear();

    reed.init();
    reed.offset = 0.7f;
    reed.slope = -0.3f;

    reflectionFilter.init();

    setFrequency(0.0f);

    // differs from lastFrequency, so the first block tunes the bore
    vibratoFreq = 5.0f;
    lastFrequency = 0.0f;
    frequency = 500.0f;

    host::post("clarinet~: a single reed on a cylindrical bore");
}

void Clarinet::destroy() { boreLine.free(); }

void Clarinet::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    d.add<&Clarinet::perform>(this, d.vector(1), d.length());
}

// The bore is half a wavelength; 1.5 samples are the loop's other delays.
void Clarinet::setFrequency(float f) {
    const float tuned = f >= kLowestFrequency ? f : kLowestFrequency;  // NaN tunes as 20 Hz too
    boreLine.setDelay(static_cast<float>(static_cast<double>(sampleRate) / tuned * 0.5 - 1.5));
}

void Clarinet::perform(float* __restrict out, int n) {
    guard::state(reflectionFilter.previousInput);
    guard::line(boreLine);

    if (frequency != lastFrequency) {
        setFrequency(frequency);
        lastFrequency = frequency;
    }
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
    reed.slope = reedSlope;

    const double p = maxPressure;
    const double noiseDepth = static_cast<double>(noiseGain) * p;
    const double vibratoDepth = vibrGain;
    // Worked on local copies, which the compiler can keep in registers.
    DlineL bore = boreLine;
    OneZero loss = reflectionFilter;
    ReedTable r = reed;
    auto step = [&](int i) __attribute__((always_inline)) {
        double breath = p + noiseDepth * Noise::tick();
        breath = breath + breath * vibratoDepth * vibrato.tick();
        const double d = kBellReflection * loss.tick(bore.lastOutput) - breath;
        out[i] = bore.tick(static_cast<float>(breath + d * r.tick(static_cast<float>(d))));
    };
    // the same steps; in the first loop the line's buffer check folds away
    if (bore.buffer)
        for (int i = 0; i < n; ++i) step(i);
    else
        for (int i = 0; i < n; ++i) step(i);
    boreLine = bore;
    reflectionFilter = loss;
    reed = r;
}

void clarinet_setup() {
    zpd::Class<Clarinet>("clarinet~")
        .signalInlet()
        .onFloat<&Clarinet::reedSlope>()
        .method<&Clarinet::noiseGain>("noiseGain")
        .method<&Clarinet::vibrGain>("vibrGain")
        .method<&Clarinet::maxPressure>("maxPressure")
        .method<&Clarinet::vibratoFreq>("vf")
        .method<&Clarinet::frequency>("freq");
}
