// klutz~: plays every block backwards.
#include <utility>

#include "pd/class.h"

namespace {

struct Klutz {
    void create(zpd::Ports& ports, float /*ignored*/) {
        ports.signalOutlet();
        host::post("klutz~: block reverser, by the Zembrati authors");
    }

    void dsp(zpd::Dsp& d) { d.add<&Klutz::perform>(this, d.vector(0), d.vector(1), d.length()); }

    void perform(float* in, float* out, int n) {
        // When input and output are the same buffer, a plain reversed copy would overwrite samples
        // before reading them, so pairs are swapped from both ends inwards: 1 2 3 becomes 3 2 1,
        // the middle one staying put.
        if (in == out) {
            for (int i = 0, j = n - 1; i < j; ++i, --j) std::swap(out[i], out[j]);
        } else {
            for (int i = 0; i < n; ++i) out[i] = in[n - 1 - i];
        }
    }
};

}  // namespace

void klutz_setup() { zpd::Class<Klutz>("klutz~").signalInlet().perChannel().help("help-klutz~.pd"); }
