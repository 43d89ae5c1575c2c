// The checks every class's help patch passes: Pd finds it, it opens quietly,
// every box creates, it has the parts a user looks for, nothing on it overlaps
// or runs off its window, and Pd shows every comment as written.
#pragma once
#include <string>
#include <vector>

namespace helpcheck {

// A box on a canvas as Pd draws it at font size 12, in pixels.
struct Box {
    std::string kind;  // "obj", "msg", "text", "atom", "gui", "graph"
    std::string text;  // as Pd shows it ("pd reference", "metro 250", a comment)
    int x = 0, y = 0, width = 0, height = 0;
};

struct Canvas {
    std::string name;  // "" for the top level, else the subpatch's name
    int width = 0, height = 0;
    std::vector<Box> boxes;  // background canvases ([cnv]) left out
    std::vector<std::string> comments;  // every comment's atoms as written in the file
    // Every object record in Pd's numbering (what #X connect counts): its
    // kind ("obj", "msg", ...) and text, and the outlets that have a cord.
    std::vector<std::pair<std::string, std::string>> objects;
    std::vector<std::pair<int, int>> cordsFrom;  // (object, outlet)
    std::vector<int> cordsTo;                    // objects a cord goes into
};

// Every canvas of a patch file's text, the top level first. Abstractions that
// show their insides (graph on parent) are looked up in `folder` for their size.
std::vector<Canvas> parse(const std::string& patchText, const std::string& folder);

// Boxes that overlap, and boxes or comments that run past their canvas's window.
std::vector<std::string> layoutFaults(const std::vector<Canvas>& canvases);

// Outlets with no cord whose output the example needs, on a box that is part
// of the example (has a cord at all): every outlet of [metro], [delay],
// [trigger] and [random], and every signal outlet of a library object.
std::vector<std::string> unconnectedOutlets(const std::vector<Canvas>& canvases);

// The help patch file Pd's Help opens for a class: "help-x~.pd" -> "help-x~-help.pd",
// no help symbol -> "x~-help.pd".
std::string helpFileOf(const std::string& className);

// Every check above for one registered class's help patch in the built library
// folder, as gtest failures.
void expectHelpFollowsLayout(const std::string& className);

}  // namespace helpcheck
