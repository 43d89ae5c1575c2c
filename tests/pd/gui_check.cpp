/*
 * Opens patches in Pd's GUI on a virtual screen and turns the geometry text that comes back into
 * lists of drawing faults. runGuiSession yields the raw text, parseReport builds patches, windows,
 * boxes and cords from it, and faultsOf judges one patch at a time with the small geometry tests
 * above them. The last two steps work only on the values passed to them. The session step writes
 * to a temporary folder of its own and removes it before returning.
 */
#include "gui_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "harness.h"

namespace guicheck {

namespace {

// Tk's bounding boxes reach a pixel or two past what is drawn (line widths):
// shapes are shrunk by this much before they are compared, so that boxes that
// only touch, and cords that only meet a box at its edge, pass.
constexpr double kSlack = 2;
// A cord is measured from this far past its two ends.
constexpr double kEndReach = 4;

// A side of 4 or less comes out empty or turned round: 10 to 13 becomes 12 to 11. Callers that
// need an inside must test for it.
Rect shrunk(const Rect& r) { return {r.x1 + kSlack, r.y1 + kSlack, r.x2 - kSlack, r.y2 - kSlack}; }

std::string describe(const Box& b) {
    std::ostringstream s;
    s << b.kind << " [" << b.text.substr(0, 40) << "] at " << b.rect.x1 << " " << b.rect.y1;
    return s.str();
}

// Whether the segment runs through the rectangle's inside, leaving out the
// stretch of kEndReach at either end (Liang-Barsky clipping).
bool crosses(const Cord& c, const Rect& box) {
    const Rect r = shrunk(box);
    if (r.x2 <= r.x1 || r.y2 <= r.y1) return false;
    const double dx = c.x2 - c.x1, dy = c.y2 - c.y1, length = std::hypot(dx, dy);
    // A cord of length 8 or less has nothing left between its two end stretches; this also keeps a
    // zero length out of the divisions below.
    if (length <= 2 * kEndReach) return false;
    // t runs from 0 to 1 along the cord, and t0 to t1 is the part that may still lie inside. A
    // cord of length 100 starts with 0.04 to 0.96.
    double t0 = kEndReach / length, t1 = 1 - kEndReach / length;
    // One p and q pair for each edge, in the order left, right, top, bottom: the point at t is on
    // the inner side of an edge while t * p <= q.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {c.x1 - r.x1, r.x2 - c.x1, c.y1 - r.y1, r.y2 - c.y1};
    for (int i = 0; i < 4; ++i) {
        // The cord runs parallel to this edge: it is either outside for its whole length, or the
        // edge sets no limit on t.
        if (p[i] == 0) {
            if (q[i] <= 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        // A negative p means the cord comes in over this edge, a positive one that it goes out. A
        // cord from 0 50 to 100 50 against a box of 40 40 60 60, shrunk to 42 to 58, ends with
        // 0.42 to 0.58 and so crosses.
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
    }
    return t0 < t1;
}

// A cord is attached to the boxes its ends lie on (an outlet, an inlet).
bool attached(const Cord& c, const Rect& r) {
    // The box is grown by kSlack here, not shrunk, so an end drawn just outside the border still
    // counts as connected.
    auto on = [&](double x, double y) {
        return x >= r.x1 - kSlack && x <= r.x2 + kSlack && y >= r.y1 - kSlack && y <= r.y2 + kSlack;
    };
    return on(c.x1, c.y1) || on(c.x2, c.y2);
}

// Boxes of ordinary size must share more than 4 in both directions: 0 to 50 and 46 to 90 shrink to
// 2 to 48 and 48 to 88, which do not overlap.
bool overlap(const Rect& a0, const Rect& b0) {
    const Rect a = shrunk(a0), b = shrunk(b0);
    return a.x1 < b.x2 && b.x1 < a.x2 && a.y1 < b.y2 && b.y1 < a.y2;
}

}  // namespace

// The order of the lines carries the structure: each belongs to the latest patch, and each box or
// cord to that patch's latest window. Lines that come before their patch or window are dropped, as
// are unknown words.
std::vector<Patch> parseReport(const std::string& report) {
    std::vector<Patch> patches;
    std::istringstream in(report);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string what;
        words >> what;
        if (what == "patch") {
            patches.emplace_back();
            std::getline(words >> std::ws, patches.back().path);
            continue;
        }
        if (patches.empty()) continue;
        Patch& p = patches.back();
        if (what == "timeout") {
            // The whole line is kept, keyword included, because faultsOf puts "the GUI " in front
            // of it to make the sentence.
            p.timeouts.push_back(line);
        } else if (what == "window") {
            Window w;
            int xs = 0, ys = 0;
            words >> w.width >> w.height >> w.rootX >> w.rootY >> w.drawn.x1 >> w.drawn.y1 >> w.drawn.x2 >>
                w.drawn.y2 >> xs >> ys;
            w.xScroll = xs != 0, w.yScroll = ys != 0;
            // The title is read last, as the rest of the line, so that it may hold spaces.
            std::getline(words >> std::ws, w.title);
            p.windows.push_back(w);
        } else if (p.windows.empty()) {
            continue;
        } else if (what == "box") {
            Box b;
            words >> b.kind >> b.rect.x1 >> b.rect.y1 >> b.rect.x2 >> b.rect.y2;
            std::getline(words >> std::ws, b.text);
            p.windows.back().boxes.push_back(b);
        } else if (what == "cord") {
            // Cord has no default values; the braces zero it, so a line that is cut short leaves
            // no undefined coordinates.
            Cord c{};
            words >> c.x1 >> c.y1 >> c.x2 >> c.y2;
            p.windows.back().cords.push_back(c);
        }
    }
    return patches;
}

std::vector<std::string> Faults::all() const {
    std::vector<std::string> v;
    for (const auto* list : {&crossings, &overlaps, &texts, &oversize}) v.insert(v.end(), list->begin(), list->end());
    return v;
}

Faults faultsOf(const Patch& patch) {
    Faults f;
    for (const auto& t : patch.timeouts) f.oversize.push_back(patch.path + ": the GUI " + t);
    // Without this a patch that never opened would have no windows to judge and would come out
    // faultless.
    if (patch.windows.empty()) f.oversize.push_back(patch.path + ": no window opened");
    for (const auto& w : patch.windows) {
        const std::string where = "in \"" + w.title + "\": ";
        for (const auto& c : w.cords)
            for (const auto& b : w.boxes)
                if (!attached(c, b.rect) && crosses(c, b.rect)) {
                    std::ostringstream s;
                    s << where << "the cord " << c.x1 << " " << c.y1 << " -> " << c.x2 << " " << c.y2
                      << " runs through the " << describe(b);
                    f.crossings.push_back(s.str());
                }
        for (size_t i = 0; i < w.boxes.size(); ++i) {
            // Starting at i + 1 reports each pair once and never compares a box with itself.
            for (size_t k = i + 1; k < w.boxes.size(); ++k)
                if (overlap(w.boxes[i].rect, w.boxes[k].rect))
                    f.overlaps.push_back(where + "the " + describe(w.boxes[i]) + " overlaps the " +
                                         describe(w.boxes[k]));
            if (w.boxes[i].text.find('\\') != std::string::npos)
                f.texts.push_back(where + "the " + describe(w.boxes[i]) + " shows a backslash");
        }
        std::ostringstream s;
        // The title bar is added to the height only: at rootY 0 a window 738 high just fits (738 +
        // 30 = 768), one of 739 does not.
        if (w.rootX + w.width > kScreenWidth || w.rootY + w.height + kTitleBar > kScreenHeight)
            s << where << "the window (" << w.width << " x " << w.height << " at " << w.rootX << " " << w.rootY
              << " on the screen) does not fit a " << kScreenWidth << " x " << kScreenHeight << " screen. ";
        if (w.xScroll || w.yScroll || w.drawn.x1 < 0 || w.drawn.y1 < 0 || w.drawn.x2 > w.width ||
            w.drawn.y2 > w.height)
            s << where << "what it draws (" << w.drawn.x1 << " " << w.drawn.y1 << " to " << w.drawn.x2 << " "
              << w.drawn.y2 << ") runs past its " << w.width << " x " << w.height << " window";
        // Both tests above write into one stream, so a window adds at most one entry here.
        if (!s.str().empty()) f.oversize.push_back(s.str());
    }
    return f;
}

// Waits for Pd to end, which `timeout` forces after 600 seconds. The exit status is not looked at:
// a run that leaves no report returns an empty string, from which parseReport makes no patches.
std::string runGuiSession(const std::vector<std::string>& patches, std::string* log) {
    const std::string dir = pdtest::makeTempDir("gui");
    {
        // The braces around this close the file, and so flush it, before the command reads it.
        std::ofstream list(dir + "/patches.txt");
        for (const auto& p : patches) list << p << "\n";
    }
    // A home of its own keeps the user's GUI settings and plugins out.
    const std::string command =
        "mkdir -p '" + dir + "/home' && HOME='" + dir + "/home' ZEMBRATI_GEOMETRY_LIST='" + dir +
        "/patches.txt' ZEMBRATI_GEOMETRY_REPORT='" + dir + "/report.txt' xvfb-run -a -s '-screen 0 " +
        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24 -nolisten tcp' timeout 600 '" +
        pdtest::pdBinary() + "' -noprefs -nostdpath -noaudio -nomidi -nrt -path '" ZEMBRATI_SOURCE_DIR
        "/tests/gui' -path '" + pdtest::libraryDir() + "' -lib zembrati 2>&1";
    const auto lines = pdtest::outputLines(command);
    if (log) *log = pdtest::joined(lines);
    const std::string report = pdtest::readFile(dir + "/report.txt");
    std::system(("rm -rf '" + dir + "'").c_str());
    return report;
}

}  // namespace guicheck
