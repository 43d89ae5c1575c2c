// What a user sees: every help patch, the overview, the multicore patches and
// the demo phrases opened in Pd's own GUI, measured on the Tk canvases.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "gui_check.h"
#include "harness.h"

namespace {

// Collects the folder's .pd files as full paths. A folder that can't be opened gives an empty list
// rather than an error, so callers have to check the count, as the > 70 assertion below does.
std::vector<std::string> patchesIn(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            // Copied at once, because the next readdir call may overwrite the entry.
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".pd") == 0) found.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting keeps the session and its printout the same from run to
    // run.
    std::sort(found.begin(), found.end());
    return found;
}

// A path without a slash comes back whole: rfind gives npos, and npos + 1 wraps to 0.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The patches that still show faults, with the most each may show
// (tests/gui/known-faults.txt); every other patch must show none.
std::map<std::string, std::vector<size_t>> knownFaults() {
    // Each line holds a file name without spaces, then four limits: crossings, overlaps,
    // backslashes, oversize. Missing numbers stay 0, a repeated name keeps its last line, and an
    // unreadable file leaves the map empty, which holds every patch to zero.
    std::map<std::string, std::vector<size_t>> known;
    std::ifstream in(ZEMBRATI_SOURCE_DIR "/tests/gui/known-faults.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string name;
        std::vector<size_t> counts(4);
        words >> name >> counts[0] >> counts[1] >> counts[2] >> counts[3];
        known[name] = counts;
    }
    return known;
}

// What the GUI draws does not depend on how the library was built: the
// sanitizer build leaves it to the others.
bool sanitized() {
    const char* preload = std::getenv("ZEMBRATI_PD_PRELOAD");
    // A variable that is set but empty counts as not set.
    return preload && *preload;
}

TEST(Gui, EveryPatchDrawsClearOfCrossingsAndOverlapsAndFitsTheScreen) {
    if (sanitized()) GTEST_SKIP() << "checked in the builds without sanitizers";
    auto patches = patchesIn(pdtest::libraryDir());
    for (const auto& p : patchesIn(ZEMBRATI_SOURCE_DIR "/examples")) patches.push_back(p);
    ASSERT_GT(patches.size(), 70u);
    std::string log;
    const auto report = guicheck::parseReport(guicheck::runGuiSession(patches, &log));
    // Checked before the loop, since patches absent from a shortened report would otherwise go
    // unmeasured and pass.
    ASSERT_EQ(report.size(), patches.size()) << "the GUI session ended early:\n" << log;
    const auto known = knownFaults();
    for (const auto& p : report) {
        const auto f = guicheck::faultsOf(p);
        const std::string name = baseName(p.path);
        std::cout << name << ": " << f.crossings.size() << " crossings, " << f.overlaps.size() << " overlaps, "
                  << f.texts.size() << " backslashes, " << f.oversize.size() << " oversize\n";
        const auto k = known.find(name);
        const std::vector<size_t> allowed = k == known.end() ? std::vector<size_t>(4, 0) : k->second;
        // Same order as the columns of known-faults.txt, because allowed[i] is matched to kinds[i]
        // by position alone.
        const std::vector<const std::vector<std::string>*> kinds = {&f.crossings, &f.overlaps, &f.texts, &f.oversize};
        for (size_t i = 0; i < kinds.size(); ++i)
            EXPECT_LE(kinds[i]->size(), allowed[i]) << name << ":\n" << ::testing::PrintToString(*kinds[i]);
    }
}

// Faults planted in copies of a clean patch: each is found, and only it.
TEST(Gui, FindsACrossingAnOverlapABackslashAndAnOversizeWindow) {
    if (sanitized()) GTEST_SKIP() << "checked in the builds without sanitizers";
    // One cord runs down from osc~ at y 20 to *~ at y 100. The planted [f] at 15 60 stands in its
    // way, and the planted text at x 40 starts inside the *~ box, which spans about 20 to 66.
    const std::string clean =
        "#N canvas 60 40 400 300 12;\n#X obj 20 20 osc~ 440;\n#X obj 20 100 *~ 0.1;\n"
        "#X text 150 20 a comment;\n#X connect 0 0 1 0;\n";
    struct Case {
        const char* name;
        std::string text;
        size_t kind;  // crossings, overlaps, texts, oversize; 4: none
    } cases[] = {
        {"clean.pd", clean, 4},
        {"crossing.pd", clean + "#X obj 15 60 f;\n", 0},
        {"overlap.pd", clean + "#X text 40 105 over the box;\n", 1},
        {"backslash.pd", clean + "#X text 150 60 word\\, next;\n", 2},
        {"oversize.pd", clean + "#X text 330 200 past the right edge of the window;\n", 3},
    };
    const std::string dir = pdtest::makeTempDir("planted");
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the session opens it.
        std::ofstream(dir + "/" + c.name) << c.text;
        paths.push_back(dir + "/" + c.name);
    }
    std::string log;
    const auto report = guicheck::parseReport(guicheck::runGuiSession(paths, &log));
    // Removed before the assertion, which would leave the test early and the folder behind.
    std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_EQ(report.size(), std::size(cases)) << log;
    for (size_t i = 0; i < report.size(); ++i) {
        const auto f = guicheck::faultsOf(report[i]);
        const std::vector<size_t> counts = {f.crossings.size(), f.overlaps.size(), f.texts.size(), f.oversize.size()};
        // Tests both ways: the planted kind must appear at least once and the others not at all.
        // Kind 4 equals no k, so clean.pd must show nothing.
        for (size_t k = 0; k < counts.size(); ++k)
            EXPECT_EQ(counts[k] > 0, k == cases[i].kind)
                << cases[i].name << " fault kind " << k << ": " << ::testing::PrintToString(f.all());
    }
}

}  // namespace
