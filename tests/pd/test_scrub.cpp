// scrub~ through the real Pd: the same samples as in-process in every buffer
// layout, at several rates and block sizes, its console lines, and audio
// switched off and on.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

std::vector<Event> session() {
    return {
        {0, 0, "delay", {30.0f}},
        {0, 0, "ramp", {12.0f}},
        {0, 0, "overlap", {20.0f}},
        {30, 1, "float", {0.5f}},  // the scrub inlet
        {55, 0, "float", {-1.0f}},
        {70, 0, "delay", {45.0f}},
        {95, 0, "power", {0.5f}},
        {100, 0, "power", {1.0f}},
        {110, 0, "scrub", {2.75f}},
        {130, 0, "zero"},
        {140, 0, "float", {0.0f}},
        {150, 0, "float", {1e30f}},
    };
}

TEST(ScrubInPd, ScriptedSessionGivesTheSameSamples) {
    const Script s{"scrub~", {}, session(), 170, 64, 44100, {sine(170 * 64, 0.03f, 0.8f)}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.3f);
    EXPECT_TRUE(printed(pd, "scrub: setting power: 0"));
    EXPECT_TRUE(printed(pd, "scrub: setting power: 1"));
    EXPECT_TRUE(printed(pd, "scrub: zeroing delay lines"));
    EXPECT_TRUE(noErrors(pd));
}

TEST(ScrubInPd, OtherRatesAndBlockSizes) {
    // at block 1, Pd delivers messages between its 64-sample ticks: block 320 is sample 320
    const std::vector<Event> events = {{0, 0, "delay", {20.0f}}, {0, 0, "overlap", {15.0f}}, {5, 0, "float", {-0.7f}}};
    const std::vector<Event> everyTick = {{0, 0, "delay", {20.0f}}, {0, 0, "overlap", {15.0f}}, {320, 0, "float", {-0.7f}}};
    const std::vector<Script> scripts = {
        {"scrub~", {}, events, 60, 128, 48000, {sine(60 * 128, 0.05f, 0.8f)}},
        {"scrub~", {}, everyTick, 3008, 1, 22050, {sine(3008, 0.05f, 0.8f)}},
        {"scrub~", {}, events, 40, 256, 96000, {sine(40 * 256, 0.05f, 0.8f)}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.1f);
}

TEST(ScrubInPd, SwitchingAudioOffAndOnKeepsTheState) {
    const Script s{"scrub~", {}, {{0, 0, "delay", {10.0f}}, {20, -1, "dsp", {0.0f}}, {24, -1, "dsp", {1.0f}}}, 60,
                   64, 44100, {std::vector<float>(60 * 64, 0.5f)}};
    expectPdMatchesSimAcrossAPause(s, 56);
}

}  // namespace

namespace {

TEST(ScrubInPd, DemoPhrasePlays) { pdtest::expectPhrasePlays("scrub~", 0.1); }

}  // namespace
