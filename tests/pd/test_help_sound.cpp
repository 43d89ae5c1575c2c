// Every help example as a user plays it: its "1" (audio on) and its "2" (the
// example's start) clicked, both channels that reach [dac~] recorded for a
// few seconds. It must sound in both ears, stay within full scale at the
// patch's own volume and carry no DC.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "harness.h"
#include "help_check.h"
#include "sim.h"

namespace {

// The classes whose help plays through [zembrati-out~].
std::vector<std::string> soundingClasses() {
    std::vector<std::string> out;
    for (const auto& name : sim::classNames())
        if (pdtest::readFile(pdtest::libraryDir() + "/" + helpcheck::helpFileOf(name)).find("zembrati-out~") !=
            std::string::npos)
            out.push_back(name);
    return out;
}

struct Level {
    double peak = 0, rms = 0, dc = 0;
};

Level levelOf(const std::vector<float>& x) {
    Level l;
    double sum = 0, squares = 0;
    for (float v : x) {
        l.peak = std::max(l.peak, double(std::fabs(v)));
        sum += v, squares += double(v) * v;
    }
    if (!x.empty()) l.dc = sum / double(x.size()), l.rms = std::sqrt(squares / double(x.size()));
    return l;
}

// Where a click lands on a box whose record starts "#X <what> X Y" and
// whose text contains `needle`: its top-left corner plus a few pixels.
bool findBox(const std::string& patch, const std::string& prefix, int* x, int* y) {
    const size_t at = patch.find(prefix);
    if (at == std::string::npos) return false;
    std::istringstream in(patch.substr(at));
    std::string hash, what;
    in >> hash >> what >> *x >> *y;
    *x += 5, *y += 5;
    return bool(in);
}

// The example's "2": the toggle or bang left of the comment that starts "2 ".
bool findStart(const std::string& patch, int* x, int* y) {
    std::istringstream lines(patch);
    std::string line;
    int cx = -1, cy = -1;
    std::vector<std::tuple<int, int, std::string>> guis;
    int depth = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("#N canvas", 0) == 0) ++depth;
        if (line.rfind("#X restore", 0) == 0) --depth;
        if (depth != 1) continue;
        std::istringstream in(line);
        std::string hash, what, cls;
        int bx, by;
        if (!(in >> hash >> what >> bx >> by)) continue;
        in >> cls;
        if (what == "text" && cls == "2" && cx < 0) cx = bx, cy = by;
        if (what == "obj" && (cls == "tgl" || cls == "bng")) guis.emplace_back(bx, by, cls);
    }
    for (const auto& [gx, gy, cls] : guis)
        if (gx < cx && cx - gx < 60 && std::abs(gy - cy) < 10) {
            *x = gx + 5, *y = gy + 5;
            return true;
        }
    return false;
}

class HelpSound : public ::testing::TestWithParam<std::string> {};

TEST_P(HelpSound, PlaysInBothEarsWithinFullScaleAndWithoutDC) {
    const std::string className = GetParam();
    const std::string file = helpcheck::helpFileOf(className);
    const std::string help = pdtest::readFile(pdtest::libraryDir() + "/" + file);
    std::string out = pdtest::readFile(pdtest::libraryDir() + "/zembrati-out~.pd");
    ASSERT_FALSE(help.empty());
    int dspX, dspY, startX, startY;
    ASSERT_TRUE(findBox(help, "#X msg 420 64 \\; pd dsp 1", &dspX, &dspY)) << "no \"1\" (audio on) at 420 64";
    // an example that plays as soon as audio is on has no "2"
    const bool hasStart = findStart(help, &startX, &startY);

    // The patch and its volume control in a folder of their own, the volume
    // control's [dac~] replaced by a recorder of both channels.
    const std::string dir = pdtest::makeTempDir("sound");
    const size_t dac = out.find(" dac~;");
    ASSERT_NE(dac, std::string::npos);
    out.replace(dac, 6, " zdac~;");
    std::ofstream(dir + "/" + file) << help;
    std::ofstream(dir + "/zembrati-out~.pd") << out;
    std::ofstream(dir + "/zdac~.pd") << "#N canvas 0 0 300 200 12;\n#X obj 10 10 inlet~;\n#X obj 100 10 inlet~;\n"
                                        "#X obj 10 50 zcapture~ " << dir << "/left.raw;\n#X obj 100 80 zcapture~ "
                                     << dir << "/right.raw;\n#X connect 0 0 2 0;\n#X connect 1 0 3 0;\n";
    const std::string canvas = "pd-" + file;
    auto click = [&](int x, int y) {
        return " \\; " + canvas + " mouse " + std::to_string(x) + " " + std::to_string(y) + " 1 0 \\; " + canvas +
               " mouseup " + std::to_string(x) + " " + std::to_string(y) + " 0";
    };
    // With the GUI, the clicks wait until it has drawn the patch (it opens the
    // patch's editor once it has told Pd its font metrics).
    const bool gui = pdtest::pdClicksNeedTheGui();
    const auto run = pdtest::runPatch("#N canvas 0 0 400 300 12;\n#X obj 10 10 loadbang;\n"
                                      "#X msg 10 40 \\; pd open " + file + " " + dir + ";\n"
                                      "#X obj 10 70 delay " + (gui ? "2000" : "50") + ";\n#X msg 10 100" + click(dspX, dspY) +
                                      (hasStart ? click(startX, startY) : "") + ";\n#X obj 10 130 delay 4000;\n"
                                      "#X msg 10 160 \\; pd quit;\n#X connect 0 0 1 0;\n#X connect 0 0 2 0;\n"
                                      "#X connect 2 0 3 0;\n#X connect 2 0 4 0;\n#X connect 4 0 5 0;\n",
                                      "", gui);
    const auto left = pdtest::readRaw(dir + "/left.raw"), right = pdtest::readRaw(dir + "/right.raw");
    std::system(("rm -rf '" + dir + "'").c_str());
    EXPECT_TRUE(pdtest::noErrors(run));
    ASSERT_GT(left.size(), 44100u * 3) << "less than 3 s recorded";
    const Level l = levelOf(left), r = levelOf(right);
    std::printf("%s: left peak %.3f rms %.4f dc %.5f, right peak %.3f rms %.4f dc %.5f\n", file.c_str(), l.peak,
                l.rms, l.dc, r.peak, r.rms, r.dc);
    EXPECT_GT(std::max(l.rms, r.rms), 1e-3) << "silent";
    EXPECT_GT(l.rms, 1e-3) << "the left channel is silent";
    EXPECT_GT(r.rms, 1e-3) << "the right channel is silent";
    EXPECT_LE(l.peak, 1.0) << "the left channel goes past full scale";
    EXPECT_LE(r.peak, 1.0) << "the right channel goes past full scale";
    EXPECT_LE(std::fabs(l.dc), 0.01) << "DC on the left";
    EXPECT_LE(std::fabs(r.dc), 0.01) << "DC on the right";
}

INSTANTIATE_TEST_SUITE_P(Help, HelpSound, ::testing::ValuesIn(soundingClasses()), [](const auto& info) {
    std::string s;
    for (char c : info.param) s += std::isalnum((unsigned char)c) ? c : '_';
    return s;
});

}  // namespace
