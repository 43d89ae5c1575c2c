// What Pd's own GUI draws for a patch, as the geometry plugin
// (tests/gui/zembrati_geometry-plugin.tcl) reports it from the Tk canvases,
// and the faults a user sees in it.
#pragma once
#include <string>
#include <vector>

namespace guicheck {

struct Rect {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};

struct Box {
    std::string kind;  // obj msg text atom gui label graph
    Rect rect;
    std::string text;  // as drawn, lines joined by spaces
};

struct Cord {
    double x1, y1, x2, y2;  // one straight segment
};

struct Window {
    std::string title;
    int width = 0, height = 0, rootX = 0, rootY = 0;
    Rect drawn;  // the bounding box of all the canvas draws
    bool xScroll = false, yScroll = false;
    std::vector<Box> boxes;
    std::vector<Cord> cords;
};

struct Patch {
    std::string path;
    std::vector<Window> windows;  // the patch's own window, then its subpatches'
    std::vector<std::string> timeouts;
};

// The screen every window must fit on, with room for a window manager's title bar.
constexpr int kScreenWidth = 1366, kScreenHeight = 768, kTitleBar = 30;

// The report text of one GUI session, patch by patch.
std::vector<Patch> parseReport(const std::string& report);

// What is wrong with one patch, by kind.
struct Faults {
    std::vector<std::string> crossings;  // a cord through a box or comment it does not connect to
    std::vector<std::string> overlaps;   // two boxes or comments on top of each other
    std::vector<std::string> texts;      // a displayed text with a backslash
    std::vector<std::string> oversize;   // a window off the screen, or content past its window
    std::vector<std::string> all() const;
};
Faults faultsOf(const Patch& patch);

// Opens every patch (full paths) in Pd's GUI on a virtual screen of the
// size above (Xvfb), with the library and the geometry plugin on Pd's path,
// and returns the plugin's report; `log` gets Pd's and the GUI's output.
std::string runGuiSession(const std::vector<std::string>& patches, std::string* log);

}  // namespace guicheck
