#include "physical/plucked.h"

#include <cmath>

#include "host/host.h"
#include "ugens/guard.h"
#include "ugens/nonlinear.h"

namespace {
constexpr int32_t kStringCells = 1024;

// `count` ticks of a line with a buffer, the input of each from
// input(k, the line's last output) and its output to output(k, y): in runs
// in which neither position wraps round, the positions and the allpass state
// held in this frame. The operations and their order are DlineA::tick's.
template <class Input, class Output>
[[gnu::always_inline]] inline void lineTicks(DlineA& line, int count, Input input, Output output) {
    float in = line.lastIn, last = line.lastOutput;
    const float coeff = line.coeff;
    for (int k = 0; k < count;) {
        const int32_t room = line.length - (line.inPoint > line.outPoint ? line.inPoint : line.outPoint);
        const int run = count - k < room ? count - k : room;
        float* const write = line.buffer + line.inPoint;
        const float* const read = line.buffer + line.outPoint;
        for (int r = 0; r < run; ++r) {
            write[r] = input(k + r, last);
            const float t = read[r];
            last = coeff * t + in - coeff * last;
            in = t;
            output(k + r, last);
        }
        k += run;
        ranFor(line, run);
    }
    line.lastIn = in;
    line.lastOutput = last;
}
}  // namespace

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
    if (!delayLine.buffer) {
        for (int32_t i = 0; i < noiseLength; ++i) pickFilter.tick(Noise::tick());
        return;
    }
    // The noise drawn first, a run at a time; the pick filter and the line
    // are the recursions.
    float w[Noise::kMost];
    OnePole pick = pickFilter;
    for (int32_t i = 0; i < noiseLength; i += Noise::kMost) {
        const int m = noiseLength - i < Noise::kMost ? noiseLength - i : Noise::kMost;
        Noise::ticks(w, m);
        lineTicks(delayLine, m, [&](int k, float last) { return pick.tick(w[k]) + last; }, [](int, float) {});
    }
    pickFilter = pick;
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
    lineTicks(line, n, [&](int, float last) { return filter.tick(last * g); },
              [out](int k, float y) { out[k] = 3.0f * y; });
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
