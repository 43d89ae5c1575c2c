// plucked~ through the real Pd: the same samples as the class driven in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "harness.h"
#include "host/random.h"

namespace {

using pdtest::Script;

float peakOf(const pdtest::Result& r) {
    float m = 0;
    for (float v : r.outlets.at(0)) m = std::max(m, std::fabs(v));
    return m;
}

// The library's random generator starts at 1 when Pd loads it.
pdtest::Result inSim(const Script& s, sim::Buffers layout = sim::Buffers::Separate) {
    rng::seed(1);
    return pdtest::runInSim(s, layout);
}

void expectSame(const Script& s, const pdtest::Result& pd) {
    ASSERT_EQ(pd.exitCode, 0);
    ASSERT_EQ(pd.outlets.size(), 1u);
    ASSERT_EQ(pd.outlets[0].size(), std::size_t(s.blocks) * s.blockSize);
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
        std::string why;
        EXPECT_TRUE(pdtest::identical(pd, inSim(s, layout), &why)) << "layout " << int(layout) << ": " << why;
    }
}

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
    const auto pd = pdtest::runInPd(s);
    expectSame(s, pd);
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_NE(std::find(pd.console.begin(), pd.console.end(), "oh karplus strong, the..."), pd.console.end());
}

TEST(PluckedInPd, OtherRatesAndBlockSizes) {
    const Script scripts[] = {
        {"plucked~", {}, {{0, 1, "float", {330.0f}}, {0, 0, "float", {0.6f}}, {0, 0, "bang"}}, 60, 128, 48000, {}},
        {"plucked~", {}, {{0, 0, "freq", {523.25f}}, {0, 0, "bang"}}, 2000, 1, 22050, {}},
        {"plucked~", {}, {{0, 0, "bang"}}, 40, 256, 96000, {}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::to_string(s.sampleRate) + " Hz, block " + std::to_string(s.blockSize));
        const auto pd = pdtest::runInPd(s);
        expectSame(s, pd);
        EXPECT_GT(peakOf(pd), 0.1f);
    }
}

TEST(PluckedInPd, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> noise(64 * 40);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.7f * float(i)) * 3.0f;
    Script fed{"plucked~", {}, {{0, 0, "bang"}, {20, 0, "freq", {150.0f}}}, 40, 64, 44100, {noise}};
    Script open = fed;
    open.inputs.clear();
    std::string why;
    const auto pd = pdtest::runInPd(fed);
    EXPECT_TRUE(pdtest::identical(pd, inSim(open), &why)) << why;
    EXPECT_GT(peakOf(pd), 0.1f);
}

TEST(PluckedInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    Script s{"plucked~", {}, {{0, 0, "bang"}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}}, 40, 64, 44100, {}};
    const auto pd = pdtest::runInPd(s);
    ASSERT_EQ(pd.exitCode, 0);
    const auto in = inSim(s);
    ASSERT_EQ(pd.outlets.size(), 1u);
    // the capture holds only the blocks that ran; compare those
    const auto& a = pd.outlets[0];
    const auto& b = in.outlets[0];
    ASSERT_EQ(b.size(), std::size_t(36 * 64));
    ASSERT_GE(a.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

}  // namespace
