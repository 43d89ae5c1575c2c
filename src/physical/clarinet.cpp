#include "physical/clarinet.h"

#include <cmath>

#include "ugens/guard.h"
#include "ugens/lanes.h"

namespace {
constexpr float kLowestFrequency = 20.0f;
constexpr double kBellReflection = -0.95;

using lanes::Four;
using lanes::FourWide;

// The reed's feed-forward step for the stretch: x[k] from the loss filter's
// scaled inputs t and the breath b (as the per-sample step computes them),
// four at a time, the rest one by one.
[[gnu::always_inline]] inline void reedSteps(const ReedTable& r, float zero, const float* t, const double* b,
                                             float* __restrict x, int m) {
    int k = 0;
    for (; k + 4 <= m; k += 4) {
        const Four bell = lanes::loadFour(t + k + 1) + zero * lanes::loadFour(t + k);
        FourWide breath;
        __builtin_memcpy(&breath, b + k, sizeof breath);
        const FourWide d = kBellReflection * __builtin_convertvector(bell, FourWide) - breath;
        Four y = r.offset + r.slope * __builtin_convertvector(d, Four);
        y = y > 1.0f ? Four{1.0f, 1.0f, 1.0f, 1.0f} : y;
        y = y < -1.0f ? Four{-1.0f, -1.0f, -1.0f, -1.0f} : y;
        lanes::storeFour(x + k, __builtin_convertvector(breath + d * __builtin_convertvector(y, FourWide), Four));
    }
    for (; k < m; ++k) {
        const double d = kBellReflection * (t[k + 1] + zero * t[k]) - b[k];
        x[k] = static_cast<float>(b[k] + d * r.value(static_cast<float>(d)));
    }
}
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
    d.addFastest<&Clarinet::perform, &Clarinet::performV3>(this, d.vector(1), d.length());
}

// The bore is half a wavelength; 1.5 samples are the loop's other delays.
void Clarinet::setFrequency(float f) {
    const float tuned = f >= kLowestFrequency ? f : kLowestFrequency;  // NaN tunes as 20 Hz too
    boreLine.setDelay(static_cast<float>(static_cast<double>(sampleRate) / tuned * 0.5 - 1.5));
}

// The block is worked in stretches no longer than the bore delay: the bore's
// outputs over a stretch are then in its cells already, and the whole loop
// is feed-forward over it (the loss filter is an average, not a recursion).
// The noise, the vibrato and the breath are worked out for the block first.
// Every operation is the one the per-sample step does, so the samples are the same.
[[gnu::always_inline]] inline void Clarinet::render(float* __restrict out, int n) {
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
    constexpr int kChunk = 256;
    const int32_t ahead = bore.readAhead();
    if (ahead >= 1) {
        float w[kChunk], v[kChunk], t[kChunk + 1], x[kChunk];
        double breath[kChunk];
        for (int c = 0; c < n; c += kChunk) {
            const int size = n - c < kChunk ? n - c : kChunk;
            Noise::ticks(w, size);
            vibrato.ticks(v, size);
            for (int k = 0; k < size; ++k) {
                const double b = p + noiseDepth * w[k];
                breath[k] = b + b * vibratoDepth * v[k];
            }
            for (int s = 0; s < size; s += ahead) {
                const int m = size - s < ahead ? size - s : ahead;
                float* y = out + c + s;
                const double* b = breath + s;
                bore.peek(y, m);
                // the loss filter's scaled inputs, t[k + 1] for sample k, after the one it keeps
                t[0] = loss.previousInput;
                t[1] = loss.inputGain * bore.lastOutput;
                for (int k = 1; k < m; ++k) t[k + 1] = loss.inputGain * y[k - 1];
                auto bell = [&](int k) { return kBellReflection * (t[k + 1] + loss.zero * t[k]) - b[k]; };
                reedSteps(r, loss.zero, t, b, x, m);
                // the state the last sample's ticks leave
                loss.lastOutput = t[m] + loss.zero * t[m - 1];
                loss.previousInput = t[m];
                r.lastOutput = r.value(static_cast<float>(bell(m - 1)));
                bore.commit(x, m, y[m - 1]);
            }
        }
    } else if (bore.buffer) {  // a bore too short to read ahead
        for (int i = 0; i < n; ++i) step(i);
    } else {
        for (int i = 0; i < n; ++i) step(i);
    }
    boreLine = bore;
    reflectionFilter = loss;
    reed = r;
}

void Clarinet::perform(float* out, int n) { render(out, n); }
ZEMBRATI_V3 void Clarinet::performV3(float* out, int n) { render(out, n); }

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
