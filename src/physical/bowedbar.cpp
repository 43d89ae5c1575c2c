#include "physical/bowedbar.h"

#include <cmath>

#include "host/host.h"
#include "ugens/guard.h"

namespace {

// trunc() of a sample count, kept inside int32 (a zero rate gives 0).
int32_t wholeSamples(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

}  // namespace

void BowedBar::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("bpos");
    ports.forwardingInlet("bv");
    ports.forwardingInlet("GAIN");
    ports.forwardingInlet("integration_const_");
    ports.forwardingInlet("freq");

    frictionSlope = 0.5f;
    bowPosition = 0.15f;
    bowVelocity = 0.5f;
    frequency = 440.0f;

    modeRatios[0] = 1.0f;
    modeRatios[1] = 2.756f;
    modeRatios[2] = 5.404f;
    modeRatios[3] = 8.933f;
    baseLength = 100;

    for (int32_t i = 0; i < kModes; ++i) {
        modeGains[i] = static_cast<float>(std::pow(0.9, i));
        modeDelays[i].init(2408);
        modeDelays[i].setDelay(static_cast<float>(wholeSamples(100.0 / modeRatios[i])));
        modeDelays[i].clear();
        bandFilters[i].init();
        bandFilters[i].clear();
    }

    sampleRate = host::sampleRate();
    bowTable.init();
    bowTable.slope = 3.0f;

    // A new object is tuned for its default frequency, so it speaks when bowed.
    applyFrequency(frequency);
    lastFrequency = frequency;
    feedbackGain = 0.999f;
    velocityInput = 0.0f;

    host::post("some people do this for a living...");
}

void BowedBar::destroy() {
    for (DlineN& d : modeDelays) d.free();
}

void BowedBar::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    d.add<&BowedBar::perform>(this, d.vector(1), d.length());
}

void BowedBar::applyFrequency(float f) {
    if (!(f >= 20.0f)) f = 20.0f;  // NaN as well
    if (f > 1568.0f) f = 1568.0f;
    frequency = f;

    modeCount = kModes;
    baseLength = wholeSamples(static_cast<double>(sampleRate) / f);
    for (int32_t i = 0; i < kModes; ++i) {
        const int32_t length = wholeSamples(baseLength / static_cast<double>(modeRatios[i]));
        if (length <= 4) {
            modeCount = i;
            break;
        }
        modeDelays[i].setDelay(static_cast<float>(length));
        modeDelays[i].clear();
        bandFilters[i].clear();
    }
    for (int32_t i = 0; i < modeCount; ++i) {
        const float radius = static_cast<float>(1.0 + (-0.5) * 6.28318530718 * f * modeRatios[i] / sampleRate);
        bandFilters[i].setResonance(f * modeRatios[i], radius, sampleRate);
        bandFilters[i].setEqualGainZeroes();
        bandFilters[i].setGain(static_cast<float>((1.0 - static_cast<double>(radius) * radius) * 0.5));
        modeDelays[i].clear();
    }
}

// Mode i is weighted by 0.9^i |sin((i + 1) pi p / 2)|.
void BowedBar::applyBowPosition(float p) {
    const double a = p * 6.283185307 * 0.5;
    modeGains[0] = static_cast<float>(std::fabs(std::sin(0.5 * a)));
    modeGains[1] = static_cast<float>(std::fabs(0.9 * std::sin(a)));
    modeGains[2] = static_cast<float>(std::fabs(0.81 * std::sin(1.5 * a)));
    modeGains[3] = static_cast<float>(std::fabs(0.729 * std::sin(2.0 * a)));
}

void BowedBar::perform(float* out, int n) {
    guard::state(velocityInput);
    for (int32_t i = 0; i < modeCount; ++i) {
        guard::states(bandFilters[i].state[0], bandFilters[i].state[1]);
        guard::line(modeDelays[i]);
    }

    const float slope = frictionSlope, position = bowPosition, velocity = bowVelocity;
    const float gain = feedbackGain, leak = integrationConst, f = frequency;

    if (f != lastFrequency) {
        applyFrequency(f);
        lastFrequency = f;
    }
    bowTable.slope = slope;
    applyBowPosition(position);

    const int32_t modes = modeCount;
    for (int i = 0; i < n; ++i) {
        double input = static_cast<double>(leak) * velocityInput;
        for (int32_t m = 0; m < modes; ++m) input += gain * static_cast<double>(modeDelays[m].lastOutput);
        velocityInput = static_cast<float>(input);

        const double difference = velocity - static_cast<double>(velocityInput);
        const double friction = bowTable.tick(static_cast<float>(difference));
        // with no active mode nothing takes the bow's share
        const double injected = modes > 0 ? friction * difference / modes : 0.0;

        double sum = 0.0;
        for (int32_t m = 0; m < modes; ++m) {
            const float y = bandFilters[m].tick(
                static_cast<float>(modeGains[m] * injected + gain * static_cast<double>(modeDelays[m].lastOutput)));
            modeDelays[m].tick(y);
            sum += y;
        }
        out[i] = static_cast<float>(4.0 * sum);
    }
}

void bowedbar_setup() {
    zpd::Class<BowedBar>("bowedbar~")
        .signalInlet()
        .onFloat<&BowedBar::setFrictionSlope>()
        .method<&BowedBar::setBowPosition>("bpos")
        .method<&BowedBar::setBowVelocity>("bv")
        .method<&BowedBar::setFeedbackGain>("GAIN")
        .method<&BowedBar::setIntegrationConst>("integration_const_")
        .method<&BowedBar::setFrequency>("freq");
}
