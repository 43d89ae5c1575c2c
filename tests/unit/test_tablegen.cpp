// The table generators, driven in-process: each fill against a plain
// step-by-step reference, the frame's arguments, messages and output, and
// bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "sim.h"
#include "tablegen/frame.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// gen25 is absent because it is driven by a float and a bang, not by lists; tests that cover it
// add it by name.
const char* const kListGenerators[] = {"gen5", "gen7", "gen9", "gen10", "gen17", "gen24"};

using Message = std::vector<sim::Arg>;

// What one object sent: the indices and the entries, in order.
struct Sent {
    std::vector<float> indices, entries;
    bool allPairs = true;  // every event was a list of two floats
};

// Reads the host's shared event log, so the caller must clear the log before sending or older
// events are counted too. Only events from the object's first message outlet are taken.
Sent sentBy(sim::Object& o) {
    Sent s;
    const auto outlets = o.messageOutlets();
    for (const auto& e : testhost::outletEvents()) {
        // An object whose creation failed has no outlets; the empty check keeps outlets[0] from
        // being read then.
        if (outlets.empty() || e.outlet != outlets[0]) continue;
        // Once one event is not a pair this stays false. Such an event adds nothing to the
        // vectors, and with no events at all the flag stays true.
        s.allPairs = s.allPairs && e.isList && e.values.size() == 2;
        if (e.values.size() == 2) {
            s.indices.push_back(e.values[0]);
            s.entries.push_back(e.values[1]);
        }
    }
    return s;
}

// Sends "list" with `list` and returns what was sent in answer.
Sent listTo(sim::Object& o, const Message& list) {
    testhost::outletEvents().clear();
    o.send("list", list);
    return sentBy(o);
}

Message floats(const std::vector<float>& v) { return Message(v.begin(), v.end()); }
Sent listTo(sim::Object& o, std::initializer_list<float> list) { return listTo(o, floats(list)); }

// A bang makes the object fill its table again from the list it already holds, so tests use it to
// see the effect of a changed setting.
Sent bangTo(sim::Object& o) {
    testhost::outletEvents().clear();
    o.sendBang();
    return sentBy(o);
}

// Rescaling is on in a new object, so it is switched off here unless the test asks for it; raw
// entries could not be compared otherwise.
std::unique_ptr<sim::Object> generator(const std::string& name, int size, bool rescale = false) {
    auto o = sim::create(name, {float(size)});
    if (!rescale) o->send("rescale", {0.0f});
    return o;
}

// ---- plain references, each step as its algorithm is written ----------------

int32_t truncated(double x) { return int32_t(x); }  // references stay inside int32

void rescaled(std::vector<float>& t) {
    // The peak is taken by magnitude, so a table of −2 and 1 becomes −1 and 0.5. A NaN fails the
    // comparison and cannot become the peak. An all-zero table is left alone, which avoids 0 / 0.
    float peak = 0.0f;
    for (float x : t)
        if (std::fabs(x) > peak) peak = std::fabs(x);
    if (peak != 0.0f)
        for (float& x : t) x /= peak;
}

// Writes outside the table are dropped, so a segment may start before entry 0 or run past the end
// and still fill the part that lies inside.
void put(std::vector<float>& t, int64_t k, float x) {
    if (k >= 0 && k < int64_t(t.size())) t[k] = x;
}

// The straight segment both gen7 and gen24 write, from pos up to end.
void segment(std::vector<float>& t, int32_t pos, int32_t end, float prev, float next) {
    // Fills count entries from prev towards next without writing next itself: 0 to 1 over 4
    // entries gives 0, 0.25, 0.5 and 0.75. The product is formed before the division, and the
    // rounding of each entry depends on that order. With end at or before pos nothing is written.
    if (end >= pos + 1) {
        const int32_t count = end - pos;
        for (int32_t k = 0; k < count; ++k) put(t, pos + k, prev + k * (next - prev) / count);
    }
}

void referenceGen7(std::vector<float>& t, const std::vector<float>& v) {
    // The list is a start value followed by pairs of length and value. The loop condition needs a
    // whole pair, so a single trailing number is not read.
    const int n = int(v.size());
    int32_t pos = 0;
    float prev = v[0];
    for (int i = 1; i + 1 < n; i += 2) {
        const float len = v[i], next = v[i + 1];
        // The end is summed in 32-bit float and in this order, since the rounding can move it by
        // one entry. From pos = 20 a length of 10.5 gives 9.5 + 21 = 30.5, so the segment ends at
        // 30 and the half entry is not carried on.
        const float e = (len - 1.0f) + float(pos + 1);
        const int32_t end = truncated(e);
        segment(t, pos, end, prev, next);
        // The position moves even if nothing was written, so a negative length steps back: from 30
        // a length of −20 leads to 10, and the next segment writes over entries from there.
        pos = end;
        prev = next;
    }
}

void referenceGen5(std::vector<float>& t, const std::vector<float>& v) {
    const int n = int(v.size());
    int32_t pos = 0;
    float prev = v[0];
    for (int i = 1; i + 1 < n; i += 2) {
        const float next = v[i + 1], len = v[i];
        // The start value is written directly, even for a segment too short to have further
        // entries. The value at the end is left to the next segment, so the last value of the list
        // is not written.
        put(t, pos, prev);
        // The factor is the ratio of the two values spread over the length in double. Two negative
        // values give a positive ratio and so a real curve; a start value of 0 makes the ratio
        // infinite or NaN.
        const double factor = std::pow(double(next) / double(prev), 1.0 / len);
        const int32_t end = truncated(pos + len);
        // Each entry is the stored float before it times the factor, so the rounding to float
        // builds up along the segment. Computing prev × factor^k directly would differ in the last
        // bits.
        for (int32_t j = pos + 1; j <= end - 1; ++j) {
            if (j < 0 || j >= int32_t(t.size())) continue;
            // reached from below, entry 0 takes the curve's value there
            t[j] = j - 1 >= 0 ? float(t[j - 1] * factor) : float(prev * std::pow(factor, 0 - pos));
        }
        pos = end;
        prev = next;
    }
}

void referenceGen24(std::vector<float>& t, const std::vector<float>& v) {
    const int n = int(v.size()), size = int(t.size());
    // Cleared before the length check, so a list of one number leaves all zeros and not the old
    // table.
    for (float& x : t) x = 0.0f;
    if (n < 2) return;
    // The last time in the list is mapped to the table size. The division is done in 32-bit float,
    // which can decide the entry at which a segment ends.
    const float scale = float(size) / v[n - 2];
    // The first segment starts at entry 0 whatever the first time says; v[0] does not set a
    // position.
    int32_t pos = 0;
    float prev = v[1];
    for (int i = 1; i + 2 < n; i += 2) {
        const float time = v[i + 1], next = v[i + 2];
        // With the last time this gives size + 1: for 512 entries the final segment ends at 513,
        // so a single ramp divides by 513 and its last entry falls outside the table and is
        // dropped.
        const int32_t end = truncated(1.0 + time * scale);
        segment(t, pos, end, prev, next);
        pos = end;
        prev = next;
    }
}

void referenceGen9(std::vector<float>& t, const std::vector<float>& v) {
    const int n = int(v.size()), size = int(t.size());
    for (float& x : t) x = 0.0f;
    // Triples of partial, amplitude and phase in degrees are read from the end of the list, so one
    // or two surplus numbers at the front stay unused. The sum is kept in float, so the order in
    // which partials are added affects the last bits.
    for (int first = n - 3; first >= 0; first -= 3) {
        const float p = v[first], a = v[first + 1], phase = v[first + 2];
        // Skipping a zero amplitude also keeps an infinite or NaN partial or phase from turning
        // the product into NaN.
        if (a == 0.0f) continue;
        // For partial 0 the period size / p is infinite and j divided by it is 0, so each entry
        // gets the constant a × sin(phase).
        for (int j = 0; j < size; ++j)
            t[j] += a * std::sin(6.2831853 * (phase * 0.0027777777777777779 + j / (double(size) / p)));
    }
}

void referenceGen10(std::vector<float>& t, const std::vector<float>& v) {
    const int n = int(v.size()), size = int(t.size());
    for (float& x : t) x = 0.0f;
    // Harmonics are added from the highest down, again because the float sum depends on the order.
    for (int h = n; h >= 1; --h) {
        const float a = v[h - 1];
        // A harmonic above the table size has an integer period of 0, which would be a division by
        // zero below.
        if (a == 0.0f || size / h == 0) continue;
        // The period is cut to whole entries: harmonic 3 of 100 entries repeats after 33, not
        // 33.33.
        const int q = size / h;
        for (int j = 0; j < size; ++j) t[j] += a * std::sin(6.2831853 * j / q);
    }
}

void referenceGen17(std::vector<float>& t, const std::vector<float>& v) {
    const int size = int(t.size());
    // size / 2 is an integer division. For 512 entries half is 255.5 and x runs from −1 to exactly
    // 1; for 9 entries it is 3.5 and the last x is 8 / 3.5 − 1, about 1.29.
    const double half = size / 2 - 0.5;
    for (int j = 0; j < size; ++j) {
        const double x = j / half - 1.0;
        t[j] = 0.0f;
        // Starts the recurrence T(n+1) = 2x·T(n) − T(n−1) with T0 = 1 and T1 = x. The first weight
        // belongs to T1, so the constant polynomial has no weight in the list.
        double tPrev = 1.0, tNow = x;
        for (float c : v) {
            t[j] += c * tNow;
            const double tNext = 2 * x * tNow - tPrev;
            tPrev = tNow;
            tNow = tNext;
        }
    }
}

using Reference = void (*)(std::vector<float>&, const std::vector<float>&);

// Any name not listed falls through to gen24, so a new generator needs its own line here.
Reference referenceFor(const std::string& name) {
    if (name == "gen5") return referenceGen5;
    if (name == "gen7") return referenceGen7;
    if (name == "gen9") return referenceGen9;
    if (name == "gen10") return referenceGen10;
    if (name == "gen17") return referenceGen17;
    return referenceGen24;
}

// Entries are compared exactly, so a reference has to use the same float and double steps in the
// same order as the object. NaN is unequal to itself and gets its own branch. A failed ASSERT
// leaves only this function, not the test that called it.
void expectSameEntries(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t k = 0; k < want.size(); ++k) {
        if (std::isnan(want[k])) {
            ASSERT_TRUE(std::isnan(got[k])) << what << " entry " << k;
        } else {
            ASSERT_EQ(got[k], want[k]) << what << " entry " << k;
        }
    }
}

// ---- each fill against its reference ----------------------------------------

struct FillCase {
    const char* name;
    int size;
    std::vector<std::vector<float>> lists;  // sent one after another to one object
};

// GoogleTest finds this by argument lookup and prints it for a failing parameter; without it the
// output would be the raw bytes of the struct.
void PrintTo(const FillCase& c, std::ostream* os) { *os << c.name << " at size " << c.size; }

class FillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(FillTest, MatchesTheReferenceRawAndRescaled) {
    const auto& c = GetParam();
    for (bool rescale : {false, true}) {
        auto o = generator(c.name, c.size, rescale);
        // A new object's table holds zeros, and the reference starts the same way.
        std::vector<float> table(c.size, 0.0f);
        for (const auto& list : c.lists) {
            referenceFor(c.name)(table, list);
            // The table is rescaled in place, and the next list is applied to the scaled entries.
            // gen5 and gen7 keep entries they don't write, so the second list of a case shows
            // whether the object does this too.
            if (rescale) rescaled(table);
            const Sent s = listTo(*o, floats(list));
            EXPECT_TRUE(s.allPairs);
            expectSameEntries(s.entries, table, std::string(c.name) + (rescale ? " rescaled" : " raw"));
        }
    }
}

// The gen7 case of size 33 traced: lengths 0 and 0.9 both end at entry 0 and write nothing, then
// 1.5 ends at 1, so entry 0 becomes 2, the value reached by then, and the rest stays 0.
INSTANTIATE_TEST_SUITE_P(
    Lists, FillTest,
    ::testing::Values(
        // segments: ramps up and down, fractional lengths, short and overlong totals, a trailing number
        FillCase{"gen7", 64, {{0, 20, 1, 10.5f, -0.5f, 30, 0.25f}}},
        FillCase{"gen7", 50, {{0.2f, 3.7f, 1, 0.4f, 2, 100, -1}, {1, 10, 0, 5}}},  // the table persists
        FillCase{"gen7", 40, {{0, 30, 1, -20, -1, 15, 0.5f}}},                    // a negative length moves back
        FillCase{"gen7", 33, {{1, 0, 5, 0.9f, 2, 1.5f, 3}}},                      // zero and sub-entry lengths
        FillCase{"gen7", 110, {{0, 100, 1, 0.99999994f, 2, 5, 3}}},  // the end rounds up in 32-bit float
        FillCase{"gen5", 64, {{0.001f, 20, 1, 30, 0.1f, 20, 0.5f, 7}}},
        FillCase{"gen5", 40, {{1, 10, 8, 5}, {2, 5.5f, 0.25f}}},       // the table persists
        FillCase{"gen5", 30, {{1, 8, 2, -14, 0.5f, 20, 4}}},            // back before entry 0, then forward
        FillCase{"gen5", 30, {{-1, 10, -0.01f, 10, -2}}},               // both negative: a real curve
        FillCase{"gen24", 64, {{0, 0, 1, 1}, {0, 0.5f, 0.3f, 1, 0.7f, -1, 1, 0.2f}}},
        FillCase{"gen24", 50, {{0, 1, 2, -1, 1, 0.5f, 4, 0}, {5, 1, 10, 0, 2, 3}}},  // times scaled, a time back
        FillCase{"gen24", 31, {{0, 1, 3, 2, 5}}},  // an odd length: the last number has no partner
        FillCase{"gen24", 30, {{0, 0, 0.7f, 1, 3, 0}}},  // the scale in 32-bit float: the first end is 8, not 7
        // sums: partials of any number and phase, harmonics, Chebyshev weights
        FillCase{"gen9", 64, {{1, 1, 0, 2.5f, 0.5f, 45, 7, -0.25f, 200}}},
        FillCase{"gen9", 100, {{9, 1, 1, 90, 0, 0.5f, 30}, {0.5f, 3, 0.5f, 0, 33}}},  // a zero amplitude skipped
        FillCase{"gen10", 64, {{1, 0.5f, 0, -0.25f, 0.125f}, {0, 0, 1}}},
        FillCase{"gen10", 100, {{0.3f, 0, 0.2f, 0, 0, 0, 0.1f}}},
        FillCase{"gen17", 64, {{1, 0.5f, 0.25f, -0.3f, 0.1f}, {0, 1}}},
        FillCase{"gen17", 33, {{0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f, 0.2f}}}));

// ---- the numeric cases ------------------------------------------------------

TEST(SegmentGenerators, StatedValues) {
    auto o = generator("gen7", 512);
    Sent s = listTo(*o, {0.0f, 512.0f, 1.0f});
    for (int k = 0; k < 512; ++k) ASSERT_EQ(s.entries[k], float(k) / 512.0f) << k;
    // The setting alone does not touch the stored list, so a bang is enough to draw it again. The
    // ramp's largest entry is 511/512, as the 1 is not written, and dividing by it brings entry
    // 511 to 1.
    o->send("rescale", {1.0f});
    s = bangTo(*o);
    EXPECT_EQ(s.entries[511], 1.0f);
    EXPECT_EQ(s.entries[256], (256.0f / 512.0f) / (511.0f / 512.0f));

    // lengths short of the size: the rest keeps what it held (0 after creation, then the old ramp)
    o = generator("gen7", 16);
    s = listTo(*o, {1.0f, 4.0f, 1.0f});
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.entries[k], k < 4 ? 1.0f : 0.0f) << k;
    // From 0 to 16 over 16 entries each entry equals its own index, so any entry the next list
    // leaves alone is easy to recognise.
    listTo(*o, {0.0f, 16.0f, 16.0f});
    s = listTo(*o, {5.0f, 2.0f, 5.0f});
    for (int k = 0; k < 16; ++k) EXPECT_EQ(s.entries[k], k < 2 ? 5.0f : float(k)) << k;

    auto g24 = generator("gen24", 512);
    // The end is 1 + 1 × 512 = 513, so the ramp is divided into 513 steps and stays below 1 at
    // entry 511.
    s = listTo(*g24, {0.0f, 0.0f, 1.0f, 1.0f});
    for (int k = 0; k < 512; ++k) ASSERT_EQ(s.entries[k], float(k) / 513.0f) << k;

    // exponential doubling, the last value not written
    auto g5 = generator("gen5", 8);
    // The ratio 16 over 4 entries gives a factor of 2, hence 1, 2, 4, 8; entry 4, where 16 would
    // stand, keeps its 0.
    s = listTo(*g5, {1.0f, 4.0f, 16.0f});
    EXPECT_EQ(s.entries, (std::vector<float>{1, 2, 4, 8, 0, 0, 0, 0}));
}

// Worked out by hand where the arithmetic's width decides an entry, so that a
// reference sharing the class's slip would still be caught.
TEST(SegmentGenerators, EntriesWhereFloatWidthDecides) {
    struct {
        const char* name;
        int size;
        std::vector<float> list, entries;
    } cases[] = {
        // gen7: (0.99999994 − 1) + 3 rounds to 3 in 32-bit float, so the
        // sub-entry segment writes entry 2 (in double it would write nothing)
        {"gen7", 8, {0, 2, 1, 0.99999994f, 2, 2, 3}, {0, 0.5f, 1, 2, 2.5f, 0, 0, 0}},
        // gen24: scale 10 in float, 0.7 × 10 rounds to 7, so the first end is 8
        // (7 in double); the second segment runs 8 … 10, of 3 entries
        {"gen24", 10, {0, 0, 0.7f, 1, 1, 0}, {0, 0.125f, 0.25f, 0.375f, 0.5f, 0.625f, 0.75f, 0.875f, 1, 1.0f - 1.0f / 3.0f}},
        // gen5: 1 → 3 over 5, each entry the stored float before it times
        // 3^(1/5); entries 2 to 4 differ from 3^(j/5) rounded once
        {"gen5", 6, {1, 5, 3}, {1, 1.245730996131897f, 1.551845669746399f, 1.9331821203231812f, 2.4082248210906982f, 0}},
    };
    for (const auto& c : cases) {
        auto o = generator(c.name, c.size);
        EXPECT_EQ(listTo(*o, floats(c.list)).entries, c.entries) << c.name;
    }
}

TEST(SegmentGenerators, OneNumberFillsNothingAndTrailingNumbersAreUnused) {
    for (const char* name : {"gen5", "gen7", "gen24"}) {
        auto o = generator(name, 8);
        // Puts something other than zeros into the table first, so that an unchanged table and a
        // cleared one can be told apart.
        const std::vector<float> before = listTo(*o, {1, 4, 2, 4, 2}).entries;
        // With one number no segment is formed. gen5 and gen7 then send the old table again, while
        // gen24 has already cleared its own.
        const Sent one = listTo(*o, {7.0f});
        if (std::string(name) == "gen24") EXPECT_EQ(one.entries, std::vector<float>(8, 0.0f));
        else EXPECT_EQ(one.entries, before) << name;  // unchanged
        EXPECT_EQ(one.indices.size(), 8u) << name;
    }
    // an unpartnered last number makes no segment (gen24's odd lists are among the fill cases:
    // there the number before it still counts as the last time)
    struct {
        const char* name;
        std::vector<float> list, extended;
    } cases[] = {{"gen7", {0, 8, 1}, {0, 8, 1, 99}}, {"gen5", {1, 8, 2}, {1, 8, 2, 99}}};
    // Two new objects are used, so neither result can contain entries left over from the other
    // list.
    for (const auto& c : cases) {
        auto a = generator(c.name, 8), b = generator(c.name, 8);
        EXPECT_EQ(listTo(*a, floats(c.list)).entries, listTo(*b, floats(c.extended)).entries) << c.name;
    }
}

TEST(Gen5, EntryZeroReachedFromBelowFollowsTheCurve) {
    // 1 → 2 over 8, back 14 entries (to −6), then 0.5 → 4 over 20: entry 0 is 6 steps into that segment.
    auto o = generator("gen5", 12);
    const Sent s = listTo(*o, {1, 8, 2, -14, 0.5f, 20, 4});
    // The values 0.5 and 4 have the ratio 8, spread over 20 entries.
    const double factor = std::pow(8.0, 1.0 / 20.0);
    // Entry 0 comes from a power and is compared within a few units in the last place. The entries
    // after it are one multiplication from the stored float before them and must match exactly.
    EXPECT_FLOAT_EQ(s.entries[0], float(0.5 * std::pow(factor, 6)));
    EXPECT_EQ(s.entries[1], float(double(s.entries[0]) * factor));
    EXPECT_EQ(s.entries[5], float(double(s.entries[4]) * factor));
}

TEST(Gen5, ZeroValueGivesNaNEntriesAndNothingElse) {
    // 0 → 1: factor infinite, 0 × inf; the start entry stays 0
    auto o = generator("gen5", 6);
    Sent s = listTo(*o, {0.0f, 4.0f, 1.0f});
    EXPECT_EQ(s.entries[0], 0.0f);
    for (int k = 1; k < 4; ++k) EXPECT_TRUE(std::isnan(s.entries[k])) << k;
    EXPECT_EQ(s.entries[4], 0.0f);
    // with rescaling the NaNs are no peak: the finite entries are scaled as usual
    o = generator("gen5", 6, true);
    // 1 to 0 over 2 has the factor 0 and gives 1, 0. From 0 to 1 the start entry is 0 and the next
    // NaN. From 1 to 4 the factor is 2, giving 1, 2. The peak is 2, so the finite entries are
    // halved.
    s = listTo(*o, {1.0f, 2.0f, 0.0f, 2.0f, 1.0f, 2.0f, 4.0f});
    expectSameEntries(s.entries, {0.5f, 0.0f, 0.0f, kNaN, 0.5f, 1.0f}, "gen5 through 0");
}

TEST(HarmonicGenerators, StatedValues) {
    // Entry 128 is a quarter of the 512-entry period, where the sine reaches 1; rescaling by a
    // peak of 1 must then change nothing there.
    auto g10 = generator("gen10", 512);
    EXPECT_EQ(listTo(*g10, {1.0f}).entries[128], 1.0f);
    g10->send("rescale", {1.0f});
    EXPECT_EQ(bangTo(*g10).entries[128], 1.0f);

    // harmonic 3 has a period of 512 ÷ 3 = 170 entries, not 170.67
    g10 = generator("gen10", 512);
    Sent s = listTo(*g10, {0.0f, 0.0f, 1.0f});
    EXPECT_NEAR(s.entries[170], 0.0f, 1e-6f);
    EXPECT_NEAR(s.entries[340], 0.0f, 1e-6f);
    EXPECT_NEAR(s.entries[85], 0.0f, 1e-6f);
    EXPECT_NEAR(s.entries[42], std::sin(6.2831853 * 42 / 170), 1e-6);
    // At entry 511 the period of 170 has completed three cycles plus one entry, about 0.037, while
    // an exact third harmonic would be at about −0.037. The gap of 0.07 tells the two apart.
    EXPECT_GT(std::fabs(s.entries[511] - std::sin(6.2831853 * 3 * 511 / 512)), 0.05f);

    auto g9 = generator("gen9", 512);
    // A phase of 90 degrees turns the sine into a cosine: 1 at entry 0, 0 at a quarter and −1 at
    // half the table.
    s = listTo(*g9, {1.0f, 1.0f, 90.0f});
    EXPECT_EQ(s.entries[0], 1.0f);
    EXPECT_NEAR(s.entries[256], -1.0f, 1e-6f);
    EXPECT_NEAR(s.entries[128], 0.0f, 1e-6f);
    // four numbers: the last three are the only triple
    auto a = generator("gen9", 64), b = generator("gen9", 64);
    EXPECT_EQ(listTo(*a, {5, 2, 0.5f, 30}).entries, listTo(*b, {2, 0.5f, 30}).entries);
    // partial 0: the constant a × sin(phase)
    s = listTo(*a, {0.0f, 0.5f, 90.0f});
    for (float x : s.entries) ASSERT_EQ(x, 0.5f);

    auto g17 = generator("gen17", 512);
    // A single weight of 1 gives T1, the line x itself, which must rise at each step from −1 to 1.
    s = listTo(*g17, {1.0f});
    EXPECT_EQ(s.entries[0], -1.0f);
    EXPECT_EQ(s.entries[511], 1.0f);
    for (int j = 1; j < 512; ++j) ASSERT_GT(s.entries[j], s.entries[j - 1]);
    // The second weight selects T2 = 2x² − 1, which is 1 at both ends. Entry 255 lies just beside
    // x = 0, so it is close to −1 but not equal to it.
    s = listTo(*g17, {0.0f, 1.0f});
    EXPECT_EQ(s.entries[0], 1.0f);
    EXPECT_EQ(s.entries[511], 1.0f);
    EXPECT_NEAR(s.entries[255], -1.0f, 1e-4f);
    for (int j = 0; j < 512; ++j) {
        const double x = j / 255.5 - 1.0;
        ASSERT_NEAR(s.entries[j], 2 * x * x - 1, 1e-6) << j;
    }
    // an odd size ends a little beyond x = 1
    auto odd = generator("gen17", 9);
    // With 9 entries half is 3.5 and the last x is about 1.29.
    EXPECT_GT(listTo(*odd, {1.0f}).entries[8], 1.0f);
}

TEST(HarmonicGenerators, ZeroAmplitudesGiveZerosAlsoRescaled) {
    for (const char* name : {"gen9", "gen10", "gen17"}) {
        auto o = generator(name, 32, true);
        listTo(*o, {1, 1, 0, 3, 1, 0});  // something first: the clear must be seen
        // The table must come out all zero, and rescaling must leave it so: dividing by a peak of
        // 0 would give NaN.
        const Sent s = listTo(*o, {0, 0, 0, 0, 0, 0});
        EXPECT_EQ(s.entries, std::vector<float>(32, 0.0f)) << name;
    }
}

TEST(HarmonicGenerators, Gen10HarmonicsAboveTheSizeAreLeftOut) {
    auto a = generator("gen10", 4), b = generator("gen10", 4);
    // Harmonics 6 and 9 have no whole-entry period in 4 entries. They must drop out, so that the
    // result equals harmonic 1 alone and stays finite.
    std::vector<float> many(9, 0.0f);
    many[0] = 1.0f;
    many[5] = 1.0f;  // harmonic 6 of a 4-entry table
    many[8] = 2.0f;
    const Sent s = listTo(*a, floats(many));
    EXPECT_EQ(s.entries, listTo(*b, {1.0f}).entries);
    for (float x : s.entries) EXPECT_TRUE(std::isfinite(x));
}

// ---- the frame ----------------------------------------------------------------

TEST(Frame, SizeAndOffsetFromArgumentsAndMessages) {
    // The offset counts whole tables, so the first index is offset × size: 2 × 512 = 1024 and −3 ×
    // 8 = −24. A creation size of 0 means the default of 512, but 0.5 truncates to an empty table,
    // as does a size message of 0. Sizes stop at 32768.
    struct {
        std::vector<sim::Arg> args;
        std::vector<std::pair<const char*, float>> messages;
        size_t count;
        float firstIndex;
    } cases[] = {
        {{}, {}, 512, 0},
        {{0.0f, 0.0f}, {}, 512, 0},
        {{100.9f}, {}, 100, 0},
        {{40000.0f}, {}, 32768, 0},
        {{512.0f, 2.0f}, {}, 512, 1024},
        {{512.0f, 2.9f}, {}, 512, 1024},
        {{8.0f, -3.0f}, {}, 8, -24},
        {{-5.0f}, {}, 0, 0},
        {{0.5f}, {}, 0, 0},
        {{8.0f}, {{"size", 40000.0f}}, 32768, 0},
        {{8.0f}, {{"size", 100.9f}}, 100, 0},
        {{8.0f}, {{"size", 0.0f}}, 0, 0},
        {{8.0f}, {{"size", -2.0f}}, 0, 0},
        {{8.0f}, {{"offset", 3.7f}}, 8, 24},
        {{8.0f, 5.0f}, {{"offset", 0.0f}, {"size", 4.0f}}, 4, 0},
        {{8.0f}, {{"size", kNaN}}, 0, 0},
        {{8.0f}, {{"size", 1e30f}}, 32768, 0},
    };
    for (const char* name : kListGenerators)
        for (const auto& c : cases) {
            auto o = sim::create(name, c.args);
            testhost::outletEvents().clear();
            for (const auto& [selector, value] : c.messages) o->send(selector, {value});
            EXPECT_TRUE(testhost::outletEvents().empty()) << "settings send nothing";
            // The list just has to trigger the output; only indices and counts are checked here.
            // For a size of 0 nothing is sent.
            const Sent s = listTo(*o, {1, 1, 0});
            ASSERT_EQ(s.indices.size(), c.count) << name;
            EXPECT_TRUE(s.allPairs) << name;
            for (size_t k = 0; k < s.indices.size(); ++k)
                ASSERT_EQ(s.indices[k], c.firstIndex + float(k)) << name << " index " << k;
        }
}

TEST(Frame, HugeOffsetsDoNotWrapTheIndex) {
    auto o = sim::create("gen10", {32768.0f, 1e30f});  // offset saturates at 2^31 − 1 tables
    const Sent s = listTo(*o, {1.0f});
    // 32768 × (2^31 − 1) is about 7 × 10^13, far beyond 32 bits, so the product has to be formed
    // in 64 bits before it becomes a float.
    EXPECT_EQ(s.indices[0], float(int64_t(32768) * INT32_MAX));
    EXPECT_GT(s.indices.back(), 0.0f);
}

TEST(Frame, RescaleClampsAndTruncates) {
    struct {
        float argument;
        bool on;
    } cases[] = {{0.5f, false}, {7.0f, true}, {1.0f, true}, {0.0f, false}, {-3.0f, false},
                 {0.999f, false}, {kNaN, false}, {kInf, true}};
    for (const auto& c : cases) {
        auto o = sim::create("gen7", {4.0f});
        o->send("rescale", {c.argument});
        // The list gives 0, 0.125, 0.25 and 0.375. With rescaling on, the last entry is its own
        // peak and becomes 1, so this one entry shows the state of the switch.
        EXPECT_EQ(listTo(*o, {0.0f, 4.0f, 0.5f}).entries[3], c.on ? 1.0f : 0.375f) << c.argument;
    }
}

TEST(Frame, ListStoresFloatsByPositionAndKeepsTheRest) {
    auto o = sim::create("gen10", {8.0f});
    // Gives the test the object's own data, so it can check the stored list and not just the
    // output.
    auto& frame = o->as<tablegen::ListFrame>();
    o->send("list", {4.0f, 5.0f, 6.0f, 7.0f});
    // The symbol in the middle stores nothing but still takes up a position. The 5 from the list
    // before stays at index 1, and the list in use becomes 1, 5, 2.
    o->send("list", {1.0f, std::string("foo"), 2.0f});
    EXPECT_EQ(frame.listCount, 3);
    EXPECT_EQ(frame.values[0], 1.0f);
    EXPECT_EQ(frame.values[1], 5.0f);
    EXPECT_EQ(frame.values[2], 2.0f);
    EXPECT_EQ(frame.values[3], 7.0f);  // kept, but past listCount
    // a bang recomputes from the stored list, also over a new size
    auto fresh = sim::create("gen10", {16.0f});
    const Sent reference = listTo(*fresh, {1.0f, 5.0f, 2.0f});
    // The size message changes no list values, so the bang must match a new object of 16 entries
    // that was sent 1, 5, 2.
    o->send("size", {16.0f});
    EXPECT_EQ(bangTo(*o).entries, reference.entries);
    // a bare float is a list of one, as in Pd
    testhost::outletEvents().clear();
    EXPECT_TRUE(o->sendFloat(0, 3.0f));
    EXPECT_EQ(frame.listCount, 1);
    EXPECT_EQ(sentBy(*o).entries.size(), 16u);
}

TEST(Frame, ListsBeyondSixtyFourAtomsKeepTheFirstSixtyFour) {
    for (const char* name : kListGenerators) {
        auto o = generator(name, 256), same = generator(name, 256);
        std::vector<float> list(100);
        // No value is zero, so an atom beyond the limit would change the result if it were used.
        // For gen9, which reads from the end, the limit also decides where the triples begin.
        for (int k = 0; k < 100; ++k) list[k] = float(k % 7) + 1.0f;
        const Sent s = listTo(*o, floats(list));
        auto& frame = o->as<tablegen::ListFrame>();
        EXPECT_EQ(frame.listCount, 64) << name;
        list.resize(64);
        EXPECT_EQ(s.entries, listTo(*same, floats(list)).entries) << name;
    }
}

TEST(Frame, MemoryIsOneTableReturnedWithItsSize) {
    const std::size_t before = testhost::liveBytes();
    const int bad = testhost::badReleases();
    for (const char* name : {"gen5", "gen7", "gen9", "gen10", "gen17", "gen24", "gen25"}) {
        auto o = sim::create(name, {8.0f});
        // 131072 bytes are 32768 floats of 4 bytes: the table is allocated at its largest size
        // even for 8 entries, and later size messages need no new memory.
        EXPECT_EQ(testhost::liveBytes() - before, 131072u) << name;
        o->send("size", {32768.0f});  // never reallocates
        EXPECT_EQ(testhost::liveBytes() - before, 131072u) << name;
    }
    // Each object is destroyed at the end of its loop pass, so by now all the memory must be back.
    EXPECT_EQ(testhost::liveBytes(), before);
    EXPECT_EQ(testhost::badReleases(), bad);
}

TEST(Frame, WithoutATableEveryMessageIsIgnored) {
    const std::size_t before = testhost::liveBytes();
    for (const char* name : {"gen5", "gen7", "gen9", "gen10", "gen17", "gen24", "gen25"}) {
        testhost::clearConsole();
        // Set right before creation so that the object's table is the allocation that fails.
        testhost::failNextAllocations(1);
        auto o = sim::create(name, {8.0f});
        // gen25 reports the failure without the trailing newline that the others print, so the
        // expected text differs.
        const bool window = std::string(name) == "gen25";
        EXPECT_EQ(testhost::consoleTexts(),
                  std::vector<std::string>{window ? "error: memory allocation error" : "error: memory allocation error\n"})
            << name;
        EXPECT_EQ(o->outletCount(), 0) << name;
        testhost::clearConsole();
        testhost::outletEvents().clear();
        // From here to the check, each kind of message is sent to an object without a table or
        // outlet. It must neither send anything nor print anything.
        o->sendBang();
        o->send("size", {16.0f});
        o->send("offset", {2.0f});
        if (window) {
            o->sendFloat(0, 2.0f);
            // With a table, 7 would print an error about the mode; without one even that has to
            // stay silent.
            o->sendFloat(0, 7.0f);
        } else {
            o->send("rescale", {0.0f});
            o->send("list", {1.0f, 2.0f, 3.0f, 4.0f});
        }
        o->sendBang();
        EXPECT_TRUE(testhost::outletEvents().empty()) << name;
        EXPECT_TRUE(testhost::console().empty()) << name;
    }
    EXPECT_EQ(testhost::liveBytes(), before);
}

TEST(Frame, CreditLines) {
    struct {
        const char* name;
        const char* line;
    } cases[] = {{"gen5", "gen5: exponential segments, by the Zembrati authors"},
                 {"gen7", "gen7: linear segments, by the Zembrati authors"},
                 {"gen9", "gen9: inharmonic partials, by the Zembrati authors"},
                 {"gen10", "gen10: harmonic partials, by the Zembrati authors"},
                 {"gen17", "gen17: Chebyshev transfer functions, by the Zembrati authors"},
                 {"gen24", "gen24: segments at breakpoint times, by the Zembrati authors"},
                 {"gen25", "gen25: Hann and Hamming windows, by the Zembrati authors"}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        auto o = sim::create(c.name);
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{c.line});
        EXPECT_EQ(o->inletCount(), 1);
        EXPECT_EQ(o->outletCount(), 1);
        // The entries leave as lists, so the outlet must be a message outlet.
        EXPECT_FALSE(o->outletIsSignal(0));
    }
}

// Lengths, times and values that are not numbers, infinite or huge: every
// generator answers at once with one pair per entry and reads or writes
// nothing outside its table (the sanitizer build is the judge of the latter).
TEST(Frame, BadListsNeitherHangNorStrayOutsideTheTable) {
    // The results are not compared with the references, whose conversions to int32 are not valid
    // for such values. Sums like 2e9 + 2e9 go beyond int32, and negative lengths put segments far
    // before the table.
    const std::vector<std::vector<float>> lists = {
        {0, 1e30f, 1, -1e30f, 0.5f, 1e30f, 1},
        {0, kInf, 1, -kInf, 1, kNaN, 2, 3, 4},
        {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN},
        {1, 2e9f, 1, 2e9f, 1, 2e9f, 1, 2e9f, 1},
        {1, -2e9f, 1, -2e9f, 1, 3e9f, 1, 5, 2},
        {0, 0, 1, 0, 0, 1, 1e30f, 1},
        {0, 1e-30f, 1, 1e30f, 0, -1e30f},
        {1e30f, 3, -1e30f, 3, 1e30f, 60000, 2},
        {0, -kInf, 1, 0, 2, kInf, 3},
        {},  // an empty list: n = 0
    };
    for (const char* name : kListGenerators)
        for (int size : {1, 7, 512})
            for (const auto& list : lists) {
                // Rescaling stays on, so infinite and NaN entries go through the peak search and
                // the division too.
                auto o = generator(name, size, true);
                const auto start = std::chrono::steady_clock::now();
                const Sent s = listTo(*o, floats(list));
                const double seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                // A fill that steps through all of a segment of two billion entries, not just the
                // part inside the table, is what this limit is meant to catch.
                EXPECT_LT(seconds, 0.5) << name;
                ASSERT_EQ(s.entries.size(), size_t(size)) << name;
                EXPECT_TRUE(s.allPairs);
            }
}

TEST(Frame, ALastTimeOfZeroInGen24) {
    // The last time divides the size, so 0 makes the scale infinite, and the end becomes 0 ×
    // infinity, which is NaN. Such an end must not lead to any write.
    auto o = generator("gen24", 8, true);
    const Sent s = listTo(*o, {0.0f, 0.0f, 0.0f, 1.0f});
    EXPECT_EQ(s.entries.size(), 8u);  // no segment reaches the table: all 0, left so by rescaling
    for (float x : s.entries) EXPECT_EQ(x, 0.0f);
}

// ---- gen25 ----------------------------------------------------------------------

std::vector<float> referenceWindow(int size, int kind) {
    std::vector<float> t(size);
    // The angle is divided by size, not size − 1, so the window is periodic: it starts at its
    // minimum and has its peak at size / 2 when the size is even.
    for (int i = 0; i < size; ++i)
        t[i] = kind == 1 ? 0.5 - 0.5 * std::cos(6.283185308 * i / size) : 0.54 - 0.46 * std::cos(6.283185308 * i / size);
    // The window is normalised in each case, as gen25 has no rescale setting in these tests. For
    // size 1, kind 1 is a single 0 and stays 0.
    rescaled(t);
    return t;
}

TEST(Gen25, WindowsAtFourAndAgainstTheReference) {
    // Without a float sent first the kind is 1. A quarter of the period gives 0.5 and half of it
    // gives 1.
    auto o = sim::create("gen25", {4.0f});
    EXPECT_EQ(bangTo(*o).entries, (std::vector<float>{0.0f, 0.5f, 1.0f, 0.5f}));
    testhost::outletEvents().clear();
    // A valid float both selects the kind and sends the table, with no bang needed. Kind 2 starts
    // at 0.54 − 0.46 = 0.08.
    o->sendFloat(0, 2.0f);
    EXPECT_EQ(sentBy(*o).entries, (std::vector<float>{0.08f, 0.54f, 1.0f, 0.54f}));
    for (int size : {1, 2, 5, 511, 512, 32768})
        for (int kind : {1, 2}) {
            auto w = sim::create("gen25", {float(size), 1.0f});
            testhost::outletEvents().clear();
            w->sendFloat(0, float(kind));
            const Sent s = sentBy(*w);
            expectSameEntries(s.entries, referenceWindow(size, kind), "gen25 size " + std::to_string(size));
            // The offset is 1 table, so the first index equals the size.
            EXPECT_EQ(s.indices.front(), float(size));
        }
    // an odd size peaks below 1 before it is normalised
    std::vector<float> raw(5);
    // With 5 entries none falls on the middle of the period; the largest, at i = 2, is about 0.90.
    for (int i = 0; i < 5; ++i) raw[i] = float(0.5 - 0.5 * std::cos(6.283185308 * i / 5));
    EXPECT_LT(*std::max_element(raw.begin(), raw.end()), 1.0f);
    const auto normalised = referenceWindow(5, 1);
    EXPECT_EQ(*std::max_element(normalised.begin(), normalised.end()), 1.0f);
}

TEST(Gen25, FloatChoosesTheKind) {
    // A refused value prints an error and sends nothing, yet it still changes the kind to the
    // nearest valid one: 0 leads to 1, 3 and infinity to 2. NaN leads to 1.
    struct {
        float value;
        std::vector<std::string> console;
        bool sends;
        int kindAfter;  // what the next bang draws
    } cases[] = {{1.5f, {"window type set to 1"}, true, 1},
                 {2.0f, {"window type set to 2"}, true, 2},
                 {1.0f, {"window type set to 1"}, true, 1},
                 {0.0f, {"error: don't know about mode 0"}, false, 1},
                 {3.0f, {"error: don't know about mode 3"}, false, 2},
                 {-1e30f, {"error: don't know about mode -1e+30"}, false, 1},
                 {kInf, {"error: don't know about mode inf"}, false, 2},
                 {kNaN, {"error: don't know about mode nan"}, false, 1}};
    for (const auto& c : cases) {
        auto o = sim::create("gen25", {8.0f});
        // Starting from kind 2 makes a change to 1 visible, since a new object already has kind 1.
        o->sendFloat(0, 2.0f);  // a kind other than 1 first
        testhost::clearConsole();
        testhost::outletEvents().clear();
        o->sendFloat(0, c.value);
        EXPECT_EQ(testhost::consoleTexts(), c.console) << c.value;
        EXPECT_EQ(sentBy(*o).entries.size(), c.sends ? 8u : 0u) << c.value;
        // The bang shows which kind is stored now, also after a refused value.
        EXPECT_EQ(bangTo(*o).entries, referenceWindow(8, c.kindAfter)) << c.value;
    }
}

TEST(Gen25, SizeAndOffset) {
    auto o = sim::create("gen25", {-4.0f, 3.0f});
    // A negative size is limited to 0, so the bang sends nothing.
    EXPECT_TRUE(bangTo(*o).entries.empty());
    o->send("size", {40000.0f});
    const Sent s = bangTo(*o);
    ASSERT_EQ(s.entries.size(), 32768u);
    // The offset of 3 from creation was kept as a count of tables and is multiplied by the new
    // size.
    EXPECT_EQ(s.indices.front(), 3.0f * 32768.0f);
    // Entry 16384 is the middle of the table, where the window has its peak.
    EXPECT_EQ(s.entries[16384], 1.0f);
    o->send("size", {6.5f});
    o->send("offset", {-1.0f});
    // 6.5 truncates to 6 entries, and one table back puts the indices at −6 to −1.
    EXPECT_EQ(bangTo(*o).indices, (std::vector<float>{-6, -5, -4, -3, -2, -1}));
    auto d = sim::create("gen25");
    EXPECT_EQ(bangTo(*d).entries.size(), 512u);
}

}  // namespace
