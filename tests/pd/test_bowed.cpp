// bowed~ through the real Pd: the same samples as the class driven in-process,
// and the demo phrase playing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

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

TEST(BowedInPd, ScriptedMessagesGiveTheSameSamples) {
    Script s{"bowed~",
             {},
             {{0, 0, "float", {0.6f}},
              {5, 1, "float", {0.3f}},
              {10, 0, "bv", {0.4f}},
              {15, 3, "float", {4.0f}},
              {20, 4, "float", {0.01f}},
              {25, 5, "float", {330.0f}},
              {30, 2, "float", {0.3f}},
              {40, 0, "freq", {10.0f}},
              {50, 0, "bpos", {0.0f}},
              {55, 0, "freq", {660.0f}},
              {55, 0, "freq", {880.0f}},  // the last in a block counts
              {60, 0, "va", {0.0f}},
              {70, 0, "vf", {0.0f}},
              {75, 0, "bpos", {0.5f}},
              {90, 0, "bv", {0.0f}},
              {100, 0, "freq", {440.0f}}},
             130,
             64,
             44100,
             {}};
    const auto pd = pdtest::runInPd(s);
    expectSame(s, pd);
    EXPECT_GT(peakOf(pd), 0.1f);
    EXPECT_NE(std::find(pd.console.begin(), pd.console.end(), "scritch, scritch, SCRITCH..."), pd.console.end());
}

TEST(BowedInPd, OtherRatesAndBlockSizes) {
    const Script scripts[] = {
        {"bowed~", {}, {{0, 5, "float", {262.0f}}, {0, 1, "float", {0.5f}}, {0, 2, "float", {0.3f}}}, 60, 128, 48000, {}},
        {"bowed~", {}, {{0, 0, "freq", {220.0f}}, {0, 0, "float", {2.0f}}}, 3000, 1, 22050, {}},
        {"bowed~", {}, {}, 40, 256, 96000, {}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::to_string(s.sampleRate) + " Hz, block " + std::to_string(s.blockSize));
        const auto pd = pdtest::runInPd(s);
        expectSame(s, pd);
        EXPECT_GT(peakOf(pd), 0.05f);
    }
}

TEST(BowedInPd, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> noise(64 * 40);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.7f * float(i)) * 3.0f;
    Script fed{"bowed~", {}, {{20, 0, "freq", {150.0f}}}, 40, 64, 44100, {noise}};
    Script open = fed;
    open.inputs.clear();
    std::string why;
    const auto pd = pdtest::runInPd(fed);
    EXPECT_TRUE(pdtest::identical(pd, pdtest::runInSim(open), &why)) << why;
    EXPECT_GT(peakOf(pd), 0.1f);
}

TEST(BowedInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    Script s{"bowed~", {}, {{0, 0, "bpos", {0.5f}}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}}, 40, 64, 44100, {}};
    const auto pd = pdtest::runInPd(s);
    ASSERT_EQ(pd.exitCode, 0);
    const auto in = pdtest::runInSim(s);
    ASSERT_EQ(pd.outlets.size(), 1u);
    const auto& a = pd.outlets[0];
    const auto& b = in.outlets[0];
    ASSERT_EQ(b.size(), std::size_t(36 * 64));
    ASSERT_GE(a.size(), b.size());
    for (std::size_t i = 0; i < b.size(); ++i) ASSERT_EQ(a[i], b[i]) << "sample " << i;
}

// The demo phrase, wrapped as an abstraction as the renderer wraps it: it
// plays on its own once DSP runs, without a console error.
TEST(BowedInPd, DemoPhrasePlays) {
    char dir[] = "/tmp/zembrati-bowed-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string capture = std::string(dir) + "/out.raw";
    const std::string patch = "#N canvas 0 0 600 400 12;\n"
                              "#X obj 10 10 bowed~-phrase;\n"
                              "#X obj 10 60 zcapture~ " + capture + ";\n"
                              "#X obj 200 10 loadbang;\n"
                              "#X msg 200 40 \\; pd dsp 1;\n"
                              "#X obj 200 70 delay 4000;\n"
                              "#X msg 200 100 \\; pd quit;\n"
                              "#X connect 0 0 1 0;\n#X connect 2 0 3 0;\n#X connect 2 0 4 0;\n#X connect 4 0 5 0;\n";
    const auto r = pdtest::runPatch(patch, "-path '" ZEMBRATI_SOURCE_DIR "/examples'");
    EXPECT_EQ(r.exitCode, 0);
    for (const auto& line : r.console) {
        EXPECT_EQ(line.find("error"), std::string::npos) << line;
        EXPECT_EQ(line.find("couldn't create"), std::string::npos) << line;
    }
    std::ifstream in(capture, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    std::vector<float> y(bytes.size() / sizeof(float));
    std::copy(bytes.begin(), bytes.begin() + y.size() * sizeof(float), reinterpret_cast<char*>(y.data()));
    ASSERT_GE(y.size(), std::size_t(3 * 44100));
    double energy = 0, peak = 0;
    for (float v : y) {
        ASSERT_TRUE(std::isfinite(v));
        energy += double(v) * v;
        peak = std::max(peak, double(std::fabs(v)));
    }
    EXPECT_GT(std::sqrt(energy / double(y.size())), 0.03);
    EXPECT_LT(peak, 1.0);
}

}  // namespace
