#include "physical/mandolin.h"

#include <cmath>

#include "host/cpu.h"
#include "host/host.h"
#include "physical/excitation.h"
#include "ugens/guard.h"

namespace {

constexpr int32_t kLineCells = 2048;
constexpr float kRepluckGain = 0.7f;
constexpr int kChunk = 256;

// The loop gain for a base gain and a pitch; in double, so that a sum of
// exactly 1.0 is not taken as exceeding it.
float pitchedGain(float base, float frequency) {
    const double g = base + frequency * 5e-06;
    return g > 1.0 ? 0.99999f : static_cast<float>(g);
}

// The integer part of a sample count; beyond int32 it saturates.
int32_t wholeSamples(float length) {
    if (!(length > -2147483648.0f)) return length < 0.0f ? INT32_MIN : 0;  // NaN: 0
    if (!(length < 2147483648.0f)) return INT32_MAX;
    return static_cast<int32_t>(length);
}

}  // namespace

void Mandolin::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("pluckPos");
    ports.forwardingInlet("stringDamping");
    ports.forwardingInlet("detuning");
    ports.forwardingInlet("bodySize");
    ports.forwardingInlet("freq");
    mic = 0;
    dampTime = 0;
    plucked = 0;
    baseLoopGain = 0.995f;
    loopGain = 0.999f;
    amplitude = 0.3f;
    pluckPosition = 0.4f;
    detuning = 0.995f;
    tunedFrequency = 80.0f;
    lastLength = 1024.0f;
    frequency = 440.0f;
    sampleRate = host::sampleRate();
    string1.init(kLineCells);
    string2.init(kLineCells);
    combDelay.init(kLineCells);
    string1.clear();
    string2.clear();
    combDelay.clear();
    filter1.init();
    filter2.init();
    for (int k = 0; k < tables::kBodyCount; ++k) body[k].init(tables::body[k], tables::kBodyLength, "oneshot");
    setFrequency(440.0f);
    lastFrequency = frequency;
    lastDetuning = detuning;
    host::post("if you believe the mandolin is linear, i've got another one for ya...");
}

void Mandolin::destroy() {
    string1.free();
    string2.free();
    combDelay.free();
    for (HeaderSnd& b : body) b.free();
}

// The strings are retuned to a new rate only at the next change of pitch.
void Mandolin::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    d.addFastest<&Mandolin::perform, &Mandolin::performV3>(this, d.vector(1), d.length());
}

// The integer part is reduced in double: no float beyond int32 is converted.
void Mandolin::onSetmic(float m) {
    double k = std::fmod(std::trunc(static_cast<double>(m)), 12.0);
    if (k < 0.0) k += 12.0;
    mic = std::isfinite(k) ? static_cast<int32_t>(k) : 0;
    host::post("mando: setting mic: %d", mic);
}

void Mandolin::setFrequency(float f) {
    const float used = f >= 20.0f ? f : 20.0f;  // NaN tunes as 20 Hz too
    tunedFrequency = used;
    lastLength = sampleRate / used;
    if (detuning != 0.0f) {
        string1.setDelay(lastLength / detuning - 0.5);
        string2.setDelay(lastLength * detuning - 0.5);
    }
    loopGain = pitchedGain(baseLoopGain, used);
}

void Mandolin::setDamping(float g) {
    baseLoopGain = g;
    loopGain = pitchedGain(g, tunedFrequency);
}

void Mandolin::setDetuning(float d) {
    if (d == 0.0f) return;
    detuning = d;
    string1.setDelay(lastLength / d - 0.5);
    string2.setDelay(lastLength * d - 0.5);
}

void Mandolin::pluck(float p) {
    plucked = 1;
    body[mic].reset();
    combDelay.setDelay(0.5 * p * lastLength);
    dampTime = wholeSamples(lastLength);
}

namespace {

// One string's tick over cells that need no wrap test, on locals.
struct StringStep {
    float* write;
    const float* read;
    float coeff, inputGain, zero, in, last, previous, fed;

    StringStep(const DlineA& line, const OneZero& filter)
        : write(line.buffer + line.inPoint), read(line.buffer + line.outPoint), coeff(line.coeff),
          inputGain(filter.inputGain), zero(filter.zero), in(line.lastIn), last(line.lastOutput),
          previous(filter.previousInput), fed(filter.lastOutput) {}
    // tick k: the loss filter, the line's write, its read and the allpass
    [[gnu::always_inline]] inline float tick(int k, float e, float g) {
        const float x = inputGain * (e + last * g);
        fed = x + zero * previous;
        previous = x;
        write[k] = fed;
        const float t = read[k];
        last = coeff * t + in - coeff * last;
        in = t;
        return last;
    }
    // The state after `count` ticks back into the line and the filter.
    void store(DlineA& line, OneZero& filter, int count) const {
        ranFor(line, count);
        line.lastIn = in;
        line.lastOutput = last;
        filter.previousInput = previous;
        filter.lastOutput = fed;
    }
};

// `count` ticks of both strings, the ticks in which neither line's write or
// read position wraps round (see unwrapped): excitation e, loop gains g,
// their sum into out. The state is held in this small frame with no call in
// the loop, so that it stays in registers; the operations and their order
// are the per-sample step's. One copy for each perform copy.
[[gnu::always_inline]] inline void stepStrings(DlineA& line1, OneZero& filter1, DlineA& line2, OneZero& filter2,
                                               const float* __restrict e, const float* __restrict g,
                                               float* __restrict out, int count) {
    StringStep s1(line1, filter1), s2(line2, filter2);
    for (int k = 0; k < count; ++k) {
        const float y1 = s1.tick(k, e[k], g[k]);
        out[k] = y1 + s2.tick(k, e[k], g[k]);
    }
    s1.store(line1, filter1, count);
    s2.store(line2, filter2, count);
}
template <bool kV3> [[gnu::noinline]] void stringSteps(DlineA& line1, OneZero& filter1, DlineA& line2,
                                                       OneZero& filter2, const float* __restrict e,
                                                       const float* __restrict g, float* __restrict out, int count) {
    stepStrings(line1, filter1, line2, filter2, e, g, out, count);
}
template <> [[gnu::noinline]] ZEMBRATI_V3 void stringSteps<true>(DlineA& line1, OneZero& filter1, DlineA& line2,
                                                                 OneZero& filter2, const float* __restrict e,
                                                                 const float* __restrict g, float* __restrict out,
                                                                 int count) {
    stepStrings(line1, filter1, line2, filter2, e, g, out, count);
}

// How many ticks from now on no write or read position of the two lines
// wraps round, up to `count`.
int unwrapped(const DlineA& line1, const DlineA& line2, int count) {
    const int32_t room[] = {line1.length - line1.inPoint, line1.length - line1.outPoint,
                            line2.length - line2.inPoint, line2.length - line2.outPoint};
    for (int32_t r : room) count = r < count ? r : count;
    return count;
}

// Both strings over `count` samples of excitation e and loop gains g, their
// sum into out; a string without a buffer sends the others sample by sample.
template <bool kV3> [[gnu::always_inline]] inline void playStrings(DlineA& line1, OneZero& filter1, DlineA& line2, OneZero& filter2,
                                               const float* __restrict e, const float* __restrict g,
                                               float* __restrict out, int count) {
    if (!line1.buffer || !line2.buffer) {
        DlineA s1 = line1, s2 = line2;
        OneZero f1 = filter1, f2 = filter2;
        for (int k = 0; k < count; ++k) {
            const float y1 = s1.tick(f1.tick(e[k] + s1.lastOutput * g[k]));
            const float y2 = s2.tick(f2.tick(e[k] + s2.lastOutput * g[k]));
            out[k] = y1 + y2;
        }
        line1 = s1, line2 = s2;
        filter1 = f1, filter2 = f2;
        return;
    }
    for (int s = 0; s < count;) {
        const int m = unwrapped(line1, line2, count - s);
        stringSteps<kV3>(line1, filter1, line2, filter2, e + s, g + s, out + s, m);
        s += m;
    }
}

}  // namespace

// The block is worked per chunk: the body response, the comb and the
// re-pluck gains first (none of them depends on the strings), then the two
// strings side by side (see playStrings). kV3: in the x86-64-v3 copy.
template <bool kV3> [[gnu::always_inline]] inline void Mandolin::render(float* __restrict out, int n) {
    if (frequency != lastFrequency) {
        setFrequency(frequency);
        lastFrequency = frequency;
    }
    HeaderSnd::setRates(body, tables::kBodyCount, bodySize);
    setDamping(stringDamping);
    if (detuning != lastDetuning) {
        setDetuning(detuning);
        lastDetuning = detuning;
    }
    if (pluckPending) {
        pluck(pluckPosition);
        pluckPending = 0;
    }
    // Until the first pluck sets the comb's delay, nothing would remove the
    // body's held sample from the strings: the body plays on as ever, but
    // the comb and the strings rest and the output is silent.
    if (!plucked) {
        body[mic].ticks(out, n);
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }

    guard::states(filter1.previousInput, filter1.lastOutput, filter2.previousInput, filter2.lastOutput, string1.lastIn,
                  string2.lastIn);
    guard::line(string1);
    guard::line(string2);
    guard::line(combDelay);

    float t[kChunk], e[kChunk], g[kChunk];
    const float a = amplitude, sustain = loopGain;
    for (int c = 0; c < n; c += kChunk) {
        const int size = n - c < kChunk ? n - c : kChunk;
        DlineL comb = combDelay;
        combedResponse(body[mic], comb, a, t, e, size);
        combDelay = comb;
        // the re-pluck gain while the damping period lasts
        const int32_t damped = dampTime < 0 ? 0 : dampTime < size ? dampTime + 1 : size;
        for (int k = 0; k < size; ++k) g[k] = k < damped ? kRepluckGain : sustain;
        dampTime -= damped;
        playStrings<kV3>(string1, filter1, string2, filter2, e, g, out + c, size);
    }
}

void Mandolin::perform(float* out, int n) { render<false>(out, n); }
ZEMBRATI_V3 void Mandolin::performV3(float* out, int n) { render<true>(out, n); }

void mandolin_setup() {
    zpd::Class<Mandolin>("mandolin~")
        .signalInlet()
        .onFloat<&Mandolin::amplitude>()
        .onBang<&Mandolin::bang>()
        .method<&Mandolin::pluckPosition>("pluckPos")
        .method<&Mandolin::stringDamping>("stringDamping")
        .method<&Mandolin::detuning>("detuning")
        .method<&Mandolin::bodySize>("bodySize")
        .method<&Mandolin::frequency>("freq")
        .method<&Mandolin::onSetmic>("setmic");
}
