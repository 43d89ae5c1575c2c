// random~: uniform noise from 0 to a whole-number range, one draw of the
// shared generator per sample.
#include <cstdint>

#include "host/random.h"
#include "pd/class.h"
#include "utilities/draw.h"
#include "utilities/whole.h"

namespace {

constexpr int32_t kMaxRange = 65535;

struct Random {
    int32_t range;

    void create(zpd::Ports& ports, float argument) {
        ports.signalOutlet();
        const int32_t r = utility::wholePart(argument);
        // Zero is tested after truncation, so an argument of 0.5 also gives 1000; -3 gives 1 and
        // 70000 gives 65535.
        range = r == 0 ? 1000 : utility::limited(r, 1, kMaxRange);
        host::post("random~: noise generator, by the Zembrati authors");
    }

    // A 0 sent here becomes 1; only creation turns 0 into 1000.
    void setRange(float r) { range = utility::limited(utility::wholePart(r), 1, kMaxRange); }

    void dsp(zpd::Dsp& d) { d.add<&Random::perform>(this, d.vector(1), d.length()); }

    void perform(float* out, int n) {
        // Held as a double, so the product below is formed in double and rounded to float once, at
        // the store.
        const double r = range;
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(rng::draw() * double(utility::kDrawScale) * r);
    }
};

}  // namespace

void random_setup() {
    zpd::Class<Random>("random~")
        .signalInlet()
        .onFloat<&Random::setRange>()
        .method<&Random::setRange>("range")
        .help("help-random~.pd");
}
