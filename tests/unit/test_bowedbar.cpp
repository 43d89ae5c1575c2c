// bowedbar~ driven in-process: construction and its start-up tuning, the
// frequency setting and its clamps, the bow position rule, the per-sample
// sums, the block-start comparisons, speaking settings and pitch, decay,
// bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument_testing.h"
#include "physical/bowedbar.h"
#include "plain_units.h"

namespace {

using namespace itest;

static_assert(std::is_trivially_copyable_v<BowedBar> && std::is_standard_layout_v<BowedBar>);

// The delay a whole-sample line is set to.
int delayOf(const DlineN& d) { return ((d.inPoint - d.outPoint) % d.length + d.length) % d.length; }

std::unique_ptr<sim::Object> make(float rate = 44100, int block = 64) { return makeAt("bowedbar~", rate, block); }

// The settings the help patch plays with.
void bowForHelp(sim::Object& o) {
    o.sendFloat(0, 3.0f);
    o.send("bpos", {0.8f});
    o.send("bv", {0.1f});
}

std::unique_ptr<sim::Object> bowed() {
    auto o = make();
    bowForHelp(*o);
    return o;
}

// The mode filter's coefficients for fundamental f, mode i.
void expectTuned(const BowedBar& b, float f, int i) {
    const float ratio = b.modeRatios[i];
    const float r = static_cast<float>(1.0 + (-0.5) * 6.28318530718 * f * ratio / b.sampleRate);
    const BiQuad& q = b.bandFilters[i];
    EXPECT_FLOAT_EQ(q.poleCoeffs[0], float(2 * r * std::cos(6.283185307 * (f * ratio) / b.sampleRate))) << i;
    EXPECT_EQ(q.poleCoeffs[1], -(r * r)) << i;
    EXPECT_EQ(q.zeroCoeffs[0], 0.0f) << i;
    EXPECT_EQ(q.zeroCoeffs[1], -1.0f) << i;
    EXPECT_FLOAT_EQ(q.gain, float((1.0 - double(r) * r) * 0.5)) << i;
}

TEST(BowedBar, PortsAndGreeting) {
    testhost::clearConsole();
    auto o = sim::create("bowedbar~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"some people do this for a living..."});
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"bpos", "bv", "GAIN", "integration_const_", "freq"}));
    EXPECT_FALSE(o->sendBang());
}

// A new bar is tuned for 440 Hz at the host's rate, so it speaks when bowed.
TEST(BowedBar, ConstructorStateAndStartUpTuning) {
    const struct {
        float rate;
        int base, lengths[4];
    } cases[] = {{44100, 100, {100, 36, 18, 11}}, {48000, 109, {109, 39, 20, 12}}};
    for (const auto& c : cases) {
        testhost::setSampleRate(c.rate);
        auto o = sim::create("bowedbar~");
        testhost::setSampleRate(44100);
        const BowedBar& b = o->as<BowedBar>();
        EXPECT_EQ(b.frictionSlope, 0.5f);
        EXPECT_EQ(b.bowPosition, 0.15f);
        EXPECT_EQ(b.bowVelocity, 0.5f);
        EXPECT_EQ(b.feedbackGain, 0.999f);
        EXPECT_EQ(b.integrationConst, 0.0f);
        EXPECT_EQ(b.frequency, 440.0f);
        EXPECT_EQ(b.lastFrequency, 440.0f);
        EXPECT_EQ(b.velocityInput, 0.0f);
        EXPECT_EQ(b.sampleRate, c.rate);
        EXPECT_EQ(b.bowTable.offset, 0.0f);
        EXPECT_EQ(b.bowTable.slope, 3.0f);
        const float ratios[] = {1.0f, 2.756f, 5.404f, 8.933f};
        const float gains[] = {1.0f, 0.9f, 0.81f, 0.729f};
        EXPECT_EQ(b.modeCount, 4);
        EXPECT_EQ(b.baseLength, c.base);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b.modeRatios[i], ratios[i]);
            EXPECT_EQ(b.modeGains[i], gains[i]);
            EXPECT_EQ(b.modeDelays[i].length, 2409);
            EXPECT_EQ(delayOf(b.modeDelays[i]), c.lengths[i]);
            expectTuned(b, 440.0f, i);
        }
    }
}

TEST(BowedBar, FrequencySetting) {
    const struct {
        float rate, freq, applied;
        int base, count, lengths[4];
    } cases[] = {
        {44100, 2000, 1568, 28, 3, {28, 10, 5}},  // clamped; the fourth mode (3 samples) is dropped
        {44100, 1568, 1568, 28, 3, {28, 10, 5}},
        {44100, kInf, 1568, 28, 3, {28, 10, 5}},
        {44100, 1e30f, 1568, 28, 3, {28, 10, 5}},
        {44100, 220, 220, 200, 4, {200, 72, 37, 22}},
        {44100, 64, 64, 689, 4, {689, 250, 127, 77}},  // 689 / 2.756 is 250 in float
        {44100, 10, 20, 2205, 4, {2205, 800, 408, 246}},
        {44100, -5, 20, 2205, 4, {2205, 800, 408, 246}},
        {44100, -kInf, 20, 2205, 4, {2205, 800, 408, 246}},
        {44100, kNaN, 20, 2205, 4, {2205, 800, 408, 246}},  // NaN is taken as the lower limit
        {48000, 20, 20, 2400, 4, {2400, 870, 444, 268}},
        {96000, 20, 20, 4800, 4, {2408, 1741, 888, 537}},  // the first loop is limited by its line
        {8000, 1568, 1568, 5, 1, {5}},
        {6000, 1568, 1568, 3, 0, {}},  // no mode left: silent
    };
    for (const auto& c : cases) {
        auto o = make(c.rate);
        bowForHelp(*o);
        o->send("freq", {c.freq});
        o->process();
        const BowedBar& b = o->as<BowedBar>();
        EXPECT_EQ(b.frequency, c.applied) << c.freq << " at " << c.rate;
        EXPECT_EQ(b.baseLength, c.base) << c.freq << " at " << c.rate;
        ASSERT_EQ(b.modeCount, c.count) << c.freq << " at " << c.rate;
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ(delayOf(b.modeDelays[i]), c.lengths[i]) << c.freq << " mode " << i;
            expectTuned(b, c.applied, i);
        }
        const Stats s = stats(o->run(50));
        EXPECT_TRUE(s.finite);
        if (c.count == 0) {
            EXPECT_EQ(s.peak, 0.0);
        }
    }
}

TEST(BowedBar, OutOfRangeFrequencyIsAppliedOnceMore) {
    auto o = make();
    bowForHelp(*o);
    o->run(10);
    o->send("freq", {2000.0f});
    const auto first = o->process()[0];
    const BowedBar& b = o->as<BowedBar>();
    EXPECT_EQ(b.frequency, 1568.0f);
    EXPECT_EQ(b.lastFrequency, 2000.0f);
    // the modes start from zero again: the same block once more
    EXPECT_EQ(o->process()[0], first);
    EXPECT_EQ(b.lastFrequency, 1568.0f);
    EXPECT_NE(o->process()[0], first);
}

TEST(BowedBar, RepeatedFrequencyDoesNothingAndLastInBlockWins) {
    auto a = make(), b = make();
    bowForHelp(*a);
    bowForHelp(*b);
    a->run(20);
    b->run(20);
    a->send("freq", {440.0f});
    EXPECT_EQ(a->run(20), b->run(20));
    a->send("freq", {300.0f});
    a->send("freq", {660.0f});
    a->process();
    EXPECT_EQ(a->as<BowedBar>().baseLength, 66);
    EXPECT_EQ(a->as<BowedBar>().lastFrequency, 660.0f);
}

TEST(BowedBar, BowPositionRule) {
    const double s2 = std::sqrt(0.5);
    const struct {
        float position;
        double gains[4];
    } cases[] = {
        {0.0f, {0, 0, 0, 0}},
        {1.0f, {1.0, 0, 0.81, 0}},
        {0.5f, {s2, 0.9, 0.81 * s2, 0}},
        {0.15f, {std::sin(0.075 * M_PI), 0.9 * std::sin(0.15 * M_PI), 0.81 * std::sin(0.225 * M_PI),
                 0.729 * std::sin(0.3 * M_PI)}},
        {-0.5f, {s2, 0.9, 0.81 * s2, 0}},  // magnitudes
    };
    for (const auto& c : cases) {
        auto o = make();
        o->send("bpos", {c.position});
        o->process();
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(o->as<BowedBar>().modeGains[i], c.gains[i], 1e-6) << c.position;
    }
    // with every weight 0 the bow injects nothing
    auto o = bowed();
    o->send("bpos", {0.0f});
    ASSERT_TRUE(allZero(o->run(100)));
}

// Per sample: the bow sees the leaky sum of the modes' last outputs, each
// line takes its band filter's new output, and the outlet is four times the
// sum of those outputs.
TEST(BowedBar, PerSampleSums) {
    for (float leak : {0.0f, 0.5f}) {
        auto o = make(44100, 1);
        bowForHelp(*o);
        o->send("integration_const_", {leak});
        const BowedBar& b = o->as<BowedBar>();
        for (int k = 0; k < 3000; ++k) {
            double expected = double(leak) * b.velocityInput;
            for (int i = 0; i < b.modeCount; ++i) expected += 0.999f * double(b.modeDelays[i].lastOutput);
            const float y = o->process()[0][0];
            ASSERT_EQ(b.velocityInput, static_cast<float>(expected)) << k;
            double sum = 0;
            for (int i = 0; i < b.modeCount; ++i) {
                const DlineN& d = b.modeDelays[i];
                const float written = d.buffer[(d.inPoint + d.length - 1) % d.length];
                ASSERT_EQ(written, b.bandFilters[i].lastOutput) << k;
                sum += b.bandFilters[i].lastOutput;
            }
            ASSERT_EQ(y, static_cast<float>(4.0 * sum)) << k;
        }
        EXPECT_GT(stats(o->run(2000)).rms, 0.01) << leak;
    }
}

TEST(BowedBar, HandlersOnlyStore) {
    auto o = make();
    o->process();
    BowedBar& b = o->as<BowedBar>();
    const BowedBar before = b;
    o->sendFloat(0, 2.0f);
    o->send("bpos", {0.5f});
    o->send("bv", {0.2f});
    o->send("GAIN", {0.99f});
    o->send("integration_const_", {0.3f});
    o->send("freq", {220.0f});
    EXPECT_EQ(b.frictionSlope, 2.0f);
    EXPECT_EQ(b.bowPosition, 0.5f);
    EXPECT_EQ(b.bowVelocity, 0.2f);
    EXPECT_EQ(b.feedbackGain, 0.99f);
    EXPECT_EQ(b.integrationConst, 0.3f);
    EXPECT_EQ(b.frequency, 220.0f);
    EXPECT_EQ(b.bowTable.slope, before.bowTable.slope);
    EXPECT_EQ(b.baseLength, before.baseLength);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(b.modeGains[i], before.modeGains[i]);
    o->process();
    EXPECT_EQ(b.bowTable.slope, 2.0f);
    EXPECT_EQ(b.baseLength, 200);
    EXPECT_FLOAT_EQ(b.modeGains[1], 0.9f);
}

TEST(BowedBar, FloatAtEachInletEqualsItsMessage) {
    expectFloatsAtInletsAsMessages(bowed,
                                   {{1, "bpos", 0.7f},
                                    {2, "bv", 0.12f},
                                    {3, "GAIN", 0.99f},
                                    {4, "integration_const_", 0.4f},
                                    {5, "freq", 300.0f}},
                                   100);
}

TEST(BowedBar, SignalAtTheFirstInletChangesNothing) {
    expectFirstInletIgnored("bowedbar~", bowForHelp, 100,
                            [](std::size_t n) { return std::sin(float(n % 64) * 0.7f) * 0.9f; });
}

TEST(BowedBar, NewRateWaitsForTheNextFrequency) {
    // nothing retuned
    const auto twice = expectDspAgainKeepsTheNote(bowed, 40, 48000);
    const BowedBar& t = twice->as<BowedBar>();
    EXPECT_EQ(t.sampleRate, 48000.0f);
    EXPECT_EQ(t.baseLength, 100);
    twice->send("freq", {441.0f});
    twice->process();
    EXPECT_EQ(t.baseLength, 108);
}

// The bar speaks for a bow velocity times friction slope just above 0.25
// (the end of the curve's flat top), bowed near its end. It sounds about 2%
// sharp of the requested frequency.
TEST(BowedBar, SpeaksWithHelpSettings) {
    const struct {
        float rate, freq;
    } notes[] = {{44100, 262}, {44100, 440}, {44100, 784}, {48000, 440}, {48000, 1047}};
    for (const auto& n : notes) {
        auto o = make(n.rate);
        bowForHelp(*o);
        o->send("freq", {n.freq});
        auto y = o->run(int(1.5 * n.rate / 64));
        EXPECT_TRUE(speaks(stats(y, size_t(n.rate)), 0.02, 0.5)) << n.freq;
        const double ratio = pitchByAutocorrelation(y, size_t(n.rate), n.rate) / n.freq;
        EXPECT_GT(ratio, 1.0) << n.freq;
        EXPECT_LT(ratio, 1.035) << n.freq;
    }
    // right after creation, without a "freq"
    auto o = bowed();
    auto y = o->run(2 * 44100 / 64);
    EXPECT_GT(stats(y, 44100).rms, 0.02);
    EXPECT_NEAR(pitchByAutocorrelation(y, 44100, 44100), 450.4, 0.5);
}

TEST(BowedBar, LiftedBowLetsTheModesDieToZero) {
    auto o = bowed();
    o->run(700);
    o->send("bv", {0.0f});
    o->run(2 * 44100 / 64);
    ASSERT_TRUE(allZero(o->run(100)));
}

TEST(BowedBar, RecoversFromPoisonedState) {
    const Poisoning<BowedBar> cases[] = {
        {"line cells", [](BowedBar& b) { b.modeDelays[0].buffer[b.modeDelays[0].outPoint] = kNaN; }},
        {"line output", [](BowedBar& b) { b.modeDelays[2].lastOutput = kInf; }},
        {"filter", [](BowedBar& b) { b.bandFilters[1].state[0] = kNaN; }},
        {"velocity", [](BowedBar& b) { b.velocityInput = -kInf; }},
        {"everything",
         [](BowedBar& b) {
             for (DlineN& d : b.modeDelays)
                 for (int32_t i = 0; i < d.length; ++i) d.buffer[i] = kNaN;
             for (BiQuad& q : b.bandFilters) q.state[1] = kInf;
             b.velocityInput = kNaN;
         }},
    };
    auto leaky = [] {
        auto o = bowed();
        o->send("integration_const_", {0.5f});  // keeps the velocity memory in the loop
        return o;
    };
    forEachPoisoning<BowedBar>(cases, leaky, 20, [](sim::Object& o, const auto&) {
        o.run(100);
        EXPECT_TRUE(speaks(stats(o.run(700)), 0.01));
    });
}

// Without a leak the bow's velocity is the feedback's sum alone, except
// where the leak's zero still counts: a sum of zeros that are all -0 (the
// leak's +0 makes it +0), and a velocity gone infinite in the block, whose
// product with the leak is NaN. Blocks of 1 take the per-sample steps,
// blocks of 8 the stretches.
TEST(BowedBar, WithoutALeakTheVelocityKeepsTheLeaksZeroAndNaN) {
    plain::forEachCopy([](const char*) {
      for (int blockSize : {1, 8}) {
        SCOPED_TRACE(blockSize);
        auto o = make(44100, blockSize);
        bowForHelp(*o);
        o->run(500);
        o->send("bv", {0.0f});
        BowedBar& b = o->as<BowedBar>();
        for (int32_t i = 0; i < b.modeCount; ++i) {
            DlineN& d = b.modeDelays[i];
            for (int32_t c = 0; c < d.length; ++c) d.buffer[c] = -0.0f;
            d.lastOutput = -0.0f;
        }
        b.velocityInput = 0.5f;
        o->process();
        EXPECT_EQ(b.velocityInput, 0.0f);
        EXPECT_FALSE(std::signbit(b.velocityInput));
      }
    });
}

// The two copies of the perform routine in step, block by block: bowed with
// the help settings (where the friction at times takes pow), then with a
// loop gain that overflows the velocity mid-block. Blocks of 2 end just
// after a velocity first goes infinite.
TEST(BowedBar, BothCopiesAgreeOnEveryBlock) {
    if (!cpu::secondCopiesRun()) GTEST_SKIP() << "one copy only here";
    for (int blockSize : {2, 64}) {
        std::unique_ptr<sim::Object> copies[2];
        for (int c = 0; c < 2; ++c) {
            cpu::forced = c == 1 ? cpu::Copy::First : cpu::Copy::Second;
            copies[c] = make(44100, blockSize);
            cpu::forced = cpu::Copy::Chosen;
            bowForHelp(*copies[c]);
        }
        for (int block = 0; block < 3 * 44100 / blockSize + 2000; ++block) {
            if (block == 3 * 44100 / blockSize)
                for (auto& o : copies) o->as<BowedBar>().feedbackGain = 1e38f;
            const auto y0 = copies[0]->process()[0], y1 = copies[1]->process()[0];
            for (int k = 0; k < blockSize; ++k)
                ASSERT_TRUE(plain::sameBits(y0[k], y1[k])) << "block " << block << " of " << blockSize << ", " << k;
            const float v0 = copies[0]->as<BowedBar>().velocityInput, v1 = copies[1]->as<BowedBar>().velocityInput;
            ASSERT_TRUE(plain::sameBits(v0, v1)) << "block " << block << " of " << blockSize << ": " << v0 << ", " << v1;
        }
    }
}

TEST(BowedBar, BadInputNeverBreaksIt) {
    const std::map<std::string, float> helpValues = {{"float", 3.0f}, {"bpos", 0.8f},
                                                     {"bv", 0.1f},    {"GAIN", 0.999f},
                                                     {"integration_const_", 0.0f}, {"freq", 330.0f}};
    const std::vector<std::string> selectors = {"float", "bpos", "bv", "GAIN", "integration_const_", "freq"};
    forEachBadInput(selectors, badValues({1e-30f}), [&](const std::string& sel, float v) {
        auto o = bowed();
        send(*o, sel, v);
        o->run(30);
        const BowedBar& b = o->as<BowedBar>();
        ASSERT_GE(b.modeCount, 0);
        ASSERT_LE(b.modeCount, 4);
        for (const DlineN& d : b.modeDelays) ASSERT_TRUE(positionsInRange(d));
        // back to a speaking value, the bar sounds again
        send(*o, sel, helpValues.at(sel));
        if (sel != "freq") o->send("freq", {330.0f});
        o->run(600);
        EXPECT_TRUE(speaks(stats(o->run(200)), 0.01));
    });
}

TEST(BowedBar, MemoryIsReturnedAndAFailedLineLeavesItSilent) {
    const MemoryWatch memory;
    expectHoldsAndReturns([] { return make(); }, 4 * 2409 * sizeof(float), 5);
    testhost::clearConsole();
    testhost::failNextAllocations(1);
    {
        auto o = sim::create("bowedbar~");
        testhost::failNextAllocations(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(testhost::consoleTexts(),
                  (std::vector<std::string>{"error: DlineN: out of memory", "some people do this for a living..."}));
        o->dsp(64, 44100);
        bowForHelp(*o);
        o->send("freq", {220.0f});
        ASSERT_TRUE(allZero(o->run(200)));
    }
    EXPECT_TRUE(memory.allReturned());
}

// bowedbar~ as its algorithm reads, in the test's own plain unit generators.
// A new object is tuned for 440 Hz, as the class chooses to be.
struct BowedBarReference {
    float frictionSlope = 0.5f, bowPosition = 0.15f, bowVelocity = 0.5f, feedbackGain = 0.999f, integrationConst = 0;
    float frequency = 440, lastFrequency = 440;
    std::vector<plain::WholeLine> lines = std::vector<plain::WholeLine>(4, plain::WholeLine(2408));
    plain::BiQuad filters[4];
    float slope = 3.0f;
    const float ratios[4] = {1.0f, 2.756f, 5.404f, 8.933f};
    float gains[4];
    float velocityInput = 0;
    int modeCount = 0;
    float sampleRate;

    explicit BowedBarReference(float sr) : sampleRate(sr) {
        for (int i = 0; i < 4; ++i) lines[i].setDelay(int(100 / ratios[i]));
        applyFrequency(440);
    }
    void applyFrequency(float f) {
        if (!(f >= 20.0f)) f = 20.0f;
        if (f > 1568.0f) f = 1568.0f;
        frequency = f;
        modeCount = 4;
        const int baseLength = int(sampleRate / f);
        for (int i = 0; i < 4; ++i) {
            const int length = int(baseLength / ratios[i]);
            if (length <= 4) {
                modeCount = i;
                break;
            }
            lines[i].setDelay(float(length));
            lines[i].clear();
            filters[i].clear();
        }
        for (int i = 0; i < modeCount; ++i) {
            const float r = float(1.0 + (-0.5) * 6.28318530718 * f * ratios[i] / sampleRate);
            filters[i].resonance(f * ratios[i], r, sampleRate);
            filters[i].equalGainZeroes();
            filters[i].gain = float((1.0 - double(r) * r) * 0.5);
            lines[i].clear();
        }
    }
    void set(const std::string& s, float v) {
        plain::store(s, v,
                     {{"float", &frictionSlope},
                      {"bpos", &bowPosition},
                      {"bv", &bowVelocity},
                      {"GAIN", &feedbackGain},
                      {"integration_const_", &integrationConst},
                      {"freq", &frequency}});
    }
    void block(std::vector<float>& out, int n) {
        // a bar poisoned by NaN or infinity restarts from rest
        bool bad = !std::isfinite(velocityInput);
        for (int i = 0; i < modeCount; ++i)
            bad |= !std::isfinite(lines[i].last) || !std::isfinite(filters[i].w1) || !std::isfinite(filters[i].w2);
        if (bad) {
            for (int i = 0; i < 4; ++i) lines[i].clear(), filters[i].clear();
            velocityInput = 0;
        }
        const float f = frequency;
        if (f != lastFrequency) applyFrequency(f), lastFrequency = f;
        slope = frictionSlope;
        const double a = bowPosition * 6.283185307 * 0.5;
        gains[0] = float(std::fabs(std::sin(0.5 * a)));
        gains[1] = float(std::fabs(0.9 * std::sin(a)));
        gains[2] = float(std::fabs(0.81 * std::sin(1.5 * a)));
        gains[3] = float(std::fabs(0.729 * std::sin(2 * a)));
        for (int s = 0; s < n; ++s) {
            double v = double(integrationConst) * velocityInput;
            for (int i = 0; i < modeCount; ++i) v += feedbackGain * double(lines[i].last);
            velocityInput = float(v);
            const double difference = bowVelocity - double(velocityInput);
            const double injected = modeCount ? plain::bow(0, slope, float(difference)) * difference / modeCount : 0;
            double sum = 0;
            for (int i = 0; i < modeCount; ++i) {
                const float y = filters[i].tick(float(gains[i] * injected + feedbackGain * double(lines[i].last)));
                lines[i].tick(y);
                sum += y;
            }
            out.push_back(float(4.0 * sum));
        }
    }
};

// Bowed from the first block at the defaults, retuned to 1100 Hz (where the
// fourth mode is exactly 4 samples long, and dropped), the bow moved, the
// slope, leak and gain changed, a clamped frequency applied twice, then the
// bow lifted and the modes dying; then bowed again with a loop gain that
// overflows the velocity (the next sample takes the leak's NaN, and the bar
// restarts at the next block), and once more as it should.
TEST(BowedBar, SamplesMatchTheAlgorithmAsWritten) {
    const std::vector<plain::Cue> cues = {
        {40, "freq", 1100.0f}, {80, "bpos", 0.3f},  {100, "float", 2.0f}, {120, "integration_const_", 0.2f},
        {150, "GAIN", 0.995f}, {170, "freq", 2000.0f}, {200, "freq", 262.0f}, {200, "bv", 0.2f}, {240, "bv", 0.0f},
        {270, "bv", 0.1f}, {275, "GAIN", 1e38f}, {280, "GAIN", 0.999f}};
    plain::expectSamplesAsWritten<BowedBarReference>(
        "bowedbar~", cues, 300,
        [](const std::vector<float>& got, int blockSize) {
            EXPECT_GT(peak(got, 0, 240 * blockSize), 0.02f);  // it spoke
        });
}

// 44100 / 1100 gives a base length of 40; 40 / 8.933 = 4.48 truncates to 4,
// which is too short: three modes, and the fourth line keeps its old delay.
TEST(BowedBar, AModeExactlyFourSamplesLongIsDropped) {
    auto o = make();
    o->send("freq", {1100.0f});
    o->process();
    const BowedBar& b = o->as<BowedBar>();
    EXPECT_EQ(b.baseLength, 40);
    EXPECT_EQ(b.modeCount, 3);
    EXPECT_EQ(delayOf(b.modeDelays[2]), 7);  // 40 / 5.404
}

}  // namespace
