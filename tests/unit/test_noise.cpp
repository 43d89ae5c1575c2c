// random~ and jitter~ in-process: their draws of the shared generator, sample
// for sample against the rule, the range and mode limits, and the bang.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/random.h"
#include "host_test.h"
#include "utility_testing.h"

namespace {

using namespace utest;

// Nearly 1/32767, so the largest draw, 32767, scales to about 1.00000002 rather than exactly 1.
// The upper limits checked below therefore leave a small margin.
constexpr float kScale = 0.00003051851f;

// The product is formed in double and rounded to float once. The tests compare with ASSERT_EQ, so
// rounding at an intermediate step could change the last bit. With range 1000, draw 41 gives about
// 1.25.
float randomSample(int draw, int range) { return float(double(draw) * double(kScale) * double(range)); }

// Maps a draw to x - range up to about x + range. With x = 0 and range 1, draw 41 gives about
// -0.9975.
float jitterSample(float x, int draw, float range) {
    // This product stays in float, unlike the one in randomSample.
    const float scaled = (float(draw) * kScale) * range;
    // x - range is rounded to float first. The literal 2.0 then makes the sum a double, which is
    // rounded once at the end. Regrouping the terms can break the bit-for-bit comparisons.
    return float((x - range) + scaled * 2.0);
}

// Same spread as jitterSample but without the input, giving one offset to add to a whole block.
// Here range is subtracted in double, after the doubling.
float manualOffset(int draw, float range) { return float(((float(draw) * kScale) * range) * 2.0 - range); }

// The draws the generator gives from `state` on.
std::vector<int> drawsFrom(std::uint32_t state, int count) {
    std::vector<int> d;
    for (int i = 0; i < count; ++i) {
        // The state moves on before it is read and wraps modulo 2^32. From state 1 it becomes
        // 2745024, whose bits 16 to 30 give the draw 41.
        state = state * 214013u + 2531011u;
        d.push_back(int((state >> 16) & 0x7FFF));
    }
    return d;
}

// Comparing this with rng::state proves how many draws were made, which matching samples alone
// can't show.
std::uint32_t stateAfter(std::uint32_t state, int draws) {
    for (int i = 0; i < draws; ++i) state = state * 214013u + 2531011u;
    return state;
}

class RandomJitterTest : public ::testing::Test {
protected:
    // The generator and the console outlive a single test, so both are reset here. Tests that
    // don't seed for themselves rely on the state being 1.
    void SetUp() override {
        testhost::clearConsole();
        rng::seed(1);
    }
};

TEST_F(RandomJitterTest, PortsAndConsole) {
    auto r = sim::create("random~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"random~: noise generator, by the Zembrati authors"});
    ASSERT_EQ(r->inletCount(), 1);
    EXPECT_TRUE(r->inletIsSignal(0));
    ASSERT_EQ(r->outletCount(), 1);
    // Emptied so that the next console check sees only what creating jitter~ prints.
    testhost::clearConsole();
    auto j = sim::create("jitter~");
    EXPECT_TRUE(testhost::consoleTexts().empty());
    ASSERT_EQ(j->inletCount(), 1);
    EXPECT_TRUE(j->inletIsSignal(0));
    ASSERT_EQ(j->outletCount(), 1);
    EXPECT_FALSE(j->sendFloat(0, 0.5f)) << "jitter~ has no float method";
    EXPECT_EQ(rng::state, 1u) << "creating them draws nothing";
}

TEST_F(RandomJitterTest, RandomRangeRules) {
    // The range is truncated to an integer and held within 1 to 65535. Zero is treated differently
    // by route: 0.5 as a creation argument truncates to 0 and gives the default 1000, while 0.9 in
    // a "range" message gives 1. NaN in a message also gives 1.
    struct {
        std::vector<sim::Arg> args;
        const char* selector;  // nullptr: none; "float": a float at the inlet
        float value;
        int range;
    } cases[] = {
        {{}, nullptr, 0, 1000},         {{70000.0f}, nullptr, 0, 65535}, {{0.5f}, nullptr, 0, 1000},
        {{-5.0f}, nullptr, 0, 1},       {{3.9f}, nullptr, 0, 3},         {{65535.9f}, nullptr, 0, 65535},
        {{1e30f}, nullptr, 0, 65535},   {{-1e30f}, nullptr, 0, 1},       {{}, "float", -3.0f, 1},
        {{}, "range", 0.0f, 1},         {{}, "range", 0.9f, 1},          {{}, "range", 12.7f, 12},
        {{}, "range", 1e30f, 65535},    {{}, "float", kInf, 65535},      {{}, "range", kNaN, 1},
        {{}, "float", 70000.0f, 65535},
    };
    for (const auto& c : cases) {
        auto o = sim::create("random~", c.args);
        if (c.selector && std::string(c.selector) == "float") {
            EXPECT_TRUE(o->sendFloat(0, c.value));
        } else if (c.selector) {
            EXPECT_TRUE(o->send(c.selector, {c.value}));
        }
        // Seeded after creation and messages, so that sample 0 matches the first draw from 7. The
        // constant input of 5 must leave the output unchanged.
        rng::seed(7);
        const auto out = runWhole(*o, {std::vector<float>(512, 5.0f)}, 64)[0];
        const auto d = drawsFrom(7, 512);
        float top = 0;
        for (int i = 0; i < 512; ++i) {
            ASSERT_EQ(out[i], randomSample(d[i], c.range)) << "range " << c.range << " sample " << i;
            top = std::max(top, out[i]);
        }
        EXPECT_LE(top, float(c.range) * 1.0001f);
        // Without this lower bound, a range set too small would show only in the exact comparison.
        // It depends on seed 7 giving a draw within one percent of the top among its 512.
        EXPECT_GE(top, float(c.range) * 0.99f) << "the range is reached";
    }
}

TEST_F(RandomJitterTest, RandomDrawsOncePerSampleInEveryBlockSize) {
    for (int block : {1, 3, 64, 256}) {
        auto o = sim::create("random~", {100.0f});
        rng::seed(1);
        const auto got = runWhole(*o, {std::vector<float>(block * 5, 0.0f)}, block)[0];
        const auto d = drawsFrom(1, block * 5);
        for (int i = 0; i < block * 5; ++i) ASSERT_EQ(got[i], randomSample(d[i], 100)) << block << " " << i;
        // Catches extra draws at block boundaries: five blocks of 3 must advance the state by
        // exactly 15.
        EXPECT_EQ(rng::state, stateAfter(1, block * 5));
    }
}

TEST_F(RandomJitterTest, JitterCreationAndMessageLimits) {
    // The range shows in the manual offset drawn by a bang from a known state.
    struct {
        std::vector<sim::Arg> args;
        const char* selector;
        float value;
        float range;
    } cases[] = {
        {{0.1f, 1.0f}, nullptr, 0, 0.1f},   {{-2.0f, 1.0f}, nullptr, 0, 0.0f},
        {{1e6f, 1.0f}, nullptr, 0, 65535.0f}, {{kNaN, 1.0f}, nullptr, 0, 0.0f},
        {{0.0f, 1.0f}, "range", 100000.0f, 65535.0f}, {{0.0f, 1.0f}, "range", -1.0f, 0.0f},
        {{0.0f, 1.0f}, "range", 2.5f, 2.5f},  {{0.0f, 1.0f}, "range", kNaN, 0.0f},
        {{0.0f, 1.0f}, "range", kInf, 65535.0f},
    };
    for (const auto& c : cases) {
        auto o = sim::create("jitter~", c.args);
        if (c.selector) {
            EXPECT_TRUE(o->send(c.selector, {c.value}));
        }
        // Must come before the bang, because the expected offset uses the first draw after state
        // 99.
        rng::seed(99);
        EXPECT_TRUE(o->sendBang());
        const auto out = runWhole(*o, {std::vector<float>(64, 0.25f)}, 64)[0];
        const float offset = manualOffset(drawsFrom(99, 1)[0], c.range);
        for (float y : out) ASSERT_EQ(y, 0.25f + offset) << "range " << c.range;
    }
    // the manual flag: 0 or absent automatic, otherwise truncated and limited
    struct {
        std::vector<sim::Arg> args;
        std::vector<float> manual;  // `manual` messages
        bool drawsPerSample;
    } flags[] = {{{}, {}, true},           {{1.0f, 0.0f}, {}, true},  {{1.0f, 0.9f}, {}, true},
                 {{1.0f, 7.0f}, {}, false}, {{1.0f, -3.0f}, {}, true}, {{1.0f}, {1.0f}, false},
                 {{1.0f, 1.0f}, {0.0f}, true}, {{1.0f}, {1.5f}, false}, {{1.0f}, {kNaN}, true}};
    for (const auto& f : flags) {
        auto o = sim::create("jitter~", f.args);
        for (float m : f.manual) EXPECT_TRUE(o->send("manual", {m}));
        rng::seed(5);
        runWhole(*o, {std::vector<float>(64, 0.0f)}, 64);
        // No bang is sent, so manual mode must leave the state at 5. In automatic mode 64 draws
        // can't lead back to 5, since the generator's period is 2^32.
        EXPECT_EQ(rng::state != 5u, f.drawsPerSample);
    }
}

TEST_F(RandomJitterTest, JitterAutomaticMatchesItsRule) {
    const auto in = wave(700, 50, 3.0f);
    for (float range : {0.0f, 0.01f, 1.0f, 65535.0f})
        for (sim::Buffers layout : kLayouts)
            for (int block : {1, 64}) {
                auto o = sim::create("jitter~", {range});
                rng::seed(3);
                const auto out = runWhole(*o, {in}, block, layout)[0];
                const auto d = drawsFrom(3, 700);
                std::vector<float> want;
                // Sample i uses draw i whatever the block size or buffer layout, so one expected
                // list serves each combination.
                for (int i = 0; i < 700; ++i) want.push_back(jitterSample(in[i], d[i], range));
                EXPECT_TRUE(sameBits(out, want)) << range << " layout " << int(layout) << " block " << block;
                for (int i = 0; i < 700; ++i) {
                    // The relative margin covers a full draw scaling slightly above 1, and the
                    // absolute one covers rounding when the range is small.
                    ASSERT_GE(out[i], in[i] - range * 1.0001f - 1e-6f);
                    ASSERT_LE(out[i], in[i] + range * 1.0001f + 1e-6f);
                }
            }
}

// The default range is 0, which reduces the rule to the input itself. The draws still happen, so
// the object shifts the sequence seen by others that share the generator.
TEST_F(RandomJitterTest, JitterWithNoArgumentsPassesInputButStillDraws) {
    auto o = sim::create("jitter~");
    const auto in = wave(128, 9, 0.8f);
    const auto out = runWhole(*o, {in}, 64)[0];
    EXPECT_TRUE(sameBits(out, in));
    EXPECT_EQ(rng::state, stateAfter(1, 128));
}

TEST_F(RandomJitterTest, JitterManualHoldsOneOffsetPerBang) {
    auto o = sim::create("jitter~", {0.1f, 1.0f});
    o->dsp(64);
    const auto in = wave(64, 13, 0.5f);
    // Runs the same object again on each call, so an offset set by a bang has to survive from one
    // block to the next.
    auto block = [&] { return o->process({in})[0]; };
    auto first = block();
    EXPECT_TRUE(sameBits(first, in)) << "adds 0 until the first bang";
    EXPECT_EQ(rng::state, 1u) << "no draw without a bang";
    for (int bang = 0; bang < 3; ++bang) {
        // Looks ahead without disturbing the generator, since drawsFrom works on its own copy of
        // the state. It has to run before the bang uses that draw.
        const int d = drawsFrom(rng::state, 1)[0];
        o->sendBang();
        const float offset = manualOffset(d, 0.1f);
        EXPECT_GE(offset, -0.1f);
        EXPECT_LE(offset, 0.1f);
        // Two blocks per bang show that the offset is held rather than drawn again for each block.
        for (int b = 0; b < 2; ++b) {
            const auto out = block();
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], in[i] + offset) << bang;
        }
    }
}

TEST_F(RandomJitterTest, ObjectsSharingTheGeneratorInterleaveTheirDraws) {
    // In a chain random~ then jitter~: random~ takes the block's first 64 draws.
    auto r = sim::create("random~", {10.0f});
    auto j = sim::create("jitter~", {1.0f});
    r->dsp(64);
    j->dsp(64);
    const auto d = drawsFrom(1, 256);
    const std::vector<float> x(64, 0.0f);
    for (int b = 0; b < 2; ++b) {
        // The order of these two process calls decides who gets which draws; swapping them would
        // break both comparisons.
        const auto noise = r->process()[0];
        const auto jittered = j->process({x})[0];
        for (int i = 0; i < 64; ++i) {
            // Each round uses 128 draws. In round 1, random~ gets draws 128 to 191 and jitter~
            // gets 192 to 255.
            ASSERT_EQ(noise[i], randomSample(d[128 * b + i], 10));
            ASSERT_EQ(jittered[i], jitterSample(0.0f, d[128 * b + 64 + i], 1.0f));
        }
    }
}

}  // namespace
