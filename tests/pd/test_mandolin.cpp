// mandolin~ through the real Pd: the same samples and console lines as the
// class driven in-process; silent until plucked, and plucked in its first
// block the samples it has always given.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"
#include "mandolin_fixture.h"

namespace {

using namespace pdtest;

// Turns a stored case into a script with no creation arguments and no input signal. Every cue goes
// to the first inlet; a bang carries no value, so cue.value is ignored there, and any other
// selector carries exactly one.
Script fromFixture(const mandolin_fixture::Case& c) {
    Script s{"mandolin~", {}, {}, c.blocks, c.blockSize, c.rate, {}};
    for (const auto& cue : c.cues) {
        if (cue.selector == "bang") s.events.push_back({cue.block, 0, "bang"});
        else s.events.push_back({cue.block, 0, cue.selector, {cue.value}});
    }
    return s;
}

// Compares Pd with stored digests rather than with an in-process run, so a change that alters both
// alike still shows here.
TEST(MandolinInPd, PluckedInItsFirstBlockItPlaysAsItAlwaysHas) {
    for (const auto& c : mandolin_fixture::pluckedFirst()) {
        const Result pd = runInPd(fromFixture(c));
        ASSERT_EQ(pd.outlets.size(), 1u) << c.name;
        // A wrong length is reported by itself, which tells a short recording from changed
        // samples.
        EXPECT_EQ(pd.outlets[0].size(), std::size_t(c.blocks) * c.blockSize) << c.name;
        EXPECT_EQ(mandolin_fixture::digest(pd.outlets[0]), c.digest) << c.name;
    }
}

TEST(MandolinInPd, UnpluckedItGivesExactZerosForSeconds) {
    // No script sends a bang; they only move parameters, some well into the run. Block counts
    // round down: 44100 * 4 / 64 is 2756 blocks, or 176384 samples, just short of four seconds.
    const Script scripts[] = {
        {"mandolin~", {}, {}, 44100 * 4 / 64, 64, 44100, {}},
        {"mandolin~", {}, {{0, 2, "float", {0.99f}}}, 44100 * 4 / 64, 64, 44100, {}},  // stringDamping alone
        {"mandolin~",
         {},
         {{0, 0, "stringDamping", {0.995f}},
          {0, 0, "bodySize", {1.0f}},
          {0, 0, "float", {1.0f}},
          {400, 0, "setmic", {6.0f}},
          {800, 5, "float", {150.0f}},
          {1200, 0, "bodySize", {0.0f}}},
         48000 * 4 / 64,
         64,
         48000,
         {}},
        {"mandolin~", {}, {{0, 0, "stringDamping", {0.99f}}, {0, 0, "bodySize", {1.5f}}}, 22050 * 3 / 16, 16, 22050, {}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(describe(s));
        const Result pd = runInPd(s);
        ASSERT_EQ(pd.outlets.size(), 1u);
        EXPECT_EQ(pd.outlets[0].size(), std::size_t(s.blocks) * s.blockSize);
        std::size_t nonzero = 0;
        // Negative zero equals 0.0f, so signbit is needed to count it. NaN differs from everything
        // and is counted as well.
        for (float x : pd.outlets[0]) nonzero += std::signbit(x) || x != 0.0f;
        EXPECT_EQ(nonzero, 0u);
    }
}

TEST(MandolinInPd, ScriptedMessagesGiveTheSameSamplesAndLines) {
    // Mixes numbered inlets with the named messages for the same parameters, and sends several
    // messages within one block, where their order counts. The two bangs in block 20 pluck twice
    // with no samples between them.
    Script s{"mandolin~",
             {},
             {{0, 2, "float", {0.99f}},  // stringDamping
              {0, 4, "float", {1.0f}},   // bodySize
              {0, 0, "bang"},
              {15, 5, "float", {330.0f}},  // freq
              {20, 0, "float", {0.8f}},
              {20, 1, "float", {0.2f}},  // pluckPos
              {20, 0, "bang"},
              {20, 0, "bang"},
              {40, 0, "setmic", {13.0f}},
              {40, 0, "bodySize", {1.5f}},
              {40, 0, "bang"},
              {60, 3, "float", {1.0f}},  // detuning
              {70, 0, "detuning", {0.0f}},
              {71, 0, "freq", {262.0f}},
              {80, 0, "setmic", {-1.0f}},
              {80, 0, "stringDamping", {0.995f}},
              {80, 0, "detuning", {0.99f}},
              {80, 0, "pluckPos", {0.5f}},
              {80, 0, "bang"},
              {110, 0, "freq", {10.0f}},
              {120, 0, "float", {0.0f}},
              {120, 0, "bang"}},
             160,
             64,
             44100,
             {}};
    const auto pd = expectPdMatchesSim(s);
    // Two silent runs would also match, so the result must be heard too.
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_EQ(pd.console, runInSim(s).console);
    // Microphone numbers wrap at 12: the 13 sent in block 40 is shown as 1, and the -1 sent in
    // block 80 as 11. As the whole console is compared, the other messages must print nothing.
    const std::vector<std::string> expected = {"if you believe the mandolin is linear, i've got another one for ya...",
                                               "mando: setting mic: 1", "mando: setting mic: 11"};
    EXPECT_EQ(pd.console, expected);
}

TEST(MandolinInPd, OtherRatesAndBlockSizes) {
    // Both are plucked once in block 0 and run briefly: 60 * 128 = 7680 samples at 48000 is 0.16
    // s, and 3000 samples at 22050 is about 0.14 s.
    const Script scripts[] = {
        {"mandolin~",
         {},
         {{0, 0, "stringDamping", {0.99f}}, {0, 0, "bodySize", {1.0f}}, {0, 5, "float", {392.0f}}, {0, 0, "bang"}},
         60,
         128,
         48000,
         {}},
        {"mandolin~",
         {},
         {{0, 0, "stringDamping", {0.98f}}, {0, 0, "bodySize", {0.75f}}, {0, 0, "setmic", {6.0f}}, {0, 0, "bang"}},
         3000,
         1,
         22050,
         {}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(describe(s));
        // The second argument is half the run, sample 3840 of 7680 in the first script, so the
        // pluck's attack alone can't satisfy the limit.
        EXPECT_GT(peakOf(expectPdMatchesSim(s), std::size_t(s.blocks) * s.blockSize / 2), 0.01f) << "still ringing";
    }
}

TEST(MandolinInPd, ASignalAtTheFirstInletChangesNothing) {
    // The script itself has no input; the signal is handed to the helper separately. It is 64 * 40
    // = 2560 samples long and so covers every block, including the second pluck at block 20.
    const Script open{"mandolin~",
                      {},
                      {{0, 0, "stringDamping", {0.99f}}, {0, 0, "bodySize", {1.0f}}, {0, 0, "bang"}, {20, 0, "bang"}},
                      40,
                      64,
                      44100,
                      {}};
    // The peak check keeps the comparison from passing on silence, where an ignored input would
    // prove nothing.
    EXPECT_GT(peakOf(expectFirstInletIgnoredInPd(open, sine(64 * 40, 0.7f, 3.0f))), 0.1f);
}

}  // namespace
