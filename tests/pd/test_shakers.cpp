// The shakers through the real Pd: the same samples as the classes driven
// in-process, over hundreds of blocks with collisions, in every buffer
// layout, at several rates and block sizes; their console lines as Pd prints them.
#include <gtest/gtest.h>

#include "harness.h"

// Scripts leave out the inputs: the shakers read none.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace pdtest;

// Shaken, re-tuned, counted and banged, each over several hundred blocks.
TEST(ShakersInPd, ScriptedMessagesGiveTheSameSamples) {
    // An event gives block, inlet, selector and arguments; inlet 0 also takes the named messages.
    // The number after the events is the length in blocks, and the block size and rate left out
    // here take Script's defaults. Where a bang is followed by shake_max one block later, the bang
    // has cleared the delay lines and the new shake gives the rest of the script something to
    // sound. Four of the classes are also given a creation argument.
    const std::vector<Script> scripts = {
        {"bamboo~", {},
         {{0, 3, "float", {10.0f}}, {30, 4, "float", {0.2f}}, {30, 5, "float", {0.1f}}, {60, 0, "float", {2.9f}},
          {90, 0, "bang"}, {91, 0, "shake_max", {3.0f}}, {120, 1, "float", {1500.0f}}, {150, 2, "float", {0.3f}},
          {151, 0, "shake_max", {10.0f}}, {200, 0, "float", {5000.0f}}}, 400},
        {"cabasa~", {},
         {{0, 3, "float", {2.0f}}, {30, 1, "float", {2001.0f}}, {60, 0, "float", {4.0f}}, {100, 0, "bang"},
          {101, 0, "shake_max", {1.0f}}, {150, 0, "shake_damp", {1.0f}}, {151, 0, "shake_max", {3.0f}}}, 300},
        {"sleigh~", {},
         {{0, 0, "shake_max", {4.0f}}, {20, 6, "float", {7000.0f}}, {40, 0, "bang"}, {70, 0, "float", {80.0f}},
          {100, 1, "float", {1800.0f}}, {130, 3, "float", {8.0f}}}, 300},
        {"guiro~", {},
         {{30, 2, "float", {0.0003f}}, {60, 0, "float", {0.0f}}, {120, 0, "bang"}, {125, 1, "float", {1000.0f}},
          {130, 4, "float", {6000.0f}}, {200, 3, "float", {0.4f}}, {260, 0, "shake_max", {1.0f}},
          {280, 0, "shake_max", {0.5f}}}, 400},
        {"sekere~", {5.0f},
         {{0, 3, "float", {3.0f}}, {10, 1, "float", {3000.0f}}, {30, 0, "res_coeff", {4500.0f}},
          {60, 0, "float", {300.0f}}, {90, 0, "bang"}, {91, 0, "shake_max", {6.0f}}, {150, 2, "float", {0.3f}},
          {151, 0, "shake_max", {2.0f}}}, 300},
        {"tamb~", {0.5f},
         {{0, 3, "float", {6.0f}}, {20, 4, "float", {4000.0f}}, {40, 1, "float", {1000.0f}}, {60, 0, "float", {0.0f}},
          {90, 0, "bang"}, {91, 0, "shake_max", {2.0f}}, {150, 5, "float", {7000.0f}}}, 300},
        {"wuter~", {100.0f},
         {{0, 0, "float", {60.0f}}, {100, 2, "float", {0.1f}}, {150, 3, "float", {0.0f}}, {200, 1, "float", {900.0f}},
          {250, 0, "bang"}, {300, 0, "float", {400.0f}}}, 400},
        {"shaker~", {3.0f},
         {{2, 4, "float", {10.0f}}, {100, 0, "shake_max", {10.0f}}, {200, 3, "float", {2.0f}},
          {201, 4, "float", {20.0f}}, {300, 0, "float", {100.0f}}, {350, 1, "float", {1500.0f}}, {400, 0, "bang"},
          {450, 2, "float", {0.5f}}, {451, 4, "float", {30.0f}}, {500, 0, "float", {128.0f}}}, 600},
    };
    // The floor keeps a script in which both hosts are silent from passing as a match.
    expectPdMatchesSimAndSounds(scripts, 0.01f);
}

// Walks one object through its instruments in a single run, so whatever a mode leaves behind is
// carried into the next one in both hosts. Most mode changes are followed by a shake one block
// later, which makes the newly chosen instrument sound. Power is sent first with two values and
// then with one, and the script goes on after the object has been turned off.
TEST(ShakersInPd, MetashakeModesPowerAndConsole) {
    const Script s{"metashake~", {},
                   {{0, 2, "float", {5.0f}},        {40, 0, "bamboo"},          {41, 10, "float", {1.0f}},
                    {42, 0, "shake_max", {2.0f}},   {80, 0, "float", {2.5f}},   {100, 0, "tambourine"},
                    {101, 0, "shake_max", {6.0f}},  {140, 0, "sekere"},         {141, 0, "shake_max", {9.0f}},
                    {180, 0, "cabasa"},             {181, 0, "shake_max", {3.0f}}, {220, 0, "maraca"},
                    {221, 0, "shake_max", {7.0f}},  {260, 0, "guiro"},          {280, 4, "float", {5000.0f}},
                    {300, 0, "power", {0.0f, 1.0f}}, {301, 0, "power", {0.0f}}, {320, 0, "power", {1.0f}},
                    {340, 0, "sleigh"},             {341, 0, "shake_max", {10.0f}}, {400, 0, "off"},
                    {420, 0, "bang"},               {440, 0, "tambourine"}},
                   500};
    const auto pd = expectPdMatchesSim(s);
    EXPECT_GT(peakOf(pd), 0.01f);
    // The prefixes differ and have to match as written: mode changes print metashaker, the bang
    // prints metashake, and power prints shake. The script has one bang, at block 420, after the
    // object was turned off, so the zeroing line shows that it still answers then.
    for (const char* line : {"metashaker: bamboo chimes", "metashake: zeroing delay lines", "metashaker: tambourine",
                             "metashaker: sekere", "metashaker: cabasa", "metashaker: maraca", "metashaker: guiro",
                             "shake: setting power: 0", "shake: setting power: 1", "metashaker: sleigh bells",
                             "metashaker: turning off"})
        EXPECT_TRUE(printed(pd, line)) << line;
}

TEST(ShakersInPd, OtherRatesAndBlockSizes) {
    // Block sizes run from 1 to 256 and rates from 22050 to 96000 Hz. The block counts vary with
    // them, since 3000 blocks of one sample at 48000 Hz last only 62.5 ms while 300 blocks of 256
    // at 96000 Hz last 0.8 s. The metashake~ script picks its instrument one block before shaking
    // it.
    const std::vector<Script> scripts = {
        {"bamboo~", {}, {{0, 0, "shake_max", {10.0f}}, {0, 0, "float", {40.0f}}}, 3000, 1, 48000},
        {"cabasa~", {}, {{0, 0, "shake_max", {3.0f}}}, 60, 256, 96000},
        {"sleigh~", {}, {{0, 0, "shake_max", {9.0f}}}, 300, 8, 22050},
        {"guiro~", {}, {{0, 0, "shake_damp", {0.001f}}}, 80, 128, 48000},
        {"metashake~", {}, {{0, 0, "cabasa"}, {1, 0, "shake_max", {4.0f}}}, 100, 128, 96000},
        {"sekere~", {}, {{0, 0, "shake_max", {8.0f}}}, 150, 128, 48000},
        {"tamb~", {}, {{0, 0, "shake_max", {10.0f}}}, 1200, 16, 96000},
        {"wuter~", {}, {{0, 0, "float", {300.0f}}}, 400, 32, 32000},
        {"shaker~", {}, {{0, 0, "shake_max", {50.0f}}, {0, 0, "shake_speed", {1.0f}}}, 300, 256, 96000},
    };
    // The floor is a tenth of the one for the longer scripts above; it still tells sound from
    // silence.
    expectPdMatchesSimAndSounds(scripts, 0.001f);
}

// Each class prints its own name in the line, and guiro~ reports scraping where the others report
// zeroed delay lines.
TEST(ShakersInPd, BangLinesAsPdPrintsThem) {
    struct Case {
        const char* name;
        const char* line;
    } cases[] = {{"bamboo~", "bamboo: zeroing delay lines"}, {"cabasa~", "cabasa: zeroing delay lines"},
                 {"sleigh~", "sleigh: zeroing delay lines"}, {"guiro~", "guiro: scraping"},
                 {"sekere~", "sekere: zeroing delay lines"}, {"tamb~", "tamb: zeroing delay lines"},
                 {"wuter~", "wuter: zeroing delay lines"},   {"shaker~", "shaker: zeroing delay lines"},
                 {"metashake~", "metashake: zeroing delay lines"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Four blocks are enough, because the bang arrives at block 1 and only the console is
        // examined. No samples are compared here.
        const auto pd = runInPd({c.name, {}, {{1, 0, "bang"}}, 4, 64, 44100, {}});
        EXPECT_EQ(pd.exitCode, 0);
        EXPECT_TRUE(printed(pd, c.line));
        // The expected line alone would not show an error printed beside it.
        EXPECT_TRUE(noErrors(pd));
    }
}

TEST(ShakersInPd, ASignalAtTheFirstInletChangesNothing) {
    for (const char* name : {"bamboo~", "cabasa~", "sleigh~", "guiro~", "metashake~"}) {
        SCOPED_TRACE(name);
        const Script open{name, {}, {{0, 0, "shake_max", {8.0f}}}, 40, 64, 44100, {}};
        // The returned result is dropped, so what counts is the comparison inside the helper; no
        // level is asked for here. The sine covers all 40 blocks of 64 samples.
        expectFirstInletIgnoredInPd(open, sine(64 * 40, 0.7f, 3.0f));
    }
}

TEST(ShakersInPd, SwitchingAudioOffAndOnKeepsTheSound) {
    // The pause comes ten blocks after the shake, with the sound still to be carried on. Inlet -1
    // marks an event for Pd itself and not for the object.
    const Script s{"tamb~", {}, {{0, 0, "shake_max", {10.0f}}, {10, -1, "dsp", {0.0f}}, {14, -1, "dsp", {1.0f}}},
                   40, 64, 44100, {}};
    // Blocks 10 to 13 are skipped while DSP is off, so 40 scripted blocks yield 36 to compare.
    expectPdMatchesSimAcrossAPause(s, 36);
}

}  // namespace

namespace {

TEST(ShakersInPd, DemoPhrasesPlay) {
    for (const char* name : {"bamboo~", "cabasa~", "guiro~", "metashake~", "sekere~", "shaker~", "sleigh~", "tamb~",
                             "wuter~"}) {
        SCOPED_TRACE(name);
        // The trace above names the class, since one failing phrase does not stop the loop and the
        // others are still played.
        pdtest::expectPhrasePlays(name, 0.02);
    }
}

}  // namespace
