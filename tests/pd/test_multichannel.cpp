// Multichannel cords through the real Pd (0.54 and later): [snake~] gathers
// channels into each inlet and spreads each outlet's channels out again;
// every channel is what the in-process host computes, which is what a
// one-channel object fed that channel gives (tests/unit/test_multichannel.cpp).
// In a Pd without multichannel cords these are skipped; every other test
// runs the same binary there.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using pdtest::Event;
using pdtest::Script;

constexpr int kBlocks = 24;
constexpr int kSamples = kBlocks * 64;

// `channels` whole signals one after another, each its own sound.
std::vector<float> cord(int channels, int inlet) {
    std::vector<float> v;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kSamples; ++i) {
            const float f = 0.011f * float(1 + c) + 0.005f * float(inlet);
            v.push_back(0.9f * std::sin(f * float(i)) + (i % (13 + 3 * c) == 0 ? 0.4f : 0.0f) - 0.2f * float(inlet));
        }
    return v;
}

struct Case {
    std::string name;
    std::vector<sim::Arg> args;
    int signalInputs;
    std::vector<Event> events = {};
};
// shown by name in the test list (ctest names its tests from it)
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::vector<Case> cases() {
    return {
        {"absmax~", {}, 2},
        {"absmin~", {0.4f}, 1},
        {"flip~", {}, 2},
        {"klutz~", {}, 1},
        {"waffle~", {}, 3},
        {"chase~", {}, 3},
        {"escalator~", {1.0f}, 2},
        {"weave~", {2.0f, 3.0f}, 1, {{8, 0, "float", {1.0f}}}},
        {"jitter~", {0.5f}, 1, {{6, 0, "manual", {1.0f}}, {7, 0, "bang"}}},
        {"terrain~", {std::string("land"), 20.0f, 5.0f}, 2},
        {"dcblock~", {}, 1},
        {"gQ~", {5.0f}, 2, {{2, 0, "updatebank", {2.0f, 1500.0f, 0.4f, 4.0f}}, {4, 0, "bt", {0.2f}}}},
        {"scrub~", {}, 1, {{0, 0, "delay", {15.0f}}, {10, 0, "scrub", {-0.7f}}}},
        {"munger~", {}, 1, {{0, 0, "glen", {8.0f}}, {0, 0, "float", {4.0f}}}},
    };
}

std::vector<float> landscape() {
    std::vector<float> v(100);
    for (int i = 0; i < 100; ++i) v[i] = std::cos(0.21f * float(i)) * float(1 + i % 3);
    return v;
}

Script scriptOf(const Case& k, const std::vector<int>& widths) {
    Script s{k.name, k.args, k.events, kBlocks, 64, 44100, {}};
    for (int j = 0; j < k.signalInputs; ++j) {
        const int w = j < (int)widths.size() ? widths[j] : 1;
        s.inputs.push_back(cord(w, j));
        s.channels.push_back(w);
    }
    if (k.name == "terrain~") {
        s.arrays = {{"land", landscape()}};
        // positions and rows within 0..1
        for (auto& v : s.inputs)
            for (float& x : v) x = 0.5f + 0.45f * std::sin(3.0f * x);
    }
    return s;
}

class MultichannelInPd : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        if (!pdtest::pdHasMultichannel()) GTEST_SKIP() << pdtest::pdBinary() << " has no multichannel cords";
    }
};

TEST_P(MultichannelInPd, EveryChannelAsInProcess) {
    const Case& k = GetParam();
    std::vector<std::vector<int>> widthsList = {{2}, {5}, {1}};
    if (k.signalInputs > 1) widthsList.push_back({3, 1});  // mixed widths: one right channel for three left
    for (const auto& widths : widthsList) {
        const Script s = scriptOf(k, widths);
        const pdtest::Result pd = pdtest::expectPdMatchesSim(s);
        int n = 1;
        for (int w : widths) n = std::max(n, w);
        ASSERT_EQ(pdtest::outputChannels(s), n);
        for (const auto& out : pd.outlets) EXPECT_EQ(out.size(), std::size_t(n) * kSamples) << k.name;
        EXPECT_TRUE(pdtest::noErrors(pd)) << k.name;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, MultichannelInPd, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string name = info.param.name;
    return name.substr(0, name.size() - 1);
});

// An instrument fed a multichannel cord (which it never reads) still plays,
// one channel, what it plays with its inlet open.
TEST(MultichannelInstrumentsInPd, ACordAtTheFirstInletChangesNothing) {
    if (!pdtest::pdHasMultichannel()) GTEST_SKIP() << "no multichannel cords";
    const std::pair<const char*, Event> played[] = {
        {"plucked~", {1, 0, "bang"}}, {"flute~", {1, 0, "float", {0.9f}}}, {"bamboo~", {1, 0, "shake_max", {1.0f}}}};
    for (const auto& [name, play] : played) {
        Script open{name, {}, {play}, kBlocks, 64, 44100, {}};
        Script fed = open;
        fed.inputs = {cord(4, 0)};
        fed.channels = {4};
        const pdtest::Result pd = pdtest::runInPd(fed);
        std::string why;
        EXPECT_TRUE(pdtest::identical(pd, pdtest::runInSim(open), &why)) << name << ": " << why;
        EXPECT_TRUE(pdtest::noErrors(pd)) << name;
        EXPECT_GT(pdtest::peakOf(pd), 0.0f) << name;
    }
}

}  // namespace

namespace {

// The multichannel example opens and runs without a console error in a Pd
// that has multichannel cords.
TEST(MultichannelExampleInPd, OpensAndRunsQuietly) {
    if (!pdtest::pdHasMultichannel()) GTEST_SKIP() << "no multichannel cords";
    const auto run = pdtest::runPatch("#N canvas 0 0 400 300 12;\n"
                                      "#X obj 10 10 zembrati-multichannel;\n"
                                      "#X obj 10 40 loadbang;\n"
                                      "#X msg 10 70 \\; pd dsp 1;\n"
                                      "#X obj 100 70 delay 500;\n"
                                      "#X msg 100 100 \\; pd quit;\n"
                                      "#X connect 1 0 2 0;\n#X connect 1 0 3 0;\n#X connect 3 0 4 0;\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(pdtest::noErrors(run));
}

}  // namespace
