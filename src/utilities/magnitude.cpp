// absmin~ and absmax~: the sample of smaller or larger magnitude, from two
// signals, or from a signal and a stored comparison value.
#include <cmath>
#include <cstdint>

#include "pd/class.h"

namespace {

enum class Pick { Smaller, Larger };

template <Pick P> struct Magnitude {
    float value;   // the comparison value of the single-signal form
    int32_t form;  // 1: signal against value, 2: signal against signal

    // `a` is replaced by `b` when |a| is strictly beyond |b| on the wrong side.
    static bool replace(float a, float b) {
        return P == Pick::Smaller ? std::fabs(a) > std::fabs(b) : std::fabs(a) < std::fabs(b);
    }

    void create(zpd::Ports& ports, float argument) {
        ports.signalOutlet();
        value = argument;
        form = argument == 0.0f ? 2 : 1;
        if (form == 2) ports.signalInlet();
        else ports.forwardingInlet("value");
        if (P == Pick::Smaller) host::post("absmin~: magnitude minimum, by the Zembrati authors");
    }

    void setValue(float v) { value = v; }

    void dsp(zpd::Dsp& d) {
        if (form == 1) d.add<&Magnitude::performSingle>(this, d.vector(0), d.vector(1), d.length());
        else d.add<&Magnitude::performDouble>(this, d.vector(0), d.vector(1), d.vector(2), d.length());
    }

    void performSingle(const float* in, float* out, int n) {
        const float v = value, magnitude = std::fabs(v);
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            out[i] = replace(x, v) ? magnitude : x;
        }
    }

    void performDouble(const float* left, const float* right, float* out, int n) {
        for (int i = 0; i < n; ++i) {
            const float l = left[i], r = right[i];
            out[i] = replace(l, r) ? r : l;
        }
    }
};

template <Pick P> void setupMagnitude(const char* name, const char* help) {
    using M = Magnitude<P>;
    zpd::Class<M>(name).signalInlet().perChannel().template onFloat<&M::setValue>().template method<&M::setValue>("value").help(
        help);
}

}  // namespace

void absmax_setup() { setupMagnitude<Pick::Larger>("absmax~", "help-absmax~.pd"); }
void absmin_setup() { setupMagnitude<Pick::Smaller>("absmin~", "help-absmin~.pd"); }
