// weave~: a clock divider on the zero crossings of its input. The output is
// -1 for N1 falling edges and +1 for N2 rising edges, counted across blocks.
#include <cstdint>

#include "pd/class.h"
#include "utilities/whole.h"

namespace {

// Keeps both counts at 1 or more: 0.5, 0, NaN and negative values all give 1.
int32_t edgeCount(float c) {
    const int32_t v = utility::wholePart(c);
    return v <= 0 ? 1 : v;
}

struct Weave {
    int32_t lowCount;   // N1
    int32_t highCount;  // N2
    int32_t phase;      // 0: output -1, 1: output +1
    int32_t wasHigh;
    int32_t falling;    // V
    int32_t rising;     // U

    void create(zpd::Ports& ports, float n1, float n2) {
        ports.forwardingInlet("ft1");
        ports.signalOutlet();
        // Only an exact 0 selects the default of 2; 0.5 passes through edgeCount and gives 1.
        highCount = n2 == 0.0f ? 2 : edgeCount(n2);
        lowCount = n1 == 0.0f ? 2 : edgeCount(n1);
        phase = wasHigh = falling = rising = 0;
        host::post("weave~: edge divider, by the Zembrati authors");
    }

    // A channel of its own (a copy for a multichannel cord) counts from the start.
    void separate() { phase = wasHigh = falling = rising = 0; }
    void setLow(float c) { lowCount = edgeCount(c); }
    void setHigh(float c) { highCount = edgeCount(c); }

    void dsp(zpd::Dsp& d) { d.add<&Weave::perform>(this, d.vector(0), d.vector(1), d.length()); }

    void perform(const float* in, float* out, int n) {
        for (int i = 0; i < n; ++i) {
            // Zero and NaN count as low.
            const bool high = in[i] > 0.0f;
            if (high && !wasHigh && phase == 1) {
                // A count lowered in mid-run takes effect at the next edge, since any value at or
                // above it flips the phase.
                if (rising < highCount) {
                    ++rising;
                } else {
                    phase = 0;
                    rising = 0;
                    // The edge that flips the phase already counts as the first of the new run.
                    // With both counts at 2, the first -1 run after creation ends on the third
                    // falling edge, as falling starts at 0; later runs start at 1 and end on the
                    // second edge.
                    ++falling;
                }
            } else if (!high && wasHigh && phase == 0) {
                if (falling < lowCount) {
                    ++falling;
                } else {
                    phase = 1;
                    falling = 0;
                    ++rising;
                }
            }
            // Written after the edge test, so the sample that flips the phase already carries the
            // new value.
            out[i] = phase == 1 ? 1.0f : -1.0f;
            wasHigh = high;
        }
    }
};

}  // namespace

void weave_setup() {
    zpd::Class<Weave>("weave~").signalInlet().perChannel().onFloat<&Weave::setLow>().method<&Weave::setHigh>("ft1").help(
        "help-weave~.pd");
}
