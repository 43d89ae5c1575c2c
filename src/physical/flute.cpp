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
    d.addFastest<&Flute::perform, &Flute::performV3>(this, d.vector(1), d.length());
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

// The block is worked in stretches no longer than the bore delay: the bore's
// outputs over a stretch are then in its cells already, and only the two
// reflection filters are left as a recursion; the noise (and a vibrato out of
// the ordinary) is worked out for the block beforehand. Every operation is the one the per-sample step does, in
// its order, so the samples are the same. The DC blocker's recursion (a float
// widened, scaled, added and rounded back, some 13 cycles) sets the pace, so
// the vibrato and the breath are worked out in its loop, beside it.
[[gnu::always_inline]] inline void Flute::render(float* __restrict out, int n) {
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
    // A jet long enough is read ahead too, in stretches of its own within the
    // bore's (its inputs are all known by then); a short one (0 after
    // creation) is ticked.
    constexpr int kChunk = 256, kShortestJet = 16;
    const int32_t jetAhead = jet.readAhead();
    const bool jetAheadToo = jetAhead >= kShortestJet;
    const int32_t ahead = bore.readAhead();
    if (ahead >= 1 && jet.buffer) {
        float w[kChunk], v[kChunk], u[kChunk], x[kChunk], jetIn[kChunk], jetOut[kChunk];
        double breath[kChunk];
        for (int c = 0; c < n; c += kChunk) {
            const int size = n - c < kChunk ? n - c : kChunk;
            Noise::ticks(w, size);
            const bool simple = vibrato.simpleSteps();
            if (!simple) vibrato.ticks(v, size);
            for (int s = 0; s < size; s += ahead) {
                const int m = size - s < ahead ? size - s : ahead;
                float* y = out + c + s;
                float* vs = v + s;
                bore.peek(y, m);
                // The filters' recursions set the pace; the vibrato's phase,
                // a recursion of its own, runs beside them.
                // and so does the breath it takes.
                float last = bore.lastOutput;
                const float* ws = w + s;
                if (simple) {
                    float phase = vibrato.phase;
                    for (int k = 0; k < m; ++k) {
                        phase = vibrato.simpleStep(phase);
                        breath[k] = p + p * (vibratoDepth * vibrato.reading(phase) + noiseDepth * ws[k]);
                        u[k] = blocker.tick(reflection.tick(last));
                        last = y[k];
                    }
                    vibrato.phase = phase;
                } else {
                    for (int k = 0; k < m; ++k) {
                        u[k] = blocker.tick(reflection.tick(last));
                        last = y[k];
                    }
                    for (int k = 0; k < m; ++k) breath[k] = p + p * (vibratoDepth * vs[k] + noiseDepth * ws[k]);
                }
                if (jetAheadToo) {
                    for (int k = 0; k < m; ++k) jetIn[k] = static_cast<float>(breath[k] - jetGain * u[k]);
                    for (int j = 0; j < m; j += jetAhead) {
                        const int mj = m - j < jetAhead ? m - j : jetAhead;
                        jet.peek(jetOut + j, mj);
                        jet.commit(jetIn + j, mj, jetOut[j + mj - 1]);
                    }
                } else {
                    for (int k = 0; k < m; ++k) jetOut[k] = jet.tick(static_cast<float>(breath[k] - jetGain * u[k]));
                }
                for (int k = 0; k < m; ++k) x[k] = static_cast<float>(JetTable::tick(jetOut[k]) + endGain * u[k]);
                bore.commit(x, m, last);
            }
        }
    } else if (bore.buffer && jet.buffer) {  // sample by sample
        for (int i = 0; i < n; ++i) step(i);
    } else {
        for (int i = 0; i < n; ++i) step(i);
    }
    boreLine = bore;
    jetLine = jet;
    reflectionFilter = reflection;
    dcBlocker = blocker;
}

void Flute::perform(float* out, int n) { render(out, n); }
ZEMBRATI_V3 void Flute::performV3(float* out, int n) { render(out, n); }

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
