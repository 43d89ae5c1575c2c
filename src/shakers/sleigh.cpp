// sleigh~: sleigh bells. Five bell resonances, each re-tuned by a few per
// cent at every collision.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kSleigh{
    .name = "sleigh",
    .collisionRange = 1024,
    .resonators = 5,
    .cosFactor = {-1.98, -1.98, -1.98, -1.98, -1.98},
    .coeff2 = {0.9801f, 0.9801f, 0.9801f, 0.9801f, 0.9801f},
    .inputScale = {1.0f, 1.0f, 1.0f, 0.5f, 0.3f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly},
                {ResFreq3, React::CopyOnly},
                {ResFreq4, React::CopyOnly}},
    .gainRule = GainRule::Log,
    .stage = Stage::TwoStepDifference,
    .retune = Retune::Detune,
    .detuneFrom = {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4},
    .detuneDepth = {0.05, 0.03, 0.03, 0.03, 0.03},
    .objects = 32,
    .gain = 0.25f,  // not the rule's value for 32: the rule acts only on a change
    .soundDecay = 0.97f,
    .systemDecay = 0.9994f,
    .tuning = {2500, 5300, 6500, 8300, 9800},
};
}  // namespace

void Sleigh::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max", "res_freq1", "res_freq2", "res_freq3", "res_freq4"});
    shaker.rate = host::sampleRate();
    const Param frequencies[] = {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4};
    for (int k = 0; k < 5; ++k) shaker.setParam(frequencies[k], kSleigh.tuning[k]);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kSleigh);
    rng::seed(0);
}

void Sleigh::dsp(zpd::Dsp& d) {
    shaker.rate = d.sampleRate();
    d.add<&Sleigh::perform>(this, d.vector(1), d.length());
}

void Sleigh::perform(float* out, int n) { shaker.perform<kSleigh>(out, n); }

void Sleigh::bang() { shaker.zero(kSleigh.name); }

}  // namespace shakers

void sleigh_setup() {
    using namespace shakers;
    zpd::Class<Sleigh> c("sleigh~");
    c.signalInlet().onFloat<&Sleigh::objects>().onBang<&Sleigh::bang>();
    bindParams<ResFreq, Damp, Max, ResFreq1, ResFreq2, ResFreq3, ResFreq4>(
        c, "res_freq", "shake_damp", "shake_max", "res_freq1", "res_freq2", "res_freq3", "res_freq4");
}
