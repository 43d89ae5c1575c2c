// shaker~: a maraca-like shaker whose shake is an envelope: every new
// shake_max starts an attack-decay envelope, and the shake energy follows it.
// One BiQuad resonance with zeros at 0 Hz and half the rate colours it.
#include <algorithm>
#include <cmath>

#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "ugens/guard.h"

namespace shakers {
namespace {
constexpr float kRadius = 0.96f;

// The envelope step: it replaces the energy's decay and the resonators.
struct Enveloping {
    ADSR envelope;
    BiQuad resonance;
    float height, damping, beans;  // M, K and D of the block
    int32_t threshold;

    static bool sounding(const Shaker&) { return true; }
    void advance(Shaker& s) {
        const float e = envelope.tick() * height;
        s.shakeEnergy = std::max(s.shakeEnergy, e) * damping;
    }
    // Against the raw draw (the whole range: the draw itself, exact as a
    // float, as is the threshold, at most 32768): about one collision in D samples.
    using Draws = DrawsPaired<32768>;
    float bound(const Shaker&) const { return float(threshold); }
    void collide(Shaker& s, Draws& d) const {
        if (d.collides() != 0.0f) s.soundLevel += s.shakeEnergy * s.gain * beans;
    }
    static float excite(Shaker& s, Draws& d) {
        const float x = d.noiseSample() * s.soundLevel;
        s.soundLevel *= s.soundDecay;
        return x;
    }
    float resonate(Shaker&, float x) { return resonance.tick(x); }
};
}  // namespace

// its inlets, left to right
constexpr Binding kMaracaInlets[] = {
    {"res_freq", ResFreq}, {"shake_dump", Damp}, {"shake_speed", Speed}, {"shake_max", Max}};

void Maraca::create(zpd::Ports& ports, float) {
    makePorts(ports, 1, kMaracaInlets);
    shaker.setRate(host::sampleRate());
    numObjects = 8;
    shaker.param[ResFreq] = 3200.0f;
    shaker.param[Damp] = 0.999f;
    shaker.param[Speed] = 0.001f;
    shaker.param[Max] = 0.0f;
    // every copy at -1: the first block acts on every parameter
    numObjectsCopy = -1;
    for (Param p : {ResFreq, Damp, Speed, Max}) shaker.copy[p] = -1.0f;
    collisionThreshold = 4096;
    shaker.soundDecay = 0.95f;
    shaker.gain = 0.0005f;
    resonance.init();
    resonance.setResonance(3200.0f, kRadius, shaker.rate);
    resonance.setEqualGainZeroes();
    envelope.setAllTimes(0.001f, 0.001f, 0.0f, shaker.rate);
    rng::seed(0);
}

void Maraca::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
    d.addFastest<&Maraca::perform, &Maraca::performV3>(this, d.vector(0), d.length());
}

// The loop of the block that sees a change still uses the values as sent;
// the stored ones are transformed for the blocks after it.
inline void Maraca::render(float* out, int n) {
    float* param = shaker.param;
    float* copy = shaker.copy;
    const float height = param[Max], damping = param[Damp], speed = param[Speed];
    if (numObjects != numObjectsCopy) {
        const double beans = 129.0 - numObjects;
        numObjects = numObjectsCopy = saturatingInt(beans);
        collisionThreshold = beans > 0.0 ? static_cast<int32_t>(32768.0 / beans) : 0;
    }
    if (param[ResFreq] != copy[ResFreq]) {
        copy[ResFreq] = param[ResFreq];
        resonance.setResonance(param[ResFreq], kRadius, shaker.rate);
    }
    if (param[Damp] != copy[Damp]) param[Damp] = copy[Damp] = static_cast<float>(0.98 + 0.02 * param[Damp]);
    if (param[Speed] != copy[Speed]) {
        param[Speed] = copy[Speed] = static_cast<float>(0.002 * param[Speed]);
        envelope.setAllTimes(speed, speed, 0.0f, shaker.rate);
    }
    if (param[Max] != copy[Max]) {
        param[Max] = copy[Max] = 2.0f * param[Max];
        const float t = static_cast<float>(speed + 0.0001 * (height - 1.0));
        envelope.setAllTimes(t, t, 0.0f, shaker.rate);
        envelope.keyOn();
    }
    if (!shaker.settled<0>()) shaker.guard(0);  // the engine's resonators are not played: the BiQuad is
    if (guard::anyBad(resonance.state[0], resonance.state[1], resonance.lastOutput)) resonance.clear();
    guard::states(resonance.state[0], resonance.state[1], resonance.lastOutput);

    Enveloping m{envelope, resonance, height, damping, float(numObjects), collisionThreshold};
    shaker.run(m, n, [out](int i, float y) { out[i] = y; });
    envelope = m.envelope;
    resonance = m.resonance;
}

void Maraca::perform(float* out, int n) { render(out, n); }
ZEMBRATI_V3 void Maraca::performV3(float* out, int n) { render(out, n); }

void Maraca::bang() {
    host::post("shaker: zeroing delay lines");
    resonance.clear();
}

}  // namespace shakers

void shaker_setup() {
    using namespace shakers;
    zpd::Class<Maraca> c("shaker~");
    c.onFloat<&Maraca::beans>().onBang<&Maraca::bang>();
    bindParams<kMaracaInlets>(c);
}
