// jitter~: adds to its input a random offset of up to +-range, drawn anew
// each sample, or in manual mode one offset drawn on each bang.
#include <cstdint>

#include "host/random.h"
#include "pd/class.h"
#include "utilities/draw.h"
#include "utilities/whole.h"

namespace {

constexpr float kMaxRange = 65535.0f;

float jitterRange(float r) {
    if (!(r > 0.0f)) return 0.0f;  // NaN too
    return r > kMaxRange ? kMaxRange : r;
}

struct Jitter {
    float range;
    int32_t manual;
    float offset;

    void create(zpd::Ports& ports, float r, float m) {
        ports.signalOutlet();
        // Manual mode adds this held value, so until the first bang it passes the input unchanged.
        offset = 0.0f;
        range = jitterRange(r);
        setManual(m);
    }

    // In manual mode a new range takes effect at the next bang, as the offset already drawn is not
    // rescaled.
    void setRange(float r) { range = jitterRange(r); }
    void setManual(float m) { manual = utility::limited(utility::wholePart(m), 0, 1); }

    void drawOffset() {
        // The draw is scaled to 0 ... range, then doubled and shifted to -range ... +range: with
        // range 2, a draw of 0 gives -2 and 32767 gives about +2.
        const float scaled = (float(rng::draw()) * utility::kDrawScale) * range;
        offset = static_cast<float>(scaled * 2.0 - range);
    }

    void dsp(zpd::Dsp& d) { d.add<&Jitter::perform>(this, d.vector(0), d.vector(1), d.length()); }

    void perform(const float* in, float* out, int n) {
        const float r = range, o = offset;
        if (manual) {
            for (int i = 0; i < n; ++i) out[i] = in[i] + o;
            return;
        }
        // The same mapping as drawOffset, with the input added in and the held offset left alone.
        // A range of 0 gives back the input but still takes one draw per sample from the shared
        // generator.
        for (int i = 0; i < n; ++i) {
            const float low = in[i] - r;
            const float scaled = (float(rng::draw()) * utility::kDrawScale) * r;
            out[i] = static_cast<float>(low + scaled * 2.0);
        }
    }
};

}  // namespace

void jitter_setup() {
    zpd::Class<Jitter>("jitter~")
        .signalInlet()
        .perChannel()
        .onBang<&Jitter::drawOffset>()
        .method<&Jitter::setRange>("range")
        .method<&Jitter::setManual>("manual")
        .help("help-jitter~.pd");
}
