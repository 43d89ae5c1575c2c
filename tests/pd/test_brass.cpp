// brass~ through the real Pd: the same samples as the class driven in-process.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

TEST(BrassInPd, ScriptedMessagesGiveTheSameSamples) {
    // Parameters are set both through their own inlets and by name at inlet 0, so both routes are
    // compared. Blocks 170 to 180 hold freq at 10 before 330 returns, and blocks 200 to 220 hold
    // the first inlet at 1.2. maxPressure falls to 0 at block 250, so the last 50 blocks, 3200
    // samples, compare how the note ends.
    Script s{"brass~",
             {},
             {{0, 0, "float", {0.85f}},
              {0, 3, "float", {0.15f}},  // maxPressure
              {0, 0, "vibrGain", {0.01f}},
              {0, 5, "float", {392.0f}},  // freq
              {60, 4, "float", {6.0f}},   // vf
              {90, 1, "float", {0.6f}},   // slideTargetMult
              {120, 0, "freq", {523.25f}},
              {120, 0, "maxPressure", {0.2f}},
              {150, 2, "float", {0.05f}},  // vibrGain
              {170, 0, "freq", {10.0f}},
              {180, 0, "freq", {330.0f}},
              {180, 0, "slideTargetMult", {0.5f}},
              {180, 0, "maxPressure", {0.12f}},
              {200, 0, "float", {1.2f}},
              {220, 0, "float", {0.85f}},
              {250, 0, "maxPressure", {0.0f}}},
             300,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    // Matching alone would pass on silence; this requires an audible note.
    EXPECT_GT(peakOf(pd), 0.02f);
    EXPECT_TRUE(printed(pd, "what exactly is that sound?"));
}

TEST(BrassInPd, OtherRatesAndBlockSizes) {
    // Only the first script changes pitch and pressure while sounding; the other two set
    // everything in block 0 and hold one note.
    const std::vector<Script> scripts = {
        {"brass~",
         {},
         {{0, 0, "float", {0.85f}},
          {0, 3, "float", {0.15f}},
          {0, 5, "float", {392.0f}},
          {40, 5, "float", {523.25f}},
          {40, 3, "float", {0.2f}},
          {80, 0, "vf", {4.0f}}},
         140,
         64,
         48000,
         {}},
        {"brass~", {}, {{0, 0, "float", {0.85f}}, {0, 3, "float", {0.2f}}, {0, 5, "float", {659.26f}}}, 70, 128, 44100, {}},
        {"brass~", {}, {{0, 0, "float", {0.85f}}, {0, 3, "float", {0.1f}}, {0, 5, "float", {262.0f}}}, 300, 32, 22050, {}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.01f);
}

TEST(BrassInPd, ASignalAtTheFirstInletChangesNothing) {
    const Script open{"brass~", {}, {{0, 0, "float", {0.85f}}, {0, 3, "float", {0.15f}}, {0, 5, "float", {392.0f}}},
                      80, 64, 44100, {}};
    // The sine's 64 * 80 samples cover the script's 80 blocks of 64, so the two must change
    // together.
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 80, 0.7f, 3.0f))), 0.01f);
}

TEST(BrassInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    // Inlet -1 marks the dsp events, which switch Pd's audio and are not messages to the object.
    // Audio is off from block 30 to block 34, in the middle of a held note.
    Script s{"brass~",
             {},
             {{0, 0, "float", {0.85f}},
              {0, 3, "float", {0.15f}},
              {0, 5, "float", {392.0f}},
              {30, -1, "dsp", {0.0f}},
              {34, -1, "dsp", {1.0f}}},
             80,
             64,
             44100,
             {}};
    // 76 is the 80 scripted blocks less the 4 spent with audio off; moving either dsp event
    // changes it.
    expectPdMatchesSimAcrossAPause(s, 76);
}

}  // namespace
