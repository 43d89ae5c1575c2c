// gQ~ through the real Pd: its four-float updatebank, its forwarding inlets,
// its list and response outlets and console lines, and the same samples as
// in-process in every buffer layout (Pd itself gives it crossed vectors), at
// several rates and block sizes.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using namespace pdtest;

std::vector<Event> session() {
    return {
        {0, 0, "updatebank", {1.0f, 1000.0f, 0.5f, 3.0f}},
        {0, 0, "updatebank", {3.0f, 200.0f, 0.2f, 0.3f}},
        {2, 0, "float", {2500.0f}},
        {2, 3, "float", {4.0f}},   // bt
        {6, 0, "setbank", {2.0f}},
        {6, 2, "float", {0.3f}},   // bw
        {6, 3, "float", {0.25f}},
        {6, 0, "float", {90.0f}},
        {9, 4, "float", {1000.0f}},  // rf
        {12, 0, "setbank", {9.0f}},  // limited to bank 3
        {16, 0, "clear"},
        {20, 0, "updatebank", {25.0f, 1.0f, 1.0f, 1.0f}},
        {24, 0, "clearsettings"},
        {24, 0, "bt", {2.0f}},
        {26, 0, "rf", {440.0f}},
    };
}

TEST(GqInPd, ScriptedSessionGivesTheSameSamplesAndMessages) {
    const Script s{"gQ~", {4.0f, 0.5f}, session(), 40, 64, 44100,
                   {sine(40 * 64, 0.07f, 0.5f), sine(40 * 64, 0.3f, 0.4f)}};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.6f);
    for (const char* line : {"gQ: initial coeff =  0.500000 banks", "gQ: using 4 banks",
                             "gQ: bank 2: center frequency 440.000000", "gQ: bank 2: bandwidth 0.100000",
                             "gQ: bank 2: boost 1.000000", "gQ: bank 3: boost 0.300000", "gQ: clearing delay lines",
                             "gQ: not a valid bank number", "gQ: clearing settings and delay lines"})
        EXPECT_TRUE(printed(pd, line));
    // What the message outlets sent, as [print] shows it, in order: the same
    // as in-process (outlet 2 the response, outlet 3 the settings list).
    testhost::outletEvents().clear();
    runInSim(s);
    std::vector<std::string> want, got;
    for (const auto& e : testhost::outletEvents()) {
        std::string line = e.isList ? "outlet3:" : "outlet2:";
        for (float v : e.values) {
            char text[32];
            std::snprintf(text, sizeof text, " %g", v);
            line += text;
        }
        want.push_back(line);
    }
    for (const auto& l : pd.console)
        if (l.rfind("outlet", 0) == 0) got.push_back(l);
    EXPECT_EQ(got, want);
    EXPECT_EQ(want, (std::vector<std::string>{"outlet3: 440 0.1 1", "outlet2: 3.00848", "outlet3: 200 0.2 0.3",
                                              "outlet2: 2.00001"}));
}

TEST(GqInPd, TwentyBanksAtOtherRatesAndBlockSizes) {
    std::vector<Event> events;
    for (int k = 0; k < 20; ++k)
        events.push_back({0, 0, "updatebank", {float(k), 60.0f * float(k + 1), 0.2f, k % 2 ? 0.6f : 1.7f}});
    std::vector<Event> everyTick = events;  // Pd delivers messages between its 64-sample ticks
    events.push_back({3, 0, "float", {7000.0f}});
    everyTick.push_back({192, 0, "float", {7000.0f}});
    const std::vector<Script> scripts = {
        {"gQ~", {20.0f}, events, 30, 128, 48000, {sine(30 * 128, 0.02f, 0.3f), sine(30 * 128, 0.2f, 0.3f)}},
        {"gQ~", {25.0f}, everyTick, 640, 1, 22050, {sine(640, 0.1f, 0.3f), sine(640, 0.7f, 0.3f)}},
        {"gQ~", {20.0f}, events, 20, 256, 96000, {sine(20 * 256, 0.05f, 0.3f), sine(20 * 256, 0.5f, 0.3f)}},
    };
    expectPdMatchesSimAndSounds(scripts, 0.1f);
    EXPECT_TRUE(printed(runInPd(scripts[1]), "gQ: number of banks set to 20"));
}

TEST(GqInPd, SwitchingAudioOffAndOnKeepsTheState) {
    const Script s{"gQ~", {2.0f}, {{0, 0, "updatebank", {0.0f, 500.0f, 0.1f, 5.0f}}, {10, -1, "dsp", {0.0f}},
                                   {14, -1, "dsp", {1.0f}}},
                   40, 64, 44100, {std::vector<float>(40 * 64, 0.25f), {}}};
    expectPdMatchesSimAcrossAPause(s, 36);
}

}  // namespace

namespace {

TEST(GqInPd, DemoPhrasePlays) { pdtest::expectPhrasePlays("gQ~", 0.1); }

}  // namespace
