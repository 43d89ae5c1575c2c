// bowedbar~ through the real Pd: the same samples as the class driven in-process,
// and the demo phrase playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace pdtest;

// The help patch's settings: friction slope 3, bow near the end, bow velocity 0.1.
const std::vector<pdtest::Event> kBowed = {{0, 0, "float", {3.0f}}, {0, 1, "float", {0.8f}}, {0, 2, "float", {0.1f}}};

std::vector<pdtest::Event> bowed(std::vector<pdtest::Event> more) {
    std::vector<pdtest::Event> all = kBowed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(BowedBarInPd, ScriptedMessagesGiveTheSameSamples) {
    Script s{"bowedbar~",
             {},
             bowed({{20, 5, "float", {330.0f}},
                    {40, 3, "float", {0.99f}},
                    {50, 4, "float", {0.5f}},
                    {60, 0, "freq", {2000.0f}},  // clamped, and applied once more in the next block
                    {70, 0, "freq", {300.0f}},
                    {70, 0, "freq", {523.0f}},  // the last in a block counts
                    {90, 0, "bpos", {0.0f}},
                    {100, 0, "bpos", {0.9f}},
                    {110, 0, "GAIN", {0.999f}},
                    {110, 0, "integration_const_", {0.0f}},
                    {150, 0, "bv", {0.0f}},
                    {170, 0, "freq", {440.0f}}}),
             200,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.02f);
    EXPECT_TRUE(printed(pd, "some people do this for a living..."));
}

TEST(BowedBarInPd, OtherRatesAndBlockSizes) {
    const std::vector<Script> scripts = {
        {"bowedbar~", {}, bowed({{0, 5, "float", {262.0f}}}), 200, 128, 48000, {}},
        {"bowedbar~", {}, bowed({{0, 0, "freq", {880.0f}}}), 6000, 1, 22050, {}},
        {"bowedbar~", {}, kBowed, 100, 256, 96000, {}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.02f);
}

TEST(BowedBarInPd, ASignalAtTheFirstInletChangesNothing) {
    const Script open{"bowedbar~", {}, bowed({{50, 0, "freq", {600.0f}}}), 100, 64, 44100, {}};
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 100, 0.7f, 3.0f))), 0.02f);
}

TEST(BowedBarInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    Script s{"bowedbar~", {}, bowed({{30, -1, "dsp", {0.0f}}, {34, -1, "dsp", {1.0f}}}), 80, 64, 44100, {}};
    expectPdMatchesSimAcrossAPause(s, 76);
}

// The demo phrase, wrapped as an abstraction as the renderer wraps it: it
// plays on its own once DSP runs, without a console error.
TEST(BowedBarInPd, DemoPhrasePlays) { expectPhrasePlays("bowedbar~", 0.01); }

}  // namespace
