// The wave-table player on small hand-made tables.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument_testing.h"
#include "ugens/wavetable.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A trivial type has no constructor or destructor of its own, so nothing is set up or released
// automatically. The tests therefore zero each record with {}, call init to fill it and free to
// give the copy back.
static_assert(std::is_trivial_v<HeaderSnd> && std::is_standard_layout_v<HeaderSnd>);

// Most tests pass this ramp with a count of 5, which yields 4 playable samples and one guard slot.
// The 99 would become the peak if it were read, so the scaled values also show that it was left
// out.
class HeaderSndTest : public itest::MemoryCheckedTest {
protected:
    // values 1..4 with peak 4; the fifth value is never copied
    const std::vector<float> ramp{1, 2, 3, 4, 99};
};

// Each tick is followed by a read of lastOutput, and the tick's return value is kept when the
// caller passes a vector. The record isn't reset here, so successive calls continue from where the
// last one stopped.
std::vector<float> play(HeaderSnd& s, int ticks, std::vector<int>* finished = nullptr) {
    std::vector<float> out;
    for (int i = 0; i < ticks; ++i) {
        const int f = s.tick();
        if (finished) finished->push_back(f);
        out.push_back(s.lastOutput);
    }
    return out;
}

TEST_F(HeaderSndTest, CopyGuardAndNormalisation) {
    HeaderSnd loop{}, once{};
    loop.init(ramp.data(), 5, "looping");
    once.init(ramp.data(), 5, "oneshot");
    // Each record owns one copy of 5 floats, the guard included.
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, 2 * 5 * sizeof(float));
    EXPECT_EQ(loop.length, 4);
    EXPECT_EQ(loop.looping, 1);
    EXPECT_EQ(once.looping, 0);
    // Dividing by the peak 4 gives 0.25 to 1. The guard, the fifth slot, repeats the first sample
    // when looping and the last in one-shot mode, so interpolation past the last sample has a
    // proper neighbour.
    EXPECT_EQ(std::vector<float>(loop.data, loop.data + 5), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.25f}));
    EXPECT_EQ(std::vector<float>(once.data, once.data + 5), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 1}));
    for (const HeaderSnd* s : {&loop, &once}) {
        EXPECT_EQ(s->time, 0.0f);
        EXPECT_EQ(s->rate, 1.0f);
        EXPECT_EQ(s->interpolate, 0);
        EXPECT_EQ(s->finished, 0);
        EXPECT_EQ(s->lastOutput, 0.0f);
    }
    EXPECT_TRUE(testhost::console().empty());

    // the peak is taken by magnitude; a table of zeros stays as it is
    const float negative[] = {-2, 1, 0.5f, 0};
    const float zeros[] = {0, 0, 0, 0};
    HeaderSnd neg{}, zero{};
    neg.init(negative, 4, "oneshot");
    zero.init(zeros, 4, "looping");
    EXPECT_EQ(std::vector<float>(neg.data, neg.data + 4), (std::vector<float>{-1, 0.5f, 0.25f, 0.25f}));
    // The peak here is 0, so scaling by it would turn the samples into NaN.
    EXPECT_EQ(std::vector<float>(zero.data, zero.data + 4), (std::vector<float>{0, 0, 0, 0}));
    EXPECT_EQ(play(zero, 3), (std::vector<float>{0, 0, 0}));

    for (HeaderSnd* s : {&loop, &once, &neg, &zero}) s->free();
    EXPECT_EQ(loop.data, nullptr);
    // The first free left data null, so a repeated free must do no harm.
    loop.free();
}

TEST_F(HeaderSndTest, OneShot) {
    HeaderSnd s{};
    s.init(ramp.data(), 5, "oneshot");
    std::vector<int> fin;
    // A tick outputs the current position and then advances, so the first value is sample 0. The
    // fourth tick outputs the last sample and moves time to 4, the length, which is when it
    // reports finished.
    EXPECT_EQ(play(s, 6, &fin), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 1, 1}));
    EXPECT_EQ(fin, (std::vector<int>{0, 0, 0, 1, 1, 1}));  // finished on the fourth tick
    EXPECT_EQ(s.time, 4.0f);

    s.reset();
    EXPECT_EQ(s.finished, 0);
    EXPECT_EQ(s.time, 0.0f);
    EXPECT_EQ(s.lastOutput, 0.0f);
    EXPECT_EQ(play(s, 4), (std::vector<float>{0.25f, 0.5f, 0.75f, 1}));

    // played backwards it sticks at its start and never finishes
    s.reset();
    s.setRate(-1.0f);
    fin.clear();
    EXPECT_EQ(play(s, 5, &fin), std::vector<float>(5, 0.25f));
    EXPECT_EQ(fin, std::vector<int>(5, 0));

    // interpolated, the last position reads the guard (a copy of the last sample)
    s.reset();
    s.setRate(1.5f);
    fin.clear();
    // Successive times are 0, 1.5 and 3, and 1.5 falls midway between 0.5 and 0.75, giving 0.625.
    // The third tick steps to 4.5, past the end, so it reports finished and the next one holds the
    // guard value.
    EXPECT_EQ(play(s, 4, &fin), (std::vector<float>{0.25f, 0.625f, 1, 1}));
    EXPECT_EQ(fin, (std::vector<int>{0, 0, 1, 1}));
    s.free();
}

TEST_F(HeaderSndTest, Looping) {
    HeaderSnd s{};
    s.init(ramp.data(), 5, "looping");
    EXPECT_EQ(play(s, 9), (std::vector<float>{0.25f, 0.5f, 0.75f, 1, 0.25f, 0.5f, 0.75f, 1, 0.25f}));
    EXPECT_EQ(s.finished, 0);

    s.reset();
    s.setRate(-1.0f);  // backwards, wrapping to the end
    // From time 0 the step to -1 wraps to 3, so the last sample follows the first.
    EXPECT_EQ(play(s, 5), (std::vector<float>{0.25f, 1, 0.75f, 0.5f, 0.25f}));

    s.reset();
    s.setRate(0.5f);  // the last segment interpolates toward the first sample
    auto y = play(s, 9);
    EXPECT_EQ(y[7], 0.625f);  // time 3.5: between 1.0 and the guard 0.25
    EXPECT_EQ(y[8], 0.25f);

    s.reset();
    s.setRate(9.25f);  // several lengths per tick wrap as the loop does
    // This model wraps by repeated subtraction: 9.25 becomes 1.25, then 10.5 becomes 2.5. These
    // quarters are exact in binary, so the times can be compared for equality.
    float t = 0;
    for (int i = 0; i < 20; ++i) {
        s.tick();
        t += 9.25f;
        while (t >= 4) t -= 4;
        ASSERT_EQ(s.time, t);
    }
    s.free();
}

TEST_F(HeaderSndTest, SineCycleOf2047Samples) {
    std::vector<float> sine(2048);
    for (int i = 0; i < 2048; ++i) sine[i] = static_cast<float>(1e6 * std::sin(6.283185307179586 * (i + 1) / 2048));
    HeaderSnd s{};
    s.init(sine.data(), 2048, "looping");
    EXPECT_EQ(s.length, 2047);
    EXPECT_EQ(s.data[2047], s.data[0]);
    // The sine starts at i + 1, so index 511 is a quarter cycle and holds the peak, which scales
    // to exactly 1.
    EXPECT_EQ(s.data[511], 1.0f);
    s.setRate(1.0f);
    auto y = play(s, 2049);
    EXPECT_EQ(y[2047], y[0]);  // tick 2048 repeats tick 1
    EXPECT_EQ(y[2048], y[1]);
    // The cycle must not close a sample early: its length is 2047, with the 2048th slot serving
    // only as the guard.
    EXPECT_NE(y[2046], y[0]);

    s.setFreq(440, 44100);
    // The expected value multiplies in this order because an exact comparison depends on identical
    // rounding. The rate is about 20.4, so its fraction turns interpolation on.
    EXPECT_EQ(s.rate, (2047 / 44100.0f) * 440);
    EXPECT_EQ(s.interpolate, 1);
    s.setFreq(44100.0f / 2047, 44100);
    EXPECT_NEAR(s.rate, 1.0, 1e-6);
    s.free();
}

TEST_F(HeaderSndTest, RateSetsInterpolation) {
    HeaderSnd s{};
    s.init(ramp.data(), 5, "looping");
    // Of these rates only 1.5 and 0.001, positive with a fractional part, turn interpolation on.
    // The negative fraction -0.5 leaves it off, as do NaN and infinity.
    struct {
        float rate;
        int interpolate;
    } cases[] = {{2.0f, 0}, {1.5f, 1}, {-0.5f, 0}, {0.0f, 0}, {1e-3f, 1}, {-2.0f, 0}, {kNaN, 0}, {kInf, 0}};
    for (const auto& c : cases) {
        s.setRate(c.rate);
        EXPECT_EQ(s.interpolate, c.interpolate) << c.rate;
    }
    s.free();
}

TEST_F(HeaderSndTest, Modes) {
    // The mode must match exactly, including case. Anything else, a null pointer included, posts a
    // notice that isn't an error and plays as one-shot.
    struct {
        const char* mode;
        int looping;
        bool posts;
    } cases[] = {{"looping", 1, false}, {"oneshot", 0, false}, {"Looping", 0, true},
                 {"loop", 0, true},     {"", 0, true},         {nullptr, 0, true}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        HeaderSnd s{};
        s.init(ramp.data(), 5, c.mode);
        EXPECT_EQ(s.looping, c.looping) << (c.mode ? c.mode : "null");
        std::vector<std::string> expected;
        if (c.posts) expected.push_back("HeaderSnd: Unsupported mode, defaulting to one-shot");
        EXPECT_EQ(testhost::consoleTexts(), expected);
        EXPECT_FALSE(testhost::console().empty() == c.posts);
        if (c.posts) {
            EXPECT_FALSE(testhost::console()[0].isError);
            std::vector<int> fin;
            play(s, 5, &fin);
            EXPECT_EQ(fin.back(), 1);  // plays once
        }
        s.free();
    }
}

TEST_F(HeaderSndTest, FailedCopyIsSilentAndFinished) {
    // The failure must be armed before init, whose copy is the next allocation.
    testhost::failNextAllocations(1);
    HeaderSnd s{};
    s.init(ramp.data(), 5, "looping");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"HeaderSnd: out of memory!"});
    EXPECT_FALSE(testhost::console()[0].isError);
    EXPECT_EQ(s.data, nullptr);
    // Setting a rate or frequency, and later a reset, must not bring an empty record back to life:
    // every tick still returns 1 with output 0.
    s.setRate(1.5f);
    s.setFreq(100, 44100);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(s.tick(), 1);
        EXPECT_EQ(s.lastOutput, 0.0f);
    }
    s.reset();
    EXPECT_EQ(s.tick(), 1);
    s.free();

    // a zeroed record, and a table too short to hold a sample and its guard
    HeaderSnd zeroed{}, tiny{};
    EXPECT_EQ(zeroed.tick(), 1);
    // One value leaves room for a guard but no sample, so init must keep no copy.
    tiny.init(ramp.data(), 1, "oneshot");
    EXPECT_EQ(tiny.data, nullptr);
    EXPECT_EQ(tiny.tick(), 1);
    EXPECT_EQ(tiny.lastOutput, 0.0f);
    tiny.free();
}

TEST_F(HeaderSndTest, SecondInitGivesTheFirstCopyBack) {
    HeaderSnd s{};
    s.init(ramp.data(), 5, "looping");
    s.init(ramp.data(), 3, "oneshot");
    // Only the second copy's 3 floats remain. If the first had been kept, the difference would be
    // 8 floats.
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, 3 * sizeof(float));
    s.free();
}

TEST_F(HeaderSndTest, UnusualRatesStayInsideTheCopy) {
    const float rates[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, 3e9f + 0.5f, -3e9f,
                           -1e-7f, 1e-30f, 16777217.5f};
    for (const char* mode : {"looping", "oneshot"}) {
        HeaderSnd s{};
        s.init(ramp.data(), 5, mode);
        for (float r : rates) {
            for (bool viaFreq : {false, true}) {
                // The reset gives each rate a fresh start, since an earlier one may have left the
                // record finished.
                s.reset();
                if (viaFreq)
                    s.setFreq(r, 44100);
                else
                    s.setRate(r);
                // This has to follow the rate call, which sets interpolate itself and would
                // overwrite the 1.
                s.interpolate = 1;  // also read through the interpolating path
                for (int i = 0; i < 50; ++i) {
                    s.tick();
                    // While playing, time must stay below the length, so the sample after it is at
                    // most the guard at index 4. The table spans 0.25 to 1, so an output outside
                    // that range would mean a value not taken from the copy.
                    ASSERT_TRUE(s.finished || (s.time >= 0.0f && s.time < s.length)) << mode << " " << r;
                    ASSERT_TRUE(s.lastOutput >= 0.25f && s.lastOutput <= 1.0f) << mode << " " << r;
                }
            }
        }
        // a sample rate of 0 makes the rate infinite or NaN
        s.reset();
        // Dividing the length by 0 gives infinity, which stays infinite when multiplied by 440. In
        // the second call, multiplying it by 0 gives NaN.
        s.setFreq(440, 0);
        for (int i = 0; i < 10; ++i) s.tick();
        s.reset();
        s.setFreq(0, 0);
        for (int i = 0; i < 10; ++i) s.tick();
        EXPECT_TRUE(s.finished || s.time == 0.0f) << mode;
        s.free();
    }
    // a tiny backwards step from the start wraps to the start, not past the guard
    HeaderSnd s{};
    s.init(ramp.data(), 5, "looping");
    // Wrapping adds the length, and 4 - 1e-7 rounds to exactly 4 in a float. That equals the
    // length and is not a valid position, so time must end at 0.
    s.setRate(-1e-7f);
    s.tick();
    EXPECT_EQ(s.time, 0.0f);
    s.free();
}

}  // namespace
