// Every registered class's help patch keeps the library's help layout; and
// the layout estimate itself, on small patches whose faults are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "harness.h"
#include "help_check.h"
#include "sim.h"

namespace {

// Takes a class name as its parameter and adds no state, so each class's help passes or fails as a
// test of its own.
class EveryHelp : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryHelp, FoundOpensQuietlyAndKeepsTheLayout) { helpcheck::expectHelpFollowsLayout(GetParam()); }

// Test names may hold only letters, digits and underscores, so mandolin~ is listed as mandolin_.
// Two classes differing only in such characters would clash. The cast matters because isalnum is
// undefined for negative char values.
INSTANTIATE_TEST_SUITE_P(Registered, EveryHelp, ::testing::ValuesIn(sim::classNames()), [](const auto& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum((unsigned char)c) ? c : '_';
    return s;
});

// A small patch whose body holds `faults` faults of one kind.
struct Case {
    const char* body;
    size_t faults;
};

// Puts the body in a 300 by 200 window at font size 12; the edge cases below depend on those
// numbers.
std::vector<helpcheck::Canvas> canvasesOf(const std::string& body) {
    return helpcheck::parse("#N canvas 0 0 300 200 12;\n" + body, "/nonexistent");
}

TEST(HelpLayout, BoxSizesFollowPdsFontAtTwelve) {
    const auto c = helpcheck::parse(
        "#N canvas 0 0 800 600 12;\n"
        "#X obj 10 10 metro 250;\n"                 // 9 columns
        "#X msg 10 40 \\; pd dsp 1;\n"              // ";" then "pd dsp 1": two lines
        "#X text 10 80 a b \\, c \\$1 d, f 20;\n"   // fixed at 20 columns
        "#X obj 10 120 t;\n"                        // at least 3 columns
        "#X text 10 150 one two three four five six seven eight nine ten eleven twelve thirteen;\n"
        "#X obj 10 300 tgl 20 0 empty empty empty 17 7 0 12 #fcfcfc #000000 #000000 0 1;\n"
        "#X obj 10 330 nbx 5 18 20 5000 1 1 empty empty empty 0 -8 0 12 #fcfcfc #000000 #000000 440 256;\n"
        "#X obj 10 360 cnv 15 100 100 empty empty empty 20 12 0 12 #e0e0e0 #404040 0;\n"
        "#N canvas 0 0 450 300 (subpatch) 0;\n#X array a 10 float 2;\n#X coords 0 1 9 -1 200 140 1 0 0;\n"
        "#X restore 300 10 graph;\n",
        "/nonexistent");
    ASSERT_EQ(c.size(), 2u);  // the graph's own canvas after the top level
    const auto& b = c[0].boxes;
    ASSERT_EQ(b.size(), 8u);  // the [cnv] is background
    struct Expect {
        // Text is 7 pixels a column plus 4, or plus 8 for a message; height is 16 a line plus 5.
        // So "metro 250" is 9 * 7 + 4 = 67 wide. The long comment breaks before "twelve", which
        // would make 62 columns, leaving 55 as its widest line. The number box relies on integer
        // division: 1860 / 36 gives 51, plus 13 is 64. The graph takes its size from its #X coords
        // record.
        int width, height;
    } expected[] = {{9 * 7 + 4, 21}, {8 * 7 + 8, 37}, {20 * 7 + 4, 21}, {3 * 7 + 4, 21},
                    {55 * 7 + 4, 37}, {20, 20},      {12 * 31 * 5 / 36 + 13, 18}, {200, 140}};
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ(b[i].width, expected[i].width) << i << " " << b[i].text;
        EXPECT_EQ(b[i].height, expected[i].height) << i << " " << b[i].text;
    }
    // Escapes are undone and the space before the comma goes. The unescaped ", f 20" sets the
    // width and is not part of the text.
    EXPECT_EQ(b[2].text, "a b, c $1 d");
}

TEST(HelpLayout, FindsOverlapsAndBoxesPastTheWindow) {
    // A one-line box is 21 high, so one at y 10 ends at 31 and a box placed at 31 only touches it.
    // The low text ends at 190 + 21 = 211, past the 200 of the window.
    const Case cases[] = {
        {"#X obj 10 10 osc~ 440;\n#X obj 10 40 dac~;\n", 0},
        {"#X obj 10 10 osc~ 440;\n#X text 40 20 a comment;\n", 1},                  // over the box
        {"#X obj 10 10 osc~ 440;\n#X obj 10 31 dac~;\n", 0},                        // touching only
        {"#X text 200 10 this comment is far too long for the window;\n", 1},       // right edge
        {"#X text 10 190 low;\n", 1},                                               // bottom edge
        {"#X obj 10 10 cnv 15 280 40 empty empty title 12 20 0 24 #dfe6ee #202020 0;\n"
         "#X text 100 20 on the title bar;\n", 0},                                  // background
        {"#N canvas 0 0 200 100 reference 0;\n#X text 10 10 first;\n#X text 10 20 second;\n"
         "#X restore 10 10 pd reference;\n", 1},                                    // inside a subpatch
    };
    // The count must match exactly, so a fault reported twice fails as surely as one missed.
    for (const auto& c : cases) EXPECT_EQ(helpcheck::layoutFaults(canvasesOf(c.body)).size(), c.faults) << c.body;
}

TEST(HelpLayout, FindsOutletsTheExampleNeedsWithNoCord) {
    // A metro with only an incoming cord is one fault, while the two objects with no cords at all
    // are none. With random and delay both driven and leading nowhere, the count is 2.
    const Case cases[] = {
        {"#X obj 10 10 tgl 15;\n#X obj 10 40 metro 250;\n#X connect 0 0 1 0;\n", 1},
        {"#X obj 10 10 metro 250;\n#X obj 10 40 t b b;\n#X obj 10 70 print;\n#X connect 0 0 1 0;\n"
         "#X connect 1 0 2 0;\n", 1},                                            // [t b b]'s right outlet
        {"#X obj 10 10 loadbang;\n#X obj 10 40 random 5;\n#X obj 10 70 delay 5;\n#X connect 0 0 1 0;\n"
         "#X connect 0 0 2 0;\n", 2},
        {"#X obj 10 10 loadbang;\n#X obj 10 40 plucked~;\n#X connect 0 0 1 0;\n", 1},  // its signal
        {"#X obj 10 10 plucked~;\n#X obj 100 10 metro 100;\n", 0},              // see also: no cords
        {"#X obj 10 10 osc~ 440;\n#X obj 10 40 dcblock~;\n#X obj 10 70 dac~;\n#X connect 0 0 1 0;\n"
         "#X connect 1 0 2 0;\n", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(helpcheck::unconnectedOutlets(canvasesOf(c.body)).size(), c.faults) << c.body;

    // mandolin~'s help with its metro's cord taken out plays nothing: found.
    const std::string text = pdtest::readFile(pdtest::libraryDir() + "/mandolin~-help.pd");
    const auto canvases = helpcheck::parse(text, pdtest::libraryDir());
    ASSERT_FALSE(canvases.empty());
    // The untouched help must be clean first, so that the fault found later can only come from the
    // cord taken out.
    EXPECT_EQ(helpcheck::unconnectedOutlets(canvases), std::vector<std::string>{});
    const auto& objects = canvases[0].objects;
    const auto metro = std::find_if(objects.begin(), objects.end(),
                                    [](const auto& o) { return o.second.rfind("metro", 0) == 0; });
    ASSERT_NE(metro, objects.end());
    // The position in objects serves as Pd's object number, so the list must keep one entry per
    // numbered record, in file order. For a metro at position 5 this looks for "#X connect 5 0 ";
    // the leading newline ties the match to the start of a record.
    const std::string cord = "\n#X connect " + std::to_string(metro - objects.begin()) + " 0 ";
    std::string planted = text;
    const size_t at = planted.find(cord);
    ASSERT_NE(at, std::string::npos);
    // Erases from the newline before the record up to the one after it, which then ends the
    // previous record.
    planted.erase(at, planted.find('\n', at + 1) - at);
    const auto faults = helpcheck::unconnectedOutlets(helpcheck::parse(planted, pdtest::libraryDir()));
    // One fault exactly, and it must name the metro: losing its cord may not make other boxes look
    // unconnected.
    ASSERT_EQ(faults.size(), 1u);
    EXPECT_NE(faults[0].find("[metro"), std::string::npos) << faults[0];
}

}  // namespace
