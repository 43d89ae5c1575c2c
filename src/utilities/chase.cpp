// chase~: how far a third signal is from each of two others, the larger
// distance on the left outlet and the smaller on the right.
#include <cmath>

#include "pd/class.h"

namespace {

struct Chase {
    void create(zpd::Ports& ports) {
        ports.signalInlet();
        ports.signalInlet();
        ports.signalOutlet();
        ports.signalOutlet();
        host::post("chase chase chase...");
    }

    void dsp(zpd::Dsp& d) {
        d.add<&Chase::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.vector(3), d.vector(4), d.length());
    }

    void perform(const float* a, const float* b, const float* c, float* larger, float* smaller, int n) {
        for (int i = 0; i < n; ++i) {
            const float x = c[i];
            const float d1 = std::fabs(x - a[i]), d2 = std::fabs(x - b[i]);
            const bool first = d1 > d2;
            larger[i] = first ? d1 : d2;
            smaller[i] = first ? d2 : d1;
        }
    }
};

}  // namespace

void chase_setup() { zpd::Class<Chase>("chase~").signalInlet().perChannel().help("help-chase~.pd"); }
