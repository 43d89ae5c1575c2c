// guiro~: a scraper. The scrape moves through the instrument at a set speed
// and a ratchet pulses the excitation; it always tunes at the creation rate.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Guiro::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max", "res_freq2"});
    shaker.setRate(host::sampleRate());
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
