// Noise and the reed, bow and jet curves.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "host/random.h"
#include "ugens/nonlinear.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// A trivial type sets no fields on its own, so init() has to supply the offset and slope. Giving a
// field a default initialiser or adding a virtual method would stop the build here.
static_assert(std::is_trivial_v<ReedTable> && std::is_standard_layout_v<ReedTable>);
static_assert(std::is_trivial_v<BowTable> && std::is_standard_layout_v<BowTable>);

TEST(Noise, FirstValuesFromSeedOne) {
    rng::seed(1);
    // r = 41, 18467, 6334
    const double expected[] = {-0.99749762, 0.12713624, -0.61340336};
    for (double e : expected) EXPECT_FLOAT_EQ(Noise::tick(), static_cast<float>(e));
    rng::seed(1);
    // Exact, where the loop above allows a few units in the last place. It pins the scale constant
    // and a single rounding from double to float.
    EXPECT_EQ(Noise::tick(), static_cast<float>((41 - 16384.0) * 6.103516e-05));
}

TEST(Noise, OneDrawPerTick) {
    rng::seed(1);
    for (int i = 0; i < 10; ++i) Noise::tick();
    const auto afterNoise = rng::state;
    rng::seed(1);
    for (int i = 0; i < 10; ++i) rng::draw();
    // Equal end states from the same seed mean that ten ticks used exactly ten draws.
    EXPECT_EQ(afterNoise, rng::state);
}

TEST(Noise, RangeUsesTheStoredScale) {
    // seeds whose next draw is 0 and 32767
    rng::seed(0xa170f641u);
    EXPECT_EQ(Noise::tick(), static_cast<float>(-16384.0 * 6.103516e-05));
    EXPECT_LT(static_cast<float>(-16384.0 * 6.103516e-05), -1.0f);  // -1.00000006, not -1
    rng::seed(0xf01bf641u);
    // The top draw is 16383 steps above the centre, so the output stops one step short of 1.
    EXPECT_FLOAT_EQ(Noise::tick(), 0.99993902f);
    rng::seed(1);
}

TEST(ReedTable, InitAndClippedLine) {
    ReedTable reed{};
    reed.init();
    EXPECT_EQ(reed.offset, 0.6f);
    EXPECT_EQ(reed.slope, -0.8f);
    // The curve is 0.6 - 0.8x held within -1 to 1. Clipping begins at x = -0.5 and x = 2, which
    // are tested next to points beyond them. At x = 1 the line gives -0.2.
    struct {
        float x, y;
    } cases[] = {
        {0.0f, 0.6f},   {-1.0f, 1.0f},  // clipped from 1.4
        {3.0f, -1.0f},                  // clipped from -1.8
        {-0.5f, 1.0f},  {2.0f, -1.0f},  {-kInf, 1.0f}, {kInf, -1.0f},
        {1.0f, 0.6f + -0.8f * 1.0f},
    };
    for (const auto& c : cases) {
        const float y = reed.tick(c.x);
        EXPECT_FLOAT_EQ(y, c.y) << "x = " << c.x;
        // lastOutput must hold the value after clipping, the same one that tick returns.
        EXPECT_EQ(reed.lastOutput, y);
    }
}

TEST(BowTable, InitAndPowerCurve) {
    BowTable bow{};
    bow.init();
    EXPECT_EQ(bow.offset, 0.0f);
    EXPECT_EQ(bow.slope, 0.1f);
    EXPECT_EQ(bow.tick(0.0f), 1.0f);  // clipped from 3.16
    EXPECT_EQ(bow.tick(10.0f), static_cast<float>(std::pow(0.75 + (10.0f * 0.1f), -4.0)));
    EXPECT_NEAR(bow.lastOutput, 0.10662224, 1e-7);

    // With slope 1 and offset 0, the curve is (|x| + 0.75)^-4, capped at 1. An input of 1.25 gives
    // 2^-4 = 0.0625 exactly, so exact comparison is possible. The absolute value makes -1.25 give
    // the same.
    bow.slope = 1.0f;
    struct {
        float x, y;
    } cases[] = {{0.25f, 1.0f}, {1.25f, 0.0625f}, {-1.25f, 0.0625f}, {0.1f, 1.0f}, {kInf, 0.0f}};
    for (const auto& c : cases) EXPECT_EQ(bow.tick(c.x), c.y) << "x = " << c.x;

    bow.offset = 0.5f;  // added before scaling
    EXPECT_EQ(bow.tick(0.75f), 0.0625f);
    // with a slope other than 1 the order shows: (x + offset) * slope, not x * slope + offset
    bow.slope = 0.5f;
    EXPECT_EQ(bow.tick(2.0f), 0.0625f);               // |s| = 1.25
    EXPECT_EQ(bow.tick(-0.5f), 1.0f);                 // s = 0
    EXPECT_EQ(bow.tick(1.5f), float(std::pow(1.75, -4.0)));  // s = 1
}

TEST(JetTable, ClippedCubic) {
    // The cubic is x(x² - 1), so 0.5 gives 0.5 × -0.75 = -0.375, and 2 gives 6, clipped to 1. The
    // infinite inputs matter because x³ - x would meet infinity minus infinity there.
    struct {
        float x, y;
    } cases[] = {{0.5f, -0.375f}, {2.0f, 1.0f}, {-2.0f, -1.0f}, {1.0f, 0.0f}, {-1.0f, 0.0f},
                 {0.0f, 0.0f},    {-0.5f, 0.375f}, {kInf, 1.0f}, {-kInf, -1.0f}};
    for (const auto& c : cases) EXPECT_EQ(JetTable::tick(c.x), c.y) << "x = " << c.x;
}

}  // namespace

// The bow curve's fast form must round to exactly what pow gives.
TEST(BowTableCurve, EqualsPowEverywhere) {
    auto reference = [](double b) {
        double y = std::pow(b, -4.0);
        // Clipped in double before the conversion to float. NaN fails the comparison and passes
        // through unchanged.
        if (y > 1.0) y = 1.0;
        return static_cast<float>(y);
    };
    std::uint32_t state = 12345;
    auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (int i = 0; i < 2000000; ++i) {
        float s;
        const std::uint32_t bits = next();
        std::memcpy(&s, &bits, sizeof s);  // every float pattern, NaN and infinities included
        // Odd rounds replace the raw pattern with a value from -10 to just under 10 in steps of
        // about 0.00001. Random patterns alone would seldom land where the curve bends.
        if (i % 2) s = static_cast<float>(next() % 2000000) * 1e-5f - 10.0f;  // and the everyday range
        // curve() receives the finished base, not s, so b here is at least 0.75 or NaN.
        const double b = std::fabs(static_cast<double>(s)) + 0.75;
        const float fast = BowTable::curve(b), slow = reference(b);
        // Compares bits, so even a difference in the last place fails. Two NaNs count as equal
        // whatever their bits, since only NaN differs from itself.
        ASSERT_TRUE(std::memcmp(&fast, &slow, sizeof fast) == 0 || (fast != fast && slow != slow)) << s;
    }
}
