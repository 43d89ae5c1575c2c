// munger~ through the real Pd: the same samples on both outlets as the class
// driven in-process, in every buffer layout, at several rates and block sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "harness.h"
#include "instrument_testing.h"

namespace {

using namespace pdtest;

// A sound to cut up: two partials, not periodic in the buffer.
std::vector<float> source(std::size_t count) {
    std::vector<float> x(count);
    // The phases advance by 0.031 and 0.177 radians a sample, periods of about 203 and 35.5
    // samples. The amplitudes add up to 0.9 at most, so the input stays inside full scale. The
    // values depend on the index alone, not on the sample rate.
    for (std::size_t i = 0; i < count; ++i)
        x[i] = 0.6f * std::sin(0.031f * float(i)) + 0.3f * std::sin(0.177f * float(i) + 1.0f);
    return x;
}

// Takes the largest absolute value on the second outlet, or 0 if that outlet is empty. The at()
// call throws when a run has no second outlet, and fmax passes over a NaN instead of returning it.
float peakOfRight(const Result& r) {
    float m = 0;
    for (float y : r.outlets.at(1)) m = std::fmax(m, std::fabs(y));
    return m;
}

TEST(MungerInPd, ScriptedMessagesGiveTheSameSamples) {
    // The input is sized from this count, so script and signal keep the same length: 400 blocks of
    // 64 are 25600 samples, about 0.58 s. The last messages come at block 300 and leave 100 blocks
    // to hear their effect.
    const int blocks = 400;
    Script s{"munger~",
             {100.0f},
             {{0, 0, "glen", {20.0f}},
              {0, 4, "float", {1.2f}},  // gpitch
              {0, 6, "float", {0.7f}},  // gpan_spread
              {10, 0, "float", {2.0f}},
              {10, 1, "float", {1.5f}},  // grate_var
              {20, 0, "tempered"},
              {20, 5, "float", {1.0f}},  // gpitch_var
              {40, 0, "smooth"},
              {40, 3, "float", {10.0f}},  // glen_var
              {60, 0, "record", {0.0f}},
              {70, 0, "position", {0.25f}},
              {80, 0, "ambidirectional", {-1.0f}},
              {90, 0, "power", {0.0f}},
              {100, 0, "power", {1.0f}},
              {110, 0, "record", {1.0f}},
              {110, 0, "position", {-1.0f}},
              {120, 0, "voices", {20.0f}},
              {120, 0, "rand_gain", {0.5f}},
              {140, 0, "ramptime", {2.0f}},
              {150, 0, "delaylength_ms", {30.0f}},
              {170, 0, "scale", {-3.0f}},
              {190, 0, "maxvoices", {5.0f}},
              {210, 0, "maxvoices", {100.0f}},
              {210, 0, "minsize", {300.0f}},
              {230, 0, "gain", {0.5f}},
              {250, 0, "hanning"},
              {260, 0, "delaylength", {0.09f}},
              {300, 0, "float", {0.0f}},
              {300, 2, "float", {60.0f}}},  // glen: every voice busy
             blocks,
             64,
             44100,
             {source(64 * blocks)}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_GT(peakOfRight(pd), 0.1f);
    // Without this, the same signal copied to both outlets would pass the two level checks.
    EXPECT_NE(pd.outlets.at(0), pd.outlets.at(1));
    // Each line is looked for on its own, so their order is left open. The minimum grain size is
    // given in samples and reported in milliseconds: 300 / 44100 s is 6.802721 ms. The space after
    // the two gain values belongs to the text.
    for (const char* line :
         {"munger: maxdelay = 100.000000 milliseconds", "munger: setting record: 0", "munger: setting power: 0",
          "munger: setting ambidirectional: -1", "munger: random positioning", "munger: setting ramp to: 2 ms",
          "munger: setting delaylength to: 0.030000 seconds", "munger: setting min grain size to: 6.802721 ms",
          "munger: setting gain to: 0.500000 ", "munger: setting rand_gain to: 0.500000 ",
          "munger: hanning window is busted", "munger: setting delaylength to: 0.090000 seconds"})
        EXPECT_TRUE(printed(pd, line));
}

TEST(MungerInPd, OtherRatesAndBlockSizes) {
    // Builds the same session for any layout, with an input of exactly blockSize times blocks
    // samples.
    auto script = [](int blockSize, int rate, int blocks) {
        return Script{"munger~",
                      {150.0f},
                      {{0, 0, "glen", {15.0f}},
                       {0, 1, "float", {1.0f}},
                       {0, 5, "float", {0.5f}},
                       {0, 6, "float", {1.0f}},
                       {0, 0, "voices", {20.0f}}},
                      blocks,
                      blockSize,
                      rate,
                      {source(std::size_t(blockSize) * blocks)}};
    };
    // Every run outlasts the 150 ms given at creation, so the buffer is filled once: the shortest,
    // 60 blocks of 256 at 96000 Hz, lasts 160 ms.
    expectPdMatchesSimAndSounds({script(128, 48000, 100), script(1, 22050, 9000), script(32, 44100, 300),
                                 script(256, 96000, 60)},
                                0.05f);
}

// Created with the default three seconds, every voice busy.
TEST(MungerInPd, DefaultBufferEveryVoiceBusy) {
    // Three seconds at 44100 Hz are 132300 samples, or a little over 2067 blocks of 64, so 2200
    // blocks go past the end of the buffer.
    const int blocks = 2200;  // past one whole buffer
    Script s{"munger~",
             {},
             {{0, 0, "maxvoices", {100.0f}},
              {0, 0, "voices", {100.0f}},
              {0, 0, "float", {0.0f}},
              {0, 2, "float", {200.0f}},
              {0, 5, "float", {0.3f}},
              {1000, 0, "gpitch", {-2.0f}},
              {1500, 0, "gpitch", {40.0f}}},
             blocks,
             64,
             44100,
             {source(64 * blocks)}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_TRUE(printed(pd, "munger: maxdelay = 3000.000000 milliseconds"));
    // Measuring starts at sample 134400, after the buffer has been filled once, so sound from
    // before that point does not count.
    EXPECT_GT(peakOf(pd, 64 * 2100), 0.1f);
}

TEST(MungerInPd, SwitchingAudioOffAndOnKeepsTheGrains) {
    Script s{"munger~",
             {100.0f},
             {{0, 0, "glen", {30.0f}}, {0, 5, "float", {1.0f}}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}},
             80,
             64,
             44100,
             {std::vector<float>(64 * 80, 0.5f)}};  // the same input whichever blocks run
    // Audio is off from block 10 to block 14, so 4 of the 80 blocks never run and 76 are left to
    // compare.
    expectPdMatchesSimAcrossAPause(s, 76);
}

// The demo: a plucked phrase cut into grains, then frozen.
TEST(MungerInPd, DemoPhrasePlays) {
    const auto r = renderPhrase("munger~", 4000);
    expectPhrasePlays("munger~", 0.1);
    // the frozen buffer keeps sounding after the arpeggio has died away
    const auto s = itest::stats(r.outlets.at(0), 3 * 44100, 4 * 44100 - 1000);
    // The window runs from 3 s to 1000 samples short of 4 s, inside the 4000 ms rendered. An rms
    // value needs sustained sound, where a single click could satisfy a peak.
    EXPECT_GT(s.rms, 0.05);
}

}  // namespace
