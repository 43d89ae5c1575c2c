#include "physical/plucked.h"

#include <cmath>

#include "host/host.h"
#include "ugens/guard.h"
#include "ugens/nonlinear.h"

namespace {
constexpr int32_t kStringCells = 1024;
}

void Plucked::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("freq");
    noiseLength = 1024;
    sampleRate = host::sampleRate();
    delayLine.init(kStringCells);
    delayLine.clear();
    pickFilter.init();
    loopFilter.init();
    setFrequency(frequency);
    lastFrequency = frequency;
    host::post("oh karplus strong, the...");
}

void Plucked::destroy() { delayLine.free(); }

// The rate read at creation stays: the signal's rate is not consulted.
void Plucked::dsp(zpd::Dsp& d) { d.add<&Plucked::perform>(this, d.vector(1), d.length()); }

void Plucked::setFrequency(float f) {
    const float used = f >= 20.0f ? f : 20.0f;  // NaN tunes as 20 Hz too
    // the loop filter adds half a sample
    delayLine.setDelay(sampleRate / used - 0.5);
    // in double: at exactly 1000 Hz the gain is exactly 1.0
    const double g = 0.995 + used * 5e-06;
    loopGain = g > 1.0 ? 0.99999f : static_cast<float>(g);
}

void Plucked::pluck(float a) {
    pickFilter.setPole(0.999 - 0.15 * a);
    pickFilter.setGain(0.5 * a);
    for (int32_t i = 0; i < noiseLength; ++i) delayLine.tick(pickFilter.tick(Noise::tick()) + delayLine.lastOutput);
}

void Plucked::perform(float* out, int n) {
    const float f = frequency == 0.0f ? 440.0f : frequency;
    const float a = amplitude == 0.0f ? 1.0f : amplitude;
    if (f != lastFrequency) {
        setFrequency(f);
        lastFrequency = f;
    }
    if (pluckPending) {
        pluck(a);
        pluckPending = 0;
        // A burst that overflowed (from a NaN, infinite or far too large
        // amplitude) leaves the pick filter non-finite: it is not played.
        if (!std::isfinite(pickFilter.lastOutput)) delayLine.clear();
    }

    guard::states(pickFilter.previousOutput, pickFilter.lastOutput, loopFilter.previousInput, loopFilter.lastOutput,
                  delayLine.lastIn);
    guard::line(delayLine);

    if (!delayLine.buffer) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }
    // Local copies: the output vector cannot alias them, so the loop state
    // stays in registers.
    DlineA line = delayLine;
    OneZero filter = loopFilter;
    const float g = loopGain;
    for (int i = 0; i < n; ++i) out[i] = 3.0f * line.tick(filter.tick(line.lastOutput * g));
    delayLine = line;
    loopFilter = filter;
}

void plucked_setup() {
    zpd::Class<Plucked>("plucked~")
        .signalInlet()
        .onFloat<&Plucked::amplitude>()
        .onBang<&Plucked::bang>()
        .method<&Plucked::frequency>("freq");
}
