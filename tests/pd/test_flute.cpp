// flute~ through the real Pd: scripted message sequences give, sample for
// sample, what the class gives in-process; the demo phrase speaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "host/random.h"

namespace {

using pdtest::Script;

// Pd starts with the shared generator at 1; so must the in-process run.
void expectSame(const Script& s, const std::string& greeting = "you can play the flute too") {
    auto pd = pdtest::runInPd(s);
    rng::seed(1);
    auto in = pdtest::runInSim(s);
    std::string why;
    EXPECT_TRUE(pdtest::identical(pd, in, &why)) << why;
    ASSERT_EQ(pd.outlets.size(), 1u);
    EXPECT_EQ(pd.outlets[0].size(), size_t(s.blocks) * s.blockSize);
    EXPECT_EQ(pd.console, std::vector<std::string>{greeting});
}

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
    expectSame(s);
}

TEST(FluteInPd, OtherRateAndBlockSize) {
    expectSame({"flute~", {}, {{0, 0, "float", {0.9f}}, {0, 0, "jd", {0.32f}}, {0, 5, "float", {440.0f}}}, 120, 128,
                48000, {}});
    expectSame({"flute~", {}, {{0, 0, "float", {0.85f}}, {0, 1, "float", {0.3f}}, {0, 0, "freq", {330.0f}}}, 300, 16,
                22050, {}});
}

TEST(FluteInPd, DefaultsAndASignalAtTheFirstInlet) {
    // the defaults, and a loud signal into the left inlet that is never read
    std::vector<float> input(64 * 100);
    for (size_t i = 0; i < input.size(); ++i) input[i] = 50.0f * std::sin(0.01f * float(i));
    Script open{"flute~", {}, {}, 100, 64, 44100, {}};
    Script fed{"flute~", {}, {}, 100, 64, 44100, {input}};
    auto pd = pdtest::runInPd(fed);
    rng::seed(1);
    auto in = pdtest::runInSim(open);
    std::string why;
    EXPECT_TRUE(pdtest::identical(pd, in, &why)) << why;
}

// Runs the demo phrase as an abstraction for `seconds` and returns its left outlet.
std::vector<float> renderPhrase(const std::string& name, int seconds) {
    char pattern[] = "/tmp/zembrati-phrase-XXXXXX";
    const std::string dir = mkdtemp(pattern);
    const std::string raw = dir + "/out.raw";
    const std::string text = "#N canvas 0 0 400 300 12;\n#X obj 10 10 " + name + ";\n#X obj 10 50 zcapture~ " + raw +
                             ";\n#X obj 200 10 loadbang;\n#X msg 200 40 \\; pd dsp 1;\n#X obj 200 70 delay " +
                             std::to_string(seconds * 1000) +
                             ";\n#X msg 200 100 \\; pd quit;\n#X connect 0 0 1 0;\n#X connect 2 0 3 0;\n"
                             "#X connect 2 0 4 0;\n#X connect 4 0 5 0;\n";
    auto result = pdtest::runPatch(text, std::string("-path '") + ZEMBRATI_SOURCE_DIR + "/examples'");
    std::vector<float> y;
    std::ifstream in(raw, std::ios::binary);
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f)) y.push_back(f);
    std::system(("rm -rf '" + dir + "'").c_str());
    return y;
}

TEST(FluteInPd, DemoPhraseSpeaks) {
    auto y = renderPhrase("flute~-phrase", 4);
    ASSERT_GE(y.size(), 4u * 44100 - 64);
    double peak = 0, energy = 0;
    bool finite = true;
    for (size_t i = 0; i < 3 * 44100u; ++i) {
        finite &= std::isfinite(y[i]);
        peak = std::max(peak, double(std::fabs(y[i])));
        energy += double(y[i]) * y[i];
    }
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 1.0);  // within what a sound file can hold
    EXPECT_GT(std::sqrt(energy / (3 * 44100)), 0.2);
    // after the breath stops (at 3 s) the bore rings out to silence
    for (size_t i = size_t(3.9 * 44100); i < y.size(); ++i) ASSERT_LT(std::fabs(y[i]), 1e-3) << i;
}

}  // namespace
