// Allpass, linear and whole-sample delay lines: lengths, read positions,
// interpolation, allocation and release, and unusual delays.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument_testing.h"
#include "ugens/delay.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(std::is_trivial_v<DlineA> && std::is_standard_layout_v<DlineA>);
static_assert(std::is_trivial_v<DlineL> && std::is_standard_layout_v<DlineL>);
static_assert(std::is_trivial_v<DlineN> && std::is_standard_layout_v<DlineN>);

// Checks that every block taken during a test is given back with its size.
class DelayTest : public itest::MemoryCheckedTest {};

template <class Line>
std::vector<float> impulseResponse(Line& line, int n) {
    std::vector<float> out;
    for (int i = 0; i < n; ++i) out.push_back(line.tick(i == 0 ? 1.0f : 0.0f));
    return out;
}

// The tick at which an impulse first comes out, or -1.
template <class Line>
int firstNonZero(Line& line, int n) {
    auto y = impulseResponse(line, n);
    for (int i = 0; i < n; ++i)
        if (y[i] != 0.0f) return i;
    return -1;
}

TEST_F(DelayTest, SizesAndInitialReadPosition) {
    DlineN n5{};
    n5.init(5);
    EXPECT_EQ(n5.length, 6);  // one cell more than asked
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, 6 * sizeof(float));
    EXPECT_EQ(n5.inPoint, 0);
    EXPECT_EQ(n5.outPoint, 3);

    DlineN n{};
    n.init(1024);
    EXPECT_EQ(n.length, 1025);
    EXPECT_EQ(n.outPoint, 512);
    EXPECT_EQ(firstNonZero(n, 2000), 513);  // half a line behind before any setDelay

    DlineA a{};
    a.init(8);
    DlineL l{};
    l.init(8);
    EXPECT_EQ(a.length, 8);
    EXPECT_EQ(l.length, 8);
    EXPECT_EQ(a.outPoint, 4);
    EXPECT_EQ(l.outPoint, 4);
    // coeff 0: the allpass returns the previous cell read, one sample later
    EXPECT_EQ(firstNonZero(a, 20), 5);
    // interpolation weights start at 0
    for (int i = 0; i < 40; ++i) ASSERT_EQ(l.tick(1.0f), 0.0f);

    for (float* cell = n5.buffer; cell < n5.buffer + n5.length; ++cell) EXPECT_EQ(*cell, 0.0f);
    n5.free();
    EXPECT_EQ(n5.buffer, nullptr);
    n5.free();  // nothing left to give back
    n.free();
    a.free();
    l.free();
    EXPECT_TRUE(testhost::console().empty());
}

TEST_F(DelayTest, WholeSampleDelays) {
    struct {
        int n;
        float lag;
        int delay;
    } cases[] = {
        {5, 5.0f, 5}, {5, 9.0f, 5},  {5, 0.0f, 0},  {5, 2.9f, 2},  // integer part
        {9, -3.0f, 7},                                              // -d acts as length - d
        {9, -2.5f, 8},  {9, 1e30f, 9}, {0, 0.0f, 0}, {0, 3.0f, 0},  // one cell: delay 0 only
    };
    for (const auto& c : cases) {
        DlineN line{};
        line.init(c.n);
        line.setDelay(c.lag);
        EXPECT_EQ(firstNonZero(line, 40), c.delay) << "n " << c.n << " lag " << c.lag;
        line.free();
    }
    DlineN pass{};
    pass.init(16);
    pass.setDelay(0);
    for (float x : {0.25f, -3.0f, 7.5f}) EXPECT_EQ(pass.tick(x), x);
    EXPECT_EQ(pass.lastOutput, 7.5f);
    pass.free();
}

TEST_F(DelayTest, LinearInterpolation) {
    DlineL line{};
    line.init(8);
    line.setDelay(2.25f);
    EXPECT_EQ(line.alpha, 0.75f);
    EXPECT_EQ(line.omAlpha, 0.25f);
    EXPECT_EQ(impulseResponse(line, 12), (std::vector<float>{0, 0, 0.75f, 0.25f, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(line.lastOutput, 0.0f);

    struct {
        float lag;
        int delay;  // first tick of an integer delay
    } cases[] = {{0, 0}, {7, 7}, {8, 7}, {1e9f, 7}, {-3, 5}, {3, 3}};
    for (const auto& c : cases) {
        line.clear();
        line.setDelay(c.lag);
        auto y = impulseResponse(line, 20);
        for (int i = 0; i < 20; ++i)
            EXPECT_EQ(y[i], i == c.delay ? 1.0f : 0.0f) << "lag " << c.lag << " tick " << i;
    }
    line.free();
}

TEST_F(DelayTest, AllpassInterpolation) {
    DlineA line{};
    line.init(64);
    line.setDelay(10.5f);
    EXPECT_EQ(line.alpha, 0.5f);
    EXPECT_FLOAT_EQ(line.coeff, 1.0f / 3.0f);
    auto y = impulseResponse(line, 14);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(y[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(y[10], 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(y[11], 8.0f / 9.0f);          // 1 - c^2
    EXPECT_FLOAT_EQ(y[12], -8.0f / 27.0f);        // tail: -c (1 - c^2)
    EXPECT_EQ(line.lastIn, 0.0f);
    // clear() forgets the last cell read too: left behind, it would re-enter
    // a loop through the allpass
    for (int i = 0; i < 20; ++i) line.tick(1.0f);
    ASSERT_EQ(line.lastIn, 1.0f);
    line.clear();
    EXPECT_EQ(line.lastIn, 0.0f);
    EXPECT_EQ(line.lastOutput, 0.0f);

    // 0.05 behaves as 0.1
    DlineA a{}, b{};
    a.init(16);
    b.init(16);
    a.setDelay(0.05f);
    b.setDelay(0.1f);
    EXPECT_EQ(a.outPoint, b.outPoint);
    EXPECT_EQ(a.alpha, b.alpha);
    EXPECT_EQ(a.coeff, b.coeff);
    EXPECT_NEAR(a.alpha, 0.1, 1e-7);
    EXPECT_EQ(impulseResponse(a, 20), impulseResponse(b, 20));

    // alpha stays in 0.1..1.1
    for (float lag : {10.05f, 10.0f, 10.95f, 3.3f, 0.0f, 63.0f}) {
        line.setDelay(lag);
        EXPECT_GE(line.alpha, 0.1f) << lag;
        EXPECT_LE(line.alpha, 1.1f) << lag;
    }
    a.free();
    b.free();
    line.free();

    struct {
        float lag;
        int delay;
    } cases[] = {{7, 7}, {6, 6}, {7.5f, 8}, {100, 8}, {kInf, 8}, {1, 1}};
    for (const auto& c : cases) {
        DlineA l8{};
        l8.init(8);
        l8.setDelay(c.lag);
        EXPECT_EQ(firstNonZero(l8, 30), c.delay) << "lag " << c.lag;
        if (c.lag == std::floor(c.lag) && c.lag <= 7) {
            EXPECT_EQ(l8.coeff, 0.0f);  // whole samples
        }
        l8.free();
    }
}

// A delay longer than the line, set at the last cell, reads cell 0 next.
TEST_F(DelayTest, LongestDelayFromTheLastCell) {
    DlineA a{};
    DlineL l{};
    DlineN n{};
    a.init(10);
    l.init(10);
    n.init(9);
    for (int i = 0; i < 9; ++i) {
        a.tick(0);
        l.tick(0);
        n.tick(0);
    }
    ASSERT_EQ(a.inPoint, 9);
    ASSERT_EQ(l.inPoint, 9);
    ASSERT_EQ(n.inPoint, 9);
    a.setDelay(1e6f);
    l.setDelay(1e6f);
    n.setDelay(1e6f);
    EXPECT_EQ(a.outPoint, 0);
    EXPECT_EQ(l.outPoint, 0);
    EXPECT_EQ(n.outPoint, 0);
    EXPECT_EQ(a.alpha, 1.0f);
    EXPECT_EQ(l.alpha, 0.0f);
    a.free();
    l.free();
    n.free();
}

// Reference for ordinary values: the position arithmetic exactly as the loops are written.
double loopWrap(double p, int n) {
    while (p < 0) p += n;
    while (p >= n) p -= n;
    return p;
}

TEST_F(DelayTest, NegativeDelaysWrapAsTheLoopDoes) {
    DlineL l{};
    DlineN n{};
    l.init(8);
    n.init(7);
    for (int in = 0; in < 8; ++in) {
        for (float lag : {-2.25f, -9.5f, -17.0f, -100.125f, -4097.75f, -8.0f, 7.0f, 0.5f}) {
            l.setDelay(lag);
            const double p = loopWrap(l.inPoint - static_cast<double>(lag), 8);
            EXPECT_EQ(l.outPoint, static_cast<int>(p)) << lag;
            EXPECT_EQ(l.alpha, static_cast<float>(p - static_cast<int>(p))) << lag;
            n.setDelay(lag);
            EXPECT_EQ(n.outPoint, static_cast<int>(loopWrap(n.inPoint - std::trunc(lag), 8))) << lag;
        }
        l.tick(0);
        n.tick(0);
    }
    l.free();
    n.free();
}

TEST_F(DelayTest, FailedAllocationLeavesASilentLine) {
    struct {
        const char* kind;
        const char* text;
    } cases[] = {{"A", "error: DlineA: out of memory"},
                 {"L", "error: DlineA: out of memory"},
                 {"N", "error: DlineN: out of memory"}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        testhost::failNextAllocations(1);
        DlineA a{};
        DlineL l{};
        DlineN n{};
        const std::string kind = c.kind;
        auto exercise = [](auto& line) {
            line.init(100);
            EXPECT_EQ(line.buffer, nullptr);
            for (float lag : {3.5f, 1e9f, -5.0f}) line.setDelay(lag);
            line.clear();
            for (int i = 0; i < 10; ++i) EXPECT_EQ(line.tick(1.0f), 0.0f);
            EXPECT_EQ(line.lastOutput, 0.0f);
            line.free();
        };
        if (kind == "A") exercise(a);
        if (kind == "L") exercise(l);
        if (kind == "N") exercise(n);
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{c.text}) << kind;
    }
    // a zeroed, never initialised line is silent too
    DlineA a{};
    EXPECT_EQ(a.tick(1.0f), 0.0f);
    a.setDelay(3);
    a.free();
}

TEST_F(DelayTest, EmptyLinesAreRefused) {
    struct {
        int n;
        char kind;
        const char* text;
    } cases[] = {{0, 'A', "error: DlineA: out of memory"},
                 {-3, 'L', "error: DlineA: out of memory"},
                 {-1, 'N', "error: DlineN: out of memory"},
                 {INT32_MAX, 'N', "error: DlineN: out of memory"}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        DlineA a{};
        DlineL l{};
        DlineN n{};
        float y = 1;
        if (c.kind == 'A') a.init(c.n), a.setDelay(2), y = a.tick(1), a.free();
        if (c.kind == 'L') l.init(c.n), l.setDelay(2), y = l.tick(1), l.free();
        if (c.kind == 'N') n.init(c.n), n.setDelay(2), y = n.tick(1), n.free();
        EXPECT_EQ(y, 0.0f);
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{c.text}) << c.n;
    }
}

TEST_F(DelayTest, SecondInitGivesTheFirstBufferBack) {
    DlineL l{};
    l.init(100);
    l.init(50);
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, 50 * sizeof(float));
    l.free();
}

TEST_F(DelayTest, ClearZeroesCellsAndState) {
    DlineL l{};
    l.init(8);
    l.setDelay(2.5f);
    for (int i = 0; i < 5; ++i) l.tick(1.0f);
    l.spare = 4.0f;
    l.clear();
    EXPECT_EQ(l.spare, 0.0f);
    EXPECT_EQ(l.lastOutput, 0.0f);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(l.buffer[i], 0.0f);
    EXPECT_EQ(l.alpha, 0.5f);  // the delay setting survives
    l.free();
}

// Every kind of line, every delay that a patch could produce: the read position
// stays inside the line and nothing hangs.
TEST_F(DelayTest, UnusualDelaysStayInsideTheLine) {
    const float lags[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, FLT_MAX, -FLT_MAX, 3e9f, -3e9f,
                          -2147483648.0f, 2147483648.0f, -1e-30f, 1e-30f, -0.0f, 16777217.0f, -16777217.0f};
    const float inputs[] = {0.5f, kNaN, kInf, -kInf, 1e30f, -1e30f};
    DlineA a{};
    DlineL l{};
    DlineN n{};
    a.init(37);
    l.init(37);
    n.init(36);
    auto inside = [](const auto& line) {
        return line.inPoint >= 0 && line.inPoint < line.length && line.outPoint >= 0 &&
               line.outPoint < line.length;
    };
    for (float lag : lags) {
        a.setDelay(lag);
        l.setDelay(lag);
        n.setDelay(lag);
        EXPECT_TRUE(inside(a) && inside(l) && inside(n)) << lag;
        EXPECT_TRUE(a.alpha >= 0.1f && a.alpha <= 1.1f) << lag;
        EXPECT_TRUE(std::isfinite(a.coeff)) << lag;
        EXPECT_TRUE(l.alpha >= 0.0f && l.alpha <= 1.0f) << lag;
        EXPECT_EQ(l.omAlpha, 1.0f - l.alpha);
        for (int i = 0; i < 80; ++i) {
            const float x = inputs[i % 6];
            a.tick(x);
            l.tick(x);
            n.tick(x);
            ASSERT_TRUE(inside(a) && inside(l) && inside(n)) << lag;
        }
        a.clear();
        l.clear();
        n.clear();
    }
    // NaN reads as delay 0 (the allpass line: its shortest, 0.1)
    l.setDelay(kNaN);
    EXPECT_EQ(l.outPoint, l.inPoint);
    n.setDelay(kNaN);
    EXPECT_EQ(n.outPoint, n.inPoint);
    DlineA shortest{};
    shortest.init(37);
    shortest.setDelay(0.1f);
    a.inPoint = shortest.inPoint;
    a.setDelay(kNaN);
    EXPECT_EQ(a.outPoint, shortest.outPoint);
    EXPECT_EQ(a.coeff, shortest.coeff);
    // an infinite delay is the longest one
    l.setDelay(kInf);
    EXPECT_EQ(l.outPoint, (l.inPoint + 1) % l.length);
    a.free();
    l.free();
    n.free();
    shortest.free();
}

}  // namespace

// The inline path for ordinary lags lands exactly where the general one does.
TEST(DlineLInline, SameReadPositionAsTheGeneralPath) {
    DlineL a{}, b{};
    a.init(441);
    b.init(441);
    std::uint32_t state = 99;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    const float edges[] = {0.0f, 1e-30f, 1e-7f, 0.5f, 1.0f, 439.99997f, 440.0f, 440.00003f, 441.0f, -0.0f};
    for (int i = 0; i < 200000; ++i) {
        const int32_t in = static_cast<int32_t>(next() % 441u);
        const float lag = i < 10 * 441 ? edges[i % 10] : static_cast<float>(next() % 4410000u) * 1e-4f - 1.0f;
        a.inPoint = b.inPoint = in;
        a.setDelay(lag);
        b.setDelayGeneral(lag);
        ASSERT_EQ(a.outPoint, b.outPoint) << lag << " at " << in;
        ASSERT_EQ(a.alpha, b.alpha) << lag << " at " << in;
        ASSERT_EQ(a.omAlpha, b.omAlpha) << lag << " at " << in;
    }
    a.free();
    b.free();
}

// A lag so small that the position behind write position 0 rounds to the
// line's length: it is cell 0, and the next tick reads only cells of the line.
TEST(DlineLInline, TinyLagAtWritePositionZeroStaysInTheLine) {
    for (float lag : {1e-30f, 1e-20f, 1e-14f}) {
        DlineL line{};
        line.init(441);
        line.setDelay(lag);
        EXPECT_EQ(line.outPoint, 0) << lag;
        EXPECT_EQ(line.alpha, 0.0f) << lag;
        EXPECT_EQ(line.tick(0.25f), 0.25f) << lag;  // delay 0: the input itself
        EXPECT_EQ(line.outPoint, 1) << lag;
        line.free();
    }
}
