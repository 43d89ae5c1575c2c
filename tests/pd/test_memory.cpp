// The host layer's error path through the real Pd: with Pd's allocator
// refusing a line's buffer, the object reports it on Pd's console as an
// error, is created all the same, takes its messages and stays silent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness.h"
#include "instrument_testing.h"

namespace {

using namespace pdtest;

struct Refusal {
    Script script;           // messages that make the object sound when nothing is refused
    std::string errorLine;   // as Pd's console shows an error
    int times;               // one per line refused
    std::string greeting;
};

int count(const std::vector<std::string>& lines, const std::string& line) {
    return int(std::count(lines.begin(), lines.end(), line));
}

TEST(MemoryInPd, RefusedBufferIsAnErrorAndTheObjectStaysAliveAndSilent) {
    const Refusal cases[] = {
        // the bore, 882 cells; the jet line is still there
        {{"flute~", {}, {{0, 0, "float", {0.9f}}, {0, 1, "float", {0.32f}}, {20, 0, "freq", {523.0f}}}, 60,
          64, 44100, {}, {}, {882 * 4}},
         "error: DlineA: out of memory", 1, "you can play the flute too"},
        // all four mode lines, 2409 cells each
        {{"bowedbar~", {}, {{0, 0, "float", {3.0f}}, {0, 2, "float", {0.1f}}, {20, 0, "freq", {262.0f}}}, 60,
          64, 44100, {}, {}, {2409 * 4}},
         "error: DlineN: out of memory", 4, "some people do this for a living..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.className);
        const Result refused = runInPd(c.script);
        EXPECT_EQ(refused.exitCode, 0);
        EXPECT_TRUE(printed(refused, "pd: getbytes() failed -- out of memory"));  // Pd's allocator said no
        EXPECT_EQ(count(refused.console, c.errorLine), c.times);
        EXPECT_TRUE(printed(refused, c.greeting));  // and the object was made
        for (const auto& l : refused.console) EXPECT_EQ(l.find("couldn't create"), std::string::npos) << l;
        ASSERT_EQ(refused.outlets.size(), 1u);
        EXPECT_EQ(refused.outlets[0].size(), std::size_t(c.script.blocks) * c.script.blockSize);
        EXPECT_TRUE(itest::allZero(refused.outlets[0]));

        // the same with nothing refused sounds, and says nothing of memory
        Script plain = c.script;
        plain.refusedBytes = {};
        const Result fine = runInPd(plain);
        EXPECT_EQ(fine.exitCode, 0);
        EXPECT_TRUE(noErrors(fine));
        EXPECT_GT(peakOf(fine), 0.01f);
    }
}

}  // namespace
