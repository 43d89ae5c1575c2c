// dcblock~: removes the DC component of a signal with a one-pole, one-zero
// high-pass whose pole is fixed at 0.99 (the filter of PoleZero).
#include <cmath>

#include "pd/class.h"
#include "ugens/guard.h"

namespace {


struct DcBlock {
    float x1;          // last input
    float y1;          // last output
    float sampleRate;  // kept for the record; nothing depends on it

    void create(zpd::Ports& ports) {
        ports.signalOutlet();
        sampleRate = host::sampleRate();
        x1 = 0.0f;
        y1 = 0.0f;
    }

    // A channel of its own (a copy for a multichannel cord) starts silent.
    void separate() { x1 = y1 = 0.0f; }

    void dsp(zpd::Dsp& d) {
        sampleRate = d.sampleRate();
        d.add<&DcBlock::perform>(this, d.vector(0), d.vector(1), d.length());
    }

    // y = x - x1 + 0.99 y1: the difference in float, the product and the sum in double
    static float step(float x, float& previousIn, float& previousOut) {
        const float difference = x - previousIn;
        const float y = static_cast<float>(difference + 0.99 * previousOut);
        previousIn = x;
        previousOut = y;
        return y;
    }

    void perform(const float* in, float* out, int n) {
        // Fed silence, the output would settle on the smallest denormal for
        // good (0.99 of it rounds back to it), and a NaN would never leave.
        // The last input feeds nothing back: only a value that is not finite
        // is dropped from it.
        guard::state(y1);
        if (!std::isfinite(x1)) x1 = 0.0f;
        float previousIn = x1, previousOut = y1;
        int i = 0;
        // Eight at a time: the loop's own count is then a small part of the cost.
        // Each input is read before its output is written (in and out may be one vector).
        for (; i + 8 <= n; i += 8) {
            float x[8];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) x[k] = in[i + k];
#pragma GCC unroll 8
            for (int k = 0; k < 8; ++k) out[i + k] = step(x[k], previousIn, previousOut);
        }
        for (; i < n; ++i) out[i] = step(in[i], previousIn, previousOut);
        x1 = previousIn;
        y1 = previousOut;
    }
};

}  // namespace

void dcblock_setup() { zpd::Class<DcBlock>("dcblock~").signalInlet().perChannel().help("help-dcblock~.pd"); }
