// The library as Pd sees it: loading, the banner, the library object, every
// class's inlets and outlets, forwarding inlets, timing, block sizes, rates,
// DSP restarts (help patches: test_help.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "registry.h"

namespace {

using pdtest::Event;
using pdtest::joined;
using pdtest::expectPdMatchesSim;
using pdtest::Script;

// Builds the text of a patch file: a canvas header, then each entry as one record with its closing
// semicolon added, so entries are passed without it. The numbers in "#X connect" count objects and
// message boxes in the order given, from 0; connect and declare records take no number, so
// inserting a box shifts the cords that name a later one.
std::string patch(const std::vector<std::string>& lines) {
    std::string s = "#N canvas 0 0 900 600 12;\n";
    for (const auto& l : lines) s += l + ";\n";
    return s;
}

// Counts lines, not occurrences: a line holding the needle twice still counts once.
int countMatching(const std::vector<std::string>& lines, const std::string& needle) {
    return int(std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// Keeps the lines that report trouble, in console order. "error:" counts only at the start of a
// line, the other phrases anywhere in it; greetings and printed values drop out.
std::vector<std::string> errors(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines)
        if (l.rfind("error:", 0) == 0 || l.find("couldn't create") != std::string::npos ||
            l.find("connection failed") != std::string::npos || l.find("sorry") != std::string::npos)
            out.push_back(l);
    return out;
}

// "Zembrati: compiled: Sep  5 2002, 00:46:06": month, day right-aligned in two places, year, time.
bool isBuildStamp(const std::string& line) {
    const std::string head = "Zembrati: compiled: ";
    // The length check comes first because the tests below index t from 0 to 20. The stamp is 21
    // characters: 11 for the date, 2 for the comma and space, 8 for the time.
    if (line.size() != head.size() + 21 || line.compare(0, head.size(), head) != 0) return false;
    const std::string t = line.substr(head.size());  // "Sep  5 2002, 00:46:06"
    // The casts matter: the <cctype> functions are undefined for a negative char.
    const bool month = std::isupper((unsigned char)t[0]) && std::islower((unsigned char)t[1]) &&
                       std::islower((unsigned char)t[2]) && t[3] == ' ';
    // A one-digit day has a space in front, as in "Sep  5", so t[4] is either a space or a tens
    // digit from 1 to 3.
    const bool day = (t[4] == ' ' || (t[4] >= '1' && t[4] <= '3')) && std::isdigit((unsigned char)t[5]) && t[6] == ' ';
    bool rest = t[11] == ',' && t[12] == ' ' && t[15] == ':' && t[18] == ':';
    // Year at 7 to 10, hours at 13 and 14, minutes at 16 and 17, seconds at 19 and 20. Only the
    // shape is compared, since the values change with each build.
    for (int i : {7, 8, 9, 10, 13, 14, 16, 17, 19, 20}) rest = rest && std::isdigit((unsigned char)t[i]);
    return month && day && rest;
}

TEST(Loading, BannerIsSixteenLinesInOrder) {
    // Pd runs without preferences or standard paths, so the library comes from the -path folder;
    // stderr is merged in to catch console output wherever Pd writes it.
    const auto lines = pdtest::outputLines(pdtest::pdCommand() +
                                           " -nogui -noaudio -nomidi -nrt -batch -noprefs -nostdpath -path '" +
                                           pdtest::libraryDir() + "' -lib zembrati -send 'pd quit' 2>&1");
    // Four leading lines plus the twelve in the table below. It must be an ASSERT, because the
    // checks that follow index up to lines[15].
    ASSERT_EQ(lines.size(), 16u) << joined(lines);
    const std::vector<std::string> fixed = {
        "Zembrati: version: 0.09",
        "",
        "",
        "Zembrati: Physical Modeling: plucked~ mandolin~ flute~ bowed~ bowedbar~ ",
        "Zembrati:                    clarinet~ brass~",
        "Zembrati: Modal Synthesis:   agogo~ marimba~ vibraphone~",
        "Zembrati: VeDOZ:             bamboo~ cabasa~ guiro~ metashake~ sekere~",
        "Zembrati:                    shaker~ sleigh~ tamb~ wuter~",
        "Zembrati: VodUzoz:           gen5 gen7 gen9 gen10 gen17 gen24 gen25",
        "Zembrati: RAV:               absmax~ absmin~ escalator~ flip~ jitter~ ",
        "Zembrati:                    klutz~ random~ chase~ terrain~ waffle~ weave~",
        "Zembrati: Didera DID:        dcblock~ gQ~ munger~ scrub~",
    };
    for (int i = 0; i < 4; ++i) EXPECT_EQ(lines[i].rfind("Zembrati: ", 0), 0u) << lines[i];
    for (size_t i = 0; i < fixed.size(); ++i)
        if (!fixed[i].empty()) {
            EXPECT_EQ(lines[4 + i], fixed[i]);
        }
    EXPECT_TRUE(isBuildStamp(lines[5])) << lines[5];
    EXPECT_EQ(lines[6].rfind("Zembrati: home: ", 0), 0u) << lines[6];
}

TEST(Loading, LibraryObjectUnderBothNames) {
    // One inlet, no outlets: the connection from outlet 0 fails, the one to inlet 0 holds.
    for (const char* name : {"Zembrati", "zembrati"}) {
        // Boxes in order: 0 the library object, 1 the message, 2 print, 3 loadbang, 4 the message
        // that quits Pd. Without the last two the run would not end by itself.
        auto r = pdtest::runPatch(patch({std::string("#X obj 10 10 ") + name, "#X msg 10 40 1", "#X obj 10 70 print",
                                         "#X connect 1 0 0 0", "#X connect 0 0 2 0", "#X obj 10 100 loadbang",
                                         "#X msg 10 130 \\; pd quit", "#X connect 3 0 4 0"}));
        EXPECT_EQ(countMatching(r.console, "couldn't create"), 0) << name << "\n" << joined(r.console);
        EXPECT_EQ(countMatching(r.console, "maximum object loading depth"), 0) << name;
        EXPECT_EQ(countMatching(r.console, "connection failed"), 1) << name << "\n" << joined(r.console);
        // Pd's failure line quotes the four numbers of the cord. Together with the count of one
        // above, this shows that the cord which failed is the one from the outlet, not the one
        // into the inlet.
        EXPECT_EQ(countMatching(r.console, "1 0 0 0"), 0) << name;
    }
}

bool exists(const std::string& path) { return std::ifstream(path).good(); }

// `make install` as a user types it, on this build folder (nothing to rebuild).
int makeInstall(const std::string& environment, const std::string& variables, const std::string& log) {
    // The environment text goes before make, as shell assignments; the variables go after it,
    // where they override those set in the makefile. The result is the status from std::system, 0
    // on success. The shell opens the log before make starts, so its folder must already exist.
    return std::system((environment + " make -s -C '" ZEMBRATI_SOURCE_DIR "' install BUILD='" ZEMBRATI_BUILD_DIR
                        "' BUILD_TYPE='" ZEMBRATI_BUILD_TYPE "' JOBS=2 " + variables + " > '" + log + "' 2>&1")
                           .c_str());
}

TEST(Loading, MakeInstallFollowsHomePrefixAndDestdir) {
    // A temporary HOME keeps the default install out of the real user's folders, and lets the Pd
    // run below find only this copy there.
    const std::string home = pdtest::makeTempDir("home");
    ASSERT_EQ(makeInstall("HOME='" + home + "'", "", home + "/install.log"), 0) << home << "/install.log";
    const std::string folder = home + "/.local/lib/pd/extra/zembrati/";
    for (const char* f : {"zembrati.pd_linux", "zembrati.linux-amd64-64.so", "zembrati-meta.pd", "zembrati-out~.pd",
                          "plucked~-help.pd",
                          "help-klutz~-help.pd", "README.md"})
        EXPECT_TRUE(exists(folder + f)) << folder << f;
    // A patch of the user's, loading the library only through its own declare
    // (no -path, no -lib): plucked~ sounds, and nothing fails to create.
    std::ofstream(home + "/song.pd") << patch({"#X declare -lib zembrati", "#X obj 10 10 plucked~",
                                              "#X obj 10 40 env~ 8192", "#X obj 10 70 print level",
                                              "#X obj 10 100 loadbang", "#X msg 10 130 \\; pd dsp 1",
                                              "#X obj 100 160 delay 1000", "#X msg 100 190 \\; pd quit",
                                              "#X connect 0 0 1 0", "#X connect 1 0 2 0", "#X connect 3 0 4 0",
                                              "#X connect 3 0 0 0", "#X connect 3 0 5 0", "#X connect 5 0 6 0"});
    // The declare record takes no number, so plucked~ is box 0. The loadbang's cords fire in the
    // order written: DSP on, a bang to plucked~, then the delay that quits Pd after 1000 ms.
    std::string out;
    double loudest = 0;
    for (const auto& l : pdtest::outputLines("cd '" + home + "' && HOME='" + home + "' " + pdtest::pdCommand() +
                                             " -nogui -noaudio -nomidi -nrt -batch -noprefs song.pd 2>&1")) {
        out += l + "\n";
        // "level: " is 7 characters, hence the offset. env~ reports repeatedly as the note decays,
        // so the largest reading is kept; if no reading arrives it stays 0 and the check below
        // fails.
        if (l.rfind("level: ", 0) == 0) loudest = std::max(loudest, std::atof(l.c_str() + 7));
    }
    EXPECT_NE(out.find("Zembrati: version: 0.09"), std::string::npos) << out;
    EXPECT_EQ(out.find("couldn't create"), std::string::npos) << out;
    // On that scale 80 dB is an RMS amplitude of 0.1.
    EXPECT_GT(loudest, 80.0) << out;  // env~ reads 100 dB at full scale

    // PREFIX and DESTDIR, in the same test: two `make install` runs on one
    // build folder must not overlap.
    const std::string stage = home + "/stage";
    // Pairs a PREFIX with the folder expected under the stage: /usr installs into Pd's own extra
    // folder, the other two into pd-externals.
    struct Case {
        std::string prefix, folder;
    } cases[] = {{"/usr", "/usr/lib/pd/extra/zembrati/"},
                 {"/usr/local", "/usr/local/lib/pd-externals/zembrati/"},
                 {"/opt/pd", "/opt/pd/lib/pd-externals/zembrati/"}};
    for (const auto& c : cases) {
        // DESTDIR goes in front of the prefix, so nothing is written to the real /usr or /opt. The
        // three runs share one stage, but their folders differ, so files left by one cannot
        // satisfy the checks of the next.
        EXPECT_EQ(makeInstall("", "PREFIX=" + c.prefix + " DESTDIR='" + stage + "'", home + "/stage.log"), 0)
            << c.prefix;
        EXPECT_TRUE(exists(stage + c.folder + "zembrati.pd_linux")) << c.prefix;
        EXPECT_TRUE(exists(stage + c.folder + "zembrati.linux-amd64-64.so")) << c.prefix;
        EXPECT_TRUE(exists(stage + c.folder + "zembrati-out~.pd")) << c.prefix;
    }
    // Not reached if the first install fails: that ASSERT returns early and leaves the folder,
    // with the log its message names.
    std::system(("rm -rf '" + home + "'").c_str());
}

TEST(Console, UtilitiesGreetAsText) {
    auto r = pdtest::runPatch(patch({"#X obj 10 10 absmin~ 0.5", "#X obj 10 40 absmax~", "#X obj 10 70 klutz~",
                                     "#X obj 10 100 flip~ 3", "#X obj 10 130 waffle~", "#X obj 10 160 loadbang",
                                     "#X msg 10 190 \\; pd quit", "#X connect 5 0 6 0"}));
    // The whole console is compared, so an extra line of any sort fails too. The greetings follow
    // creation order, and absmax~, created second, adds none.
    EXPECT_EQ(r.console, (std::vector<std::string>{"absmin~: magnitude minimum, by the Zembrati authors",
                                                   "klutz~: block reverser, by the Zembrati authors",
                                                   "flip~: signal folder, by the Zembrati authors",
                                                   "waffle waffle waffle..."}));
}

// Every class: creation, and the number and kind of its inlets and outlets.
class EveryClass : public ::testing::TestWithParam<std::string> {};

TEST_P(EveryClass, InletsAndOutletsAsDescribed) {
    const std::string name = GetParam();
    auto o = sim::create(name);
    ASSERT_TRUE(o);
    // sig~ into every inlet, every outlet into [print]; one connection past the end each way.
    std::vector<std::string> lines = {"#X obj 10 10 " + pdtest::boxText(name), "#X obj 10 100 sig~ 0.5",
                                      "#X obj 10 200 print"};
    int expectNonSignal = 0;
    // The bound is <= on purpose: the last pass connects to an inlet that does not exist, and Pd
    // must refuse it. That catches a class with more inlets than described, while a missing one
    // adds a further failure.
    for (int i = 0; i <= o->inletCount(); ++i) {
        lines.push_back("#X connect 1 0 0 " + std::to_string(i));
        if (i < o->inletCount() && !o->inletIsSignal(i)) ++expectNonSignal;
    }
    for (int k = 0; k <= o->outletCount(); ++k) {
        lines.push_back("#X connect 0 " + std::to_string(k) + " 2 0");
        // print takes no signals, so each signal outlet joined to it draws the same warning as
        // sig~ into a control inlet. A class with two signal inlets, one control inlet and one
        // signal outlet would expect 1 + 1 = 2.
        if (k < o->outletCount() && o->outletIsSignal(k)) ++expectNonSignal;
    }
    lines.push_back("#X obj 10 300 loadbang");
    // Pd gives these warnings while it builds the DSP graph, so switching DSP on and straight off
    // is enough; no audio has to run.
    lines.push_back("#X msg 10 330 \\; pd dsp 1 \\; pd dsp 0 \\; pd quit");
    lines.push_back("#X connect 3 0 4 0");
    auto r = pdtest::runPatch(patch(lines));
    const std::string all = joined(r.console);
    EXPECT_EQ(countMatching(r.console, "couldn't create"), 0) << all;
    // One refusal from each loop's pass beyond the end.
    EXPECT_EQ(countMatching(r.console, "connection failed"), 2) << all;
    EXPECT_EQ(countMatching(r.console, "connected to nonsignal inlet"), expectNonSignal) << all;
}

INSTANTIATE_TEST_SUITE_P(Registered, EveryClass, ::testing::ValuesIn(sim::classNames()),
                         [](const auto& info) {
                             // gtest allows only letters, digits and underscores here, so
                             // "dcblock~" becomes "dcblock_". The results must stay unique: two
                             // classes differing only in punctuation would clash.
                             std::string s;
                             for (char c : info.param) s += std::isalnum((unsigned char)c) ? c : '_';
                             return s;
                         });

TEST(Registry, ClassesInRegistrationOrder) {
    static const char* const kOrder[] = {
        "plucked~", "mandolin~", "flute~",   "blotar~",  "bowed~",      "bowedbar~",  "clarinet~", "brass~",
        "agogo~",   "marimba~",  "vibraphone~", "bamboo~", "cabasa~",   "guiro~",     "metashake~", "sekere~",
        "shaker~",  "sleigh~",   "tamb~",    "wuter~",   "gen5",        "gen7",       "gen9",      "gen10",
        "gen17",    "gen24",     "gen25",    "absmax~",  "absmin~",     "escalator~", "flip~",     "jitter~",
        "klutz~",   "random~",   "chase~",   "terrain~", "waffle~",     "weave~",     "dcblock~",  "gQ~",
        "munger~",  "scrub~"};
    // Filters the full order down to the classes registered in this build, so an absent class is
    // tolerated. A registered class that is not in kOrder makes the lists differ, so a new class
    // needs its entry there, in its place.
    std::vector<std::string> expected;
    const auto names = sim::classNames();
    for (const char* n : kOrder)
        if (std::find(names.begin(), names.end(), n) != names.end()) expected.push_back(n);
    EXPECT_EQ(names, expected) << "registered classes must follow the library's order";
}

// With the defaults each sample equals its index, which a float holds exactly up to 2^24, so any
// reordering shows.
std::vector<float> ramp(int n, float from = 0, float step = 1) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = from + step * float(i);
    return v;
}

// The period is in samples, not seconds, so the same input serves every sample rate: a period of 4
// gives about 0, 1, 0, -1 times the amplitude.
std::vector<float> wave(int n, float period, float amplitude) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = amplitude * std::sin(6.2831853f * float(i) / period);
    return v;
}

TEST(Signals, UtilitiesMatchInProcessAcrossBlockSizesAndRates) {
    const int blocks = 8;
    struct Run {
        int blockSize, rate;
    } runs[] = {{64, 44100}, {16, 48000}, {128, 22050}, {1, 44100}, {3, 44100}};
    for (const auto& r : runs) {
        // Inputs last exactly the run: 8 blocks of 128 make 1024 samples, 8 blocks of 1 only 8.
        const int n = blocks * r.blockSize;
        expectPdMatchesSim({"klutz~", {}, {}, blocks, r.blockSize, r.rate, {ramp(n)}});
        expectPdMatchesSim({"flip~", {}, {}, blocks, r.blockSize, r.rate, {wave(n, 37, 2.0f), wave(n, 91, 0.6f)}});
        expectPdMatchesSim(
            {"waffle~", {}, {}, blocks, r.blockSize, r.rate, {ramp(n), wave(n, 10, 1), wave(n, 17, 1)}});
        expectPdMatchesSim({"absmax~", {}, {}, blocks, r.blockSize, r.rate, {wave(n, 13, 1), wave(n, 29, 1)}});
        expectPdMatchesSim({"absmin~", {0.3f}, {}, blocks, r.blockSize, r.rate, {wave(n, 13, 1)}});
    }
}

TEST(Signals, EdgeCasesThroughPd) {
    // The stated results, with Pd's own buffers (in-place where Pd chooses).
    const int n = 64;
    auto konst = [&](float v) { return std::vector<float>(n, v); };
    // What the values pin down: a creation argument counts by magnitude, so absmin~ -0.5 turns 0.8
    // into 0.5, while a signal keeps its sign, so -0.3 stays. On a tie the first inlet wins: -0.4
    // against 0.4 gives -0.4. A float at the left inlet of a two-signal absmin~ changes nothing.
    // flip~ folds about the magnitude of its second input: 2 * 0.5 - 2.0 = -1.0, and 0.7 - 2 * 0.5
    // = -0.3.
    struct Case {
        Script script;
        float expected;
    } cases[] = {
        {{"absmin~", {-0.5f}, {}, 1, 64, 44100, {konst(0.8f)}}, 0.5f},
        {{"absmin~", {-0.5f}, {}, 1, 64, 44100, {konst(-0.3f)}}, -0.3f},
        {{"absmin~", {-0.5f}, {}, 1, 64, 44100, {konst(-0.5f)}}, -0.5f},
        {{"absmax~", {-0.5f}, {}, 1, 64, 44100, {konst(0.2f)}}, 0.5f},
        {{"absmax~", {-0.5f}, {}, 1, 64, 44100, {konst(-0.7f)}}, -0.7f},
        {{"absmin~", {}, {}, 1, 64, 44100, {konst(-0.4f), konst(0.4f)}}, -0.4f},
        {{"absmax~", {}, {}, 1, 64, 44100, {konst(-0.4f), konst(0.4f)}}, -0.4f},
        {{"absmin~", {}, {{0, 0, "float", {0.1f}}}, 1, 64, 44100, {konst(0.9f), konst(-0.7f)}}, -0.7f},
        {{"flip~", {}, {}, 1, 64, 44100, {konst(2.0f), konst(-0.5f)}}, -1.0f},
        {{"flip~", {}, {}, 1, 64, 44100, {konst(-0.7f), konst(-0.5f)}}, -0.3f},
    };
    for (const auto& c : cases) {
        auto pd = pdtest::runInPd(c.script);
        ASSERT_EQ(pd.outlets.size(), 1u);
        ASSERT_EQ(pd.outlets[0].size(), 64u);
        // Compared with a small tolerance, since results such as -0.3 come from rounded
        // arithmetic. The ASSERT ends the test at the first wrong sample instead of reporting all
        // 64.
        for (float v : pd.outlets[0]) ASSERT_FLOAT_EQ(v, c.expected) << c.script.className;
        EXPECT_EQ(errors(pd.console), std::vector<std::string>{}) << joined(pd.console);
    }
    // klutz~ on a ramp within one block, where Pd reuses the input's buffer for the output.
    auto pd = pdtest::runInPd({"klutz~", {}, {}, 2, 64, 44100, {ramp(128)}});
    ASSERT_EQ(pd.outlets[0].size(), 128u);
    // Each block comes out reversed in itself: sample 0 is 63, sample 63 is 0, sample 64 is 127.
    // Writing output over input that is still unread would break this.
    for (int i = 0; i < 128; ++i) EXPECT_EQ(pd.outlets[0][i], float((i / 64) * 64 + 63 - i % 64));
    // waffle~ with equal middle and right inputs routes to the right outlet.
    pd = pdtest::runInPd({"waffle~", {}, {}, 1, 64, 44100, {konst(0.25f), konst(0.5f), konst(0.5f)}});
    ASSERT_EQ(pd.outlets.size(), 2u);
    // The left input, 0.25, appears whole at the right outlet and the left one is silent. The
    // inputs are constant, so one sample stands for the block.
    EXPECT_EQ(pd.outlets[0][10], 0.0f);
    EXPECT_EQ(pd.outlets[1][10], 0.25f);
}

TEST(Timing, MessageForBlockKArrivesBeforeBlockK) {
    // A new comparison value at block 3 changes exactly the samples from 3 * 64 on.
    Script s{"absmin~", {1.0f}, {{3, 1, "float", {0.25f}}, {5, 0, "value", {0.5f}}, {5, 0, "float", {0.125f}}},
             8, 64, 44100, {std::vector<float>(512, 0.9f)}};
    auto pd = pdtest::runInPd(s);
    ASSERT_EQ(pd.outlets.at(0).size(), 512u);
    for (int i = 0; i < 512; ++i) {
        // 192 is 3 * 64 and 320 is 5 * 64. Until block 3 the argument 1.0 exceeds the input, so
        // 0.9 passes through; after that the comparison value is the smaller and is what comes
        // out. Had the two messages at block 5 been swapped, the end would read 0.5.
        const float expected = i < 192 ? 0.9f : i < 320 ? 0.25f : 0.125f;  // of two at block 5, the last counts
        ASSERT_EQ(pd.outlets[0][i], expected) << "sample " << i;
    }
    expectPdMatchesSim(s);
}

TEST(Forwarding, FloatAtValueInletEqualsValueMessage) {
    auto input = wave(640, 23, 1);
    Script viaInlet{"absmax~", {0.9f}, {{2, 1, "float", {0.3f}}}, 10, 64, 44100, {input}};
    Script viaMessage{"absmax~", {0.9f}, {{2, 0, "value", {0.3f}}}, 10, 64, 44100, {input}};
    std::string why;
    // Both runs go through Pd, so the forwarding from the second inlet is itself under test; the
    // two results must be identical, not merely close.
    EXPECT_TRUE(pdtest::identical(pdtest::runInPd(viaInlet), pdtest::runInPd(viaMessage), &why)) << why;
}

}  // namespace
