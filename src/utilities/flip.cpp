// flip~: folds a signal back once at a threshold given by a second signal.
#include <cmath>

#include "pd/class.h"

namespace {

struct Flip {
    void create(zpd::Ports& ports, float /*ignored*/) {
        ports.signalOutlet();
        ports.signalInlet();
        host::post("flip~: signal folder, by the Zembrati authors");
    }

    void ignoreFloat(float) {}

    void dsp(zpd::Dsp& d) { d.add<&Flip::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.length()); }

    void perform(const float* in, const float* threshold, float* out, int n) {
        for (int i = 0; i < n; ++i) {
            const float x = in[i], t = std::fabs(threshold[i]);
            // The sign of the threshold is dropped. With t = 0.5, 0.8 becomes 0.2 and -0.8 becomes
            // -0.2. There is only one fold, so an input beyond 3t still lands outside the
            // threshold: 2 gives -1. NaN in either signal fails the comparison and passes the
            // input through.
            if (std::fabs(x) > t) out[i] = x >= 0.0f ? t - (x - t) : std::fabs(x) - 2.0f * t;
            else out[i] = x;
        }
    }
};

}  // namespace

void flip_setup() { zpd::Class<Flip>("flip~").signalInlet().perChannel().onFloat<&Flip::ignoreFloat>().help("help-flip~.pd"); }
