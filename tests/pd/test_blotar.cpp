// blotar~ through the real Pd: the same samples as the class driven in-process.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

// Inlets: 1 pluckPos, 2 bodySize, 3 bp, 4 jd, 5 ng, 6 vf, 7 va, 8 freq, 9 jr, 10 er, 11 filterRatio.
TEST(BlotarInPd, ScriptedMessagesGiveTheSameSamples) {
    // Events are block, inlet, message and arguments, so freq arrives both as a float at inlet 8
    // and as a named message at inlet 0. Breath drives the sound up to block 90, where bp drops to
    // 0 and bangs pluck instead. jd is kept at twice freq (440 and 880, 330 and 660) except at
    // blocks 210 and 215, which send the extremes 5 and 0. Block 220 restores 262 and 524, leaving
    // 60 of the 280 blocks to compare afterwards.
    Script s{"blotar~",
             {},
             {{0, 8, "float", {440.0f}},
              {0, 4, "float", {880.0f}},
              {0, 9, "float", {0.3f}},
              {0, 10, "float", {0.7f}},
              {0, 3, "float", {0.9f}},
              {0, 5, "float", {0.02f}},
              {30, 6, "float", {5.0f}},
              {30, 7, "float", {0.03f}},
              {60, 0, "freq", {330.0f}},
              {60, 0, "jd", {660.0f}},
              {90, 3, "float", {0.0f}},  // breath off: the plucked part
              {90, 9, "float", {0.0f}},
              {90, 10, "float", {0.99f}},
              {90, 2, "float", {1.0f}},
              {90, 0, "float", {1.0f}},
              {90, 0, "bang"},
              {130, 0, "setmic", {17.0f}},
              {130, 1, "float", {0.2f}},
              {130, 0, "bang"},
              {130, 0, "bang"},
              {170, 11, "float", {0.5f}},
              {170, 0, "bodySize", {0.5f}},
              {170, 0, "bang"},
              {210, 0, "freq", {5.0f}},
              {215, 0, "jd", {0.0f}},
              {220, 0, "freq", {262.0f}},
              {220, 0, "bp", {1.0f}},
              {220, 0, "jr", {0.5f}},
              {220, 0, "er", {0.5f}},
              {220, 0, "jd", {524.0f}}},
             280,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    // Two silent runs would also match each other, so the peak shows that the compared samples
    // hold a real sound.
    EXPECT_GT(peakOf(pd), 0.5f);
    EXPECT_TRUE(printed(pd, "dooooooooooode, air guitar!"));
    // The script sends setmic 17 and the console must report 5, so this checks the number the
    // class settles on, not the raw argument.
    EXPECT_TRUE(printed(pd, "blotar: setting mic: 5"));
}

TEST(BlotarInPd, OtherRatesAndBlockSizes) {
    // The runs last 100 x 64, 60 x 128 and 200 x 32 samples. In the last two everything lands in
    // block 0, so list order alone puts the settings ahead of the bang. The third sends a negative
    // setmic and leaves freq and jd at their defaults.
    const std::vector<Script> scripts = {
        {"blotar~",
         {},
         {{0, 8, "float", {440.0f}},
          {0, 4, "float", {880.0f}},
          {0, 9, "float", {0.3f}},
          {0, 10, "float", {0.7f}},
          {0, 3, "float", {0.9f}},
          {0, 5, "float", {0.05f}},
          {40, 0, "bp", {0.0f}},
          {40, 0, "er", {0.99f}},
          {40, 0, "bodySize", {1.0f}},
          {40, 0, "bang"}},
         100,
         64,
         48000,
         {}},
        {"blotar~",
         {},
         {{0, 8, "float", {330.0f}}, {0, 4, "float", {660.0f}}, {0, 9, "float", {0.3f}}, {0, 10, "float", {0.7f}},
          {0, 3, "float", {0.9f}}, {0, 5, "float", {0.02f}}, {0, 0, "bodySize", {1.0f}}, {0, 0, "bang"}},
         60,
         128,
         44100,
         {}},
        {"blotar~",
         {},
         {{0, 0, "er", {0.99f}}, {0, 0, "bodySize", {0.8f}}, {0, 0, "float", {1.0f}}, {0, 0, "setmic", {-13.0f}},
          {0, 0, "bang"}},
         200,
         32,
         22050,
         {}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.05f);
}

TEST(BlotarInPd, ASignalAtTheFirstInletChangesNothing) {
    const Script open{"blotar~",
                      {},
                      {{0, 8, "float", {440.0f}}, {0, 4, "float", {880.0f}}, {0, 9, "float", {0.3f}},
                       {0, 10, "float", {0.7f}}, {0, 3, "float", {0.9f}}, {0, 5, "float", {0.05f}}},
                      60,
                      64,
                      44100,
                      {}};
    // The sine holds 64 * 60 samples, one for each sample of the 60 blocks in the script; change
    // both together.
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 60, 0.7f, 3.0f))), 0.5f);
}

}  // namespace
