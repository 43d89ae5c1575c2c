// dcblock~: removes the DC component of a signal with a one-pole, one-zero
// high-pass whose pole is fixed at 0.99 (the filter of PoleZero).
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

    void dsp(zpd::Dsp& d) {
        sampleRate = d.sampleRate();
        d.add<&DcBlock::perform>(this, d.vector(0), d.vector(1), d.length());
    }

    // y = x - x1 + 0.99 y1: the difference in float, the product and the sum in double
    static float step(float x, float& previousIn, float& previousOut) {
        // Taken as 0.99 y1 - (x1 - x), the same number: the difference then
        // overwrites x1, which is not needed again, and no copy of x is made.
        // (The two forms differ only in the sign of a zero output, after an
        // output that underflowed to -0 from denormal inputs.)
        const float y = static_cast<float>(0.99 * previousOut - (previousIn - x));
        previousIn = x;
        previousOut = y;
        return y;
    }

    void perform(const float* in, float* out, int n) {
        // Fed silence, the output would settle on the smallest denormal for
        // good (0.99 of it rounds back to it), and a NaN would never leave.
        guard::states(x1, y1);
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

void dcblock_setup() { zpd::Class<DcBlock>("dcblock~").signalInlet().help("help-dcblock~.pd"); }
