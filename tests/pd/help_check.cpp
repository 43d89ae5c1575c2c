/*
 * Checks the help patch of a library class both as text and in use: the patch file is parsed here,
 * and the real Pd opens it through its Help and saves it again. The parser turns records into
 * canvases that hold boxes with estimated pixel sizes, numbered objects and cords; the layout and
 * cord checks walk those canvases and return their findings as strings, an empty list meaning
 * none. The final check ties these together and compares Pd's console and saved copy with what the
 * file promises. Expected console lines come from creating the same classes in-process, which
 * clears the shared test console, so nothing a caller left there survives.
 */
#include "help_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "harness.h"
#include "sim.h"

namespace helpcheck {

namespace {

// Pd's metrics at font size 12: a character is 7 pixels wide, a line 16 high;
// a box adds 2 pixels of margin left and right, 3 above and 2 below.
constexpr int kCharWidth = 7, kLineHeight = 16, kPadX = 4, kPadY = 5;
constexpr int kMessageFlag = 4;   // the flag on a message box's right edge
constexpr int kDefaultWrap = 60;  // columns a box wraps at without ", f N"

// The records of a patch file ("#X obj 10 10 osc~ 440" ...), split at
// semicolons that are not escaped.
std::vector<std::vector<std::string>> records(const std::string& text) {
    std::vector<std::vector<std::string>> out;
    std::vector<std::string> atoms;
    std::string atom;
    // Runs of separators yield no empty atoms, because an atom is stored only when it holds
    // something.
    auto endAtom = [&] {
        if (!atom.empty()) atoms.push_back(atom);
        atom.clear();
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The backslash stays in the atom, so an escaped "\;" or "\," remains distinct from a
        // record's end and from the bare comma that introduces a box width. shownLines removes it
        // for display.
        if (c == '\\' && i + 1 < text.size()) {
            atom += c;
            atom += text[++i];
        } else if (c == ';') {
            endAtom();
            // Empty records are dropped here, which is why callers may read r[0] without checking
            // the size.
            if (!atoms.empty()) out.push_back(atoms);
            atoms.clear();
        } else if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
            endAtom();
        } else if (c == ',') {
            // A bare comma becomes an atom of its own even when it touches a word: "osc~ 440, f
            // 20" gives osc~, 440, a comma, f and 20. The width tests in textBox and parse depend
            // on this.
            endAtom();
            atoms.push_back(",");
        } else {
            atom += c;
        }
    }
    // Text after the last semicolon is not returned, since only a semicolon completes a record.
    return out;
}

// Missing fields give the fallback and text that is not a number gives 0, so short records can be
// read without bounds checks.
int toInt(const std::vector<std::string>& r, size_t i, int fallback = 0) {
    return i < r.size() ? std::atoi(r[i].c_str()) : fallback;
}

// Counts every byte except UTF-8 continuation bytes (binary 10xxxxxx), so an accented letter of
// two bytes takes one column.
size_t columns(const std::string& s) {  // UTF-8 characters
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Lines of a box's text as Pd shows them: atoms joined by spaces, an escaped
// comma or semicolon against the atom before it, a new line after a
// semicolon, then words wrapped whole at `wrap` columns (longer ones cut).
std::vector<std::string> shownLines(const std::vector<std::string>& atoms, int wrap) {
    // Starts with one paragraph so that back() is valid even before the first atom.
    std::vector<std::vector<std::string>> paragraphs(1);
    for (const auto& a : atoms) {
        std::string shown;
        // Drops the escaping backslashes but keeps one that ends the atom, as there is nothing
        // after it to escape.
        for (size_t i = 0; i < a.size(); ++i)
            if (a[i] != '\\' || i + 1 == a.size()) shown += a[i];
        auto& words = paragraphs.back();
        if ((a == "\\," || a == "\\;") && !words.empty()) words.back() += shown;
        else words.push_back(shown);
        // An escaped semicolon ends the shown line, so the words after it start a new paragraph.
        if (a == "\\;") paragraphs.emplace_back();
    }
    std::vector<std::string> lines;
    for (const auto& words : paragraphs) {
        std::string line;
        for (std::string w : words) {
            // Needs a wrap of at least 1, or the word would never get shorter; textBox ensures it
            // by replacing a width of 0 with the default. With a wrap of 60, a plain word of 130
            // characters gives two full lines and leaves 10 characters to start the next.
            while (columns(w) > size_t(wrap)) {
                if (!line.empty()) lines.push_back(line), line.clear();
                lines.push_back(w.substr(0, size_t(wrap)));
                w = w.substr(size_t(wrap));
            }
            // The joining space counts too: at a wrap of 10, words of 4 and 5 columns share a line
            // (4 + 1 + 5), while words of 5 and 5 do not.
            if (line.empty()) line = w;
            else if (columns(line) + 1 + columns(w) <= size_t(wrap)) line += " " + w;
            else lines.push_back(line), line = w;
        }
        // An empty paragraph still takes a line when it is the first, so a box without text is one
        // line high and the result is never empty.
        if (!line.empty() || lines.empty()) lines.push_back(line);
    }
    while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
    return lines;
}

// Joins the atoms of the half-open range [from, to), clipped to the record's length, with their
// escapes kept as in the file.
std::string joinedAtoms(const std::vector<std::string>& r, size_t from, size_t to) {
    std::string s;
    for (size_t i = from; i < to && i < r.size(); ++i) s += (s.empty() ? "" : " ") + r[i];
    return s;
}

// A text-like box: object, message, comment. Returns its size from its atoms
// (with a trailing ", f N" taken as its width in columns).
Box textBox(const std::string& kind, const std::vector<std::string>& r) {
    Box b{kind, "", toInt(r, 2), toInt(r, 3)};
    size_t end = r.size();
    int fixed = 0;
    // Seven atoms is the least that can hold "#X", the kind, x, y and the three of ", f N"; the
    // bare comma tells a width from text that merely ends in "f 20".
    if (end >= 7 && r[end - 3] == "," && r[end - 2] == "f") {
        fixed = std::atoi(r[end - 1].c_str());
        end -= 3;
    }
    // The text starts at the fifth atom; the clamp gives a record shorter than that an empty text
    // instead of an iterator past its end.
    const std::vector<std::string> atoms(r.begin() + std::min<size_t>(4, end), r.begin() + end);
    const auto lines = shownLines(atoms, fixed > 0 ? fixed : kDefaultWrap);
    size_t widest = 0;
    for (const auto& l : lines) widest = std::max(widest, columns(l));
    if (fixed > 0) widest = size_t(fixed);  // a box given a width is that wide
    // Everything but a comment is at least three columns wide: [f] measures 3 * 7 + 4 = 25 pixels,
    // not 11.
    if (kind != "text") widest = std::max<size_t>(widest, 3);
    // A message "bang" comes to 4 * 7 + 4 + 4 = 36 pixels wide and 16 + 5 = 21 high.
    b.width = int(widest) * kCharWidth + kPadX + (kind == "msg" ? kMessageFlag : 0);
    b.height = int(lines.size()) * kLineHeight + kPadY;
    // The text is rebuilt from the shown lines, so it carries neither escapes nor the ", f N"
    // suffix; hasSubpatch and createdLines match against this form.
    for (const auto& l : lines) b.text += (b.text.empty() ? "" : " ") + l;
    return b;
}

// The size a canvas shows on its parent; width and height count only when `shown` is set.
struct GopSize {
    bool shown = false;
    int width = 0, height = 0;
};

GopSize gopOf(const std::vector<std::string>& coords) {  // #X coords x1 y1 x2 y2 w h gop ...
    GopSize g;
    g.shown = toInt(coords, 8) != 0;
    g.width = toInt(coords, 6);
    g.height = toInt(coords, 7);
    return g;
}

// Finds the coords record of the abstraction's own canvas. Subpatches have coords too, written
// before their restore, so the nesting depth tells them apart: only depth 1 is the outermost
// canvas. A file that does not exist reads as empty text and gives a size that is not shown, which
// makes objectBox fall back to a text box.
GopSize abstractionSize(const std::string& folder, const std::string& name) {
    const std::string text = pdtest::readFile(folder + "/" + name + ".pd");
    int depth = 0;
    for (const auto& r : records(text)) {
        if (r[0] == "#N") ++depth;
        if (r[0] == "#X" && r.size() > 1 && r[1] == "restore") --depth;
        if (depth == 1 && r[0] == "#X" && r.size() > 1 && r[1] == "coords") return gopOf(r);
    }
    return {};
}

// An object record: a GUI of its saved size, an abstraction showing its
// insides, or an ordinary text box. Background canvases give nothing.
bool objectBox(const std::vector<std::string>& r, const std::string& folder, Box* out) {
    const std::string cls = r.size() > 4 ? r[4] : "";
    // Creation arguments follow the class name, so argument 0 is the sixth atom of the record.
    auto arg = [&](size_t i) { return toInt(r, 5 + i); };
    Box b{"gui", cls, toInt(r, 2), toInt(r, 3)};
    // A background canvas lies under other boxes by design and would be reported as overlapping
    // each of them. `out` is left untouched here.
    if (cls == "cnv" || cls == "my_canvas") return false;
    if (cls == "tgl" || cls == "bng") {
        b.width = b.height = arg(0);
    } else if (cls == "hsl" || cls == "vsl" || cls == "vu") {
        b.width = arg(0), b.height = arg(1);
    } else if (cls == "hradio" || cls == "hdl") {
        // A radio saves its cell size first and its number of cells fourth: size 15 with 8 cells
        // is 120 wide and 15 high, and the vertical ones swap the two.
        b.width = arg(0) * arg(3), b.height = arg(0);
    } else if (cls == "vradio" || cls == "vdl") {
        b.width = arg(0), b.height = arg(0) * arg(3);
    } else if (cls == "nbx") {
        // digits in the box's own font (31/36 of its size each), plus the triangle
        b.width = arg(12) * 31 * arg(0) / 36 + arg(1) / 2 + 4, b.height = arg(1);
    } else if (const GopSize g = abstractionSize(folder, cls); g.shown) {
        b.kind = "obj", b.width = g.width, b.height = g.height;
    } else {
        // Ordinary objects end up here, and so do abstractions that show no insides.
        b = textBox("obj", r);
    }
    *out = b;
    return true;
}

}  // namespace

// Reads the records with a stack of open canvases: "#N canvas" pushes one, "#X restore" pops it
// and leaves a box in its parent. `gops` grows and shrinks in step with `open`. The outermost
// canvas comes first in the result, then the subpatches in the order they close.
std::vector<Canvas> parse(const std::string& patchText, const std::string& folder) {
    std::vector<Canvas> done;
    std::vector<Canvas> open;
    std::vector<GopSize> gops;
    for (const auto& r : records(patchText)) {
        if (r[0] == "#N" && r.size() > 1 && r[1] == "canvas") {
            Canvas c;
            c.width = toInt(r, 4), c.height = toInt(r, 5);
            // Only a subpatch has its name in this field; on the outermost canvas the same place
            // holds the font size, as in "#N canvas 0 0 400 300 12".
            c.name = open.empty() ? "" : (r.size() > 6 ? r[6] : "");
            open.push_back(c);
            gops.emplace_back();
            continue;
        }
        if (r[0] != "#X" || r.size() < 2 || open.empty()) continue;
        Canvas& here = open.back();
        const std::string& what = r[1];
        if (what == "coords") {
            gops.back() = gopOf(r);
        } else if (what == "restore" && open.size() > 1) {
            // Copied before the pop, because `here` refers to the canvas being removed and must
            // not be used after it.
            Canvas inner = open.back();
            const GopSize g = gops.back();
            open.pop_back(), gops.pop_back();
            Box b = textBox("obj", r);
            // A subpatch that shows its insides takes the size from its coords record, not that of
            // its text.
            if (g.shown) b.kind = "graph", b.width = g.width, b.height = g.height;
            open.back().boxes.push_back(b);
            // The subpatch takes its object number in the parent at the point of its restore, not
            // where its canvas began.
            open.back().objects.emplace_back("obj", joinedAtoms(r, 4, r.size()));
            done.push_back(inner);
        } else if (what == "connect" && r.size() >= 6) {
            here.cordsFrom.emplace_back(toInt(r, 2), toInt(r, 3));
            // Only the receiving object is kept, without its inlet: unconnectedOutlets merely asks
            // whether an object has any cord at all.
            here.cordsTo.push_back(toInt(r, 4));
        } else if (what == "obj") {
            Box b;
            // A background canvas adds no box but is still entered in `objects`, since cords refer
            // to objects by their position and skipping one would shift all later numbers.
            if (objectBox(r, folder, &b)) here.boxes.push_back(b);
            const auto comma = std::find(r.begin(), r.end(), ",");  // ", f N" is the box's width
            // Without a comma, find gives the end and the whole record is used; "#X obj 10 10 osc~
            // 440, f 20" yields "osc~ 440".
            here.objects.emplace_back("obj", joinedAtoms(r, 4, size_t(comma - r.begin())));
        } else if (what == "msg" || what == "text") {
            here.boxes.push_back(textBox(what, r));
            here.objects.emplace_back(what, joinedAtoms(r, 4, r.size()));
            // Comments keep their escapes and width suffix, so the comparison with Pd's saved copy
            // covers these as well.
            if (what == "text") here.comments.push_back(joinedAtoms(r, 4, r.size()));
        } else if (what == "floatatom" || what == "symbolatom" || what == "listbox") {
            here.objects.emplace_back("atom", what);
            // A width of 0 or none is measured as 5 columns, which makes 5 * 7 + 4 = 39 pixels.
            const int w = toInt(r, 4) > 0 ? toInt(r, 4) : 5;
            here.boxes.push_back({"atom", what, toInt(r, 2), toInt(r, 3), w * kCharWidth + kPadX,
                                  kLineHeight + kPadY});
        }
    }
    // The outermost canvas has no restore of its own, so it is still open here; hasSubpatch relies
    // on finding it at the front.
    if (!open.empty()) done.insert(done.begin(), open.front());
    return done;
}

std::vector<std::string> layoutFaults(const std::vector<Canvas>& canvases) {
    std::vector<std::string> faults;
    for (const auto& c : canvases) {
        const std::string where = c.name.empty() ? "" : "[pd " + c.name + "] ";
        auto label = [](const Box& b) {
            return "[" + b.text.substr(0, 40) + "] at " + std::to_string(b.x) + " " + std::to_string(b.y);
        };
        for (size_t i = 0; i < c.boxes.size(); ++i) {
            const Box& a = c.boxes[i];
            // A box may end exactly on the window's edge; one pixel further is a fault.
            if (a.x < 0 || a.y < 0 || a.x + a.width > c.width || a.y + a.height > c.height)
                faults.push_back(where + label(a) + " (" + std::to_string(a.width) + " x " +
                                 std::to_string(a.height) + ") runs past the " + std::to_string(c.width) + " x " +
                                 std::to_string(c.height) + " window");
            // Starting at i + 1 reports each overlapping pair once and never compares a box with
            // itself.
            for (size_t k = i + 1; k < c.boxes.size(); ++k) {
                const Box& b = c.boxes[k];
                // The comparisons are strict, so boxes that only touch pass: one at x 10 with
                // width 36 ends at 46, where the next may start.
                if (a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height)
                    faults.push_back(where + label(a) + " overlaps " + label(b));
            }
        }
    }
    return faults;
}

// Uses the help name the class declares, or the class name when there is no description or no help
// name. A trailing ".pd" is cut first, so "foo.pd" and "foo" both give "foo-help.pd".
std::string helpFileOf(const std::string& className) {
    const auto* d = sim::describe(className);
    std::string help = d && d->help ? d->help : className;
    if (help.size() > 3 && help.compare(help.size() - 3, 3, ".pd") == 0) help.resize(help.size() - 3);
    return help + "-help.pd";
}

namespace {

// What the library's classes post when they are created (their greetings):
// the only lines a help patch may print on opening.
const std::set<std::string>& greetings() {
    // Built once, on the first call, by creating each class without arguments; that call also
    // empties the test console.
    static const std::set<std::string> lines = [] {
        std::set<std::string> s;
        for (const auto& name : sim::classNames()) {
            testhost::clearConsole();
            sim::create(name);
            for (const auto& l : testhost::consoleTexts()) s.insert(l);
        }
        testhost::clearConsole();
        return s;
    }();
    return lines;
}

// An object box's class and its arguments, as floats and symbols.
std::string classAndArgs(const std::string& text, std::vector<sim::Arg>* args) {
    std::istringstream words(text);
    std::string name, word;
    words >> name;
    while (words >> word) {
        char* end = nullptr;
        // A word is a float only when strtof consumes all of it: "440" becomes a float, "440hz"
        // stays a symbol.
        const float f = std::strtof(word.c_str(), &end);
        // built in place: gcc 12 misreads a moved variant's string as uninitialised
        if (end && *end == 0) args->emplace_back(std::in_place_type<float>, f);
        else args->emplace_back(std::in_place_type<std::string>, word);
    }
    return name;
}

// What the library's objects on the patch post when they are created with
// their arguments (a count or a size the object reports).
std::set<std::string> createdLines(const std::vector<Canvas>& canvases) {
    std::set<std::string> s;
    for (const auto& c : canvases)
        for (const auto& b : c.boxes) {
            if (b.kind != "obj") continue;
            std::vector<sim::Arg> args;
            const std::string name = classAndArgs(b.text, &args);
            // Pd's own objects and abstractions are unknown to the in-process host and are
            // skipped.
            if (!sim::describe(name)) continue;
            testhost::clearConsole();
            sim::create(name, args);
            for (const auto& l : testhost::consoleTexts()) s.insert(l);
        }
    testhost::clearConsole();
    return s;
}

// Keeps canvas order and then file order, so the comments of two parses can be compared by
// position.
std::vector<std::string> allComments(const std::vector<Canvas>& canvases) {
    std::vector<std::string> out;
    for (const auto& c : canvases) out.insert(out.end(), c.comments.begin(), c.comments.end());
    return out;
}

// Looks at the outermost canvas only; a subpatch nested deeper does not count.
bool hasSubpatch(const std::vector<Canvas>& canvases, const std::string& name) {
    if (canvases.empty()) return false;
    for (const auto& b : canvases.front().boxes)
        if (b.text == "pd " + name) return true;
    return false;
}

}  // namespace

// Reports outlets that should drive something but have no cord: the first outlet of the timing
// classes, each outlet of a trigger, and the signal outlets of the library's own objects. Message
// outlets of library objects may stay free.
std::vector<std::string> unconnectedOutlets(const std::vector<Canvas>& canvases) {
    static const std::set<std::string> timing = {"metro", "delay", "del", "random", "t", "trigger"};
    std::vector<std::string> faults;
    for (const auto& c : canvases) {
        const std::string where = c.name.empty() ? "" : "[pd " + c.name + "] ";
        const std::set<std::pair<int, int>> from(c.cordsFrom.begin(), c.cordsFrom.end());
        // Holds the objects with a cord on either side; the rest are not part of the example's
        // flow.
        std::set<int> corded(c.cordsTo.begin(), c.cordsTo.end());
        for (const auto& f : c.cordsFrom) corded.insert(f.first);
        // Walks `objects`, not `boxes`, because the index must be the object number that cords
        // use.
        for (int i = 0; i < int(c.objects.size()); ++i) {
            if (c.objects[size_t(i)].first != "obj" || !corded.count(i)) continue;  // see also, declare, ...
            std::vector<sim::Arg> args;
            const std::string name = classAndArgs(c.objects[size_t(i)].second, &args);
            std::vector<int> needed;
            if (timing.count(name)) {
                const bool trigger = name == "t" || name == "trigger";
                // A trigger has one outlet for each argument, so [t b f] needs outlets 0 and 1;
                // without arguments one outlet is assumed.
                for (int k = 0; k < (trigger ? std::max<int>(1, int(args.size())) : 1); ++k) needed.push_back(k);
            } else if (sim::describe(name)) {
                if (auto o = sim::create(name, args))
                    for (int k = 0; k < o->outletCount(); ++k)
                        if (o->outletIsSignal(k)) needed.push_back(k);
                // Creating the object may have posted lines, which must not leak into a later
                // collection.
                testhost::clearConsole();
            }
            for (int k : needed)
                if (!from.count({i, k}))
                    faults.push_back(where + "outlet " + std::to_string(k) + " of [" + c.objects[size_t(i)].second +
                                     "] (object " + std::to_string(i) + ") has no cord");
        }
    }
    return faults;
}

void expectHelpFollowsLayout(const std::string& className) {
    SCOPED_TRACE(className);
    const std::string file = helpFileOf(className);
    const std::string folder = pdtest::libraryDir();
    const std::string text = pdtest::readFile(folder + "/" + file);
    ASSERT_FALSE(text.empty()) << folder << "/" << file << " is missing";

    // Pd's Help on the object: it opens the patch as the canvas pd-<file>,
    // runs with audio on for a moment, then writes itself back to a scratch
    // folder (and takes that name).
    const std::string dir = pdtest::makeTempDir("helpcheck");
    // The loadbang first opens the help and switches audio on, then starts a delay whose message
    // saves and closes the help patch and quits Pd. The click at 12 12 falls inside the box at 10
    // 10. Connect lines count objects from 0 in file order, so the table comes last to leave the
    // numbers 0 to 4 as they are.
    const std::string opener = "#N canvas 0 0 400 300 12;\n#X obj 10 10 " + pdtest::boxText(className) +
                               ";\n#X obj 10 60 loadbang;\n#X msg 10 90 \\; pd-patch.pd done-popup 2 12 12 \\; pd dsp 1;\n"
                               "#X obj 10 120 delay 10;\n#X msg 10 150 \\; pd-" + file + " savetofile saved.pd " +
                               dir + " \\; pd-saved.pd menuclose 0 \\; pd quit;\n"
                               "#X connect 1 0 2 0;\n#X connect 1 0 3 0;\n#X connect 3 0 4 0;\n"
                               // an array for the opener's own box, where its class reads one
                               "#X obj 200 10 table some-name 1024;\n";
    const auto run = pdtest::runPatch(opener);
    // Must be read before the scratch folder is removed on the next line.
    const std::string saved = pdtest::readFile(dir + "/saved.pd");
    std::system(("rm -rf '" + dir + "'").c_str());
    std::vector<std::string> unexpected;
    const std::set<std::string> created = createdLines(parse(text, folder));
    // Allowed are the greetings, the lines the patch's own objects post for their arguments, and
    // Pd's notice of the save; any other line fails the check.
    for (const auto& l : run.console)
        if (!greetings().count(l) && !created.count(l) && l.rfind("saved to: ", 0) != 0) unexpected.push_back(l);
    EXPECT_EQ(unexpected, std::vector<std::string>{}) << "Pd's Help found no patch, or the patch printed these";
    ASSERT_FALSE(saved.empty()) << "Pd's Help did not open " << file;

    const auto canvases = parse(text, folder);
    EXPECT_EQ(layoutFaults(canvases), std::vector<std::string>{});
    EXPECT_EQ(unconnectedOutlets(canvases), std::vector<std::string>{}) << "an outlet the example needs goes nowhere";
    // Pd writes back every comment it shows: one it would write differently
    // does not show as written (a period lost after a number, a semicolon).
    const auto written = allComments(canvases), shown = allComments(parse(saved, folder));
    // A differing count is reported but does not end the test, so the loop stops at the shorter
    // list.
    EXPECT_EQ(shown.size(), written.size());
    for (size_t i = 0; i < std::min(shown.size(), written.size()); ++i)
        EXPECT_EQ(shown[i], written[i]) << "a comment Pd shows otherwise (top: as shown, bottom: as written)";

    EXPECT_NE(text.find("\n#X declare -lib zembrati;"), std::string::npos);
    // Passes only when the text occurs at least twice, once in the #X declare record and once in
    // the box: a single occurrence makes find and rfind agree, and so does none at all.
    EXPECT_NE(text.find("declare -lib zembrati;"), text.rfind("declare -lib zembrati;"))
        << "the #X declare line needs a [declare -lib zembrati] box, or Pd drops it on saving";
    EXPECT_TRUE(hasSubpatch(canvases, "reference")) << "no [pd reference]";
    EXPECT_TRUE(hasSubpatch(canvases, "META")) << "no [pd META]";
    const auto meta = std::find_if(canvases.begin(), canvases.end(), [](const Canvas& c) { return c.name == "META"; });
    // A missing META was already reported above, so its keys are not checked then.
    if (meta != canvases.end()) {
        std::vector<std::string> keys = {"DESCRIPTION", "INLET_0", "AUTHOR", "VERSION"};
        // OUTLET_0 is asked for only when the class has an outlet to describe.
        if (auto o = sim::create(className); o && o->outletCount() > 0) keys.push_back("OUTLET_0");
        testhost::clearConsole();
        for (const auto& key : keys)
            EXPECT_TRUE(std::any_of(meta->comments.begin(), meta->comments.end(),
                                    [&](const std::string& c) { return c.rfind(key + " ", 0) == 0; }))
                << "[pd META] has no " << key;
    }
}

}  // namespace helpcheck
