// chase~, escalator~ and weave~ in-process: each against a plain reference
// of its rule, the stated cases, creation limits and counters across blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host_test.h"
#include "utility_testing.h"

namespace {

using namespace utest;

// ---- chase~ ----------------------------------------------------------------

TEST(Chase, PortsAndGreeting) {
    // Emptying the shared console first leaves just the text that creation prints for the
    // comparison below.
    testhost::clearConsole();
    auto o = sim::create("chase~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"chase chase chase..."});
    ASSERT_EQ(o->inletCount(), 3);
    ASSERT_EQ(o->outletCount(), 2);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(o->inletIsSignal(i));
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(o->outletIsSignal(k));
}

// Outlet 0 must carry the larger of |c − a| and |c − b| and outlet 1 the smaller, whichever input
// each came from. With a = −1, b = 1 and c = 3 the distances are 4 and 2. All the inputs and
// distances are exact in binary, so plain equality is enough.
TEST(Chase, SortsTheTwoDistances) {
    struct {
        float a, b, c, larger, smaller;
    } cases[] = {
        {0.0f, 1.0f, 0.25f, 0.75f, 0.25f}, {0.0f, 1.0f, 0.5f, 0.5f, 0.5f},  {1.0f, 0.0f, 0.25f, 0.75f, 0.25f},
        {-1.0f, 1.0f, 3.0f, 4.0f, 2.0f},   {0.5f, 0.5f, -0.5f, 1.0f, 1.0f}, {2.0f, -3.0f, 0.0f, 3.0f, 2.0f},
    };
    for (sim::Buffers layout : kLayouts)
        for (const auto& c : cases) {
            auto o = sim::create("chase~");
            o->dsp(8, 44100, layout);
            auto out = o->process({std::vector<float>(8, c.a), std::vector<float>(8, c.b), std::vector<float>(8, c.c)});
            EXPECT_EQ(out[0][3], c.larger) << c.a << " " << c.b << " " << c.c << " layout " << int(layout);
            EXPECT_EQ(out[1][3], c.smaller) << c.a << " " << c.b << " " << c.c << " layout " << int(layout);
        }
}

TEST(Chase, MatchesItsRuleOnChangingSignalsInEveryLayout) {
    const int n = 640;
    const auto a = wave(n, 37, 1.0f), b = wave(n, 11, 0.7f, 0.2f);
    auto c = wave(n, 5, 2.0f);
    // A NaN in c makes both distances NaN and an infinity makes both infinite, so non-finite
    // samples pass through the sorting in each layout and block size.
    c[100] = kNaN;
    c[101] = kInf;
    std::vector<float> larger, smaller;
    for (int i = 0; i < n; ++i) {
        const float d1 = std::fabs(c[i] - a[i]), d2 = std::fabs(c[i] - b[i]);
        // When d1 > d2 is false, which includes ties and NaN, d2 goes to the larger side and d1 to
        // the smaller.
        larger.push_back(d1 > d2 ? d1 : d2);
        smaller.push_back(d1 > d2 ? d2 : d1);
    }
    for (sim::Buffers layout : kLayouts)
        for (int block : {1, 3, 64}) {
            auto o = sim::create("chase~");
            const auto out = runWhole(*o, {a, b, c}, block, layout);
            EXPECT_TRUE(sameBits(out[0], larger)) << "block " << block << " layout " << int(layout);
            EXPECT_TRUE(sameBits(out[1], smaller)) << "block " << block << " layout " << int(layout);
        }
}

// ---- escalator~ ---------------------------------------------------------------

float escalate(float v, int mode) {
    // trunc rounds towards zero and fmod keeps the sign of v. In mode 0, −2.7 has the fraction
    // −0.7, which is below 0.5, and gives −2. In mode 1, −2.3 has a non-zero fraction and gives −2
    // + 1 = −1. For an infinity fmod returns NaN, which mode 1 takes as a fraction, but adding 1
    // leaves the infinity as it is.
    const float t = std::trunc(v);
    const double f = std::fmod(v, 1.0);
    if (mode == 0) return f >= 0.5 ? t + 1.0f : t;
    if (mode == 1) return f != 0.0 ? t + 1.0f : t;
    return t;
}

// The output for `v` of an escalator~ made with `args` and then sent `floats`.
float escalatorGives(std::vector<sim::Arg> args, std::vector<float> floats, float v) {
    // The floats go in after creation and before dsp, in order, so the last one decides the mode
    // used for the block.
    auto o = sim::create("escalator~", args);
    for (float f : floats) EXPECT_TRUE(o->sendFloat(0, f));
    o->dsp(4);
    return o->process({std::vector<float>(4, v)})[0][2];
}

TEST(Escalator, PortsAndCreditLine) {
    testhost::clearConsole();
    auto o = sim::create("escalator~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"escalator~: quantiser, by the Zembrati authors"});
    ASSERT_EQ(o->inletCount(), 2);
    EXPECT_TRUE(o->inletIsSignal(0));
    EXPECT_TRUE(o->inletIsSignal(1));
    ASSERT_EQ(o->outletCount(), 1);
}

TEST(Escalator, QuantiserSteps) {
    struct {
        std::vector<sim::Arg> args;
        std::vector<float> floats;
        float in, out;
    } cases[] = {
        // no argument: mode 1, any fraction steps up
        {{}, {}, 2.0f, 2.0f},
        {{}, {}, 2.01f, 3.0f},
        {{}, {}, -2.3f, -1.0f},
        {{}, {}, -2.0f, -2.0f},
        // a float 0 switches to mode 0: halves round up, negatives truncate
        {{}, {0.0f}, 2.5f, 3.0f},
        {{}, {0.0f}, 2.49f, 2.0f},
        {{}, {0.0f}, -2.7f, -2.0f},
        // mode -1 truncates
        {{}, {-1.0f}, 2.99f, 2.0f},
        {{}, {-1.0f}, -2.99f, -2.0f},
        // creation limits: 5 is mode 1, -3 mode -1, 0.7 truncates to mode 0
        {{5.0f}, {}, 2.01f, 3.0f},
        {{-3.0f}, {}, 2.99f, 2.0f},
        {{0.7f}, {}, 2.5f, 3.0f},
        {{0.7f}, {}, 2.2f, 2.0f},
        // floats are truncated and limited too
        {{}, {7.9f}, 2.01f, 3.0f},
        {{}, {-0.9f}, 2.5f, 3.0f},
        {{}, {-1e30f}, 2.99f, 2.0f},
        {{}, {kNaN}, 2.5f, 3.0f},
        // values beyond any integer type keep their size
        {{}, {}, 1e30f, 1e30f},
        {{}, {}, -kInf, -kInf},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escalatorGives(c.args, c.floats, c.in), c.out) << c.in << " after " << c.floats.size() << " floats";
}

TEST(Escalator, EachModeMatchesItsRuleAndIgnoresTheRightInlet) {
    std::vector<float> in;
    // Steps of 1/16 from −18.75 up, with 0.01 or 0.02 added away from zero on two samples of
    // three. Where i is a multiple of 3 the value stays on the grid, so exact integers (i = 48
    // gives 3) and exact halves (i = 24 gives 1.5) are both among the inputs.
    for (int i = -300; i < 340; ++i) in.push_back(float(i) * 0.0625f + 0.01f * float(i % 3));
    in[7] = kNaN;
    in[8] = kInf;
    // The expected output is computed from the left input alone, so any influence of this second
    // signal would show as a difference.
    const auto noise = wave(in.size(), 3, 100.0f);
    for (int mode : {-1, 0, 1}) {
        std::vector<float> want;
        for (float v : in) want.push_back(escalate(v, mode));
        for (sim::Buffers layout : kLayouts) {
            auto o = sim::create("escalator~");
            o->sendFloat(0, float(mode));
            EXPECT_TRUE(sameBits(runWhole(*o, {in, noise}, 64, layout)[0], want))
                << "mode " << mode << " layout " << int(layout);
        }
    }
}

// ---- weave~ --------------------------------------------------------------------

// The divider as its rule reads, one sample at a time.
struct WeaveReference {
    // v counts falling edges while phase is 0, u counts rising edges while phase is 1. The edge
    // that switches the phase already counts as one for the other side, so later stretches last n1
    // or n2 edges, while the first one, starting from v = 0, needs n1 + 1.
    int n1, n2, phase = 0, v = 0, u = 0;
    bool previous = false;
    float step(float x) {
        // Zero and NaN both fail this comparison and count as low.
        const bool high = x > 0.0f;
        if (high && !previous && phase == 1) {
            if (u < n2) ++u;
            else phase = 0, u = 0, ++v;
        }
        // The test is v < n1, not equality, so if n1 is lowered below the running count the next
        // falling edge switches the phase at once.
        if (!high && previous && phase == 0) {
            if (v < n1) ++v;
            else phase = 1, v = 0, ++u;
        }
        // Stored last, because both edge tests above need the state of the sample before.
        previous = high;
        return phase ? 1.0f : -1.0f;
    }
};

// A square wave of `period` samples, high for the first half.
std::vector<float> square(int count, int period) {
    // The first falling edge is at sample period / 2 and the next ones follow a full period apart.
    std::vector<float> v(count);
    for (int i = 0; i < count; ++i) v[i] = (i % period) < period / 2 ? 1.0f : -1.0f;
    return v;
}

TEST(Weave, PortsAndCreditLine) {
    testhost::clearConsole();
    auto o = sim::create("weave~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"weave~: edge divider, by the Zembrati authors"});
    ASSERT_EQ(o->inletCount(), 2);
    EXPECT_TRUE(o->inletIsSignal(0));
    // The second inlet takes floats under the selector ft1 and no signal, so the second count can
    // change only by message.
    EXPECT_FALSE(o->inletIsSignal(1));
    EXPECT_EQ(o->inletSelector(1), "ft1");
    ASSERT_EQ(o->outletCount(), 1);
}

TEST(Weave, DefaultsDivideASquareWaveAsDescribed) {
    // Period 8: -1 until the third falling edge (sample 20), then +1 for one
    // and a half periods and -1 for one and a half periods, and so on.
    const auto out = runWhole(*sim::create("weave~"), {square(400, 8)}, 64)[0];
    // Falling edges come at 4, 12 and 20, and the third exceeds the count of 2. The switch at 20
    // counts as one, the rise at 24 makes two and the rise at 32 switches back: 12 samples. The
    // falls at 36 and 44 do the same for the other side.
    for (int i = 0; i < 400; ++i) {
        const float want = i < 20 ? -1.0f : ((i - 20) % 24) < 12 ? 1.0f : -1.0f;
        ASSERT_EQ(out[i], want) << "sample " << i;
    }
}

TEST(Weave, OneAndOneFollowsTheInputInverted) {
    // Falling edges come at 5 and 15. From 15 on, each switch leaves the other counter at 1, which
    // already equals its limit, so every following edge switches again.
    const auto in = square(200, 10);
    const auto out = runWhole(*sim::create("weave~", {1.0f, 1.0f}), {in}, 64)[0];
    // start-up lasts to the second falling edge (sample 15)
    for (int i = 0; i < 15; ++i) EXPECT_EQ(out[i], -1.0f) << i;
    for (int i = 15; i < 200; ++i) ASSERT_EQ(out[i], in[i] > 0 ? -1.0f : 1.0f) << i;
}

// A creation argument of 0 keeps the default of 2, but 0.5 is not 0 and ends up as 1. A float 0
// sent later gives 1, not the default. Inlet 0 sets n1 and inlet 1 sets n2.
TEST(Weave, CountsFromArgumentsAndMessages) {
    struct {
        std::vector<sim::Arg> args;
        std::vector<std::pair<int, float>> floats;  // inlet, value
        int n1, n2;
    } cases[] = {
        {{}, {}, 2, 2},
        {{0.0f, 0.0f}, {}, 2, 2},
        {{3.7f, 5.2f}, {}, 3, 5},
        {{-4.0f, 0.5f}, {}, 1, 1},
        {{1e30f, -1e30f}, {}, 2147483647, 1},
        {{}, {{0, 0.0f}}, 1, 2},
        {{}, {{0, -4.0f}}, 1, 2},
        {{}, {{0, 3.9f}, {1, 4.0f}}, 3, 4},
        {{}, {{1, 0.0f}}, 2, 1},
        {{}, {{1, kNaN}, {0, kNaN}}, 1, 1},
    };
    const auto in = square(2000, 6);
    for (const auto& c : cases) {
        auto o = sim::create("weave~", c.args);
        for (const auto& [inlet, value] : c.floats) EXPECT_TRUE(o->sendFloat(inlet, value));
        WeaveReference r{c.n1, c.n2};
        std::vector<float> want;
        for (float x : in) want.push_back(r.step(x));
        EXPECT_TRUE(sameBits(runWhole(*o, {in}, 64)[0], want)) << c.n1 << " " << c.n2;
    }
}

TEST(Weave, CountersCarryAcrossBlocksAndCountChanges) {
    // Irregular crossings, zeros counting as low, and counts changed between
    // blocks without a reset: against the reference in every layout and
    // block size.
    auto in = wave(3000, 37, 1.0f, 0.2f);
    // These zeros cut into the positive stretches and so add falling and rising edges at uneven
    // distances.
    for (int i = 0; i < 3000; i += 7) in[i] = 0.0f;
    in[500] = kNaN;
    struct Change {
        int at, inlet;
        float value;
    };
    // Each position is a multiple of 384, which 1, 3, 64 and 128 all divide, so a change falls on
    // the start of a block at the same sample in each run. Some changes lower a count, which may
    // then be below the running counter.
    const Change changes[] = {{384, 0, 5}, {768, 1, 1}, {1152, 0, 1}, {1536, 1, 7}, {1920, 0, 3}};
    for (int block : {1, 3, 64, 128})
        for (sim::Buffers layout : kLayouts) {
            auto o = sim::create("weave~", {2.0f, 3.0f});
            o->dsp(block, 44100, layout);
            WeaveReference r{2, 3};
            std::vector<float> got, want;
            for (int at = 0; at < 3000; at += block) {
                for (const auto& c : changes)
                    if (c.at >= at && c.at < at + block) {
                        o->sendFloat(c.inlet, c.value);
                        (c.inlet == 0 ? r.n1 : r.n2) = int(c.value);
                    }
                std::vector<float> x(in.begin() + at, in.begin() + std::min(at + block, 3000));
                // 3000 is not a multiple of 64 or 128. The last block is filled with zeros, and
                // the reference is stepped through them too, so both results keep the same length.
                x.resize(block, 0.0f);
                for (float s : x) want.push_back(r.step(s));
                auto out = o->process({x})[0];
                got.insert(got.end(), out.begin(), out.end());
            }
            EXPECT_TRUE(sameBits(got, want)) << "block " << block << " layout " << int(layout);
        }
}

}  // namespace
