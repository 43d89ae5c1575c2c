// dcblock~ through the real Pd: the same samples as in-process, in every
// buffer layout, at several rates and block sizes, across an audio restart.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

std::vector<float> offsetSine(std::size_t n) {
    auto x = sine(n, 0.05f, 0.5f);
    for (std::size_t i = 0; i < n; ++i) x[i] += i < n / 2 ? 0.8f : -0.4f;
    x[n / 3] = 1e30f;  // exact values travel in and out
    return x;
}

TEST(DcBlockInPd, SameSamplesAtRatesAndBlockSizes) {
    const std::vector<Script> scripts = {
        {"dcblock~", {}, {}, 60, 64, 44100, {offsetSine(60 * 64)}},
        {"dcblock~", {}, {}, 500, 1, 22050, {offsetSine(500)}},
        {"dcblock~", {}, {}, 20, 256, 96000, {offsetSine(20 * 256)}},
    };
    for (const auto& s : scripts) {
        const auto pd = expectPdMatchesSim(s);
        EXPECT_TRUE(noErrors(pd));
        EXPECT_TRUE(pd.console.empty()) << pd.console.front();
    }
}

TEST(DcBlockInPd, SwitchingAudioOffAndOnKeepsTheState) {
    const Script s{"dcblock~", {}, {{10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}}, 40, 64, 44100,
                   {std::vector<float>(40 * 64, 1.0f)}};
    expectPdMatchesSimAcrossAPause(s, 36);
}

}  // namespace
