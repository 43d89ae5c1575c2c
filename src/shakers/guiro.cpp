// guiro~: a scraper. The scrape moves through the instrument at a set speed
// and a ratchet pulses the excitation; it always tunes at the creation rate.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kGuiro{
    .name = "guiro",
    .mechanism = Mechanism::Scrape,
    .collisionRange = 1024,
    .resonators = 2,
    .cosFactor = {-1.94, -1.94},
    .coeff2 = {0.9409f, 0.9409f},
    .inputScale = {1.0f, 1.0f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {Damp, React::ScrapeVelocity},
                {Max, React::ScrapePosition},
                {ResFreq2, React::Tune, 1}},
    .gainRule = GainRule::None,
    .stage = Stage::DelayedTwoStepDifference,
    .objects = 128,
    .gain = -1.0f,
    .soundDecay = 0.95f,
    .systemDecay = 0.0f,
    .tuning = {2500, 4000},  // until res_freq and res_freq2 change from 2000 and 3500
};
}  // namespace

void Guiro::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max", "res_freq2"});
    shaker.rate = host::sampleRate();
    shaker.setParam(ResFreq, 2000.0f);
    shaker.setParam(ResFreq2, 3500.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.param[ScrapeVel] = 0.00015f;  // the scrape's speed
    shaker.apply(kGuiro);
    rng::seed(0);
}

void Guiro::dsp(zpd::Dsp& d) { d.add<&Guiro::perform>(this, d.vector(1), d.length()); }

void Guiro::perform(float* out, int n) { shaker.perform<kGuiro>(out, n); }

void Guiro::bang() {
    host::post("guiro: scraping");
    shaker.scrapePosition = 0.0f;
}

}  // namespace shakers

void guiro_setup() {
    using namespace shakers;
    zpd::Class<Guiro> c("guiro~");
    c.signalInlet().onFloat<&Guiro::objects>().onBang<&Guiro::bang>();
    bindParams<ResFreq, Damp, Max, ResFreq2>(c, "res_freq", "shake_damp", "shake_max", "res_freq2");
}
