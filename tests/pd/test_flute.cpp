// flute~ through the real Pd: scripted message sequences give, sample for
// sample, what the class gives in-process; the demo phrase speaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "instrument_testing.h"

namespace {

using namespace pdtest;

// Pd's console after the banner: the greeting alone.
const std::vector<std::string> kGreeting = {"you can play the flute too"};

TEST(FluteInPd, ScriptedSequenceMatchesInProcess) {
    // Forwarding inlets and messages at the left inlet, at different blocks:
    // speak, retune, change noise and vibrato, shorten the jet, stop the breath.
    Script s{"flute~",
             {},
             {{0, 0, "float", {0.9f}},
              {0, 1, "float", {0.32f}},
              {40, 5, "float", {523.25f}},
              {80, 0, "freq", {659.26f}},
              {80, 0, "freq", {587.33f}},  // of two in one block, the last counts
              {120, 2, "float", {0.0f}},
              {140, 3, "float", {5.0f}},
              {160, 4, "float", {0.1f}},
              {180, 0, "jd", {0.25f}},
              {200, 0, "ng", {0.3f}},
              {220, 0, "float", {0.0f}}},
             300,
             64,
             44100,
             {}};
    EXPECT_EQ(expectPdMatchesSim(s).console, kGreeting);
}

TEST(FluteInPd, OtherRateAndBlockSize) {
    const Script scripts[] = {
        {"flute~", {}, {{0, 0, "float", {0.9f}}, {0, 0, "jd", {0.32f}}, {0, 5, "float", {440.0f}}}, 120, 128, 48000,
         {}},
        {"flute~", {}, {{0, 0, "float", {0.85f}}, {0, 1, "float", {0.3f}}, {0, 0, "freq", {330.0f}}}, 300, 16, 22050,
         {}},
    };
    for (const auto& s : scripts) EXPECT_EQ(expectPdMatchesSim(s).console, kGreeting) << describe(s);
}

TEST(FluteInPd, DefaultsAndASignalAtTheFirstInlet) {
    // the defaults, and a loud signal into the left inlet that is never read
    expectFirstInletIgnoredInPd({"flute~", {}, {}, 100, 64, 44100, {}}, sine(64 * 100, 0.01f, 50.0f));
}

TEST(FluteInPd, DemoPhraseSpeaks) {
    const auto y = renderPhrase("flute~", 4000).outlets.at(0);
    ASSERT_GE(y.size(), 4u * 44100 - 64);
    const auto s = itest::stats(y, 0, 3 * 44100);
    EXPECT_TRUE(s.finite);
    EXPECT_LT(s.peak, 1.0);  // within what a sound file can hold
    EXPECT_GT(s.rms, 0.06);  // the phrase plays the bore at a third of its level
    // after the breath stops (at 3 s) the bore rings out to silence
    ASSERT_TRUE(itest::quieterThan(y, size_t(3.9 * 44100), 1e-3));
}

}  // namespace
