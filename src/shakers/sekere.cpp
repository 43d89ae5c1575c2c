// sekere~: one resonance and a delayed two-step difference output.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Sekere::create(zpd::Ports& ports, float) {
    makePorts(ports, 1, {"res_coeff", "shake_dump", "shake_max"});
    shaker.setRate(host::sampleRate());
    shaker.setParam(ResFreq, 3000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kSekere);
    rng::seed(0);
}

void Sekere::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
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
