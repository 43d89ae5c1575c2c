// brass~ through the real Pd: the same samples as the class driven in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "harness.h"

namespace {

using pdtest::Script;

float peakOf(const pdtest::Result& r) {
    float m = 0;
    for (float v : r.outlets.at(0)) m = std::max(m, std::fabs(v));
    return m;
}

void expectSame(const Script& s, const pdtest::Result& pd) {
    ASSERT_EQ(pd.exitCode, 0);
    ASSERT_EQ(pd.outlets.size(), 1u);
    ASSERT_EQ(pd.outlets[0].size(), std::size_t(s.blocks) * s.blockSize);
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
        std::string why;
        EXPECT_TRUE(pdtest::identical(pd, pdtest::runInSim(s, layout), &why)) << "layout " << int(layout) << ": " << why;
    }
}

TEST(BrassInPd, ScriptedMessagesGiveTheSameSamples) {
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
    const auto pd = pdtest::runInPd(s);
    expectSame(s, pd);
    EXPECT_GT(peakOf(pd), 0.02f);
    EXPECT_NE(std::find(pd.console.begin(), pd.console.end(), "what exactly is that sound?"), pd.console.end());
}

TEST(BrassInPd, OtherRatesAndBlockSizes) {
    const Script scripts[] = {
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
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::to_string(s.sampleRate) + " Hz, block " + std::to_string(s.blockSize));
        const auto pd = pdtest::runInPd(s);
        expectSame(s, pd);
        EXPECT_GT(peakOf(pd), 0.01f);
    }
}

TEST(BrassInPd, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> noise(64 * 80);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.7f * float(i)) * 3.0f;
    Script fed{"brass~", {}, {{0, 0, "float", {0.85f}}, {0, 3, "float", {0.15f}}, {0, 5, "float", {392.0f}}}, 80, 64,
               44100, {noise}};
    Script open = fed;
    open.inputs.clear();
    std::string why;
    const auto pd = pdtest::runInPd(fed);
    EXPECT_TRUE(pdtest::identical(pd, pdtest::runInSim(open), &why)) << why;
    EXPECT_GT(peakOf(pd), 0.01f);
}

TEST(BrassInPd, SwitchingAudioOffAndOnKeepsTheNote) {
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
    const auto pd = pdtest::runInPd(s);
    ASSERT_EQ(pd.exitCode, 0);
    const auto in = pdtest::runInSim(s);
    ASSERT_EQ(pd.outlets.size(), 1u);
    const auto& a = pd.outlets[0];
    const auto& b = in.outlets[0];
    ASSERT_EQ(b.size(), std::size_t(76 * 64));
    ASSERT_GE(a.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace
