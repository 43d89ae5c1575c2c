// wuter~: water drops. Drops come at a fixed rate; each starts one of three
// resonances at a random pitch and loudness, the pitch rising while the
// resonance dies away, and pans the sound at random.
#include <cmath>

#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kWuter{
    .name = "wuter",
    .collisionRange = 32767,
    .resonators = 3,
    .cosFactor = {-1.997, -1.997, -1.997},
    .coeff2 = {0.997002f, 0.997002f, 0.997002f},
    .inputScale = {},  // the drops' gains
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::DropSpread},
                {Max, React::DropRandomness}},
    .gainRule = GainRule::None,
    .stage = Stage::TwoStepDifference,
    .objects = 4,
    .gain = -1.0f,
    .soundDecay = 0.95f,
    .systemDecay = 0.0f,
    .tuning = {600, 1200, 1800},  // until each resonance's first drop
};

// The drop step: it replaces the shake, the collision and the input scales.
struct Dripping {
    float gain[3], frequency[3], left, right;

    using Draws = DrawsLive;  // it draws as it goes
    static bool sounding(const Shaker&) { return true; }
    static float bound(const Shaker&) { return 0.0f; }
    static void advance(Shaker&) {}
    void collide(Shaker& s, Draws&) {
        if (float(scaledDraw(kWuter.collisionRange)) >= s.param[Objects]) return;
        s.soundLevel = 1.0f;
        left = static_cast<float>(rng::draw() * 3.0519e-05);  // up to 1.000016
        right = 1.0f - left;
        const int j = scaledDraw(3);
        const double u = Noise::tick(), spread = s.dropSpread, randomness = s.dropRandomness;
        const double m = j == 0   ? 1.0 - spread + randomness * u
                         : j == 1 ? 1.0 + randomness * u
                                  : 1.0 + 2.0 * spread + 2.0 * randomness * u;
        frequency[j] = static_cast<float>(s.param[ResFreq] * m);
        gain[j] = std::fabs(Noise::tick());
    }
    // A sounding resonance rises by 1.0001 a sample until its gain falls to 0.001;
    // the level decays before it is used.
    float excite(Shaker& s, Draws&) {
        for (int k = 0; k < 3; ++k) {
            gain[k] = static_cast<float>(gain[k] * 0.9985);
            if (gain[k] > 0.001) {
                frequency[k] = static_cast<float>(frequency[k] * 1.0001);
                s.res[k].tune(kWuter.cosFactor[k], frequency[k], s.rate);
            }
        }
        s.soundLevel *= s.soundDecay;
        return Noise::tick() * s.soundLevel;
    }
    float resonate(Shaker& s, float x) {
        const float y0 = s.res[0].tick(x * gain[0]);
        const float y1 = s.res[1].tick(x * gain[1]);
        const float y2 = s.res[2].tick(x * gain[2]);
        return outputStage<Stage::TwoStepDifference>(s.history, 4.0f * (y0 + y1 + y2), 0.0f);
    }
};
}  // namespace

// its inlets, left to right
constexpr Binding kWuterInlets[] = {{"res_freq", ResFreq}, {"shake_dump", Damp}, {"shake_max", Max}};

void Wuter::create(zpd::Ports& ports, float) {
    makePorts(ports, 2, kWuterInlets);
    shaker.setRate(host::sampleRate());
    shaker.setParam(ResFreq, 500.0f);
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    shaker.dropSpread = 0.25f;
    shaker.dropRandomness = 0.25f;
    panLeft = panRight = 0.76f;
    shaker.apply(kWuter);
    rng::seed(0);
}

void Wuter::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
    d.add<&Wuter::perform>(this, d.vector(0), d.vector(1), d.length());
}

void Wuter::perform(float* left, float* right, int n) {
    shaker.check(kWuter);
    shaker.guard();
    Dripping m{{dropGain[0], dropGain[1], dropGain[2]},
               {dropFrequency[0], dropFrequency[1], dropFrequency[2]},
               panLeft,
               panRight};
    shaker.run(m, n, [&](int i, float y) {
        left[i] = y * m.left;
        right[i] = y * m.right;
    });
    for (int k = 0; k < 3; ++k) {
        dropGain[k] = m.gain[k];
        dropFrequency[k] = m.frequency[k];
    }
    panLeft = m.left;
    panRight = m.right;
}

void Wuter::bang() { shaker.zero(kWuter.name); }

}  // namespace shakers

void wuter_setup() {
    using namespace shakers;
    zpd::Class<Wuter> c("wuter~");
    c.onFloat<&Wuter::objects>().onBang<&Wuter::bang>();
    bindParams<kWuterInlets>(c);
}
