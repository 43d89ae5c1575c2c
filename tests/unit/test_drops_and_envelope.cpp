// wuter~ and shaker~ in-process: the drops and the envelope, the two
// mechanisms that replace the shake, against their algorithms written out,
// and their numeric cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "plain_units.h"
#include "shaker_reference.h"
#include "shakers/shakers.h"

namespace {

using namespace itest;
using shakers::Maraca;
using shakers::Wuter;

class DropsTest : public InstrumentTest {};
class EnvelopeTest : public InstrumentTest {};

// A control message for a test run. It is sent just before block number block is rendered, counted
// from 0; value keeps its 0 for selectors that carry no number, such as bang.
struct Timed {
    int block;
    std::string selector;
    float value = 0;
};

TEST_F(DropsTest, SamplesMatchTheAlgorithmAsWritten) {
    struct Case {
        float rate;
        int blockSize, blocks;
        std::vector<Timed> messages;
    } cases[] = {
        {44100, 64, 1500,
         {{0, "float", 40}, {100, "shake_dump", 0.9f}, {200, "shake_dump", 0.1f}, {300, "shake_max", 0},
          {400, "res_freq", 900}, {500, "bang"}, {600, "float", 2}, {700, "float", 400}, {800, "shake_max", 0.7f}}},
        {48000, 1, 60000, {{0, "float", 30}, {20000, "res_freq", 300}}},
        {96000, 200, 400, {{0, "float", 100}, {100, "float", 32767}, {103, "float", 10}}},
    };
    // The object draws from the global rng and the model from its own Lcg, so equal samples and
    // equal end states together show that both made the same draws in the same order. An extra or
    // missing draw would shift every later sample.
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rate << " Hz, block " << c.blockSize);
        auto o = makeAt("wuter~", c.rate, c.blockSize);
        ref::Lcg lcg;
        ref::Drops model(lcg, c.rate);
        std::vector<float> left, right, wantLeft, wantRight;
        for (int b = 0; b < c.blocks; ++b) {
            // Both sides get the messages due at block b before either renders it, so a change
            // takes effect on the same sample in each.
            for (const auto& m : c.messages)
                if (m.block == b) send(*o, m.selector, m.value), model.send(m.selector, m.value);
            const auto y = o->process();
            left.insert(left.end(), y[0].begin(), y[0].end());
            right.insert(right.end(), y[1].begin(), y[1].end());
            model.block(wantLeft, wantRight, c.blockSize);
        }
        ASSERT_TRUE(sameSamples(left, wantLeft));
        ASSERT_TRUE(sameSamples(right, wantRight));
        EXPECT_EQ(rng::state, lcg.state);
        // Two silent outputs would also match, so the run must hold more than 20 drops and an
        // audible peak.
        EXPECT_GT(model.drops, 20);
        EXPECT_GT(peak(left), 0.001f);
    }
}

// The first sample of a wuter~ dropping every sample, by hand, from the
// creation's seed: the drop draws its collision, its pan, its resonance, its
// pitch and its gain in that order; the level decays to 0.95 before the
// excitation's noise takes it; the gain decays once before it is used; the
// resonance at rest passes its input, the two-step difference negates it,
// and the left outlet gets the drawn pan, the right one its complement.
TEST_F(DropsTest, FirstSampleByHand) {
    auto o = makeAt("wuter~", 44100, 1);
    o->sendFloat(0, 1e30f);
    const auto y = o->process();
    ref::Lcg g;
    g.draw();  // the collision
    const float left = float(g.draw() * 3.0519e-05), right = 1.0f - left;
    const int j = g.scaled(3);
    g.draw();  // the pitch's randomness
    const float gain = float(std::fabs(g.noise()) * 0.9985);
    const float x = g.noise() * (1.0f * 0.95f);
    const float out = -(4.0f * (x * gain));
    EXPECT_EQ(y[0][0], out * left);
    EXPECT_EQ(y[1][0], out * right);
    EXPECT_NE(left, right);
    EXPECT_EQ(o->as<Wuter>().dropGain[j], gain);
    EXPECT_EQ(rng::state, g.state) << "six draws";
}

TEST_F(DropsTest, PanDrawsAndPitches) {
    auto o = makeAt("wuter~");
    const Wuter& w = o->as<Wuter>();
    EXPECT_EQ(w.panLeft, 0.76f);
    EXPECT_EQ(w.shaker.dropSpread, 0.25f);
    {
        SCOPED_TRACE("a drop every sample from 32767 objects: six draws a sample");
        auto all = makeAt("wuter~");
        all->sendFloat(0, 1e30f);
        // This block takes in the new object count before the reseed, so the 64 samples that
        // follow run wholly at the new setting: 6 × 64 = 384 draws. A sample without a drop costs
        // two, hence the 2 × 64 = 128 expected below.
        all->process();
        rng::seed(5);
        all->process();
        EXPECT_EQ(rng::state, stateAfterDraws(5, 6 * 64));
        auto few = makeAt("wuter~");
        rng::seed(5);
        few->process();
        EXPECT_EQ(rng::state, stateAfterDraws(5, 2 * 64)) << "no drop in 64 samples from seed 5? two draws each";
    }
    {
        SCOPED_TRACE("no spread, no randomness: every drop starts at res_freq and rises by 1.0001");
        auto d = makeAt("wuter~");
        d->sendFloat(0, 32767);
        d->send("shake_dump", {0.0f});
        d->send("shake_max", {0.0f});
        d->process();
        const Wuter& s = d->as<Wuter>();
        // The table is matched by exact equality, so each step is multiplied in double and rounded
        // to float, 500, then float(500 × 1.0001), and so on. Multiplying by a power of 1.0001 in
        // one go could round differently.
        std::vector<float> rises = {500.0f};  // the pitch k samples after a drop, as the loop computes it
        for (int k = 0; k < 64; ++k) rises.push_back(float(rises.back() * 1.0001));
        for (float f : s.dropFrequency) {
            // The search skips the starting 500 because a pitch has already risen once by the end
            // of the sample its drop falls on. A drop on the block's first sample has risen 64
            // times, the last entry.
            EXPECT_NE(std::find(rises.begin() + 1, rises.end(), f), rises.end()) << f;
        }
    }
}

// A resonance sweeps while its gain is above 0.001, the decimal value: a
// gain that decays to exactly the float nearest 0.001 (a little above it)
// still sweeps; the next one below it does not.
TEST_F(DropsTest, SweepsWhileTheGainIsAboveAThousandth) {
    // The division only gives a first guess, which rounding can leave off the mark. The loops step
    // one float at a time, up until the decayed gain reaches 0.001f and then down until it is no
    // longer above it; the assertion confirms that the product hits 0.001f exactly.
    float g = float(0.001f / 0.9985);
    while (float(g * 0.9985) < 0.001f) g = std::nextafter(g, 1.0f);
    while (float(g * 0.9985) > 0.001f) g = std::nextafter(g, 0.0f);
    ASSERT_EQ(float(g * 0.9985), 0.001f);
    for (float start : {g, std::nextafter(g, 0.0f)}) {
        SCOPED_TRACE(start);
        // With a block of one sample, process() applies a single decay and at most one step of the
        // sweep.
        auto o = makeAt("wuter~", 44100, 1);
        Wuter& w = o->as<Wuter>();
        w.dropGain[0] = start;
        w.dropFrequency[0] = 1000;
        rng::seed(12345);  // no drop on this sample
        o->process();
        // Two draws mean that no drop fell; a drop would have overwritten the gain and pitch set
        // above.
        ASSERT_EQ(rng::state, stateAfterDraws(12345, 2));
        const bool sweeps = start == g;
        EXPECT_EQ(w.dropFrequency[0], sweeps ? float(1000 * 1.0001) : 1000.0f);
        // The pitch of 1000 was written straight into the field, so the filter still holds its
        // coefficient for 600 Hz. It moves to the new pitch only if the sweep runs, which tells a
        // skipped sweep from one that recomputes the filter without raising the pitch.
        EXPECT_EQ(w.shaker.res[0].coeff1, sweeps ? float(-1.997 * std::cos(6.283185307 * float(1000 * 1.0001) / 44100))
                                                 : float(-1.997 * std::cos(6.283185307 * 600 / 44100)));
    }
}

TEST_F(DropsTest, ArgumentIgnoredAndPorts) {
    auto plain = makeAt("wuter~");
    testhost::setSampleRate(44100);
    auto withArgument = sim::create("wuter~", {100.0f});
    withArgument->dsp();
    ASSERT_EQ(plain->inletCount(), 4);
    EXPECT_FALSE(plain->inletIsSignal(0));
    EXPECT_EQ(plain->signalOutlets(), 2);
    plain->sendFloat(0, 500), withArgument->sendFloat(0, 500);
    rng::seed(0);
    const auto a = plain->run(100);
    // The generator is shared by all objects, so it is reseeded before each run; otherwise the
    // second object would carry on where the first stopped.
    rng::seed(0);
    EXPECT_EQ(withArgument->run(100), a);
}

TEST_F(EnvelopeTest, SamplesMatchTheAlgorithmAsWritten) {
    struct Case {
        float rate;
        int blockSize, blocks;
        std::vector<Timed> messages;
    } cases[] = {
        {44100, 64, 1200,
         {{2, "shake_max", 10}, {100, "shake_max", 10}, {200, "shake_speed", 2}, {201, "shake_max", 20},
          {300, "float", 100}, {350, "res_freq", 1500}, {400, "bang"}, {450, "shake_dump", 0.5f},
          {451, "shake_max", 30}, {600, "float", 128}, {650, "shake_speed", -3}, {651, "shake_max", 5},
          {800, "float", 129}, {900, "float", -20}, {901, "shake_max", 40}}},
        {48000, 1, 50000, {{0, "shake_max", 25}, {20000, "shake_speed", 5}, {20001, "shake_max", 8}}},
        {96000, 256, 300, {{0, "shake_max", 50}, {0, "shake_speed", 1}, {100, "float", 60}}},
        // shake_speed alone while the shake still rises: its decay is the speed as
        // sent (heard where the energy is damped fast enough to follow it)
        {44100, 64, 300, {{0, "float", 100}, {0, "shake_dump", 0.5f}, {0, "shake_max", 10}, {4, "shake_speed", 0.02f}}},
    };
    plain::forEachCopy([&](const char*) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, block " << c.blockSize);
            auto o = makeAt("shaker~", c.rate, c.blockSize);
            ref::Lcg lcg;
            ref::Maraca model(lcg, c.rate);
            const auto [got, want] = ref::playBoth(*o, model, c.blocks, c.blockSize, c.messages, [&](const auto& m) {
                send(*o, m.selector, m.value), model.send(m.selector, m.value);
            });
            ASSERT_TRUE(sameSamples(got, want));
            EXPECT_EQ(rng::state, lcg.state);
            EXPECT_EQ(lcg.state, stateAfterDraws(0, 2 * c.blocks * c.blockSize)) << "two draws every sample";
            EXPECT_GT(model.collisions, 20);
            EXPECT_GT(peak(got), 0.001f);
        }
    });
}

// shake_speed alone, mid-shake, times the envelope by the value as sent and
// stores 0.002 times it; the rise under way keeps its rate.
TEST_F(EnvelopeTest, ShakeSpeedAloneMidShakeTimesTheEnvelopeAsSent) {
    auto o = makeAt("shaker~");
    const Maraca& m = o->as<Maraca>();
    o->send("shake_max", {10.0f});
    o->run(4);
    const float rising = m.envelope.rate;
    o->send("shake_speed", {0.5f});
    o->process();
    EXPECT_EQ(m.envelope.decayRate, 0.5f);
    EXPECT_EQ(m.envelope.attackRate, 0.25f);
    EXPECT_EQ(m.envelope.rate, rising);
    EXPECT_EQ(m.shaker.param[shakers::Speed], float(0.002 * 0.5));
}

TEST_F(EnvelopeTest, FirstBlockActsOnEveryParameterAndStaysSilent) {
    auto o = makeAt("shaker~");
    const Maraca& m = o->as<Maraca>();
    // The copy starts at -1, which differs from the real count of 121, so the first block sees a
    // change and works out the collision threshold.
    EXPECT_EQ(m.numObjectsCopy, -1);
    EXPECT_TRUE(allZero(o->run(200)));
    EXPECT_EQ(m.numObjects, 121);
    // The count is 129 minus the beans, here 129 - 8 = 121, and the threshold is 32768 / 121 =
    // 270.8, cut to 270.
    EXPECT_EQ(m.collisionThreshold, 270);
    EXPECT_EQ(m.shaker.param[shakers::Damp], float(0.98 + 0.02 * double(0.999f)));
    EXPECT_EQ(m.shaker.param[shakers::Speed], float(0.002 * double(0.001f)));
    EXPECT_EQ(m.shaker.param[shakers::Max], 0.0f);
    EXPECT_FLOAT_EQ(m.envelope.attackRate, 0.0009f * 22050 / 44100);  // t = s + 0.0001 (M - 1) from the first block
}

// The first samples of shaker~ with 128 beans and shake_max 10, by hand: D = 1,
// a collision every sample; the envelope rises by t × 22050 / rate with
// t = 0.001 + 0.0001 × (10 - 1); the energy is the envelope × 10 (as sent) ×
// 0.999 (shake_dump as sent); the level gains energy × 0.0005 × 1; the
// resonance at rest passes its first input unchanged.
TEST_F(EnvelopeTest, FirstSampleByHand) {
    auto o = makeAt("shaker~", 44100, 1);
    o->sendFloat(0, 128);
    o->send("shake_max", {10.0f});
    const float y = o->process()[0][0];
    // The comparison at the end is exact, so the roundings follow the object's: t is summed in
    // double and rounded to 0.0019f, then scaled by 22050 / 44100 to about 0.00095. The energy is
    // then about 0.00949 and the level about 0.0000047.
    const float rise = float(float(0.001 + 0.0001 * (10 - 1)) * 22050.0 / 44100);
    const float energy = (rise * 10.0f) * 0.999f;
    const float level = energy * 0.0005f * 1.0f;
    ref::Lcg g;
    g.draw();  // the collision
    EXPECT_EQ(y, g.noise() * level);
    EXPECT_EQ(o->as<Maraca>().collisionThreshold, 32768);
}

TEST_F(EnvelopeTest, BeansThresholdsAndShakes) {
    // Thresholds are 32768 divided by numObjects, cut to an integer, or 0 when numObjects is 0 or
    // less: 139 gives 235. A float of 1e30 is held to 2147483647 before it is subtracted from 129.
    // A float of 121 equals the count already stored for 8 beans, so nothing changes.
    struct Case {
        const char* name;
        std::vector<std::vector<Timed>> blocks;  // messages before each block
        int numObjects, threshold;
        int shakes;  // shakes after the first block's (seen as shake_max doubled)
    } cases[] = {
        {"128 beans: a collision every sample", {{{0, "float", 128}}}, 1, 32768, 0},
        {"129 beans: none", {{{0, "float", 129}}}, 0, 0, 0},
        {"1e30 beans: none", {{{0, "float", 1e30f}}}, 129 - 2147483647, 0, 0},
        {"0 beans: fewer, stronger", {{{0, "float", 0}}}, 129, 254, 0},
        {"-10 beans", {{{0, "float", -10}}}, 139, 235, 0},
        {"121 after 8 has no effect", {{}, {{0, "float", 121}}}, 121, 270, 0},
        {"shake_max 5 twice in two blocks shakes twice", {{}, {{0, "shake_max", 5}}, {{0, "shake_max", 5}}}, 121, 270, 2},
        {"shake_max 5 then 10 shakes once", {{}, {{0, "shake_max", 5}}, {{0, "shake_max", 10}}}, 121, 270, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt("shaker~");
        const Maraca& m = o->as<Maraca>();
        int shakes = 0;
        for (const auto& messages : c.blocks) {
            for (const auto& e : messages) send(*o, e.selector, e.value);
            // Read after the messages and before the block, so that a difference is the doubling
            // done by process(). A sent 5 is stored as 10 after its shake: another 5 differs from
            // that and shakes again, while a 10 matches it and does not. The first block doubles
            // 0, which does not show.
            const float before = m.shaker.param[shakers::Max];
            o->process();
            shakes += m.shaker.param[shakers::Max] != before;
        }
        EXPECT_EQ(m.numObjects, c.numObjects);
        EXPECT_EQ(m.collisionThreshold, c.threshold);
        EXPECT_EQ(shakes, c.shakes);
    }
}

TEST_F(EnvelopeTest, NegativeSpeedActsAsItsSizeAndBangKeepsTheEnergy) {
    auto a = makeAt("shaker~"), b = makeAt("shaker~");
    // One block each first, so that the work done on every parameter at the start is over before
    // the messages arrive.
    for (auto* o : {a.get(), b.get()}) o->process();
    a->send("shake_speed", {-3.0f});
    b->send("shake_speed", {3.0f});
    a->send("shake_max", {20.0f});
    b->send("shake_max", {20.0f});
    rng::seed(0);
    const auto ya = a->run(100);
    rng::seed(0);
    EXPECT_EQ(ya, b->run(100));
    EXPECT_GT(peak(ya), 0.01f);

    testhost::clearConsole();
    // Taken before the bang, which clears the resonance but must leave the shake energy exactly as
    // it was; that energy is what makes the sound come back within four blocks.
    const float energy = a->as<Maraca>().shaker.shakeEnergy;
    a->sendBang();
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"shaker: zeroing delay lines"});
    EXPECT_EQ(a->as<Maraca>().resonance.state[0], 0.0f);
    EXPECT_EQ(a->as<Maraca>().shaker.shakeEnergy, energy);
    EXPECT_GT(peak(a->run(4)), 0.0f) << "the sound resumes";
}

}  // namespace
