// Block-start care of feedback state.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_test.h"
#include "ugens/delay.h"
#include "ugens/guard.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::nanf("");

TEST(Guard, StatesBelowSilenceOrNotFiniteBecomeZero) {
    struct {
        float in, out;
    } cases[] = {{0.5f, 0.5f},   {-1e-19f, -1e-19f}, {1e30f, 1e30f}, {9e-21f, 0.0f}, {-1e-30f, 0.0f},
                 {1e-40f, 0.0f}, {kInf, 0.0f},       {-kInf, 0.0f},  {kNaN, 0.0f}};
    for (const auto& c : cases) {
        float s = c.in;
        guard::state(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

struct Line {
    DlineN d{};
    Line() {
        d.init(16);
        d.setDelay(16);
    }
    ~Line() { d.free(); }
};

TEST(Guard, LineClearedOnlyWhenSilentThroughoutOrPoisoned) {
    {
        Line l;  // sounding somewhere, quiet at the output: kept
        for (int i = 0; i < 17; ++i) l.d.tick(i == 3 ? 0.5f : 1e-25f);
        guard::line(l.d);
        EXPECT_EQ(l.d.buffer[3], 0.5f);
    }
    {
        Line l;  // every cell still to be read below silence: the line falls silent
        for (int i = 0; i < 17; ++i) l.d.tick(1e-25f);
        guard::line(l.d);
        EXPECT_EQ(l.d.lastOutput, 0.0f);
        for (int i = 0; i < 17; ++i) ASSERT_EQ(l.d.tick(0.0f), 0.0f) << i;
    }
    {
        Line l;  // a loud cell that is written again before it is read does not keep the line
        l.d.setDelay(4);
        for (int i = 0; i < 17; ++i) l.d.tick(i < 8 ? 0.5f : 1e-25f);
        guard::line(l.d);
        EXPECT_EQ(l.d.lastOutput, 0.0f);
        for (int i = 0; i < 17; ++i) ASSERT_EQ(l.d.tick(0.0f), 0.0f) << i;
    }
    {
        Line l;  // NaN reached the output: cleared although other cells sound
        for (int i = 0; i < 17; ++i) l.d.tick(i == 0 ? kNaN : 0.5f);
        ASSERT_TRUE(std::isnan(l.d.lastOutput));
        guard::line(l.d);
        for (int i = 0; i < l.d.length; ++i) EXPECT_EQ(l.d.buffer[i], 0.0f);
    }
    {
        Line l;  // loud output: untouched
        for (int i = 0; i < 17; ++i) l.d.tick(0.25f);
        guard::line(l.d);
        EXPECT_EQ(l.d.buffer[5], 0.25f);
    }
    DlineN none{};  // no buffer: nothing to do
    none.lastOutput = kNaN;
    guard::line(none);
    EXPECT_EQ(testhost::badReleases(), 0);
}

// A long line whose cells still to be read run past its end: one loud cell
// anywhere among them keeps the line (at either end of a run, on either side
// of the wrap); loud cells only among those written again first do not.
struct LongLine {
    static constexpr int kCells = 201;
    DlineN d{};
    explicit LongLine(int loudAt) {  // loudAt counts from the read position; -1: none
        d.init(kCells - 1);
        for (int i = 0; i < 230; ++i) d.tick(1e-25f);  // the write position past the end, at 29
        d.setDelay(150);
        if (loudAt >= 0) cell(loudAt) = 0.5f;
    }
    ~LongLine() { d.free(); }
    float& cell(int fromRead) { return d.buffer[(d.outPoint + fromRead) % d.length]; }
    int live() const { return (d.inPoint - d.outPoint + d.length) % d.length; }
};

TEST(Guard, LongLineLooksAtEveryCellStillToBeRead) {
    const LongLine quiet(-1);
    ASSERT_GT(quiet.d.outPoint + quiet.live(), quiet.d.length) << "the live cells wrap round";
    const int toEnd = quiet.d.length - quiet.d.outPoint;
    for (int loudAt : {0, 1, 31, 32, 33, toEnd - 1, toEnd, toEnd + 20, quiet.live() - 1}) {
        LongLine l(loudAt);
        guard::line(l.d);
        EXPECT_EQ(l.cell(loudAt), 0.5f) << loudAt;
        EXPECT_EQ(l.d.lastOutput, 1e-25f) << loudAt;
    }
    for (int behind : {0, 10}) {  // cells written again before they are read
        LongLine l(-1);
        l.d.buffer[(l.d.inPoint + behind) % l.d.length] = 0.5f;
        guard::line(l.d);
        EXPECT_EQ(l.d.lastOutput, 0.0f);
        for (int k = 0; k < l.live(); ++k) ASSERT_EQ(l.cell(k), 0.0f) << k;
    }
}

}  // namespace
