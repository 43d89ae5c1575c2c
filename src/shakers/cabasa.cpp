// cabasa~: one broad resonance, many particles, a first-difference output.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Cabasa::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max"});
    shaker.setRate(host::sampleRate());
    shaker.setParam(ResFreq, 2000.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kCabasa);
    rng::seed(0);
}

void Cabasa::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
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
