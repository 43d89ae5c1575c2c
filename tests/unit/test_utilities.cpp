// The stateless signal utilities, driven in-process through their class descriptions.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sim.h"

namespace {

using sim::Buffers;

// The default length matches the block size of 64 that most tests here pass to dsp. A test that
// uses another size has to build vectors of that length.
std::vector<float> constant(float v, int n = 64) { return std::vector<float>(n, v); }

// The cases below fill this by position, so reordering or inserting fields changes what their
// numbers mean.
struct MagnitudeCase {
    const char* name;
    // Empty or {0.0f} gives the two-signal form. A nonzero number gives the single-signal form
    // with that number as the value to compare against.
    std::vector<sim::Arg> args;
    float left, right;  // right is ignored by the single-signal form
    float expected;
};
// shown by its values in the test list (ctest names its tests from it)
void PrintTo(const MagnitudeCase& c, std::ostream* os) { *os << c.name << ' ' << c.left << ' ' << c.right; }

class MagnitudeTest : public ::testing::TestWithParam<MagnitudeCase> {};

TEST_P(MagnitudeTest, PicksByMagnitude) {
    const auto& c = GetParam();
    // Every layout gets a fresh object and must give the same result, so the output cannot depend
    // on how input and output buffers are arranged.
    for (Buffers layout : {Buffers::Separate, Buffers::InPlace, Buffers::Crossed}) {
        auto o = sim::create(c.name, c.args);
        o->dsp(64, 44100, layout);
        auto out = o->process({constant(c.left), constant(c.right)});
        // Exact equality holds because the result is one of the compared values, at most with its
        // sign dropped. ASSERT stops at the first wrong sample instead of reporting up to 64.
        for (float v : out[0]) ASSERT_EQ(v, c.expected) << c.name << " layout " << int(layout);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MagnitudeTest,
    ::testing::Values(
        // single-signal form substitutes the magnitude of the value, inputs keep their sign
        MagnitudeCase{"absmin~", {-0.5f}, 0.8f, 0, 0.5f}, MagnitudeCase{"absmin~", {-0.5f}, -0.3f, 0, -0.3f},
        MagnitudeCase{"absmin~", {-0.5f}, 0.5f, 0, 0.5f}, MagnitudeCase{"absmin~", {-0.5f}, -0.5f, 0, -0.5f},
        MagnitudeCase{"absmax~", {-0.5f}, 0.2f, 0, 0.5f}, MagnitudeCase{"absmax~", {-0.5f}, -0.7f, 0, -0.7f},
        MagnitudeCase{"absmax~", {0.5f}, -0.5f, 0, -0.5f},
        // two-signal form: the left input wins ties, signs unchanged
        MagnitudeCase{"absmin~", {}, -0.4f, 0.4f, -0.4f}, MagnitudeCase{"absmax~", {}, -0.4f, 0.4f, -0.4f},
        MagnitudeCase{"absmin~", {0.0f}, 0.9f, -0.2f, -0.2f}, MagnitudeCase{"absmax~", {}, 0.1f, -0.2f, -0.2f},
        // NaN compares false: the input passes
        MagnitudeCase{"absmin~", {0.5f}, std::numeric_limits<float>::infinity(), 0, 0.5f},
        MagnitudeCase{"absmax~", {0.5f}, -std::numeric_limits<float>::infinity(), 0,
                      -std::numeric_limits<float>::infinity()}));

// An argument of 0 counts as no argument. Both forms keep two inlets, and only the kind of the
// right one changes.
TEST(Magnitude, FormDecidesTheRightInlet) {
    struct {
        std::vector<sim::Arg> args;
        bool signal;
    } cases[] = {{{}, true}, {{0.0f}, true}, {{0.5f}, false}, {{-0.5f}, false}};
    for (const char* name : {"absmin~", "absmax~"})
        for (const auto& c : cases) {
            auto o = sim::create(name, c.args);
            ASSERT_EQ(o->inletCount(), 2);
            EXPECT_EQ(o->inletIsSignal(1), c.signal) << name;
            if (!c.signal) {
                EXPECT_EQ(o->inletSelector(1), "value");
            }
            EXPECT_EQ(o->outletCount(), 1);
        }
}

TEST(Magnitude, ValueFromFloatInletOrMessageOrLeftFloat) {
    // The starting value 1 would let 0.9 through, so 0.25 shows that the route replaced it. Route
    // 2 sends -0.25 to check that the magnitude is used. All are sent before dsp, so the value
    // must survive that call.
    for (int route = 0; route < 3; ++route) {
        auto o = sim::create("absmin~", {1.0f});
        if (route == 0) o->sendFloat(1, 0.25f);
        if (route == 1) o->send("value", {0.25f});
        if (route == 2) o->sendFloat(0, -0.25f);
        o->dsp();
        EXPECT_EQ(o->process({constant(0.9f)})[0][0], 0.25f) << route;
    }
}

TEST(Magnitude, FloatOnTwoSignalFormChangesNothing) {
    auto o = sim::create("absmin~");
    // absmin~ prints a line when created. Clearing it here leaves only what the float might cause.
    testhost::clearConsole();
    EXPECT_TRUE(o->sendFloat(0, 0.1f));
    o->dsp();
    // Had the float 0.1 been taken as the value, it would have won. Instead -0.7 does, being
    // smaller in magnitude than 0.9.
    EXPECT_EQ(o->process({constant(0.9f), constant(-0.7f)})[0][5], -0.7f);
    EXPECT_TRUE(testhost::console().empty());
}

// A ramp gives each sample a distinct value, so any misplaced one shows: for n = 3, 0 1 2 becomes
// 2 1 0. Sizes 1 and 3 cover a middle sample that stays put.
TEST(Klutz, ReversesEachBlockAlsoInPlace) {
    for (int n : {1, 3, 64, 128})
        for (Buffers layout : {Buffers::Separate, Buffers::InPlace}) {
            auto o = sim::create("klutz~");
            o->dsp(n, 44100, layout);
            std::vector<float> ramp(n);
            for (int i = 0; i < n; ++i) ramp[i] = float(i);
            auto out = o->process({ramp})[0];
            for (int i = 0; i < n; ++i) ASSERT_EQ(out[i], float(n - 1 - i)) << n << " " << int(layout);
        }
}

TEST(Flip, FoldsOnceAtTheThreshold) {
    struct {
        float x, t, expected;
    } cases[] = {{0.7f, -0.5f, 0.3f}, {-0.7f, -0.5f, -0.3f}, {0.5f, 0.5f, 0.5f}, {2.0f, 0.5f, -1.0f},
                 {0.7f, 0.5f, 0.3f},  {-2.0f, 0.5f, 1.0f},   {0.3f, 0.0f, -0.3f}, {-0.3f, 0.0f, 0.3f},
                 {0.0f, 0.0f, 0.0f}};
    for (Buffers layout : {Buffers::Separate, Buffers::InPlace, Buffers::Crossed})
        for (const auto& c : cases) {
            // The threshold must come from the second signal. If the argument 3 were used, no case
            // would reach it and every input would pass unfolded.
            auto o = sim::create("flip~", {3.0f});
            o->sendFloat(0, 9.0f);  // ignored
            o->dsp(64, 44100, layout);
            auto out = o->process({constant(c.x), constant(c.t)})[0];
            // The fold is computed rather than picked from the inputs, so a few units of rounding
            // are allowed.
            EXPECT_FLOAT_EQ(out[0], c.expected) << c.x << " at " << c.t;
        }
}

// The first signal goes left only when the second is strictly greater than the third. A tie, as
// with 0.2 and 0.2, goes right. The outlet not chosen carries 0.
TEST(Waffle, RoutesToExactlyOneOutlet) {
    struct {
        float a, b, c, left, right;
    } cases[] = {{0.5f, 0.2f, 0.2f, 0.0f, 0.5f}, {0.5f, 0.2f, 0.3f, 0.0f, 0.5f}, {0.5f, 0.3f, 0.2f, 0.5f, 0.0f}};
    for (Buffers layout : {Buffers::Separate, Buffers::InPlace, Buffers::Crossed})
        for (const auto& c : cases) {
            auto o = sim::create("waffle~");
            ASSERT_EQ(o->inletCount(), 3);
            ASSERT_EQ(o->outletCount(), 2);
            o->dsp(64, 44100, layout);
            auto out = o->process({constant(c.a), constant(c.b), constant(c.c)});
            // Inputs are constant over the block, so one sample stands for all.
            EXPECT_EQ(out[0][7], c.left);
            EXPECT_EQ(out[1][7], c.right);
        }
}

TEST(Utilities, ConsoleLinesAtCreation) {
    struct {
        const char* name;
        const char* line;  // nullptr: silent
    } cases[] = {{"absmin~", "absmin~: magnitude minimum, by the Zembrati authors"},
                 {"absmax~", nullptr},
                 {"klutz~", "klutz~: block reverser, by the Zembrati authors"},
                 {"flip~", "flip~: signal folder, by the Zembrati authors"},
                 {"waffle~", "waffle waffle waffle..."}};
    for (const auto& c : cases) {
        // Clearing before each creation keeps one object's line from counting for the next.
        testhost::clearConsole();
        auto o = sim::create(c.name);
        auto lines = testhost::consoleTexts();
        // The null check must come first, since a std::string cannot be built from a null pointer.
        // Comparing the whole list also rejects extra lines.
        if (c.line) EXPECT_EQ(lines, std::vector<std::string>{c.line}) << c.name;
        else EXPECT_TRUE(lines.empty()) << c.name;
    }
}

}  // namespace
