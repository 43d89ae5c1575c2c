// What a user sees: every help patch, the overview, the multicore patches and
// the demo phrases opened in Pd's own GUI, measured on the Tk canvases.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>

#include "gui_check.h"
#include "harness.h"

namespace {

std::vector<std::string> patchesIn(const std::string& folder) {
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 3 && name.compare(name.size() - 3, 3, ".pd") == 0) found.push_back(folder + "/" + name);
        }
        closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(Gui, EveryPatchDrawsClearOfCrossingsAndOverlapsAndFitsTheScreen) {
    auto patches = patchesIn(pdtest::libraryDir());
    for (const auto& p : patchesIn(ZEMBRATI_SOURCE_DIR "/examples")) patches.push_back(p);
    ASSERT_GT(patches.size(), 70u);
    std::string log;
    const auto report = guicheck::parseReport(guicheck::runGuiSession(patches, &log));
    ASSERT_EQ(report.size(), patches.size()) << "the GUI session ended early:\n" << log;
    for (const auto& p : report) {
        const auto f = guicheck::faultsOf(p);
        std::cout << baseName(p.path) << ": " << f.crossings.size() << " crossings, " << f.overlaps.size()
                  << " overlaps, " << f.texts.size() << " backslashes, " << f.oversize.size() << " oversize\n";
        EXPECT_EQ(f.all(), std::vector<std::string>{}) << p.path;
    }
}

}  // namespace
