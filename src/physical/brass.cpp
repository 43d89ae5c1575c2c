#include "physical/brass.h"

#include "host/host.h"
#include "ugens/guard.h"

namespace {
// The larger of f and 20 Hz; NaN tunes as 20 Hz too.
float atLeast20(float f) { return f > 20.0f ? f : 20.0f; }
}  // namespace

void Brass::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("slideTargetMult");
    ports.forwardingInlet("vibrGain");
    ports.forwardingInlet("maxPressure");
    ports.forwardingInlet("vf");
    ports.forwardingInlet("freq");

    lipTension = lastLipTension = 0.5f;
    slideTargetMult = lastSlideTargetMult = 0.5f;
    vibrGain = 0.5f;
    maxPressure = 0.05f;
    frequency = 440.0f;
    lipFrequency = 440.0f;
    vibratoFreq = 5.0f;

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    boreLine.init(kBoreCells);
    vibrato.init();
    boreLine.clear();
    lips.init();

    // the first tuning leaves out both multipliers
    const float f = atLeast20(frequency);
    slideTarget = static_cast<float>(sampleRate / f * 2.0 + 3.0);
    boreLine.setDelay(slideTarget);
    lipFrequency = f;
    lips.setFreq(f, sampleRate);
    lastFrequency = frequency;

    host::post("what exactly is that sound?");
}

void Brass::destroy() { boreLine.free(); }

void Brass::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    d.addFastest<&Brass::perform, &Brass::performV3>(this, d.vector(1), d.length());
}

// The block is worked in stretches no longer than the bore delay: the
// bore's cells for a stretch are then written already, and its allpass, the
// lips and the DC blocker run as three recursions side by side. The vibrato
// and the mouth pressure are worked out for the block first.
// kV3: the vibrato read through windows of its table (VibratoOsc::readings).
template <bool kV3> [[gnu::always_inline]] inline void Brass::render(float* __restrict out, int n) {
    guard::line(boreLine);
    guard::states(lips.filter.state[0], lips.filter.state[1], lips.filter.lastOutput, lips.lastOutput,
                  dcBlocker.previousOutput, dcBlocker.previousInput, dcBlocker.lastOutput, boreLine.lastIn,
                  boreLine.lastOutput);

    if (frequency != lastFrequency) {
        // the clamped value is stored: a pitch below 20 Hz is re-applied every block
        const float f = atLeast20(frequency);
        slideTarget = static_cast<float>(sampleRate / f * 2.0 + 3.0);
        lipFrequency = f;
        lips.setFreq(f * lipTension, sampleRate);
        boreLine.setDelay(slideTarget * slideTargetMult);
        lastFrequency = f;
    }
    if (lipTension != lastLipTension) {
        lips.setFreq(lipFrequency * lipTension, sampleRate);
        lastLipTension = lipTension;
    }
    if (slideTargetMult != lastSlideTargetMult) {
        boreLine.setDelay(slideTarget * slideTargetMult);
        lastSlideTargetMult = slideTargetMult;
    }
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;

    // Worked on as local copies, which the output and the bore's cells cannot alias.
    const float pressure = maxPressure, depth = vibrGain;
    LipFilter lp = lips;
    PoleZero dc = dcBlocker;
    DlineA bore = boreLine;
    constexpr int kChunk = 256;
    const int32_t ahead = bore.readAhead();
    if (ahead >= 1) {
        float mouth[kChunk], x[kChunk];
        for (int c = 0; c < n; c += kChunk) {
            const int size = n - c < kChunk ? n - c : kChunk;
            vibrato.ticks<kV3>(mouth, size);
            for (int k = 0; k < size; ++k) mouth[k] = 0.3f * (pressure + depth * mouth[k]);
            for (int s = 0; s < size; s += ahead) {
                const int m = size - s < ahead ? size - s : ahead;
                float* y = out + c + s;
                const float* mth = mouth + s;
                // The bore's allpass runs beside the lips and the DC blocker:
                // each sample takes the bore's output of the one before.
                bore.cells(y, m);
                float in = bore.lastIn, back = bore.lastOutput;
#pragma GCC unroll 2
                for (int k = 0; k < m; ++k) {
                    x[k] = dc.tick(lp.tick(mth[k], 0.85f * back));
                    y[k] = bore.pass(y[k], in, back);
                }
                bore.lastIn = in;
                bore.lastOutput = back;
                bore.commit(x, m);
            }
        }
    } else {  // a bore too short to read ahead, or none
        for (int i = 0; i < n; ++i) {
            const float v = vibrato.tick();
            const float mouth = 0.3f * (pressure + depth * v);
            const float y = lp.tick(mouth, 0.85f * bore.lastOutput);
            out[i] = bore.tick(dc.tick(y));
        }
    }
    lips = lp;
    dcBlocker = dc;
    boreLine = bore;
}

void Brass::perform(float* out, int n) { render<false>(out, n); }
ZEMBRATI_V3 void Brass::performV3(float* out, int n) { render<true>(out, n); }

void brass_setup() {
    zpd::Class<Brass>("brass~")
        .signalInlet()
        .onFloat<&Brass::lipTension>()
        .method<&Brass::slideTargetMult>("slideTargetMult")
        .method<&Brass::vibrGain>("vibrGain")
        .method<&Brass::maxPressure>("maxPressure")
        .method<&Brass::vibratoFreq>("vf")
        .method<&Brass::frequency>("freq");
}
