// chase~, escalator~, weave~, random~, jitter~ and terrain~ through the real
// Pd: the same samples as in-process in every buffer layout, rate and block
// size, their console lines, and terrain~ reading an array that is resized,
// deleted and made again while DSP runs.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

using pdtest::Event;
using pdtest::joined;
using pdtest::Script;

std::vector<float> wave(int n, float period, float amplitude, float offset = 0.0f) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amplitude * std::sin(6.2831853f * float(i) / period) + offset;
    return v;
}

// Each class driven by changing signals and, where `withMessages`, by its
// messages at eight steps. Pd delivers a message before the 64-sample tick
// it falls in, so a step is at least 64 samples long.
std::vector<Script> scriptsFor(int blockSize, int rate, bool withMessages) {
    const int stepBlocks = withMessages && blockSize < 64 ? 64 / blockSize : 1;
    const int blocks = 8 * stepBlocks, n = blocks * blockSize;
    auto at = [&](int step, int inlet, const std::string& selector, std::vector<sim::Arg> args = {}) {
        return Event{step * stepBlocks, inlet, selector, args};
    };
    auto messages = [&](std::vector<Event> events) { return withMessages ? events : std::vector<Event>{}; };
    auto steps = wave(n, 41, 4.0f);
    for (int i = 0; i < n; i += 5) steps[i] = std::round(steps[i] * 2.0f) * 0.5f;  // halves and wholes
    std::vector<float> terrainTable(207);
    for (int i = 0; i < 207; ++i) terrainTable[i] = std::sin(0.3f * float(i)) * float(1 + i % 4);
    return {
        {"chase~", {}, {}, blocks, blockSize, rate, {wave(n, 37, 1), wave(n, 11, 0.7f, 0.2f), wave(n, 5, 2)}},
        {"escalator~", {},
         messages({at(2, 0, "float", {0.0f}), at(4, 0, "float", {-1.0f}), at(6, 0, "float", {9.0f})}),
         blocks, blockSize, rate, {steps, wave(n, 3, 50)}},
        {"weave~", {2.0f, 3.0f},
         messages({at(2, 0, "float", {5.0f}), at(4, 1, "float", {1.0f}), at(6, 0, "ft1", {4.0f}),
                   at(6, 0, "float", {-2.0f})}),
         blocks, blockSize, rate, {wave(n, 6.3f, 1.0f, 0.1f)}},
        {"random~", {},
         messages({at(2, 0, "range", {100.0f}), at(4, 0, "float", {-3.0f}), at(6, 0, "range", {70000.0f})}),
         blocks, blockSize, rate, {}},
        {"jitter~", {0.5f},
         messages({at(2, 0, "manual", {1.0f}), at(3, 0, "bang"), at(5, 0, "range", {2.0f}), at(5, 0, "bang"),
                   at(6, 0, "manual", {0.0f})}),
         blocks, blockSize, rate, {wave(n, 23, 0.8f)}},
        {"terrain~", {std::string("land"), 50.0f, 4.0f},
         messages({at(3, 0, "size", {30.0f}), at(5, 0, "frames", {3.0f}), at(6, 0, "set", {std::string("nothere")}),
                   at(7, 0, "set", {std::string("land")})}),
         blocks, blockSize, rate, {wave(n, 19, 0.7f, 0.45f), wave(n, 29, 0.8f, 0.5f)}, {{"land", terrainTable}}},
        // two rows, read the way of its own (the blend is y itself)
        {"terrain~", {std::string("land"), 64.0f},
         messages({at(3, 0, "size", {100.0f}), at(5, 0, "frames", {3.0f}), at(6, 0, "frames", {2.0f})}),
         blocks, blockSize, rate, {wave(n, 13, 0.7f, 0.45f), wave(n, 7, 0.8f, 0.5f)}, {{"land", terrainTable}}},
    };
}

TEST(SignalUtilitiesInPd, MatchInProcessAcrossBlockSizesAndRates) {
    struct Run {
        int blockSize, rate;
        bool withMessages;
    } runs[] = {{64, 44100, true}, {16, 48000, true}, {128, 22050, true}, {1, 44100, true}, {3, 96000, false}};
    for (const auto& r : runs)
        for (const auto& s : scriptsFor(r.blockSize, r.rate, r.withMessages)) {
            const auto pd = pdtest::expectPdMatchesSim(s);
            EXPECT_GT(pdtest::peakOf(pd), 0.1f) << s.className << ", " << pdtest::describe(s);
        }
}

TEST(SignalUtilitiesInPd, ConsoleLinesAsText) {
    auto r = pdtest::runPatch(
        "#N canvas 0 0 900 600 12;\n#X obj 10 10 chase~;\n#X obj 10 40 escalator~;\n#X obj 10 70 weave~;\n"
        "#X obj 10 100 random~;\n#X obj 10 130 jitter~;\n#X obj 10 160 terrain~ nothere;\n#X obj 10 190 loadbang;\n"
        "#X msg 10 220 \\; pd dsp 1 \\; pd dsp 0 \\; pd quit;\n#X connect 6 0 7 0;\n");
    EXPECT_EQ(r.console, (std::vector<std::string>{"chase chase chase...",
                                                   "escalator~: quantiser, by the Zembrati authors",
                                                   "weave~: edge divider, by the Zembrati authors",
                                                   "random~: noise generator, by the Zembrati authors",
                                                   "error: terrain~: no buffer~ nothere (error 0)"}));
}

TEST(SignalUtilitiesInPd, StatedCasesThroughPd) {
    const std::vector<float> a(64, 0.0f), b(64, 1.0f), c(64, 0.25f);
    auto pd = pdtest::runInPd({"chase~", {}, {}, 1, 64, 44100, {a, b, c}});
    ASSERT_EQ(pd.outlets.size(), 2u);
    EXPECT_EQ(pd.outlets[0][7], 0.75f);
    EXPECT_EQ(pd.outlets[1][7], 0.25f);
    pd = pdtest::runInPd({"random~", {70000.0f}, {}, 40, 64, 44100, {}});
    float top = 0;
    for (float v : pd.outlets.at(0)) top = std::max(top, v);
    EXPECT_LE(top, 65535.0f * 1.0001f);
    EXPECT_GT(top, 60000.0f);
}

// The patch of the live-array test: terrain~ reads rows of 100 from the array
// "live" (element i holds i) at x 0.99, y 0.5, so that it shows 149 while the
// whole array is there; messages arrive before the blocks given.
std::string liveArrayPatch(const std::string& capture) {
    std::ostringstream p;
    std::string fill;
    for (int i = 0; i < 200; ++i) fill += " " + std::to_string(i);
    p << "#N canvas 0 0 900 600 12;\n"
         "#N canvas 0 0 450 300 arrays 0;\n"
         "#N canvas 0 0 450 300 (subpatch) 0;\n"
         "#X array live 200 float 0;\n"
         "#X coords 0 200 200 0 200 140 1 0 0;\n"
         "#X restore 10 10 graph;\n"
         "#X restore 10 10 pd arrays;\n"                 // 0
         "#X obj 10 50 sig~ 0.99;\n"                     // 1
         "#X obj 100 50 sig~ 0.5;\n"                     // 2
         "#X obj 10 90 terrain~ live 100;\n"             // 3
         "#X obj 10 130 zcapture~ " << capture << ";\n"  // 4
         "#X obj 200 10 loadbang;\n"                     // 5
         "#X msg 200 40 \\; live 0" << fill << " \\; pd dsp 1;\n"  // 6
         "#X connect 1 0 3 0;\n#X connect 2 0 3 1;\n#X connect 3 0 4 0;\n#X connect 5 0 6 0;\n";
    struct {
        int block;
        std::string message;  // into terrain~ when it starts with "set"
    } events[] = {
        {10, "\\; live resize 150"},     // too short: silence
        {20, "\\; live resize 100000"},  // new memory; elements from 150 on are 0
        {30, "\\; live resize 1"},
        {40, "\\; live resize 200 \\; live 0" + fill},
        {50, "\\; live arraydialog live 200 0 1"},  // deletes the array alone: no new DSP chain
        {60, "\\; pd-arrays obj 10 200 table live 200 \\; live 0" + fill},
        {70, "set live"},
        {80, "\\; live rename gone"},
        {90, "set gone"},
        {100, "\\; pd-arrays clear"},
        {110, "\\; pd quit"},
    };
    int index = 7;
    for (const auto& e : events) {
        p << "#X obj 300 " << 10 + 30 * (index - 7) << " delay " << e.block * 64 << " 1 samp;\n"
          << "#X msg 400 " << 10 + 30 * (index - 7) << " " << e.message << ";\n"
          << "#X connect 5 0 " << index << " 0;\n#X connect " << index << " 0 " << index + 1 << " 0;\n";
        if (e.message.rfind("set", 0) == 0) p << "#X connect " << index + 1 << " 0 3 0;\n";
        index += 2;
    }
    return p.str();
}

TEST(SignalUtilitiesInPd, TerrainFollowsAnArrayResizedDeletedAndMadeAgainWhileDspRuns) {
    const std::string dir = pdtest::makeTempDir("live");
    const auto r = pdtest::runPatch(liveArrayPatch(dir + "/out.raw"));
    std::vector<float> out;
    {
        std::ifstream in(dir + "/out.raw", std::ios::binary);
        float f;
        while (in.read(reinterpret_cast<char*>(&f), sizeof f)) out.push_back(f);
    }
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(r.exitCode, 0) << joined(r.console);  // a bad read aborts Pd in the sanitizer build
    ASSERT_GE(out.size(), 110u * 64u) << joined(r.console);
    // What each stretch of ten blocks shows (a block's first sample after its message).
    // A [table] made in a patch rebuilds the DSP chain, so the new array is
    // found at once; deleting the array alone does not, and it goes silent.
    const float expected[] = {149, 0, 49.5f, 0, 149, 0, 149, 149, 0, 149, 0};
    for (int stretch = 0; stretch < 11; ++stretch)
        for (int b = stretch * 10; b < stretch * 10 + 10; ++b)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ(out[b * 64 + i], expected[stretch]) << "block " << b << "\n" << joined(r.console);
    EXPECT_EQ(joined(r.console), "error: terrain~: no buffer~ gone (error 0)\n");
}

// The demo phrases, wrapped as abstractions as the renderer wraps them.
TEST(SignalUtilitiesInPd, DemoPhrasesPlay) {
    for (const char* phrase : {"terrain~", "random~", "weave~"}) {
        SCOPED_TRACE(phrase);
        pdtest::expectPhrasePlays(phrase, 0.02);
    }
}

}  // namespace
