#include "physical/blotar.h"

#include <cmath>

#include "host/host.h"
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
    d.add<&Blotar::perform>(this, d.vector(1), d.length());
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

void Blotar::perform(float* out, int n) {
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
    for (HeaderSnd& b : body) b.setRate(bodySize);
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
    if (pluckPending) {
        pluck(pluckPosition);
        pluckPending = 0;
    }

    const float A = amplitude, B = breathPressure, R = filterRatio;
    const float noise = noiseGain, depth = vibratoAmp, jr = jetReflection, er = endReflection;
    // Worked on as local copies, which the output and the lines' cells cannot alias.
    HeaderSnd response = body[mic];
    DlineL comb = combDelay, jet = jetLine, bore = boreLine;
    OnePole low = lowpass;
    OneZero average = averager;
    PoleZero dc = dcBlocker;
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
    combDelay = comb;
    jetLine = jet;
    boreLine = bore;
    lowpass = low;
    averager = average;
    dcBlocker = dc;
}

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
