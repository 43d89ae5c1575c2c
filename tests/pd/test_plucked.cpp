// plucked~ through the real Pd: the same samples as the class driven in-process.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

// Scripts of plucks and frequency changes go through the harness, which hands back Pd's result for
// checks on level and greeting. The first script also sends zero, negative, very low and high
// values, so the two hosts must agree at the extremes too. The other tests vary the block layout,
// add a signal at the first inlet, and interrupt the audio in the middle of a note.
TEST(PluckedInPd, ScriptedMessagesGiveTheSameSamples) {
    Script s{"plucked~",
             {},
             {{0, 0, "bang"},
              {12, 1, "float", {220.0f}},
              {20, 0, "float", {0.5f}},
              {20, 0, "bang"},
              {20, 0, "freq", {330.0f}},  // before the block: the pluck is at 330 Hz
              {35, 0, "bang"},
              {35, 0, "bang"},
              {50, 0, "freq", {10.0f}},
              {60, 0, "freq", {1000.0f}},
              {61, 0, "float", {0.0f}},
              {61, 0, "bang"},
              {80, 1, "float", {0.0f}},
              {90, 0, "freq", {-5.0f}},
              {95, 0, "bang"}},
             160,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_TRUE(printed(pd, "oh karplus strong, the..."));
}

TEST(PluckedInPd, OtherRatesAndBlockSizes) {
    const std::vector<Script> scripts = {
        {"plucked~", {}, {{0, 1, "float", {330.0f}}, {0, 0, "float", {0.6f}}, {0, 0, "bang"}}, 60, 128, 48000, {}},
        {"plucked~", {}, {{0, 0, "freq", {523.25f}}, {0, 0, "bang"}}, 2000, 1, 22050, {}},
        {"plucked~", {}, {{0, 0, "bang"}}, 40, 256, 96000, {}},
    };
    // The floor applies to short runs too: 2000 blocks of one sample at 22050 Hz last about 91 ms.
    expectPdMatchesSimAndSounds(scripts, 0.1f);
}

TEST(PluckedInPd, ASignalAtTheFirstInletChangesNothing) {
    const Script open{"plucked~", {}, {{0, 0, "bang"}, {20, 0, "freq", {150.0f}}}, 40, 64, 44100, {}};
    // The sine is as long as the script, 2560 samples.
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 40, 0.7f, 3.0f))), 0.1f);
}

TEST(PluckedInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    const Script s{"plucked~", {}, {{0, 0, "bang"}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}}, 40, 64, 44100,
                   {}};
    // DSP is off for blocks 10 to 13, which leaves 36 of the 40 blocks to compare.
    expectPdMatchesSimAcrossAPause(s, 36);
}

}  // namespace
