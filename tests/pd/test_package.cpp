// The package for Pd's package manager: built by tools/make-package.sh,
// unpacked where the package manager puts it, and played from there by the
// Pd under test (which picks its own binary of the two).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "sim.h"

namespace {

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    // A newline at the end of the text adds no empty element, so the number of lines can be
    // compared with the number of classes.
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

TEST(Package, UnpackedIntoAFreshHomeItPlaysWithOnlyADeclare) {
    const std::string dir = pdtest::makeTempDir("package");
    const std::string version = ZEMBRATI_VERSION;
    // named for the processor the build is for (arm64 for the cross build)
    const std::string cpu = pdtest::targetBuild() ? "arm64" : "amd64";
    const std::string dek = dir + "/out/zembrati[v" + version + "](Linux-" + cpu + "-32)(Linux-" + cpu + "-64).dek";
    const auto made = pdtest::outputLines("'" ZEMBRATI_SOURCE_DIR "/tools/make-package.sh' '" + pdtest::buildDir() +
                                          "' '" + dir + "/out' " + version + " 2>&1");
    ASSERT_TRUE(std::ifstream(dek).good()) << pdtest::joined(made);

    // The digest is the package's own.
    const auto digest = pdtest::outputLines("sha256sum '" + dek + "' | cut -d ' ' -f 1");
    ASSERT_EQ(digest.size(), 1u);
    EXPECT_EQ(pdtest::readFile(dek + ".sha256"), digest[0] + "\n");

    // One "name TAB description" line for every registered class, none empty.
    const auto objects = lines(pdtest::readFile(dek + ".txt"));
    const auto names = sim::classNames();
    EXPECT_EQ(objects.size(), names.size());
    for (const auto& name : names) {
        bool found = false;
        for (const auto& l : objects)
            if (l.rfind(name + "\t", 0) == 0) {
                found = true;
                EXPECT_GT(l.size(), name.size() + 5) << "no description for " << name;
            }
        EXPECT_TRUE(found) << name << " missing from the objects list";
    }

    // Unpacked where the package manager installs, with no -path and no -lib.
    const std::string home = dir + "/home", extra = home + "/.local/lib/pd/extra";
    ASSERT_EQ(std::system(("mkdir -p '" + extra + "' && cd '" + extra + "' && cmake -E tar xf '" + dek + "'").c_str()),
              0);
    for (const std::string& file : std::vector<std::string>{"zembrati.pd_linux", "zembrati.linux-" + cpu + "-64.so", "zembrati-meta.pd", "zembrati-help.pd", "README.md",
                             "plucked~-help.pd"})
        EXPECT_TRUE(std::ifstream(extra + "/zembrati/" + file).good()) << file << " not in the package";
    // The licence: its text, and named by the meta file and every help patch's META.
    const std::string folder = extra + "/zembrati/";
    const std::string licence = pdtest::readFile(folder + "LICENSE");
    EXPECT_NE(licence.find("BSD 3-Clause License"), std::string::npos);
    EXPECT_NE(licence.find("the Zembrati authors"), std::string::npos);
    const auto patches = pdtest::outputLines("cd '" + folder + "' && ls *-help.pd zembrati-meta.pd");
    int named = 0;
    for (const auto& patch : patches) {
        const std::string text = pdtest::readFile(folder + patch);
        if (text.find(" LICENSE ") == std::string::npos) continue;  // the overview has no META
        ++named;
        EXPECT_NE(text.find(" LICENSE BSD-3-Clause"), std::string::npos) << patch;
    }
    EXPECT_EQ(named, int(names.size()) + 1);  // every object's help patch and the meta file
    // Every picture the README shows is there at the path it gives.
    const std::string readme = pdtest::readFile(folder + "README.md");
    int pictures = 0;
    for (std::size_t at = readme.find("src=\""); at != std::string::npos; at = readme.find("src=\"", at + 1)) {
        const std::string path = readme.substr(at + 5, readme.find('"', at + 5) - at - 5);
        ++pictures;
        EXPECT_TRUE(std::ifstream(folder + path).good()) << path << " shown by the README, not in the package";
    }
    EXPECT_GE(pictures, 12);

    std::ofstream(dir + "/play.pd") << "#N canvas 0 0 400 300 12;\n"
                                       "#X declare -lib zembrati;\n"
                                       "#X obj 10 10 loadbang;\n"
                                       "#X msg 10 40 \\; pd dsp 1;\n"
                                       "#X msg 10 70 bang;\n"
                                       "#X obj 10 100 plucked~;\n"
                                       "#X obj 10 130 zcapture~ " + dir + "/out.raw;\n"
                                       "#X obj 200 40 delay 200;\n"
                                       "#X msg 200 70 \\; pd quit;\n"
                                       "#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n#X connect 2 0 3 0;\n"
                                       "#X connect 3 0 4 0;\n#X connect 0 0 5 0;\n#X connect 5 0 6 0;\n";
    // Only the test's own capture object comes from elsewhere.
    const auto out = pdtest::outputLines("cd '" + dir + "' && HOME='" + home + "' " + pdtest::pdCommand() +
                                         " -nogui -noaudio -nomidi -nrt -batch -noprefs -path '" + pdtest::ztestDir() +
                                         "' -lib ztest play.pd 2>&1");
    const std::string raw = pdtest::readFile(dir + "/out.raw");
    std::system(("rm -rf '" + dir + "'").c_str());
    const std::string console = pdtest::joined(out);
    EXPECT_NE(console.find("Zembrati: version: " + version), std::string::npos) << console;
    EXPECT_EQ(console.find("couldn't create"), std::string::npos) << console;
    ASSERT_GE(raw.size(), 64u * 4 * 100) << console;
    float peak = 0;
    for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
        float f;
        std::memcpy(&f, raw.data() + i, 4);
        peak = std::max(peak, std::fabs(f));
    }
    EXPECT_GT(peak, 0.1f) << "the packaged library made no sound";
}

}  // namespace
