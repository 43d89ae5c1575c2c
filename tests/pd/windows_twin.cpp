#include "windows_twin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "harness.h"
#include "sim.h"

namespace windows {

namespace {

// Where the Windows build's samples may differ from Linux's, by one unit in
// the last place, and why; nothing else may differ. (Both Pds run in the
// same float mode: the test objects set flush-to-zero as Debian's Pd does,
// which Pd for Windows does not.)
struct KnownDifference {
    const char* className;
    const char* selector;  // a message the script sends, with its float
    float value;
    const char* reason;
};
constexpr KnownDifference kKnownDifferences[] = {
    {"vibraphone~", "spos", 2.0f,
     "each mode's gain is a sine of the strike position times the mode's multiple of pi; at 2 the "
     "arguments are exact multiples of pi, where the sines are near zero and mingw's sin rounds them "
     "otherwise than glibc's"},
};

const KnownDifference* knownDifferenceOf(const pdtest::Script* s) {
    if (!s) return nullptr;
    for (const auto& k : kKnownDifferences) {
        if (s->className != k.className) continue;
        for (const auto& e : s->events)
            if (e.selector == k.selector && e.args.size() == 1 && std::get_if<float>(&e.args[0]) &&
                std::get<float>(e.args[0]) == k.value)
                return &k;
    }
    return nullptr;
}

std::int64_t ulps(float a, float b) {
    auto ordered = [](float f) {
        std::int32_t i;
        std::memcpy(&i, &f, sizeof i);
        return i < 0 ? std::int64_t(INT32_MIN) - i : std::int64_t(i);
    };
    const std::int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

// The console lines as both systems must show them. Pd's [print] formats
// floats with the C library, which shows some otherwise on Windows ("nan" for
// "-nan", "1e+006", ties rounded up): the lines the harness prints for message
// outlets ("outlet<k>: ...") are left out, their floats compared exactly as
// captured. A test's own timing ([realtime], "time: ...") varies too.
std::vector<std::string> comparable(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind("time: ", 0) != 0 && !(l.rfind("outlet", 0) == 0 && l.size() > 7 && std::isdigit((unsigned char)l[6])))
            out.push_back(l);
    return out;
}

}  // namespace

// The Windows Pd of the Linux host the tests run in: Pd 0.55's twin is the
// Windows Pd 0.55, Pd64's the Windows Pd64 (both built from the same
// source); the system's Pd 0.53 has none.
const pdtest::Pd* pd() {
    static const pdtest::Pd* found = []() -> const pdtest::Pd* {
        const char* build = std::getenv("ZEMBRATI_WINDOWS_BUILD");
        if (!build || !*build) return nullptr;
        const std::string host = pdtest::pdBinary(), b = build;
        const std::string name = host.substr(host.find_last_of('/') + 1);
        std::string pd;
        if (name == "puredata") pd = b + "/pd32/bin/pd.com";
        else if (name == "puredata64") pd = b + "/pd64/bin/pd64.com";
        else return nullptr;
        return new pdtest::Pd{"ZEMBRATI_WINEPREFIX='" + b + "/wine' timeout 120 '" ZEMBRATI_SOURCE_DIR
                              "/tools/wine-run.sh' '" + pd + "'",
                              b + "/zembrati", b + "/tests/pd/ztest", true};
    }();
    return found;
}

void expectSame(const pdtest::Script* script, const pdtest::Result& onLinux, const pdtest::Result& onWindows,
                bool exactSamples) {
    SCOPED_TRACE(script ? "on Windows: " + script->className + ", " + pdtest::describe(*script)
                        : std::string("on Windows"));
    EXPECT_EQ(onWindows.exitCode, onLinux.exitCode) << pdtest::joined(onWindows.console);
    const auto w = comparable(onWindows.console), l = comparable(onLinux.console);
    for (std::size_t i = 0; i < std::max(w.size(), l.size()); ++i)
        if (i >= w.size() || i >= l.size() || w[i] != l[i]) {
            ADD_FAILURE() << "console line " << i << ": \"" << (i < w.size() ? w[i] : "(none)") << "\" on Windows, \""
                          << (i < l.size() ? l[i] : "(none)") << "\" on Linux";
            break;
        }
    ASSERT_EQ(onWindows.outlets.size(), onLinux.outlets.size());
    ASSERT_EQ(onWindows.messages.size(), onLinux.messages.size());
    // the messages exactly: compared as results without signals
    pdtest::Result linuxMessages, windowsMessages;
    linuxMessages.messages = onLinux.messages;
    windowsMessages.messages = onWindows.messages;
    std::string why;
    if (!onLinux.messages.empty()) {
        EXPECT_TRUE(pdtest::identical(windowsMessages, linuxMessages, &why)) << why;
    }

    const KnownDifference* known = knownDifferenceOf(script);
    for (std::size_t k = 0; k < onLinux.outlets.size(); ++k) {
        const auto &x = onLinux.outlets[k], &y = onWindows.outlets[k];
        ASSERT_EQ(y.size(), x.size()) << "outlet " << k;
        if (!exactSamples) {
            EXPECT_TRUE(std::all_of(y.begin(), y.end(), [](float v) { return std::isfinite(v); })) << "outlet " << k;
            continue;
        }
        std::size_t differing = 0, first = 0;
        std::int64_t most = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            if (std::memcmp(&x[i], &y[i], sizeof(float)) == 0) continue;
            if (!differing++) first = i;
            most = std::max(most, ulps(x[i], y[i]));
        }
        if (!differing) continue;
        std::ostringstream what;
        what.precision(9);
        what << "outlet " << k << ": " << differing << " of " << x.size() << " samples differ, by up to " << most
             << " ulp; the first, sample " << first << ": " << x[first] << " on Linux, " << y[first] << " on Windows";
        if (known && most <= 1) {
            std::printf("known difference on Windows, %s %s %g: %s\n", known->className, known->selector,
                        double(known->value), what.str().c_str());
            continue;
        }
        ADD_FAILURE() << what.str();
    }
}


namespace {

// The console of a patch file run through one Pd, from the banner's first
// line on (Pd for Windows may say before it that it skips its preferences).
std::vector<std::string> consoleFromBanner(const pdtest::Pd& pd, const std::string& patch) {
    std::vector<std::string> lines;
    bool banner = false;
    for (auto& l : pdtest::outputLines(pd.command + " -nogui -noaudio -nomidi -nrt -batch -noprefs -nostdpath -path '" +
                                       pd.libraryDir + "' '" + patch + "' 2>&1")) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        banner = banner || l.rfind("Zembrati: ", 0) == 0;
        // the build's time stamp aside
        if (banner && l.rfind("Zembrati: compiled: ", 0) != 0) lines.push_back(l);
    }
    return lines;
}

// The banner, the library object and every class, created in one patch that
// declares the library: the same console on Windows as on Linux.
TEST(Windows, BannerAndEveryClassAsOnLinux) {
    const pdtest::Pd* w = pd();
    if (!w) GTEST_SKIP() << "no Windows build beside these tests (ZEMBRATI_WINDOWS_BUILD)";
    std::string patch = "#N canvas 0 0 900 600 12;\n#X declare -lib zembrati;\n#X obj 10 10 Zembrati;\n"
                        "#X obj 10 40 zembrati;\n#X obj 300 10 table some-name 1024;\n";
    int y = 40;
    for (const auto& name : sim::classNames())
        patch += "#X obj 10 " + std::to_string(y += 30) + " " + pdtest::boxText(name) + ";\n";
    const std::string quit = std::to_string(3 + sim::classNames().size());  // boxes counted from 0
    patch += "#X obj 300 40 loadbang;\n#X msg 300 70 \\; pd quit;\n#X connect " + quit + " 0 " +
             std::to_string(std::stoi(quit) + 1) + " 0;\n";
    const std::string dir = pdtest::makeTempDir("windows");
    std::ofstream(dir + "/every.pd") << patch;
    const auto onLinux = consoleFromBanner(pdtest::pdUnderTest(), dir + "/every.pd");
    const auto onWindows = consoleFromBanner(*w, dir + "/every.pd");
    std::system(("rm -rf '" + dir + "'").c_str());
    // the banner (its time stamp aside), then only the classes' greetings
    ASSERT_GE(onLinux.size(), 15u);
    for (std::size_t i = 0; i < 15; ++i) EXPECT_EQ(onLinux[i].rfind("Zembrati: ", 0), 0u) << onLinux[i];
    for (const auto& l : onLinux)
        EXPECT_TRUE(l.find("error") == std::string::npos && l.find("couldn't") == std::string::npos) << l;
    EXPECT_EQ(onWindows, onLinux);
}

}  // namespace

}  // namespace windows
