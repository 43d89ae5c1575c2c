// waffle~: routes a signal to one of two outlets by comparing two control signals.
#include "pd/class.h"

namespace {

// Sends each input sample to one outlet and zero to the other, deciding sample by sample with no
// state kept between blocks.
struct Waffle {
    void create(zpd::Ports& ports) {
        ports.signalOutlet();
        ports.signalOutlet();
        ports.signalInlet();
        ports.signalInlet();
        host::post("waffle waffle waffle...");
    }

    void dsp(zpd::Dsp& d) {
        // Vectors 0 to 2 are the inlets, the first declared in waffle_setup; 3 and 4 are the
        // outlets.
        d.add<&Waffle::perform>(this, d.vector(0), d.vector(1), d.vector(2), d.vector(3), d.vector(4), d.length());
    }

    void perform(const float* in, const float* reference, const float* control, float* left, float* right, int n) {
        for (int i = 0; i < n; ++i) {
            // Pd may share buffers between inlets and outlets, so read all inputs before writing.
            const float a = in[i];
            // A tie goes right; a NaN in either compares false and goes left.
            const bool toRight = control[i] >= reference[i];
            left[i] = toRight ? 0.0f : a;
            right[i] = toRight ? a : 0.0f;
        }
    }
};

}  // namespace

void waffle_setup() { zpd::Class<Waffle>("waffle~").signalInlet().perChannel().help("help-waffle~.pd"); }
