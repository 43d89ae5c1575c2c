// tamb~: a tambourine. A fixed shell resonance and two jingles re-tuned
// within 5 per cent of their frequencies at every collision.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kTamb{
    .name = "tamb",
    .collisionRange = 1024,
    .resonators = 3,
    .cosFactor = {-1.92, -1.98, -1.98},
    .coeff2 = {0.9216f, 0.9801f, 0.9801f},
    .inputScale = {0.1f, 0.8f, 1.0f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly}},
    .gainRule = GainRule::Inverse,
    .stage = Stage::TwoStepDifference,
    .retune = Retune::Detune,
    .firstDetuned = 1,  // the shell is not re-tuned
    .detuneFrom = {kNoParam, ResFreq1, ResFreq2},
    .detuneDepth = {0.0, 0.05, 0.05},
    .objects = 32,
    .gain = 0.75f,
    .soundDecay = 0.95f,
    .systemDecay = 0.9985f,
    .tuning = {2300, 5600, 8100},  // the shell until res_freq changes, the jingles until a collision
};
}  // namespace

void Tamb::create(zpd::Ports& ports, float) {
    makePorts(ports, 1, {"res_freq", "shake_dump", "shake_max", "res_freq1", "res_freq2"});
    shaker.rate = host::sampleRate();
    for (Param p : {ResFreq, ResFreq1, ResFreq2}) shaker.setParam(p, 3000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kTamb);
    rng::seed(0);
}

void Tamb::dsp(zpd::Dsp& d) {
    shaker.rate = d.sampleRate();
    d.add<&Tamb::perform>(this, d.vector(0), d.length());
}

void Tamb::perform(float* out, int n) { shaker.perform<kTamb>(out, n); }

void Tamb::bang() { shaker.zero(kTamb.name); }

}  // namespace shakers

void tamb_setup() {
    using namespace shakers;
    zpd::Class<Tamb> c("tamb~");
    c.onFloat<&Tamb::objects>().onBang<&Tamb::bang>();
    bindParams<ResFreq, ResFreq1, ResFreq2, Damp, Max>(c, "res_freq", "res_freq1", "res_freq2", "shake_dump",
                                                       "shake_max");
}
