// The table generators through the real Pd: the lists they send, in order
// and with nothing else, are the ones the in-process frame sends.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace {

using namespace pdtest;

// Every message is a list of two floats, indices counting up by one within
// each table sent; returns how many were sent.
// Pd's console without the lines [print] makes of what the outlets send.
std::vector<std::string> posted(const Result& pd) {
    // The test rfind(prefix, 0) == 0 holds just for lines that begin with the prefix, so a line
    // with "outlet" further in is kept. Order is preserved, which lets callers compare the result
    // with a literal list.
    std::vector<std::string> lines;
    for (const auto& l : pd.console)
        if (l.rfind("outlet", 0) != 0) lines.push_back(l);
    return lines;
}

// The range constructor turns each float into a sim::Arg, so the case tables below can be written
// as plain numbers.
std::vector<sim::Arg> nums(std::initializer_list<float> v) { return {v.begin(), v.end()}; }

// Checks the shape of what came out of the one message outlet and returns the number of messages,
// which callers compare with the expected entry count. Values are not looked at here, so a NaN
// entry still counts. The checks are EXPECTs because gtest's ASSERT macros need a function
// returning void; that is also why an empty result has to return before messages[0] is read.
size_t expectOnlyPairs(const Result& pd) {
    EXPECT_EQ(pd.messages.size(), 1u);
    if (pd.messages.empty()) return 0;
    for (const auto& m : pd.messages[0]) {
        EXPECT_EQ(m.selector, "list");
        EXPECT_EQ(m.atoms.size(), 2u);
        for (const auto& a : m.atoms) EXPECT_TRUE(std::holds_alternative<float>(a));
    }
    return pd.messages[0].size();
}

// One script per generator drives it through its settings in sequence, so each step depends on the
// size, offset and table left by the ones before it. Reordering events changes the expected total
// at the end.
TEST(TableGeneratorsInPd, ScriptedListsGiveTheSameTables) {
    // settings between computations, a list with a symbol in it, a float as a
    // list of one, lists longer than 64 numbers, the table kept by gen5 and gen7
    std::vector<float> numbers(70);
    // The pattern 0.5, 1.5, 2.5, 3.5, 4.5 repeats, so k = 7 gives 2.5. Seventy values are enough
    // to pass the 64-number mark.
    for (int k = 0; k < 70; ++k) numbers[k] = float(k % 5) + 0.5f;
    const std::vector<sim::Arg> longList(numbers.begin(), numbers.end());
    const std::vector<sim::Arg> withSymbol = {1.0f, std::string("foo"), 10.0f, 0.25f};
    struct {
        const char* name;
        std::vector<sim::Arg> args;
        std::vector<sim::Arg> first, second;
    } cases[] = {
        {"gen5", {64.0f, 1.0f}, nums({1, 20, 8, 30, 0.01f, 14, 1}), nums({0.5f, 10, 4})},
        {"gen7", {64.0f, 1.0f}, nums({0, 20, 1, 30, -1, 14, 0.5f}), withSymbol},
        {"gen24", {64.0f, 1.0f}, nums({0, 0, 2, 1, 5, -1, 7, 0.2f}), nums({0, 1, 1, 0, 3})},
        {"gen9", {64.0f, 1.0f}, nums({1, 1, 90, 3.5f, 0.4f, 10}), nums({7, 0.5f, 0, 2.5f})},
        {"gen10", {64.0f, 1.0f}, nums({1, 0, 0.3f, 0, 0.2f}), nums({0, 0, 1})},
        {"gen17", {64.0f, 1.0f}, nums({1, 0.5f, 0, -0.25f}), nums({0, 1})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An event reads block, inlet, selector, arguments. Events within one block run in the
        // order written, so a size or offset is in force before the bang that follows it. The
        // script runs 12 blocks of 64 samples, past the last event at block 9.
        const Script s{c.name,
                       c.args,
                       {{1, 0, "list", c.first},
                        {2, 0, "rescale", {0.0f}},
                        {2, 0, "bang"},
                        {3, 0, "list", c.second},
                        {4, 0, "float", {3.0f}},
                        {5, 0, "list", longList},
                        {6, 0, "size", {100.9f}},
                        {6, 0, "offset", {-2.0f}},
                        {7, 0, "rescale", {7.0f}},
                        {7, 0, "bang"},
                        {8, 0, "size", {0.0f}},
                        {8, 0, "bang"},
                        {9, 0, "size", {32.0f}},
                        {9, 0, "offset", {40000.0f}},
                        {9, 0, "bang"}},
                       12,
                       64,
                       44100,
                       {}};
        const Result pd = expectPdMatchesSim(s);
        // Five tables of 64 come from the list, the bang, the second list, the float and the long
        // list. Size 100.9 is cut to 100 for the bang at block 7, size 0 adds none, and size 32
        // adds the last 32: 320 + 100 + 32 = 452.
        EXPECT_EQ(expectOnlyPairs(pd), 64u * 5 + 100 + 32);  // nothing at size 0
        EXPECT_TRUE(noErrors(pd));
    }
}

TEST(TableGeneratorsInPd, EdgeListsGiveTheSameEntries) {
    // NaN entries (gen5 through 0), a last time of 0, harmonics above the
    // size, partial 0, an odd Chebyshev size, a segment back before entry 0
    struct {
        const char* name;
        // The size is the creation argument, so it varies by case and the expected count follows
        // from it.
        float size;
        std::vector<sim::Arg> list;
    } cases[] = {{"gen5", 8, nums({0, 4, 1, 4, 2})},         {"gen5", 12, nums({1, 8, 2, -14, 0.5f, 20, 4})},
                 {"gen24", 8, nums({0, 0, 0, 1})},          {"gen10", 4, nums({1, 0, 0, 0, 0, 0, 0, 0, 2})},
                 {"gen9", 8, nums({0, 0.5f, 90, 1, 1, 0})}, {"gen17", 9, nums({0.5f, 0.5f, 0.5f})},
                 {"gen7", 8, nums({1, 1e9f, 2, -2e9f, 3, 2e9f, 4})}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Script s{c.name, {c.size}, {{1, 0, "list", c.list}, {2, 0, "rescale", {0.0f}}, {2, 0, "bang"}}, 4, 64,
                       44100, {}};
        const Result pd = expectPdMatchesSim(s);
        // The list sends the table once and the bang after the rescale sends it again: size 12
        // gives 24 messages.
        EXPECT_EQ(expectOnlyPairs(pd), size_t(2 * c.size));
    }
}

TEST(TableGeneratorsInPd, Gen25KindsAndConsoleLines) {
    const Script s{"gen25",
                   {4.0f},
                   {{1, 0, "bang"},
                    {2, 0, "float", {1.5f}},
                    {3, 0, "float", {0.0f}},
                    {4, 0, "float", {3.0f}},
                    {5, 0, "bang"},
                    {6, 0, "size", {5.0f}},
                    {6, 0, "offset", {2.0f}},
                    {6, 0, "float", {2.0f}}},
                   8,
                   64,
                   44100,
                   {}};
    const Result pd = expectPdMatchesSim(s);
    // Four tables are sent, three at size 4 and one after the size becomes 5, 17 messages in all.
    // The fixed indices used below rely on this layout: the third table starts at message 8 and
    // the fourth at message 12.
    EXPECT_EQ(expectOnlyPairs(pd), 4u + 4u + 4u + 5u);
    // The full list is compared, so an extra line, a missing one or a different order fails. The
    // 1.5 sent at block 2 is reported as type 1, its fraction dropped.
    EXPECT_EQ(posted(pd), (std::vector<std::string>{"gen25: Hann and Hamming windows, by the Zembrati authors",
                                                    "window type set to 1", "error: don't know about mode 0",
                                                    "error: don't know about mode 3", "window type set to 2"}));
    // the Hamming window after "3", at N = 4
    const std::vector<float> hamming = {0.08f, 0.54f, 1.0f, 0.54f};
    // Atom 0 is the index and atom 1 the value. The expected numbers are 0.54 - 0.46 cos(2 pi k /
    // 4), which divides by N and not N - 1: k = 0 gives 0.08, k = 1 gives 0.54, k = 2 gives 1. The
    // comparison is exact, without tolerance.
    for (int k = 0; k < 4; ++k) EXPECT_EQ(std::get<float>(pd.messages[0][8 + k].atoms[1]), hamming[k]);
    // The offset counts whole tables, not entries: the first index is 2 * 5 + 0 = 10.
    EXPECT_EQ(std::get<float>(pd.messages[0][12].atoms[0]), 10.0f);  // offset 2 at size 5
}

TEST(TableGeneratorsInPd, CreditLinesAndNoOutputUntilAsked) {
    std::vector<std::string> lines;
    for (const char* name : {"gen5", "gen7", "gen9", "gen10", "gen17", "gen24"}) {
        // The object is made without arguments and gets just settings, which must not trigger a
        // table by themselves.
        const Result pd = expectPdMatchesSim({name, {}, {{1, 0, "size", {8.0f}}, {1, 0, "offset", {1.0f}}}, 3, 64,
                                              44100, {}});
        EXPECT_EQ(expectOnlyPairs(pd), 0u) << name;
        const auto lines = posted(pd);
        // This has to be an ASSERT, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << name;
        EXPECT_EQ(lines[0].rfind(std::string(name) + ": ", 0), 0u) << lines[0];
    }
}

// One bang on a 32768-entry table, timed with [realtime]: the pairs written
// into an array by [$2 $1( → [tabwrite], as the help patches do; the
// array then holds exactly the entries the in-process frame sends.
TEST(TableGeneratorsInPd, FullTableOnOneBangIntoAnArray) {
    // Segment lengths in the gen5 and gen7 lists add up to the table size, 16384 + 16384 = 32768.
    struct {
        const char* name;
        std::vector<float> list;  // for gen25, the kind
    } cases[] = {{"gen5", {0.001f, 16384, 1, 16384, 0.01f}}, {"gen7", {0, 16384, 1, 16384, -1}},
                 {"gen24", {0, 0, 1, 1, 2, -1}},              {"gen9", {1, 1, 0, 2.5f, 0.5f, 90, 7, 0.25f, 0}},
                 {"gen10", {1, 0.5f, 0.25f, 0, 0.125f}},       {"gen17", {1, 0.5f, 0.33f, 0.25f}},
                 {"gen25", {2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = pdtest::makeTempDir("tablegen");
        const std::string dump = dir + "/array.txt";
        std::string list;
        // std::to_string writes six decimals, so 0.001f becomes "0.001000" and reads back as the
        // same float. A value needing more decimals would reach the patch altered, while the
        // in-process object below gets c.list itself, and the two tables would part.
        for (float v : c.list) list += " " + std::to_string(v);
        // The trigger [t b b b b b b] fires its outlets from right to left: 5 sends the list, 4
        // starts the clock, 3 bangs the generator, 2 reads the clock, 1 dumps the array and 0
        // quits. Connections name boxes by their order in the file, with the restored graph as box
        // 0, so a box added or moved means renumbering them.
        const std::string patch =
            "#N canvas 0 0 600 400 12;\n"
            "#N canvas 0 0 450 250 (subpatch) 0;\n"
            "#X array big 32768 float 0;\n"
            "#X coords 0 1 32768 -1 200 140 1;\n"
            "#X restore 300 10 graph;\n"                                   // 0
            "#X obj 10 10 loadbang;\n"                                     // 1
            "#X obj 10 40 t b b b b b b;\n"                                // 2
            "#X msg 10 70" + list + ";\n"                                  // 3: the list, untimed
            "#X obj 10 100 " + std::string(c.name) + " 32768;\n"           // 4
            "#X msg 10 130 \\$2 \\$1;\n"                                   // 5: (value, index) for tabwrite
            "#X obj 10 160 tabwrite big;\n"                                // 6
            "#X obj 200 100 realtime;\n"                                   // 7
            "#X obj 200 130 print time;\n"                                 // 8
            "#X obj 10 190 array get big;\n"                               // 9
            "#X obj 10 220 zmessages " + dump + ";\n"                      // 10
            "#X msg 200 160 \\; pd quit;\n"                                // 11
            "#X connect 1 0 2 0;\n#X connect 2 5 3 0;\n#X connect 3 0 4 0;\n#X connect 2 4 7 0;\n"
            "#X connect 2 3 4 0;\n#X connect 4 0 5 0;\n#X connect 5 0 6 0;\n#X connect 2 2 7 1;\n"
            "#X connect 7 0 8 0;\n#X connect 2 1 9 0;\n#X connect 9 0 10 0;\n#X connect 2 0 11 0;\n";
        const Result r = runPatch(patch);
        std::ifstream in(dump);
        std::string line;
        // The array arrives as a single list message, hence one line: the selector and then its
        // floats.
        std::getline(in, line);
        // The folder goes before the first assertion that can leave the test early, so a failure
        // does not leave it behind.
        std::system(("rm -rf '" + dir + "'").c_str());
        EXPECT_TRUE(noErrors(r));

        // Zero is a valid reading, so -1 marks that no time was found.
        double ms = -1;
        for (const auto& l : r.console)
            if (l.rfind("time: ", 0) == 0) ms = std::atof(l.c_str() + 6);
        ASSERT_GE(ms, 0.0) << "no time printed";
        std::printf("%s: one bang, 32768 entries computed, sent and written into an array in %.2f ms\n", c.name, ms);
        ::testing::Test::RecordProperty(std::string(c.name) + "_milliseconds", std::to_string(ms));
        EXPECT_LT(ms, 5000.0);

        auto o = sim::create(c.name, {32768.0f});
        // gen25 takes its window kind as a float; the others take a list.
        if (std::string(c.name) == "gen25") o->sendFloat(0, c.list[0]);
        else o->send("list", std::vector<sim::Arg>(c.list.begin(), c.list.end()));
        // The list or float just sent has already put out a full table. Without clearing the
        // shared event log here, the bang would bring the count to 65536.
        testhost::outletEvents().clear();
        o->sendBang();
        const auto& events = testhost::outletEvents();
        ASSERT_EQ(events.size(), 32768u);
        std::istringstream atoms(line);
        std::string selector, atom;
        atoms >> selector;
        EXPECT_EQ(selector, "list");
        size_t k = 0;
        // Array position k is compared with event k, which works because the offset is left alone
        // and indices run from 0. strtof reads the hex floats that [zmessages] writes, so no
        // digits are lost. The bound is checked before events[k] is read, and the count after the
        // loop catches a line that ends early.
        for (; atoms >> atom; ++k) {
            ASSERT_LT(k, events.size());
            ASSERT_EQ(std::strtof(atom.c_str(), nullptr), events[k].values[1]) << "entry " << k;
        }
        EXPECT_EQ(k, 32768u);
    }
}

// Each help patch's first example, clicked: the array in its graph then holds
// what the generator sends for that list in-process.
TEST(TableGeneratorsInPd, HelpExamplesDrawTheirTable) {
    for (const char* name : {"gen5", "gen7", "gen9", "gen10", "gen17", "gen24", "gen25"}) {
        SCOPED_TRACE(name);
        std::ifstream file(libraryDir() + "/help-" + name + "-help.pd");
        ASSERT_TRUE(file.good());
        // The top-level boxes in order, to find the first message box (the example).
        std::string patch, line, example;
        // depth is -1 before the first "#N canvas", so 0 means the top level. A subpatch's own
        // boxes are not counted, but its "#X restore" counts as one box once it brings depth back
        // to 0.
        int depth = -1, boxes = 0, exampleBox = -1;
        while (std::getline(file, line)) {
            // Connections are held back and appended by a second pass, after the boxes they refer
            // to.
            if (line.rfind("#X connect", 0) != 0) patch += line + "\n";
            if (line.rfind("#N canvas", 0) == 0) ++depth;
            else if (line.rfind("#X restore", 0) == 0) boxes += --depth == 0;
            else if (depth == 0 && (line.rfind("#X obj", 0) == 0 || line.rfind("#X msg", 0) == 0 ||
                                    line.rfind("#X text", 0) == 0)) {
                if (exampleBox < 0 && line.rfind("#X msg", 0) == 0) {
                    // boxes is not yet incremented here, so this is the message's index counted
                    // from 0, as connections need it.
                    exampleBox = boxes;
                    // The last character, the closing semicolon, is cut off. The first four words
                    // are "#X", "msg" and the two coordinates, so "#X msg 10 70 0 16 1;" leaves "
                    // 0 16 1". This needs the whole message on one line.
                    std::istringstream words(line.substr(0, line.size() - 1));
                    std::string w;
                    for (int k = 0; words >> w; ++k)
                        if (k >= 4) example += " " + w;
                }
                ++boxes;
            }
        }
        // Reading to the end set the stream's fail state, in which seekg does nothing, so it must
        // be cleared first.
        file.clear();
        file.seekg(0);
        while (std::getline(file, line))
            if (line.rfind("#X connect", 0) == 0) patch += line + "\n";
        ASSERT_GE(exampleBox, 0);
        const std::string dir = pdtest::makeTempDir("tablegen");
        // The five boxes added below follow the patch's own, so box(0), the loadbang, has index
        // boxes and box(4), the quit message, boxes + 4.
        auto box = [&](int k) { return std::to_string(boxes + k); };
        // Again the trigger works from right to left: outlet 2 fires the example message, 1 dumps
        // the array and 0 quits. The array's name contains $0, a number particular to each open
        // patch, so these boxes must sit in the help patch itself to find it.
        patch += "#X obj 600 300 loadbang;\n#X obj 600 330 t b b b;\n#X obj 600 360 array get \\$0-" +
                 std::string(name) + ";\n#X obj 600 390 zmessages " + dir + "/array.txt;\n#X msg 600 420 \\; pd quit;\n" +
                 "#X connect " + box(0) + " 0 " + box(1) + " 0;\n#X connect " + box(1) + " 2 " +
                 std::to_string(exampleBox) + " 0;\n#X connect " + box(1) + " 1 " + box(2) + " 0;\n#X connect " +
                 box(2) + " 0 " + box(3) + " 0;\n#X connect " + box(1) + " 0 " + box(4) + " 0;\n";
        const Result r = runPatch(patch);
        std::ifstream dump(dir + "/array.txt");
        std::getline(dump, line);
        std::system(("rm -rf '" + dir + "'").c_str());
        EXPECT_TRUE(noErrors(r));

        std::vector<sim::Arg> list;
        std::istringstream numbers(example);
        // Reading stops at the first word that is not a number.
        for (float v; numbers >> v;) list.push_back(v);
        auto o = sim::create(name, {512.0f});
        // The log is cleared before sending, as the list or float alone puts out the table and no
        // bang follows.
        testhost::outletEvents().clear();
        if (std::string(name) == "gen25") o->sendFloat(0, std::get<float>(list.at(0)));
        else o->send("list", list);
        const auto& events = testhost::outletEvents();
        ASSERT_EQ(events.size(), 512u) << example;
        std::istringstream atoms(line);
        std::string atom;
        // The selector is skipped, leaving the values.
        atoms >> atom;
        size_t k = 0;
        // at() throws if the array holds more entries than were sent, which fails the test instead
        // of reading past the end.
        for (; atoms >> atom; ++k) ASSERT_EQ(std::strtof(atom.c_str(), nullptr), events.at(k).values[1]) << k;
        EXPECT_EQ(k, 512u) << example;
    }
}

}  // namespace
