// bowedbar~ through the real Pd: the same samples as the class driven in-process,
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

// The help patch's settings: friction slope 3, bow near the end, bow velocity 0.1.
const std::vector<pdtest::Event> kBowed = {{0, 0, "float", {3.0f}}, {0, 1, "float", {0.8f}}, {0, 2, "float", {0.1f}}};

std::vector<pdtest::Event> bowed(std::vector<pdtest::Event> more) {
    std::vector<pdtest::Event> all = kBowed;
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

TEST(BowedBarInPd, ScriptedMessagesGiveTheSameSamples) {
    Script s{"bowedbar~",
             {},
             bowed({{20, 5, "float", {330.0f}},
                    {40, 3, "float", {0.99f}},
                    {50, 4, "float", {0.5f}},
                    {60, 0, "freq", {2000.0f}},  // clamped, and applied once more in the next block
                    {70, 0, "freq", {300.0f}},
                    {70, 0, "freq", {523.0f}},  // the last in a block counts
                    {90, 0, "bpos", {0.0f}},
                    {100, 0, "bpos", {0.9f}},
                    {110, 0, "GAIN", {0.999f}},
                    {110, 0, "integration_const_", {0.0f}},
                    {150, 0, "bv", {0.0f}},
                    {170, 0, "freq", {440.0f}}}),
             200,
             64,
             44100,
             {}};
    const auto pd = pdtest::runInPd(s);
    expectSame(s, pd);
    EXPECT_GT(peakOf(pd), 0.02f);
    EXPECT_NE(std::find(pd.console.begin(), pd.console.end(), "some people do this for a living..."),
              pd.console.end());
}

TEST(BowedBarInPd, OtherRatesAndBlockSizes) {
    const Script scripts[] = {
        {"bowedbar~", {}, bowed({{0, 5, "float", {262.0f}}}), 200, 128, 48000, {}},
        {"bowedbar~", {}, bowed({{0, 0, "freq", {880.0f}}}), 6000, 1, 22050, {}},
        {"bowedbar~", {}, kBowed, 100, 256, 96000, {}},
    };
    for (const auto& s : scripts) {
        SCOPED_TRACE(std::to_string(s.sampleRate) + " Hz, block " + std::to_string(s.blockSize));
        const auto pd = pdtest::runInPd(s);
        expectSame(s, pd);
        EXPECT_GT(peakOf(pd), 0.02f);
    }
}

TEST(BowedBarInPd, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> noise(64 * 100);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::sin(0.7f * float(i)) * 3.0f;
    Script fed{"bowedbar~", {}, bowed({{50, 0, "freq", {600.0f}}}), 100, 64, 44100, {noise}};
    Script open = fed;
    open.inputs.clear();
    std::string why;
    const auto pd = pdtest::runInPd(fed);
    EXPECT_TRUE(pdtest::identical(pd, pdtest::runInSim(open), &why)) << why;
    EXPECT_GT(peakOf(pd), 0.02f);
}

TEST(BowedBarInPd, SwitchingAudioOffAndOnKeepsTheNote) {
    Script s{"bowedbar~", {}, bowed({{30, -1, "dsp", {0.0f}}, {34, -1, "dsp", {1.0f}}}), 80, 64, 44100, {}};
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

// The demo phrase, wrapped as an abstraction as the renderer wraps it: it
// plays on its own once DSP runs, without a console error.
TEST(BowedBarInPd, DemoPhrasePlays) {
    char dir[] = "/tmp/zembrati-bowedbar-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string capture = std::string(dir) + "/out.raw";
    const std::string patch = "#N canvas 0 0 600 400 12;\n"
                              "#X obj 10 10 bowedbar~-phrase;\n"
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
    EXPECT_GT(std::sqrt(energy / double(y.size())), 0.01);
    EXPECT_LT(peak, 1.0);
}

}  // namespace
