// sekere~: one resonance and a delayed two-step difference output.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kSekere{
    .name = "sekere",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.2},
    .coeff2 = {0.36f},
    .inputScale = {1.0f},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By40,
    .stage = Stage::DelayedTwoStepDifference,
    .objects = 64,
    .gain = -1.0f,
    .initialRule = GainRule::Base4By40,
    .soundDecay = 0.96f,
    .systemDecay = 0.999f,
    .tuning = {5500},  // until res_coeff is sent
};
}  // namespace

void Sekere::create(zpd::Ports& ports, float) {
    makePorts(ports, 1, {"res_coeff", "shake_dump", "shake_max"});
    shaker.rate = host::sampleRate();
    shaker.setParam(ResFreq, 3000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kSekere);
    rng::seed(0);
}

void Sekere::dsp(zpd::Dsp& d) {
    shaker.rate = d.sampleRate();
    d.add<&Sekere::perform>(this, d.vector(0), d.length());
}

void Sekere::perform(float* out, int n) { shaker.perform<kSekere>(out, n); }

void Sekere::bang() { shaker.zero(kSekere.name); }

// Tunes at once; the copy stays, so the next block tunes once more.
void Sekere::resCoeff(float f) {
    shaker.param[ResFreq] = f;
    shaker.res[0].tune(kSekere.cosFactor[0], f, shaker.rate);
}

}  // namespace shakers

void sekere_setup() {
    using namespace shakers;
    zpd::Class<Sekere> c("sekere~");
    c.onFloat<&Sekere::objects>().onBang<&Sekere::bang>().method<&Sekere::resCoeff>("res_coeff");
    bindParams<Damp, Max>(c, "shake_dump", "shake_max");
}
