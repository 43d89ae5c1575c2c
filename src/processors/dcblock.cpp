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

    void perform(const float* in, float* out, int n) {
        // Fed silence, the output would settle on the smallest denormal for
        // good (0.99 of it rounds back to it), and a NaN would never leave.
        guard::states(x1, y1);
        float previousIn = x1, previousOut = y1;
        for (int i = 0; i < n; ++i) {
            const float x = in[i];
            // the difference in float, the product and the sum in double
            const float y = static_cast<float>(x - previousIn + 0.99 * previousOut);
            previousIn = x;
            previousOut = y;
            out[i] = y;
        }
        x1 = previousIn;
        y1 = previousOut;
    }
};

}  // namespace

void dcblock_setup() { zpd::Class<DcBlock>("dcblock~").signalInlet().help("help-dcblock~.pd"); }
