// The library's overview patch: the library object's Help opens it, it names
// every class, and each of its links opens that class's help patch.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "help_check.h"
#include "sim.h"

namespace {

// The first test writes a small patch that makes Pd open the library object's help, click each
// class link and close every window again, then searches the console for complaints. Both the link
// text and the window names are built from the help file name worked out here, so the two must
// follow the same naming. The second test needs no Pd process: it parses the patches and expects
// an empty list of layout faults.
std::string helpFileOf(const std::string& name) {
    // The description is used unchecked, so the name has to be a registered class. A class without
    // a help name of its own falls back to its class name.
    const zpd::ClassDesc* d = sim::describe(name);
    std::string help = d->help ? d->help : name;
    // A help name may already carry the extension: foo.pd is cut to foo, and the result is
    // foo-help.pd.
    if (help.size() > 3 && help.compare(help.size() - 3, 3, ".pd") == 0) help.resize(help.size() - 3);
    return help + "-help.pd";
}

std::string consoleOf(const std::vector<std::string>& lines) {
    std::string s;
    // Searching backwards from position 0 can match only at the start of the line, so just the
    // library's own banner lines are dropped.
    for (const auto& l : lines)
        if (l.rfind("Zembrati: ", 0) != 0) s += l + "\n";
    return s;
}

TEST(Overview, TheLibraryObjectsHelpOpensItAndEveryLinkOpensItsClassHelp) {
    std::ifstream in(pdtest::libraryDir() + "/zembrati-help.pd");
    ASSERT_TRUE(in.good());
    std::stringstream text;
    text << in.rdbuf();
    const auto names = sim::classNames();
    for (const auto& name : names)
        EXPECT_NE(text.str().find("zembrati-link " + name + " " + helpFileOf(name) + ";"), std::string::npos)
            << name << " has no link in the overview";

    // [Zembrati] at 10 10: its Help, then a click on every link, then every
    // canvas closed by name (closing one that never opened is an error).
    std::string clicks = "#X msg 10 100", closes = "#X msg 10 160";
    for (const auto& name : names) {
        clicks += " \\; zembrati-link-" + name + " bang";
        closes += " \\; pd-" + helpFileOf(name) + " menuclose 0";
    }
    closes += " \\; pd-zembrati-help.pd menuclose 0 \\; pd quit;";
    const std::string dir = pdtest::makeTempDir("overview");
    std::ofstream(dir + "/o.pd") << "#N canvas 0 0 400 300 12;\n"
                                    "#X obj 10 10 Zembrati;\n"
                                    "#X obj 10 40 loadbang;\n"
                                    "#X msg 10 70 \\; pd-o.pd done-popup 2 12 12;\n"
                                 << clicks << ";\n"
                                 << closes << "\n"
                                    "#X obj 200 40 t b b b;\n"
                                    "#X connect 1 0 5 0;\n#X connect 5 2 2 0;\n#X connect 5 1 3 0;\n"
                                    "#X connect 5 0 4 0;\n";
    const auto out = pdtest::outputLines(pdtest::pdCommand() + " -nogui -noaudio -nomidi -nrt -batch -noprefs "
                                         "-nostdpath -path '" + pdtest::libraryDir() + "' -lib zembrati '" + dir +
                                         "/o.pd' 2>&1");
    std::system(("rm -rf '" + dir + "'").c_str());
    const std::string console = consoleOf(out);
    EXPECT_EQ(console.find("error"), std::string::npos) << console;
    EXPECT_EQ(console.find("couldn't"), std::string::npos) << console;
    EXPECT_EQ(console.find("no such object"), std::string::npos) << console;
}

// Where file names ignore case (Windows, macOS) no two files of the folder
// may be one: the overview is zembrati-help.pd alone.
TEST(Overview, NoTwoFileNamesDifferOnlyInCase) {
    std::map<std::string, std::string> seen;
    for (const auto& entry : std::filesystem::directory_iterator(pdtest::libraryDir())) {
        const std::string name = entry.path().filename().string();
        std::string folded = name;
        for (char& c : folded) c = char(std::tolower((unsigned char)c));
        const auto [at, fresh] = seen.emplace(folded, name);
        EXPECT_TRUE(fresh) << name << " and " << at->second;
    }
    EXPECT_EQ(seen.count("zembrati-help.pd"), 1u);
}

// The overview and the multicore example keep the help patches' layout rules.
TEST(Overview, NothingOverlapsOrRunsOffTheWindow) {
    for (const char* file : {"zembrati-help.pd", "zembrati-multicore.pd", "zembrati-multicore-child.pd"}) {
        std::ifstream in(pdtest::libraryDir() + "/" + file);
        ASSERT_TRUE(in.good()) << file;
        std::stringstream text;
        text << in.rdbuf();
        // Comparing with an empty list makes a failure print the faults themselves.
        EXPECT_EQ(helpcheck::layoutFaults(helpcheck::parse(text.str(), pdtest::libraryDir())),
                  std::vector<std::string>{})
            << file;
    }
}

}  // namespace
