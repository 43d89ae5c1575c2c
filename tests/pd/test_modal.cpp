// marimba~, vibraphone~ and agogo~ through the real Pd: the same samples and
// greeting as the classes driven in-process, and the demo phrases playing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace {

using namespace pdtest;

struct Kind {
    const char* name;
    const char* greeting;
};
const Kind kKinds[] = {{"marimba~", "marimba..."}, {"vibraphone~", "vibraphone..."}, {"agogo~", "agogo..."}};

// Strikes through "sa" and its inlet, retuning while it rings, hardness and
// position, vibrato on and off, "noteon" before a new amplitude is applied,
// "noteoff", and values that apply nothing.
TEST(ModalInPd, ScriptedMessagesGiveTheSameSamples) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        Script s{k.name,
                 {},
                 {{0, 0, "float", {0.0f}},  // equal to the applied copy: nothing
                  {0, 2, "float", {0.8f}},  // sa
                  {10, 5, "float", {220.0f}},  // freq
                  {12, 0, "float", {0.9f}},
                  {12, 1, "float", {0.3f}},  // spos
                  {12, 0, "sa", {0.5f}},
                  {20, 3, "float", {5.5f}},  // vf
                  {20, 4, "float", {0.2f}},  // va
                  {30, 0, "noteoff"},
                  {35, 0, "freq", {330.0f}},
                  {35, 0, "sa", {0.4f}},
                  {35, 0, "sa", {1.0f}},  // the last in a block counts
                  {50, 0, "va", {0.0f}},
                  {50, 0, "noteon"},
                  {51, 0, "sa", {0.3f}},
                  {51, 0, "noteon"},  // and the block strikes again
                  {60, 0, "float", {0.1f}},
                  {60, 0, "spos", {0.77f}},
                  {60, 0, "sa", {0.65f}},
                  {70, 0, "freq", {30000.0f}},
                  {71, 0, "freq", {523.25f}},
                  {71, 0, "sa", {0.66f}},
                  {75, 0, "vf", {3.0f}},
                  {75, 0, "va", {0.5f}},
                  {90, 0, "sa", {0.66f}},  // the same value: no strike
                  {100, 0, "noteoff"}},
                 130,
                 64,
                 44100,
                 {}};
        const auto pd = expectPdMatchesSim(s);
        EXPECT_GT(peakOf(pd), 0.05f);
        EXPECT_EQ(pd.console, std::vector<std::string>{k.greeting});
    }
}

// Struck at position 2, past the bar's end: each mode's gain is then a sine
// at an exact multiple of pi.
TEST(ModalInPd, StruckAtPositionTwo) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const auto pd = expectPdMatchesSim(
            {k.name, {}, {{0, 0, "spos", {2.0f}}, {0, 0, "sa", {0.9f}}, {40, 0, "sa", {0.5f}}}, 13800, 64, 44100, {}});
        EXPECT_TRUE(pd.exitCode == 0);
    }
}

// A note left to ring out at the defaults: the four modes' sum through the
// long tail, where it crosses zero far below audibility, until the block at
// which the guard finds every mode silent and the output becomes exact zeros.
TEST(ModalInPd, ANoteRingsOutToExactSilence) {
    const auto pd = expectPdMatchesSim({"marimba~", {}, {{0, 0, "sa", {0.8f}}}, 1850, 64, 44100, {}});
    ASSERT_EQ(pd.outlets.size(), 1u);
    const std::vector<float>& y = pd.outlets[0];
    std::size_t last = y.size();
    while (last > 0 && y[last - 1] == 0.0f) --last;
    EXPECT_GT(last, 100000u) << "rings on below -300 dB";
    EXPECT_LT(last, y.size() - 64 * 40) << "then silent for good";
    EXPECT_LT(peakOf(pd, 86000), 1e-14f);
    EXPECT_GT(peakOf(pd), 0.05f);
}

TEST(ModalInPd, OtherRatesAndBlockSizes) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const std::vector<Script> scripts = {
            {k.name,
             {},
             {{0, 5, "float", {330.0f}}, {0, 2, "float", {0.6f}}, {20, 0, "noteon"}, {30, 4, "float", {0.3f}},
              {30, 3, "float", {6.0f}}},
             60,
             128,
             48000,
             {}},
            {k.name, {}, {{0, 0, "freq", {523.25f}}, {0, 0, "sa", {0.9f}}, {1024, 0, "sa", {0.5f}}}, 3000, 1, 22050, {}},
            {k.name, {}, {{0, 0, "float", {0.8f}}, {0, 0, "sa", {0.7f}}, {10, 0, "va", {0.1f}}}, 40, 256, 96000, {}},
        };
        expectPdMatchesSimAndSounds(scripts, 0.02f);
    }
}

TEST(ModalInPd, ASignalAtTheFirstInletChangesNothing) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const Script open{k.name, {}, {{0, 0, "sa", {0.8f}}, {20, 0, "freq", {150.0f}}}, 40, 64, 44100, {}};
        EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 40, 0.7f, 3.0f))), 0.02f);
    }
}

TEST(ModalInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        const Script s{k.name,
                       {},
                       {{0, 0, "sa", {0.8f}}, {0, 0, "va", {0.2f}}, {0, 0, "vf", {4.0f}}, {10, -1, "dsp", {0.0f}},
                        {14, -1, "dsp", {1.0f}}},
                       40,
                       64,
                       44100,
                       {}};
        expectPdMatchesSimAcrossAPause(s, 36);
    }
}

// The demo phrases, wrapped as abstractions as the renderer wraps them: each
// plays on its own once DSP runs, without a console error.
TEST(ModalInPd, DemoPhrasesPlay) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        expectPhrasePlays(k.name, 0.02);
    }
}

}  // namespace
