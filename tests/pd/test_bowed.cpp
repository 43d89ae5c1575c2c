// bowed~ through the real Pd: the same samples as the class driven in-process,
// and the demo phrase playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace pdtest;

TEST(BowedInPd, ScriptedMessagesGiveTheSameSamples) {
    Script s{"bowed~",
             {},
             {{0, 0, "float", {0.6f}},
              {5, 1, "float", {0.3f}},
              {10, 0, "bv", {0.4f}},
              {15, 3, "float", {4.0f}},
              {20, 4, "float", {0.01f}},
              {25, 5, "float", {330.0f}},
              {30, 2, "float", {0.3f}},
              {40, 0, "freq", {10.0f}},
              {50, 0, "bpos", {0.0f}},
              {55, 0, "freq", {660.0f}},
              {55, 0, "freq", {880.0f}},  // the last in a block counts
              {60, 0, "va", {0.0f}},
              {70, 0, "vf", {0.0f}},
              {75, 0, "bpos", {0.5f}},
              {90, 0, "bv", {0.0f}},
              {100, 0, "freq", {440.0f}}},
             130,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_TRUE(printed(pd, "scritch, scritch, SCRITCH..."));
}

TEST(BowedInPd, OtherRatesAndBlockSizes) {
    const std::vector<Script> scripts = {
        {"bowed~", {}, {{0, 5, "float", {262.0f}}, {0, 1, "float", {0.5f}}, {0, 2, "float", {0.3f}}}, 60, 128, 48000, {}},
        {"bowed~", {}, {{0, 0, "freq", {220.0f}}, {0, 0, "float", {2.0f}}}, 3000, 1, 22050, {}},
        {"bowed~", {}, {}, 40, 256, 96000, {}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.05f);
}

TEST(BowedInPd, ASignalAtTheFirstInletChangesNothing) {
    const Script open{"bowed~", {}, {{20, 0, "freq", {150.0f}}}, 40, 64, 44100, {}};
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 40, 0.7f, 3.0f))), 0.1f);
}

TEST(BowedInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    Script s{"bowed~", {}, {{0, 0, "bpos", {0.5f}}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}}, 40, 64, 44100, {}};
    expectPdMatchesSimAcrossAPause(s, 36);
}

// The demo phrase, wrapped as an abstraction as the renderer wraps it: it
// plays on its own once DSP runs, without a console error.
TEST(BowedInPd, DemoPhrasePlays) { expectPhrasePlays("bowed~", 0.03); }

}  // namespace
