// sleigh~: sleigh bells. Five bell resonances, each re-tuned by a few per
// cent at every collision.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {

void Sleigh::create(zpd::Ports& ports) {
    makePorts(ports, 1, {"res_freq", "shake_damp", "shake_max", "res_freq1", "res_freq2", "res_freq3", "res_freq4"});
    shaker.setRate(host::sampleRate());
    // The order must match kSleigh.tuning and kSleigh.detuneFrom: index 3, for example, pairs
    // ResFreq3 with 8300 Hz.
    const Param frequencies[] = {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4};
    for (int k = 0; k < 5; ++k) shaker.setParam(frequencies[k], kSleigh.tuning[k]);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.apply(kSleigh);
    rng::seed(0);
}

void Sleigh::dsp(zpd::Dsp& d) {
    // The rate given here replaces the one read at creation, so later tuning follows the running
    // graph.
    shaker.setRate(d.sampleRate());
    // Vector 0 belongs to the signal inlet, whose audio perform never receives; the output is
    // vector 1.
    d.add<&Sleigh::perform>(this, d.vector(1), d.length());
}

void Sleigh::perform(float* out, int n) { shaker.perform<kSleigh>(out, n); }

void Sleigh::bang() { shaker.zero(kSleigh.name); }

}  // namespace shakers

void sleigh_setup() {
    using namespace shakers;
    zpd::Class<Sleigh> c("sleigh~");
    c.signalInlet().onFloat<&Sleigh::objects>().onBang<&Sleigh::bang>();
    // Parameters and selectors pair by position, and each selector must also match a name passed
    // to makePorts, or that inlet's floats miss their setter.
    bindParams<ResFreq, Damp, Max, ResFreq1, ResFreq2, ResFreq3, ResFreq4>(
        c, "res_freq", "shake_damp", "shake_max", "res_freq1", "res_freq2", "res_freq3", "res_freq4");
}
