// clarinet~ through the real Pd: scripted message sequences give, sample for
// sample, what the class gives in-process; the demo phrase speaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"
#include "instrument_testing.h"

namespace {

using namespace pdtest;

// Pd's console after the banner: the greeting alone.
const std::vector<std::string> kGreeting = {"clarinet~: a single reed on a cylindrical bore"};

TEST(ClarinetInPd, ScriptedSequenceMatchesInProcess) {
    // Forwarding inlets and messages at the left inlet, at different blocks:
    // speak, retune, change noise and vibrato, change the reed, stop the breath.
    Script s{"clarinet~",
             {},
             {{0, 0, "float", {-0.3f}},
              {0, 3, "float", {0.8f}},
              {0, 5, "float", {440.0f}},
              {40, 0, "freq", {220.0f}},
              {40, 0, "freq", {293.66f}},  // of two in one block, the last counts
              {80, 1, "float", {0.0f}},
              {100, 2, "float", {0.3f}},
              {120, 4, "float", {2.0f}},
              {140, 0, "float", {-0.4f}},
              {160, 0, "noiseGain", {0.1f}},
              {170, 0, "vibrGain", {0.0f}},
              {180, 0, "vf", {7.0f}},
              {200, 0, "maxPressure", {0.0f}}},
             300,
             64,
             44100,
             {}};
    EXPECT_EQ(expectPdMatchesSim(s).console, kGreeting);
}

TEST(ClarinetInPd, OtherRateAndBlockSize) {
    const Script scripts[] = {
        {"clarinet~",
         {},
         {{0, 0, "float", {-0.3f}}, {0, 0, "maxPressure", {0.8f}}, {0, 5, "float", {523.25f}}},
         120,
         128,
         48000,
         {}},
        {"clarinet~",
         {},
         {{0, 0, "float", {-0.3f}}, {0, 3, "float", {0.7f}}, {0, 0, "freq", {196.0f}}},
         300,
         16,
         22050,
         {}},
    };
    for (const auto& s : scripts) EXPECT_EQ(expectPdMatchesSim(s).console, kGreeting) << describe(s);
}

TEST(ClarinetInPd, DefaultsAndASignalAtTheFirstInlet) {
    // the defaults, and a loud signal into the left inlet that is never read
    expectFirstInletIgnoredInPd({"clarinet~", {}, {}, 100, 64, 44100, {}}, sine(64 * 100, 0.01f, 50.0f));
}

TEST(ClarinetInPd, DemoPhraseSpeaks) {
    const auto y = renderPhrase("clarinet~", 4000).outlets.at(0);
    ASSERT_GE(y.size(), 4u * 44100 - 64);
    const auto s = itest::stats(y, 0, 123480);  // the first 2.8 s
    EXPECT_TRUE(s.finite);
    EXPECT_LT(s.peak, 1.0);  // within what a sound file can hold
    EXPECT_GT(s.rms, 0.1);  // the phrase plays the bore at a third of its level
    // after the pressure stops (at 2.85 s) the bore dies away to exact silence
    ASSERT_TRUE(itest::allZero(y, size_t(3.5 * 44100)));
}

}  // namespace
