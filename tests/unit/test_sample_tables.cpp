// The compiled-in sample tables: lengths, peaks and leading values as recorded, normalised
// the way a wave-table copy is (largest absolute value among the values in use).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ugens/sample_tables.h"

namespace {

struct Peak {
    float value;  // signed raw value
    int index;
    int ties;     // other values in use with the same magnitude
};

// Values in use: all but the last of the table's n values.
Peak rawPeak(const float* table, int n) {
    Peak p{table[0], 0, 0};
    // The strict comparison keeps the earliest of equal magnitudes, so the sine, which reaches 1e6
    // in size at 511 and 1535, reports index 511.
    for (int i = 1; i < n - 1; ++i)
        if (std::fabs(table[i]) > std::fabs(p.value)) p = {table[i], i, 0};
    // Ties need a second pass, since equal values met before the final peak was known would be
    // counted against a smaller one.
    for (int i = 0; i < n - 1; ++i)
        if (i != p.index && std::fabs(table[i]) == std::fabs(p.value)) ++p.ties;
    return p;
}

std::vector<float> normalised(const float* table, int n) {
    float m = 0.0f;
    for (int i = 0; i < n - 1; ++i) m = std::fmax(m, std::fabs(table[i]));
    std::vector<float> out(table, table + n - 1);
    // With m at 0 the scale would be infinite and turn zeros into NaN, so an all-zero table comes
    // back as it is.
    if (m > 0.0f)
        for (float& v : out) v *= 1.0f / m;
    return out;
}

// Stated to five decimals.
void expectLeading(const float* table, int n, const std::vector<double>& stated) {
    // The tolerance is half a unit of the fifth decimal: a stated -0.33412 accepts about -0.334125
    // to -0.334115. The stated list must not be longer than n - 1, as v[i] is not range-checked.
    std::vector<float> v = normalised(table, n);
    for (size_t i = 0; i < stated.size(); ++i)
        EXPECT_NEAR(v[i], stated[i], 0.000005) << "value " << i;
}

// The sine reaches -1e6 as well, at 1535; the recordings have a single peak.
void expectPeak(const float* table, int n, float value, int index, int sign, bool single = true) {
    // Here value is a magnitude; the direction goes in sign, where 0 leaves it untested.
    Peak p = rawPeak(table, n);
    EXPECT_EQ(std::fabs(p.value), value);
    EXPECT_EQ(p.index, index);
    if (single) {
        EXPECT_EQ(p.ties, 0);
    }
    if (sign != 0) {
        EXPECT_EQ(p.value > 0 ? 1 : -1, sign);
    }
}

}  // namespace

TEST(SampleTables, SineFollowsItsRuleAndPeaksAt511) {
    // Entry i holds the sine of step i + 1, so the table begins one step after zero, and step 512,
    // a quarter turn, sits at index 511. This loop also covers the last entry, which the
    // normalised copy drops.
    for (int i = 0; i < tables::kSineCount; ++i)
        ASSERT_NEAR(tables::sine[i], 1e6 * std::sin(2.0 * M_PI * (i + 1) / 2048.0), 6.0) << i;
    expectPeak(tables::sine, tables::kSineCount, 1000000.0f, 511, +1, false);
    std::vector<float> v = normalised(tables::sine, tables::kSineCount);
    for (int i = 0; i < tables::kSineCount - 1; ++i)
        ASSERT_NEAR(v[i], std::sin(2.0 * M_PI * (i + 1) / 2048.0), 1e-6) << i;
}

// peak is a raw magnitude, while leading holds values after division by it. The first row shows
// both: its peak is at index 2 with sign -1, so its third leading value is -1.00000.
struct BodyFacts {
    float peak;
    int index, sign;
    std::vector<double> leading;
};

const BodyFacts kBodyFacts[tables::kBodyCount] = {
    {440795.906f, 2, -1, {0.03053, -0.33412, -1.00000, -0.87739}},
    {227050.781f, 12, +1, {-0.00874, -0.11358, -0.26169, -0.59086}},
    {375274.656f, 17, +1, {-0.01334, -0.04196, -0.03440, 0.00797}},
    {315612.781f, 17, +1, {-0.01470, -0.00764, -0.10752, -0.27954}},
    {317016.594f, 47, -1, {0.02667, -0.18069, -0.25809, -0.27079}},
    {434570.313f, 18, +1, {0.00990, -0.13518, -0.32760, -0.44972}},
    {72601.320f, 65, +1, {-0.00967, -0.14334, -0.31021, -0.33838}},
    {44219.969f, 37, -1, {-0.02484, -0.17184, -0.29607, -0.39337}},
    {106231.688f, 41, -1, {0.01149, -0.17064, -0.44729, -0.42488}},
    {118499.758f, 66, +1, {0.05949, -0.02060, -0.15838, -0.12284}},
    {67932.125f, 43, -1, {-0.08131, -0.23810, -0.32390, -0.40970}},
    {116394.047f, 9, +1, {0.06030, -0.21998, -0.47745, -0.40194}},
};

TEST(SampleTables, BodyResponsesMatchTheirRecordedFacts) {
    static_assert(tables::kBodyLength == 721);
    for (int k = 0; k < tables::kBodyCount; ++k) {
        SCOPED_TRACE("body " + std::to_string(k));
        const float* t = tables::body[k];
        const BodyFacts& f = kBodyFacts[k];
        EXPECT_EQ(t[720], 0.0f);
        expectPeak(t, tables::kBodyLength, f.peak, f.index, f.sign);
        expectLeading(t, tables::kBodyLength, f.leading);
    }
}

TEST(SampleTables, StickStrikeEndsAt222) {
    const float* t = tables::stick;
    static_assert(tables::kStickLength == 256);
    // The last nonzero value at 222 makes 223 sounding values, the count RecordedTablesDecay uses.
    EXPECT_NE(t[222], 0.0f);
    for (int i = 223; i < tables::kStickLength; ++i) EXPECT_EQ(t[i], 0.0f) << i;
    expectPeak(t, tables::kStickLength, 384613.03f, 23, 0);
    expectLeading(t, tables::kStickLength, {-0.00897, 0.04150, -0.09799, 0.16353, 0.43847, -0.58843});
}

TEST(SampleTables, BellStrikeRunsToItsLastValueInUse) {
    const float* t = tables::bell;
    static_assert(tables::kBellLength == 2048);
    EXPECT_NE(t[2046], 0.0f);
    expectPeak(t, tables::kBellLength, 326293.94f, 220, 0);
    expectLeading(t, tables::kBellLength, {0.12009, -0.27263, 0.34072, -0.01263, 0.02413, -0.01609});
}

// The recordings are struck sounds: finite, and the last tenth of what sounds is much
// quieter than the loudest tenth.
TEST(SampleTables, RecordedTablesDecay) {
    struct Case { const char* name; const float* table; int sounding; };
    std::vector<Case> cases = {{"stick", tables::stick, 223}, {"bell", tables::bell, 2047}};
    for (int k = 0; k < tables::kBodyCount; ++k) cases.push_back({"body", tables::body[k], 720});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The division drops the remainder: 223 gives tenths of 22, and the loop below stops at
        // 220. Running to 223 would make i / tenth reach 10, past the end of energy.
        int tenth = c.sounding / 10;
        std::vector<double> energy(10, 0.0);
        for (int i = 0; i < 10 * tenth; ++i) {
            ASSERT_TRUE(std::isfinite(c.table[i]));
            energy[i / tenth] += double(c.table[i]) * c.table[i];
        }
        double loudest = 0.0;
        for (double e : energy) loudest = std::fmax(loudest, e);
        // Energy is squared amplitude, so a quarter of the energy means half the RMS level.
        EXPECT_LT(energy[9], 0.25 * loudest);
    }
}
