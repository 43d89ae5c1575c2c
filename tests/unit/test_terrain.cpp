// terrain~ in-process: against a plain reference of its reading rule, the
// stated cases, the lookup and its error line, and an array that is resized,
// renamed or deleted between blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host_test.h"
#include "plain_units.h"
#include "utility_testing.h"

namespace {

using namespace utest;

// The reading rule, one block at a time, on a plain vector.
std::vector<float> referenceBlock(const std::vector<float>& t, int size, int rows, const float* xs, const float* ys,
                                  int n) {
    // Zeros come first because the loop may break early, and what it hasn't reached must read as
    // silence.
    std::vector<float> out(n, 0.0f);
    const float step = 1.0f / float(rows - 1);
    const int64_t length = int64_t(t.size());
    for (int i = 0; i < n; ++i) {
        float y = ys[i];
        // The negated test also catches NaN, which fails every comparison, so a NaN y lands on row
        // 0 along with the negatives.
        if (!(y >= 0.0f)) y = 0.0f;
        if (y > 1.0f) y = 1.0f;
        const float p = xs[i] * float(size);
        // The range is settled before the cast, since converting NaN or an out-of-range float to
        // an integer is undefined. With size 4, x 0.99 gives p 3.96 and column 3, and x 1 or more
        // also gives column 3.
        int64_t c = std::isnan(p) || p <= 0.0f ? 0 : p >= float(size) ? size - 1 : int64_t(std::trunc(p));
        if (c >= length) c = length - 1;
        // The test uses the last row whichever pair y selects, so even y 0 goes silent when column
        // c is missing from that row. The product is taken in 64 bits because size can be
        // INT32_MAX with 32 rows.
        if (c + int64_t(size) * (rows - 1) >= length) break;  // this sample and the rest stay 0
        // The last pair is the default because float(rows - 1) * step may round to just under 1,
        // in which case y 1 would match no k in the loop.
        int e = rows - 2;
        // The first boundary at or above y closes the pair, so a y exactly on a boundary belongs
        // to the lower pair. With 3 rows, y 0.5 stops at k 1, giving e 0 and f 1, which is all of
        // row 1.
        for (int k = 1; k < rows; ++k)
            if (y <= float(k) * step) {
                e = k - 1;
                break;
            }
        // With 4 rows and y 0.5 the loop stops at k 2, so e is 1 and f is 1.5 - 1 = 0.5, halfway
        // between rows 1 and 2.
        const float f = y * float(rows - 1) - float(e);
        out[i] = (1.0f - f) * t[c + int64_t(e) * size] + f * t[c + int64_t(e + 1) * size];
    }
    return out;
}

// Each block gets its own referenceBlock call, so silence caused by a short array ends at the
// block boundary. Block size therefore affects the result. The length of x must be a multiple of
// block, and y at least as long, because whole blocks are read from both.
std::vector<float> reference(const std::vector<float>& t, int size, int rows, const std::vector<float>& x,
                             const std::vector<float>& y, int block) {
    std::vector<float> all;
    for (std::size_t at = 0; at < x.size(); at += block) {
        auto b = referenceBlock(t, size, rows, &x[at], &y[at], block);
        all.insert(all.end(), b.begin(), b.end());
    }
    return all;
}

// Element i holds i: the output then shows where it read.
std::vector<float> indexTable(int n) {
    // Whole numbers up to 2^24 are exact in a float, so even the 200000-element table identifies
    // each element without rounding.
    std::vector<float> t(n);
    for (int i = 0; i < n; ++i) t[i] = float(i);
    return t;
}

std::vector<float> same(float v, int n = 64) { return std::vector<float>(n, v); }

// Every test starts with an empty console and ends by checking that the count of reads from
// deleted arrays has not moved. The count is compared with its value at the start, so earlier
// tests don't affect the result.
class TerrainTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::clearConsole();
        deadUsesBefore = testhost::deadArrayUses();
    }
    void TearDown() override {
        testhost::deleteAllArrays();
        EXPECT_EQ(testhost::deadArrayUses(), deadUsesBefore) << "a deleted array was read";
    }
    // One block of 64 at (x, y).
    static float at(sim::Object& o, float x, float y) {
        // The dsp call looks the array up again, so tests about what happens without a lookup call
        // process directly. Inputs are constant over the block, so one sample from the middle
        // stands for the result.
        o.dsp(64);
        return o.process({same(x), same(y)})[0][10];
    }
    int deadUsesBefore = 0;
};

TEST_F(TerrainTest, PortsAndNoLookupAtCreation) {
    // The name matches no array on purpose: a lookup in the constructor would post an error line
    // and fail the next check.
    auto o = sim::create("terrain~", {std::string("nothere")});
    EXPECT_TRUE(testhost::console().empty()) << "the constructor does not look the array up";
    ASSERT_EQ(o->inletCount(), 2);
    EXPECT_TRUE(o->inletIsSignal(0));
    EXPECT_TRUE(o->inletIsSignal(1));
    ASSERT_EQ(o->outletCount(), 1);
}

TEST_F(TerrainTest, RowsBlendAcrossAndPositionsClampAlong) {
    // Two rows of 4: row 0 is 0 1 2 3, row 1 is 10 20 30 40.
    testhost::defineArray("two", {0, 1, 2, 3, 10, 20, 30, 40});
    auto o = sim::create("terrain~", {std::string("two"), 4.0f});
    // At x 0.25 the column is 1, holding 1 and 20, so y 0.25 gives 0.75 * 1 + 0.25 * 20 = 5.75. At
    // x 1e30 the column stops at 3, and y 0.5 gives the mean of 3 and 40, 21.5.
    struct {
        float x, y, out;
    } cases[] = {
        {0.5f, 0.0f, 2.0f},   {0.5f, 1.0f, 30.0f}, {0.5f, 0.5f, 16.0f}, {0.25f, 0.25f, 5.75f},
        {-3.0f, 0.0f, 0.0f},  {-3.0f, 1.0f, 10.0f}, {1.0f, 0.0f, 3.0f},  {7.0f, 1.0f, 40.0f},
        {0.99f, 0.0f, 3.0f},  {0.0f, -2.0f, 0.0f},  {0.0f, 5.0f, 10.0f}, {kNaN, kNaN, 0.0f},
        {kInf, 0.0f, 3.0f},   {-kInf, kInf, 10.0f}, {1e30f, 0.5f, 21.5f}, {0.5f, kNaN, 2.0f},
    };
    for (const auto& c : cases) EXPECT_EQ(at(*o, c.x, c.y), c.out) << "x " << c.x << " y " << c.y;
}

TEST_F(TerrainTest, RowLengthAndCountFromArgumentsAndMessages) {
    // With element i holding i the output at x 0 and y 1 is size * (rows - 1).
    testhost::defineArray("big", indexTable(200000));
    // Fractions are cut off, and the row count is held to 2 through 32. A size of 0 differs by
    // route: as an argument it gives the default 512, while as a message it gives 1.
    struct {
        std::vector<sim::Arg> args;
        std::vector<std::pair<const char*, float>> messages;
        int size, rows;
    } cases[] = {
        {{std::string("big")}, {}, 512, 2},
        {{std::string("big"), 0.0f, 0.0f}, {}, 512, 2},
        {{std::string("big"), 100.0f, 40.0f}, {}, 100, 32},
        {{std::string("big"), 100.7f, 5.9f}, {}, 100, 5},
        {{std::string("big"), -3.0f, 1.0f}, {}, 1, 2},
        {{std::string("big"), 0.5f, -7.0f}, {}, 1, 2},
        {{std::string("big"), 10.0f}, {{"frames", 1.0f}}, 10, 2},
        {{std::string("big"), 10.0f}, {{"frames", 33.0f}}, 10, 32},
        {{std::string("big"), 10.0f}, {{"frames", 4.5f}}, 10, 4},
        {{std::string("big"), 10.0f}, {{"frames", kNaN}}, 10, 2},
        {{std::string("big")}, {{"size", 0.0f}}, 1, 2},
        {{std::string("big")}, {{"size", -9.0f}}, 1, 2},
        {{std::string("big")}, {{"size", 77.9f}}, 77, 2},
        {{std::string("big"), 10.0f, 3.0f}, {{"size", 20.0f}, {"frames", 7.0f}}, 20, 7},
    };
    for (const auto& c : cases) {
        auto o = sim::create("terrain~", c.args);
        for (const auto& [selector, value] : c.messages) EXPECT_TRUE(o->send(selector, {value}));
        EXPECT_EQ(at(*o, 0.0f, 1.0f), float(c.size * (c.rows - 1))) << c.size << " x " << c.rows;
        // every row pair, at a position along the row
        for (int r = 0; r + 1 < c.rows; ++r) {
            // This puts y midway between rows r and r + 1, well away from the boundaries, so a
            // wrong row count or a wrong pair shifts the result by a large step.
            const float y = (float(r) + 0.5f) / float(c.rows - 1);
            const float x = 0.5f;
            std::vector<float> xs = same(x), ys = same(y);
            // Sample 10 of this block is compared below because that is the sample at() returns.
            const auto want = referenceBlock(indexTable(200000), c.size, c.rows, xs.data(), ys.data(), 64);
            EXPECT_EQ(at(*o, x, y), want[10]) << c.size << " x " << c.rows << " pair " << r;
        }
    }
}

TEST_F(TerrainTest, ArrayTooShortSilencesTheRestOfTheBlock) {
    // 1000 elements, rows of 512, 2 rows: positions from 488/512 on need more.
    testhost::defineArray("short", indexTable(1000));
    auto o = sim::create("terrain~", {std::string("short")});
    o->dsp(64);
    std::vector<float> x(64);
    // Dividing by 512, a power of two, is exact, so x * 512 gives back 460 + i and the column is
    // known for each sample.
    for (int i = 0; i < 64; ++i) x[i] = float(460 + i) / 512.0f;
    const auto out = o->process({x, same(0.0f)})[0];
    for (int i = 0; i < 64; ++i) {
        // Column 488 needs element 488 + 512 = 1000, one past the end. With y 0 only row 0 would
        // be heard, yet the missing row 1 element still silences the output.
        if (460 + i < 488) EXPECT_EQ(out[i], float(460 + i)) << i;
        else EXPECT_EQ(out[i], 0.0f) << i;
    }
    // a late sample that would fit does not bring the output back within the block
    x.assign(64, 0.1f);
    // Here 0.99 gives column 506, and 506 + 512 = 1018 is outside. The 0.1 samples read column 51
    // and would fit, so the zeros after sample 5 come from the block having been cut off.
    x[5] = 0.99f;
    const auto second = o->process({x, same(0.0f)})[0];
    for (int i = 0; i < 64; ++i) EXPECT_EQ(second[i], i < 5 ? 51.0f : 0.0f) << i;
}

TEST_F(TerrainTest, MatchesTheReferenceInEveryLayoutAndBlockSize) {
    std::vector<float> table(3 * 50 + 7);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = std::sin(0.37f * float(i)) * (1.0f + float(i % 5));
    testhost::defineArray("t", table);
    const int n = 4800;
    auto x = wave(n, 97, 0.7f, 0.45f), y = wave(n, 31, 0.8f, 0.5f);
    x[17] = kNaN;
    y[18] = kNaN;
    x[300] = 1.3f;  // past the last row's end: silences the rest of its block
    for (int i = 400; i < 420; ++i) y[i] = i % 2 ? -0.0f : 0.0f;  // a blend of -0 adds -0, of 0 adds 0
    // Blocks of 100, 200 and 1200 are read in stretches; all three leave a short
    // last one, and x[300] falls in the second stretch of its block of 200.
    plain::forEachCopy([&](const char*) {
        for (int rows : {2, 3, 4})
            for (sim::Buffers layout : kLayouts)
                for (int block : {1, 3, 4, 12, 64, 96, 100, 200, 1200}) {
                    auto o = sim::create("terrain~", {std::string("t"), 50.0f, float(rows)});
                    const auto out = runWhole(*o, {x, y}, block, layout)[0];
                    EXPECT_TRUE(sameBits(out, reference(table, 50, rows, x, y, block)))
                        << rows << " rows, layout " << int(layout) << " block " << block;
                }
    });
}

TEST_F(TerrainTest, EveryRowCountFindsItsPairAsTheRuleDoes) {
    // y on and next to every row boundary, for every row count.
    std::vector<float> table(32 * 3);
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = float(i % 3) + 10.0f * float(i / 3);
    testhost::defineArray("rows", table);
    std::vector<float> y;
    for (int d = 1; d <= 31; ++d)
        for (int k = 0; k <= d; ++k) {
            const float at = float(k) / float(d);
            y.push_back(at);
            y.push_back(std::nextafter(at, 0.0f));
            y.push_back(std::nextafter(at, 2.0f));
        }
    y.resize((y.size() + 63) / 64 * 64, 1.0f);
    const std::vector<float> x(y.size(), 0.5f);
    plain::forEachCopy([&](const char*) {
        for (int rows = 2; rows <= 32; ++rows) {
            auto o = sim::create("terrain~", {std::string("rows"), 3.0f, float(rows)});
            EXPECT_TRUE(sameBits(runWhole(*o, {x, y}, 64)[0], reference(table, 3, rows, x, y, 64))) << rows << " rows";
        }
    });
}

TEST_F(TerrainTest, MissingArrayPostsItsErrorAtSetAndDspAndIsSilent) {
    testhost::defineArray("here", indexTable(2000));
    auto o = sim::create("terrain~", {std::string("here"), 100.0f});
    EXPECT_EQ(at(*o, 0.5f, 1.0f), 150.0f);
    EXPECT_TRUE(testhost::console().empty());

    EXPECT_TRUE(o->send("set", {std::string("nothere")}));
    const std::vector<std::string> line{"error: terrain~: no buffer~ nothere (error 0)"};
    EXPECT_EQ(testhost::consoleTexts(), line);
    o->process({same(0.5f), same(1.0f)});
    EXPECT_EQ(o->process({same(0.5f), same(1.0f)})[0], same(0.0f));
    testhost::clearConsole();
    // The console was just cleared, so the line checked next can come only from this call.
    o->dsp(64);
    EXPECT_EQ(testhost::consoleTexts(), line) << "each dsp call looks again";

    // an array made under the name is not used until a lookup finds it
    testhost::defineArray("nothere", indexTable(300));
    // The array now exists, but neither set nor dsp has run since, so the object still has nothing
    // to read.
    EXPECT_EQ(o->process({same(0.5f), same(1.0f)})[0], same(0.0f));
    testhost::clearConsole();
    EXPECT_TRUE(o->send("set", {std::string("nothere")}));
    EXPECT_TRUE(testhost::console().empty());
    // The set message alone restores the sound, with no dsp call: column 50 of row 1 is element
    // 150.
    EXPECT_EQ(o->process({same(0.5f), same(1.0f)})[0][0], 150.0f);
}

TEST_F(TerrainTest, ArrayChangedBetweenBlocksIsNeverReadOutside) {
    // Rows of 100, 2 rows; x 0.99 reads elements 99 and 199.
    testhost::defineArray("live", indexTable(200));
    auto o = sim::create("terrain~", {std::string("live"), 100.0f});
    o->dsp(64);
    // This runs process without dsp, unlike at(), so no lookup happens between the array changes
    // below unless the test asks for one.
    auto block = [&] { return o->process({same(0.99f), same(0.5f)})[0][0]; };
    EXPECT_EQ(block(), 149.0f);
    testhost::resizeArray("live", 150);  // too short now: silence, no read past 150
    EXPECT_EQ(block(), 0.0f);
    testhost::resizeArray("live", 400);  // moved to new memory; elements from 150 on are 0
    // Element 99 survived both resizes and element 199 is a new zero, so the blend is 0.5 * 99 =
    // 49.5.
    EXPECT_EQ(block(), 49.5f);
    testhost::resizeArray("live", 0);  // one element left
    EXPECT_EQ(block(), 0.0f);
    testhost::resizeArray("live", 200);
    EXPECT_EQ(block(), 0.0f);  // element 0 kept as 0, the rest new zeros
    testhost::deleteArray("live");
    EXPECT_EQ(block(), 0.0f);
    EXPECT_EQ(block(), 0.0f);
    testhost::defineArray("live", indexTable(200));
    EXPECT_EQ(block(), 0.0f) << "a new array under the name waits for a lookup";
    o->dsp(64);
    EXPECT_EQ(block(), 149.0f);
    testhost::renameArray("live", "elsewhere");
    EXPECT_EQ(block(), 0.0f) << "the name no longer gives the array";
    testhost::setArrayUnreadable("elsewhere");
    EXPECT_TRUE(o->send("set", {std::string("elsewhere")}));
    EXPECT_EQ(block(), 0.0f) << "an array without plain floats is silent";
    testhost::setArrayUnreadable("elsewhere", false);
    // The array was already found while it was unreadable, so making it readable again brings the
    // sound back without another lookup.
    EXPECT_EQ(block(), 149.0f);
}

TEST_F(TerrainTest, LargeRowSettingsStayInsideTheArray) {
    testhost::defineArray("small", indexTable(64));
    plain::forEachCopy([&](const char*) {
    for (float size : {1e30f, 2147483647.0f, 33554433.0f, 64.0f, 63.0f})
        for (float rows : {2.0f, 32.0f}) {
            auto o = sim::create("terrain~", {std::string("small"), size, rows});
            o->dsp(64);
            std::vector<float> x = wave(64, 7, 2.0f, 0.5f), y = wave(64, 5, 1.0f, 0.5f);
            const auto out = o->process({x, y})[0];
            const int whole = size >= 2147483647.0f ? INT32_MAX : int(size);
            EXPECT_TRUE(sameBits(out, referenceBlock(indexTable(64), whole, int(rows), x.data(), y.data(), 64)))
                << size << " " << rows;
        }
    });
}

}  // namespace
