// Playing past one core: a [pd~] child process loads the library and its
// audio reaches the parent unchanged, sample for sample.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"

namespace {

// The child plays a plucked string and keeps its own exact copy of what it
// sends to its [dac~]; the parent captures what arrives at [pd~]'s outlet.
TEST(Subprocess, AChildPdPlaysTheLibraryAndTheParentHearsItUnchanged) {
    const std::string dir = pdtest::makeTempDir("pdtilde");
    const std::string lib = pdtest::libraryDir(), ztest = pdtest::ztestDir();
    std::ofstream(dir + "/child.pd") << "#N canvas 0 0 400 300 12;\n"
                                        "#X declare -path " + lib + " -path " + ztest + " -lib zembrati -lib ztest;\n"
                                        "#X obj 10 10 loadbang;\n"
                                        "#X msg 10 40 \\; pd dsp 1;\n"
                                        "#X msg 10 70 bang;\n"
                                        "#X obj 10 100 plucked~;\n"
                                        "#X obj 10 140 dac~;\n"
                                        "#X obj 100 140 zcapture~ " + dir + "/child.raw;\n"
                                        "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n"
                                        "#X connect 3 0 4 0;\n#X connect 3 0 5 0;\n";
    std::ofstream(dir + "/parent.pd") << "#N canvas 0 0 400 300 12;\n"
                                         "#X obj 10 10 loadbang;\n"
                                         "#X msg 10 40 \\; pd dsp 1;\n"
                                         "#X msg 100 40 pd~ start -nogui child.pd;\n"
                                         "#X obj 10 80 pd~ -ninsig 0 -noutsig 1;\n"
                                         "#X obj 10 120 zcapture~ " + dir + "/parent.raw;\n"
                                         "#X obj 200 80 delay 500;\n"
                                         "#X msg 200 110 \\; pd quit;\n"
                                         "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n"
                                         "#X connect 3 1 4 0;\n#X connect 0 0 5 0;\n#X connect 5 0 6 0;\n";
    // Pd's own [pd~] lives in its standard extra folder: no -nostdpath here.
    const auto out = pdtest::outputLines("cd '" + dir + "' && " + pdtest::pdCommand() +
                                         " -nogui -noaudio -nomidi -nrt -batch -noprefs -path '" + ztest +
                                         "' -lib ztest parent.pd 2>&1");
    const auto child = pdtest::readRaw(dir + "/child.raw"), parent = pdtest::readRaw(dir + "/parent.raw");
    std::system(("rm -rf '" + dir + "'").c_str());
    const std::string console = pdtest::joined(out);

    ASSERT_GE(child.size(), 64u * 100) << console;
    ASSERT_GE(parent.size(), 64u * 100) << console;
    // The parent hears the child a few blocks late: find where the string
    // starts, then every sample the parent got must be the child's, bit for bit.
    std::size_t onset = 0;
    while (onset < parent.size() && parent[onset] == 0.0f) ++onset;
    std::size_t childOnset = 0;
    while (childOnset < child.size() && child[childOnset] == 0.0f) ++childOnset;
    ASSERT_LT(onset, parent.size()) << "the parent heard nothing\n" << console;
    const std::size_t n = std::min(parent.size() - onset, child.size() - childOnset);
    ASSERT_GE(n, 64u * 50);
    for (std::size_t i = 0; i < n; ++i)
        ASSERT_EQ(parent[onset + i], child[childOnset + i]) << "sample " << i << " after the onset\n" << console;
    EXPECT_EQ(console.find("couldn't create"), std::string::npos) << console;
}

}  // namespace
