// cabasa~: one broad resonance, many particles, a first-difference output.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kCabasa{
    .name = "cabasa",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.4},
    .coeff2 = {0.49f},
    .inputScale = {1.0f},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By120,
    .stage = Stage::FirstDifference,
    .objects = 512,
    .gain = 1.0546875f,
    .soundDecay = 0.95f,
    .systemDecay = 0.997f,
    .tuning = {3000},  // until res_freq changes from 2000
};
}  // namespace

void Cabasa::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max"});
    shaker.rate = host::sampleRate();
    shaker.setParam(ResFreq, 2000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kCabasa);
    rng::seed(0);
}

void Cabasa::dsp(zpd::Dsp& d) {
    shaker.rate = d.sampleRate();
    d.add<&Cabasa::perform>(this, d.vector(1), d.length());
}

void Cabasa::perform(float* out, int n) { shaker.perform<kCabasa>(out, n); }

// The output is y[n] - y[n-1] of the resonator: its past goes with it.
void Cabasa::bang() { shaker.zero(kCabasa.name); }

}  // namespace shakers

void cabasa_setup() {
    using namespace shakers;
    zpd::Class<Cabasa> c("cabasa~");
    c.signalInlet().onFloat<&Cabasa::objects>().onBang<&Cabasa::bang>();
    bindParams<ResFreq, Damp, Max>(c, "res_freq", "shake_damp", "shake_max");
}
