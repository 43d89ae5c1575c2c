// The linear envelope and the vibrato oscillator.
#include <gtest/gtest.h>

#include <bit>

#include <cfloat>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "ugens/envelope.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(std::is_trivial_v<Envelope> && std::is_standard_layout_v<Envelope>);
static_assert(std::is_trivial_v<VibratoOsc> && std::is_standard_layout_v<VibratoOsc>);

TEST(Envelope, RampsAndLandsOnTheTarget) {
    Envelope e{};
    e.init();
    EXPECT_EQ(e.rate, 0.001f);
    EXPECT_EQ(e.state, 0);
    e.setTarget(1.0f);
    e.setRate(0.25f);
    EXPECT_EQ(e.state, 1);
    const float up[] = {0.25f, 0.5f, 0.75f, 1.0f};
    for (float v : up) EXPECT_EQ(e.tick(), v);
    EXPECT_EQ(e.state, 0);
    EXPECT_EQ(e.tick(), 1.0f);

    // down, with a step that does not divide the distance: ends exactly on the target
    e.setRate(-0.3f);
    EXPECT_EQ(e.rate, 0.3f);
    e.setTarget(0.0f);
    std::vector<float> down;
    while (e.state == 1 && down.size() < 10) down.push_back(e.tick());
    ASSERT_EQ(down.size(), 4u);
    EXPECT_NEAR(down[0], 0.7, 1e-6);
    EXPECT_NEAR(down[2], 0.1, 1e-6);
    EXPECT_EQ(down[3], 0.0f);

    e.setRate(-0.5f);
    EXPECT_EQ(e.rate, 0.5f);
}

TEST(Envelope, TargetEqualToValue) {
    Envelope e{};
    e.init();
    e.setTarget(0.0f);
    EXPECT_EQ(e.state, 0);  // left as it was
    EXPECT_EQ(e.tick(), 0.0f);

    // at the target but still ramping: one downward step lands on it and stops
    e.value = 0.5f;
    e.target = 0.5f;
    e.state = 1;
    e.setTarget(0.5f);
    EXPECT_EQ(e.state, 1);
    EXPECT_EQ(e.tick(), 0.5f);
    EXPECT_EQ(e.state, 0);
}

TEST(VibratoOsc, TableAndQuarterCycle) {
    VibratoOsc v{};
    v.init();
    EXPECT_EQ(v.rate, 1.0f);
    EXPECT_EQ(v.phase, 0.0f);
    EXPECT_EQ(v.table[0], 0.0f);
    EXPECT_EQ(v.table[256], 1.0f);
    EXPECT_EQ(v.table[100], static_cast<float>(std::sin(6.283185307 * 100 / 1024)));

    v.rate = 256;
    const float quarter[] = {1, 0, -1, 0, 1};
    for (float q : quarter) EXPECT_NEAR(v.tick(), q, 1e-6);

    v.rate = -256;  // backwards
    v.phase = 0;
    const float back[] = {-1, 0, 1, 0};
    for (float q : back) EXPECT_NEAR(v.tick(), q, 1e-6);
}

TEST(VibratoOsc, FixedRates) {
    VibratoOsc v{};
    v.init();
    v.rate = 1024;
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v.tick(), 0.0f);
    v.rate = 0;
    v.phase = 100.5f;
    const float held = v.tick();
    EXPECT_EQ(held, v.table[100] + 0.5f * (v.table[101] - v.table[100]));
    for (int i = 0; i < 5; ++i) EXPECT_EQ(v.tick(), held);

    // the last segment interpolates toward table[0]
    v.rate = 0.5f;
    v.phase = 1023.0f;
    EXPECT_EQ(v.tick(), v.table[1023] + 0.5f * (v.table[0] - v.table[1023]));
    EXPECT_EQ(v.phase, 1023.5f);
}

// Reference: the phase wrap exactly as the loops are written.
float loopWrap(float p) {
    while (p >= 1024) p -= 1024;
    while (p < 0) p += 1024;
    return p;
}

TEST(VibratoOsc, FastRatesWrapAsTheLoopDoes) {
    VibratoOsc v{};
    v.init();
    for (float rate : {5000.7f, -3000.3f, 2048.0f, -2048.25f, 1e6f + 0.5f, -123456.78f, 1023.9f}) {
        v.rate = rate;
        float p = 17.25f;
        v.phase = p;
        for (int i = 0; i < 50; ++i) {
            p = loopWrap(p + rate);
            v.tick();
            ASSERT_EQ(v.phase, p) << "rate " << rate << " tick " << i;
        }
    }
}

// ticks(count) against count single ticks, bit for bit, phases included. The
// first rows end just below the table's end in exact arithmetic while their
// rounded sums reach it: a block step that trusted the exact sum would skip
// their wrap. Read both ways: cell by cell, and through windows of eight
// cells (the rows near one cell a tick cross a window's edge).
TEST(VibratoOsc, BlockTicksAreSingleTicks) {
    struct Case {
        float phase, rate;
        int count;
    };
    const Case cases[] = {{0x1.df74d8p+9f, 0x1.04591p-2f, 256}, {0x1.ffc08ap+9f, 0x1.fd9e2p-10f, 255},
                          {0x1.ffb634p+9f, 0x1.2723eep-4f, 8},  {1023.9f, 0.001f, 64},
                          {0.0f, 0.0116100f, 256},              {1000.0f, 0.1376f, 200},
                          {5.0f, 0.0f, 64},                     {512.0f, 1023.99f, 17},
                          {3.0f, -0.25f, 64},                   {1023.0f, 1e-3f, 1},
                          {100.0f, 1.0f, 64},                   {100.5f, 0.99f, 64},
                          {1010.2f, 0.5f, 64},                  {1014.0f, 1.25f, 32},
                          {1016.2f, 0.86f, 16}};
    for (bool windows : {false, true})
    for (const Case& c : cases) {
        SCOPED_TRACE(windows ? "through windows" : "cell by cell");
        VibratoOsc block{}, single{};
        block.init();
        block.rate = c.rate;
        block.phase = c.phase;
        single = block;
        float v[256];
        if (windows) block.ticks<true>(v, c.count);
        else block.ticks(v, c.count);
        for (int k = 0; k < c.count; ++k) {
            const float y = single.tick();
            ASSERT_EQ(std::bit_cast<uint32_t>(v[k]), std::bit_cast<uint32_t>(y))
                << c.phase << " + " << c.rate << " tick " << k;
        }
        EXPECT_EQ(std::bit_cast<uint32_t>(block.phase), std::bit_cast<uint32_t>(single.phase)) << c.phase;
    }
}

TEST(VibratoOsc, UnusualRatesStayOnTheTable) {
    VibratoOsc v{};
    v.init();
    for (float rate : {kNaN, kInf, -kInf, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, 3e10f, -3e10f, -1e-6f, 1e-30f}) {
        v.phase = 0;
        v.rate = rate;
        for (int i = 0; i < 100; ++i) {
            const float y = v.tick();
            ASSERT_TRUE(v.phase >= 0.0f && v.phase < 1024.0f) << rate;
            ASSERT_TRUE(y >= -1.0f && y <= 1.0f) << rate;
        }
    }
    // a phase just below 0 whose wrap rounds up to 1024 reads the start of the cycle
    v.phase = 0;
    v.rate = -1e-6f;
    EXPECT_EQ(v.tick(), 0.0f);
    EXPECT_EQ(v.phase, 0.0f);
    // non-finite rates leave the oscillator at the start, silent
    v.rate = kNaN;
    v.phase = 300;
    EXPECT_EQ(v.tick(), 0.0f);
}

}  // namespace
