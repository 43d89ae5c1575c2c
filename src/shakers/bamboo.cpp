// bamboo~: bamboo chimes. Three resonators, all re-tuned at random around
// res_freq at every collision.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Bamboo::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max", "res_spread", "res_random"});
    shaker.setRate(host::sampleRate());
    shaker.setParam(ResFreq, 4000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.apply(kBamboo);
    rng::seed(0);
}

void Bamboo::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
    d.add<&Bamboo::perform>(this, d.vector(1), d.length());
}

void Bamboo::perform(float* out, int n) { shaker.perform<kBamboo>(out, n); }

// The copy of numObjects stays: after a change of objects, the next block
// sees 5 as a change and applies the gain rule.
void Bamboo::bang() {
    shaker.zero(kBamboo.name);
    shaker.param[Objects] = kBamboo.objects;
    shaker.gain = kBamboo.gain;
    shaker.soundLevel = 0.0f;
}

}  // namespace shakers

void bamboo_setup() {
    using namespace shakers;
    zpd::Class<Bamboo> c("bamboo~");
    c.signalInlet().onFloat<&Bamboo::objects>().onBang<&Bamboo::bang>();
    bindParams<ResFreq, Damp, Max, Spread, Random>(c, "res_freq", "shake_damp", "shake_max", "res_spread",
                                                     "res_random");
}
