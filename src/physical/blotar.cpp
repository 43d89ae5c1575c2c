#include "physical/blotar.h"

#include <cmath>

#include "host/cpu.h"
#include "host/host.h"
#include "physical/excitation.h"
#include "ugens/guard.h"
#include "ugens/nonlinear.h"

void Blotar::create(zpd::Ports& ports) {
    ports.signalOutlet();
    for (const char* selector :
         {"pluckPos", "bodySize", "bp", "jd", "ng", "vf", "va", "freq", "jr", "er", "filterRatio"})
        ports.forwardingInlet(selector);

    mic = 0;
    pluckPending = 0;
    amplitude = 0.3f;
    pluckPosition = 0.4f;
    boreFrequency = 80.0f;
    lastLength = 1024.0f;
    frequency = 440.0f;
    filterRatio = 1.0f;

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    boreLine.init(2048);
    jetLine.init(4096);
    combDelay.init(2048);
    vibrato.init();
    boreLine.clear();
    jetLine.clear();
    lowpass.init();
    averager.init();
    combDelay.clear();
    for (int32_t k = 0; k < kBodies; ++k) body[k].init(tables::body[k], tables::kBodyLength, "oneshot");

    setFrequency(440.0f);
    lowpass.setPole(static_cast<float>(0.7 - 2205 / sampleRate));
    lowpass.setGain(-1.0f);
    // differs from jetDelay (0): the first block gives the jet its longest delay
    lastJetDelay = 49.0f;
    lastFrequency = frequency;

    host::post("dooooooooooode, air guitar!");
}

void Blotar::destroy() {
    combDelay.free();
    boreLine.free();
    jetLine.free();
    for (HeaderSnd& b : body) b.free();
}

void Blotar::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    lowpass.setPole(static_cast<float>(0.7 - 2205 * oneOverSampleRate));
    d.addFastest<&Blotar::perform, &Blotar::performV3>(this, d.vector(1), d.length());
}

void Blotar::setFrequency(float f) {
    const float pitch = f >= 20.0f ? f : 20.0f;  // NaN tunes as 20 Hz too
    lastLength = sampleRate / pitch;
    boreFrequency = static_cast<float>(pitch * 0.66666);
    if (boreFrequency < 0.00001f) boreFrequency = 0.00001f;
    boreLine.setDelay(static_cast<float>(sampleRate / boreFrequency - 2.0));
}

void Blotar::setJetDelay(float j) {
    const float jet = j >= 0.00001f ? j : 0.00001f;
    jetLine.setDelay(static_cast<float>(sampleRate / jet - 2.0));
}

void Blotar::pluck(float p) {
    body[mic].reset();
    combDelay.setDelay(static_cast<float>(0.5 * p * lastLength));
}

void Blotar::setMic(float m) {
    // the remainder is taken in double: a huge or non-finite index has no int32
    double r = std::fmod(std::trunc(static_cast<double>(m)), 12.0);
    if (!std::isfinite(r)) r = 0.0;
    if (r < 0.0) r += 12.0;
    mic = static_cast<int32_t>(r);
    host::post("blotar: setting mic: %d", mic);
}

// The block is worked per chunk, the noise, the vibrato, the body response
// and the comb first (none of them depends on the loop), then in stretches
// no longer than the bore's delay: the bore's outputs over a stretch are then
// in its cells already, so only the lowpass and the DC blocker are left as
// recursions, and the jet's inputs are all known before it is ticked. Every
// operation is the one the per-sample step does, in its order. A bore too
// short to read ahead goes sample by sample.
[[gnu::always_inline]] inline void Blotar::render(float* __restrict out, int n) {
    guard::lines(boreLine, jetLine);  // each feeds the other
    guard::line(combDelay);
    guard::states(dcBlocker.previousOutput, dcBlocker.previousInput, dcBlocker.lastOutput, lowpass.previousOutput,
                  lowpass.lastOutput, averager.previousInput, averager.lastOutput, boreLine.lastOutput,
                  jetLine.lastOutput, combDelay.lastOutput);

    if (frequency != lastFrequency) {
        setFrequency(frequency);
        lastFrequency = frequency;
    }
    if (jetDelay != lastJetDelay) {
        setJetDelay(jetDelay);
        lastJetDelay = jetDelay;
    }
    HeaderSnd::setRates(body, kBodies, bodySize);
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
    if (pluckPending) {
        pluck(pluckPosition);
        pluckPending = 0;
    }

    const float A = amplitude, B = breathPressure, R = filterRatio;
    const float noise = noiseGain, depth = vibratoAmp, jr = jetReflection, er = endReflection;
    // Worked on as local copies, which the output and the lines' cells cannot alias.
    DlineL comb = combDelay, jet = jetLine, bore = boreLine;
    OnePole low = lowpass;
    OneZero average = averager;
    PoleZero dc = dcBlocker;
    const int32_t ahead = bore.readAhead();
    if (ahead >= 1) {
        constexpr int kChunk = 256;
        float breath[kChunk], v[kChunk], e[kChunk], s[kChunk], u[kChunk], jetIn[kChunk], j[kChunk], boreIn[kChunk];
        for (int c = 0; c < n; c += kChunk) {
            const int size = n - c < kChunk ? n - c : kChunk;
            Noise::ticks(breath, size);
            vibrato.ticks(v, size);
            for (int k = 0; k < size; ++k) breath[k] = B * (depth * v[k] + breath[k] * noise);
            combedResponse(body[mic], comb, A, v, e, size);  // v is free again
            for (int i = 0; i < size; i += ahead) {
                const int m = size - i < ahead ? size - i : ahead;
                float* y = out + c + i;
                bore.peek(y, m);
                s[0] = bore.lastOutput;
                for (int k = 1; k < m; ++k) s[k] = y[k - 1];
                const float* es = e + i;
                for (int k = 0; k < m; ++k) {
                    const float lp = low.tick(es[k] + s[k]);
                    const float av = average.tick(s[k] + es[k]);
                    u[k] = dc.tick(av * (1 - R) + lp * R);
                }
                const float* bs = breath + i;
                for (int k = 0; k < m; ++k) jetIn[k] = B + bs[k] - jr * u[k];
                jet.ticks(jetIn, j, m);
                for (int k = 0; k < m; ++k) boreIn[k] = JetTable::tick(j[k] + er * u[k]);
                bore.commit(boreIn, m, y[m - 1]);
            }
        }
    } else {
        HeaderSnd response = body[mic];
        for (int i = 0; i < n; ++i) {
            const float w = Noise::tick() * noise;
            const float breath = B * (depth * vibrato.tick() + w);
            response.tick();
            const float t = response.lastOutput * A;
            const float e = t - comb.tick(t);
            const float s = bore.lastOutput;
            const float lp = low.tick(e + s);
            const float av = average.tick(s + e);
            const float u = dc.tick(av * (1 - R) + lp * R);
            const float j = jet.tick(B + breath - jr * u);
            out[i] = bore.tick(JetTable::tick(j + er * u));
        }
        body[mic] = response;
    }
    combDelay = comb;
    jetLine = jet;
    boreLine = bore;
    lowpass = low;
    averager = average;
    dcBlocker = dc;
}

void Blotar::perform(float* out, int n) { render(out, n); }
ZEMBRATI_V3 void Blotar::performV3(float* out, int n) { render(out, n); }

void blotar_setup() {
    zpd::Class<Blotar>("blotar~")
        .signalInlet()
        .onFloat<&Blotar::amplitude>()
        .onBang<&Blotar::requestPluck>()
        .method<&Blotar::pluckPosition>("pluckPos")
        .method<&Blotar::bodySize>("bodySize")
        .method<&Blotar::breathPressure>("bp")
        .method<&Blotar::jetDelay>("jd")
        .method<&Blotar::noiseGain>("ng")
        .method<&Blotar::vibratoFreq>("vf")
        .method<&Blotar::vibratoAmp>("va")
        .method<&Blotar::frequency>("freq")
        .method<&Blotar::jetReflection>("jr")
        .method<&Blotar::endReflection>("er")
        .method<&Blotar::filterRatio>("filterRatio")
        .method<&Blotar::setMic>("setmic");
}
