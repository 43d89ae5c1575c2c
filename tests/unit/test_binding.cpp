// The binding layer between the host's float size and the classes' float:
// these run against both twins (32-bit and 64-bit host floats).
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>

#include "sim.h"

namespace {

constexpr bool kWideHost = !std::is_same_v<host::Float, float>;

std::vector<float> ramp(int n, float from, float step) {
    std::vector<float> v(n);
    for (int i = 0; i < n; ++i) v[i] = from + step * float(i);
    return v;
}

// A wide host's samples reach the class as floats and its floats come back
// exactly, whatever memory the host shares between inputs and outputs; a
// 32-bit host's vectors are handed over as they are, with nothing kept.
TEST(Binding, SignalsConvertAtTheBoundaryOnly) {
    testhost::resetMemory();
    for (sim::Buffers layout : {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed}) {
        for (int block : {1, 64, 300}) {
            auto o = sim::create("absmax~");
            o->dsp(block, 44100, layout);
            const std::size_t expected = kWideHost ? 3 * std::size_t(block) * sizeof(float) : 0;
            EXPECT_EQ(testhost::liveSignalBytes(), expected) << "block " << block;
            auto left = ramp(block, -1.0f, 1.0f / 64), right = ramp(block, 0.75f, -1.0f / 128);
            auto out = o->process({left, right});
            for (int i = 0; i < block; ++i) {
                const float want = std::fabs(left[i]) >= std::fabs(right[i]) ? left[i] : right[i];
                ASSERT_EQ(out[0][i], want) << "sample " << i << " layout " << int(layout);
            }
        }
        EXPECT_EQ(testhost::liveSignalBytes(), 0u);
    }
    EXPECT_EQ(testhost::badReleases(), 0);
}

// A new block size replaces the signal memory; freeing returns it.
TEST(Binding, SignalMemoryFollowsTheBlockAndIsReturned) {
    testhost::resetMemory();
    auto o = sim::create("dcblock~");
    for (int block : {64, 8, 8192, 64}) {
        o->dsp(block, 44100);
        EXPECT_EQ(testhost::liveSignalBytes(), kWideHost ? 2 * std::size_t(block) * sizeof(float) : 0);
        o->process({ramp(block, 0.5f, 0.0f)});
    }
    o.reset();
    EXPECT_EQ(testhost::liveSignalBytes(), 0u);
    EXPECT_EQ(testhost::badReleases(), 0);
}

// Without memory for its signals an object says so once per dsp and is
// silent; it plays again once the memory can be had.
TEST(Binding, WithoutSignalMemoryTheObjectIsSilent) {
    if (!kWideHost) GTEST_SKIP() << "a 32-bit host's vectors need no copies";
    testhost::resetMemory();
    auto o = sim::create("random~");
    testhost::clearConsole();
    testhost::failSignalAllocations();
    o->dsp(64, 44100);
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"error: random~: out of memory for its signals"});
    const auto silent = o->process();
    for (float v : silent[0]) ASSERT_EQ(v, 0.0f);
    testhost::failSignalAllocations(false);
    o->dsp(64, 44100);
    float loudest = 0;
    const auto sounding = o->process();
    for (float v : sounding[0]) loudest = std::fmax(loudest, std::fabs(v));
    EXPECT_GT(loudest, 0.0f);
}

}  // namespace
