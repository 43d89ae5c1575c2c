// tamb~: a tambourine. A fixed shell resonance and two jingles re-tuned
// within 5 per cent of their frequencies at every collision.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Tamb::create(zpd::Ports& ports, float) {
    makePorts(ports, 1, {"res_freq", "shake_dump", "shake_max", "res_freq1", "res_freq2"});
    shaker.setRate(host::sampleRate());
    for (Param p : {ResFreq, ResFreq1, ResFreq2}) shaker.setParam(p, 3000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kTamb);
    rng::seed(0);
}

void Tamb::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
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
