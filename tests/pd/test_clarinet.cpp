// clarinet~ through the real Pd: scripted message sequences give, sample for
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
void expectSame(const Script& s, const std::string& greeting = "clarinet~: a single reed on a cylindrical bore") {
    auto pd = pdtest::runInPd(s);
    rng::seed(1);
    auto in = pdtest::runInSim(s);
    std::string why;
    EXPECT_TRUE(pdtest::identical(pd, in, &why)) << why;
    ASSERT_EQ(pd.outlets.size(), 1u);
    EXPECT_EQ(pd.outlets[0].size(), size_t(s.blocks) * s.blockSize);
    EXPECT_EQ(pd.console, std::vector<std::string>{greeting});
}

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
    expectSame(s);
}

TEST(ClarinetInPd, OtherRateAndBlockSize) {
    expectSame({"clarinet~", {}, {{0, 0, "float", {-0.3f}}, {0, 0, "maxPressure", {0.8f}}, {0, 5, "float", {523.25f}}},
                120, 128, 48000, {}});
    expectSame({"clarinet~", {}, {{0, 0, "float", {-0.3f}}, {0, 3, "float", {0.7f}}, {0, 0, "freq", {196.0f}}}, 300, 16,
                22050, {}});
}

TEST(ClarinetInPd, DefaultsAndASignalAtTheFirstInlet) {
    // the defaults, and a loud signal into the left inlet that is never read
    std::vector<float> input(64 * 100);
    for (size_t i = 0; i < input.size(); ++i) input[i] = 50.0f * std::sin(0.01f * float(i));
    Script open{"clarinet~", {}, {}, 100, 64, 44100, {}};
    Script fed{"clarinet~", {}, {}, 100, 64, 44100, {input}};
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

TEST(ClarinetInPd, DemoPhraseSpeaks) {
    auto y = renderPhrase("clarinet~-phrase", 4);
    ASSERT_GE(y.size(), 4u * 44100 - 64);
    double peak = 0, energy = 0;
    bool finite = true;
    for (size_t i = 0; i < 2.8 * 44100; ++i) {
        finite &= std::isfinite(y[i]);
        peak = std::max(peak, double(std::fabs(y[i])));
        energy += double(y[i]) * y[i];
    }
    EXPECT_TRUE(finite);
    EXPECT_LT(peak, 1.0);  // within what a sound file can hold
    EXPECT_GT(std::sqrt(energy / (2.8 * 44100)), 0.3);
    // after the pressure stops (at 2.85 s) the bore dies away to exact silence
    for (size_t i = size_t(3.5 * 44100); i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
}

}  // namespace
