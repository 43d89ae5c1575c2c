// escalator~: quantises a signal to whole numbers, truncating, rounding or
// (by default) stepping up whenever there is a fraction.
#include <cmath>
#include <cstdint>

#include "pd/class.h"
#include "utilities/whole.h"

namespace {

struct Escalator {
    int32_t mode;  // -1 truncate, 0 round a fraction of one half up, 1 any fraction up

    void create(zpd::Ports& ports, float argument) {
        ports.signalInlet();  // accepted, never read
        ports.signalOutlet();
        mode = argument == 0.0f ? 1 : utility::limited(utility::wholePart(argument), -1, 1);
        host::post("escalator~: quantiser, by the Zembrati authors");
    }

    void setMode(float m) { mode = utility::limited(utility::wholePart(m), -1, 1); }

    void dsp(zpd::Dsp& d) { d.add<&Escalator::perform>(this, d.vector(0), d.vector(2), d.length()); }

    void perform(const float* in, float* out, int n) {
        const int32_t m = mode;
        for (int i = 0; i < n; ++i) {
            const float v = in[i];
            const float t = std::trunc(v);
            // fmod(v, 1.0), exactly and faster: the sign of v, never positive below 0
            const float f = v - t;
            const bool up = m == 0 ? f >= 0.5f : m == 1 ? f != 0.0f : false;
            // + 0: the whole part is an integer, so -0.5 gives 0, not -0
            out[i] = up ? t + 1.0f : t + 0.0f;
        }
    }
};

}  // namespace

void escalator_setup() {
    zpd::Class<Escalator>("escalator~").signalInlet().perChannel().onFloat<&Escalator::setMode>().help("help-escalator~.pd");
}
