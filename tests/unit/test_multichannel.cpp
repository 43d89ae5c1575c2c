// Multichannel cords, as Pd 0.54 and later bring them: the classes that
// transform signals compute each channel as a one-channel object of their
// own would; the others take such a cord and keep to one channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "host/random.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kBlocks = 12;

struct Message {
    std::string selector;
    std::vector<sim::Arg> args;
};

struct Case {
    const char* name;
    std::vector<sim::Arg> args;
    std::vector<Message> messages = {};  // sent before the first block, to every instance
};
// shown by name in the test list (ctest names its tests from it)
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Channel c of inlet j, block b: a different sound for every channel and inlet.
float sample(int inlet, int c, int b, int i) {
    const int t = b * kBlock + i;
    const float f = 0.013f * float(1 + c) + 0.007f * float(inlet);
    return 0.8f * std::sin(f * float(t)) + (t % (17 + 5 * c) == 0 ? 0.5f : 0.0f) - 0.1f * float(inlet);
}

std::vector<float> block(int inlet, int channels, int b) {
    std::vector<float> v;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < kBlock; ++i) v.push_back(sample(inlet, c, b, i));
    return v;
}

void prepare(sim::Object& o, const Case& k) {
    for (const auto& m : k.messages) o.send(m.selector, m.args);
}

bool same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The object fed `widths` channels against one one-channel object per
// channel fed that channel (a one-channel input shared by all), run in the
// order the channels run, so that draws from the shared generator fall alike.
void expectChannelsAsSeparateObjects(const Case& k, const std::vector<int>& widths) {
    testhost::defineArray("mc-terrain", [] {
        std::vector<float> v(256);
        for (int i = 0; i < 256; ++i) v[i] = std::sin(0.1f * float(i));
        return v;
    }());
    rng::seed(7);
    auto multi = sim::create(k.name, k.args);
    prepare(*multi, k);
    multi->dsp(kBlock, 44100, sim::Buffers::Separate, widths);
    const int inputs = multi->signalInlets(), outputs = multi->signalOutlets();
    int n = 1;
    for (int j = 0; j < inputs && j < (int)widths.size(); ++j) n = std::max(n, widths[j]);
    ASSERT_EQ(multi->outputChannels(), n) << k.name;
    std::vector<std::vector<std::vector<float>>> got(kBlocks);
    for (int b = 0; b < kBlocks; ++b) {
        std::vector<std::vector<float>> in;
        for (int j = 0; j < inputs; ++j) in.push_back(block(j, j < (int)widths.size() ? widths[j] : 1, b));
        got[b] = multi->process(in);
    }

    rng::seed(7);
    std::vector<std::unique_ptr<sim::Object>> singles;
    for (int c = 0; c < n; ++c) {
        singles.push_back(sim::create(k.name, k.args));
        prepare(*singles.back(), k);
    }
    for (auto& s : singles) s->dsp(kBlock, 44100);
    for (int b = 0; b < kBlocks; ++b)
        for (int c = 0; c < n; ++c) {
            std::vector<std::vector<float>> in;
            for (int j = 0; j < inputs; ++j) {
                const int w = j < (int)widths.size() ? widths[j] : 1;
                std::vector<float> v(kBlock);
                for (int i = 0; i < kBlock; ++i) v[i] = sample(j, c % w, b, i);
                in.push_back(v);
            }
            const auto want = singles[c]->process(in);
            for (int o = 0; o < outputs; ++o)
                for (int i = 0; i < kBlock; ++i)
                    ASSERT_TRUE(same(got[b][o][c * kBlock + i], want[o][i]))
                        << k.name << " channel " << c << " of " << n << ", outlet " << o << ", block " << b
                        << ", sample " << i << ": " << got[b][o][c * kBlock + i] << " vs " << want[o][i];
        }
}

const Case kPerChannel[] = {
    {"absmax~", {}},
    {"absmax~", {0.3f}},
    {"absmin~", {}},
    {"flip~", {}},
    {"klutz~", {}},
    {"waffle~", {}},
    {"chase~", {}},
    {"escalator~", {1.0f}},
    {"weave~", {2.0f, 3.0f}},
    {"jitter~", {0.25f}},
    {"terrain~", {std::string("mc-terrain"), 16.0f, 16.0f}},
    {"dcblock~", {}},
    {"gQ~", {5.0f}, {{"updatebank", {1.0f, 2000.0f, 0.5f, 3.0f}}, {"bt", {0.25f}}}},
    {"scrub~", {}, {{"delay", {20.0f}}, {"scrub", {-0.5f}}}},
    {"munger~", {}, {{"glen", {10.0f}}, {"grate_var", {0.5f}}}},
};

class PerChannel : public ::testing::TestWithParam<Case> {};

TEST_P(PerChannel, EveryChannelAsAnObjectOfItsOwn) {
    const Case& k = GetParam();
    for (int n : {1, 2, 5}) expectChannelsAsSeparateObjects(k, {n});
    // Mixed widths: three channels left, one right (shared by all three).
    expectChannelsAsSeparateObjects(k, {3, 1});
    expectChannelsAsSeparateObjects(k, {1, 4});
}

INSTANTIATE_TEST_SUITE_P(Classes, PerChannel, ::testing::ValuesIn(kPerChannel), [](const auto& info) {
    std::string name = info.param.name;
    name.pop_back();  // the ~
    return name + "_" + std::to_string(info.index);
});

// A message reaches every channel; what the copies would post or send is
// not heard twice.
TEST(Multichannel, MessagesSetEveryChannelAndAreHeardOnce) {
    auto o = sim::create("gQ~", {2.0f});
    o->dsp(kBlock, 44100, sim::Buffers::Separate, {3, 3});
    testhost::clearConsole();
    testhost::outletEvents().clear();
    o->send("setbank", {1.0f});
    o->sendFloat(3, 1000.0f);  // "rf": the gain at 1000 Hz, reported once
    EXPECT_EQ(testhost::consoleTexts().size(), 3u);  // setbank's three lines, once
    EXPECT_EQ(testhost::outletEvents().size(), 1u);
    o->send("bt", {4.0f});
    auto quiet = o->process({std::vector<float>(3 * kBlock, 0.0f), std::vector<float>(3 * kBlock, 0.0f)});
    // An impulse in every channel: each rings through the boosted bank alike.
    std::vector<float> in(3 * kBlock, 0.0f);
    in[0] = in[kBlock] = in[2 * kBlock] = 1.0f;
    const auto out = o->process({in, in});
    for (int c = 1; c < 3; ++c)
        for (int i = 0; i < kBlock; ++i) ASSERT_TRUE(same(out[0][c * kBlock + i], out[0][i])) << c << " " << i;
}

// Instruments, shakers and generators never read their signal inlet: a
// multichannel cord into it changes nothing and their output is one channel.
TEST(Multichannel, ObjectsThatDoNotReadTheirInputKeepOneChannel) {
    for (const char* name : {"plucked~", "flute~", "marimba~", "shaker~", "wuter~", "random~"}) {
        // Each run alone from the same seed: they draw from the shared generator.
        auto play = [&](const std::vector<int>& widths) {
            rng::seed(3);
            auto o = sim::create(name);
            o->dsp(kBlock, 44100, sim::Buffers::Separate, widths);
            EXPECT_EQ(o->outputChannels(), 1) << name;
            o->sendFloat(0, 0.8f);
            o->sendBang();
            std::vector<std::vector<float>> all(o->signalOutlets());
            for (int b = 0; b < 8; ++b) {
                const auto out = o->process({block(0, widths.empty() ? 1 : widths[0], b)});
                for (std::size_t k = 0; k < out.size(); ++k) all[k].insert(all[k].end(), out[k].begin(), out[k].end());
            }
            return all;
        };
        const auto want = play({}), got = play({4});
        ASSERT_EQ(got.size(), want.size()) << name;
        for (std::size_t k = 0; k < want.size(); ++k) {
            ASSERT_EQ(got[k].size(), want[k].size()) << name;
            for (std::size_t i = 0; i < want[k].size(); ++i) ASSERT_TRUE(same(got[k][i], want[k][i])) << name << " " << i;
        }
    }
}

// The channel count may change whenever DSP restarts: channels that stay
// keep their state, new ones start as the object's settings with silent
// history and buffers of their own, and every copy's memory comes back.
TEST(Multichannel, ChannelCountChangesAtDspAndMemoryComesBack) {
    for (const char* name : {"scrub~", "munger~", "dcblock~", "gQ~"}) {
        testhost::resetMemory();
        const std::size_t before = testhost::liveBytes();
        {
            auto o = sim::create(name);
            const std::size_t one = testhost::liveBytes() - before;
            for (int n : {2, 5, 3, 1, 4}) {
                std::vector<int> widths(o->signalInlets(), n);
                o->dsp(kBlock, 44100, sim::Buffers::Separate, widths);
                EXPECT_EQ(testhost::liveBytes() - before, one * std::size_t(n)) << name << " at " << n;
                std::vector<std::vector<float>> in;
                for (int j = 0; j < o->signalInlets(); ++j) in.push_back(block(j, n, 0));
                for (int b = 0; b < 4; ++b) {
                    const auto out = o->process(in);
                    for (const auto& v : out)
                        for (float x : v) ASSERT_TRUE(std::isfinite(x)) << name;
                }
            }
        }
        EXPECT_EQ(testhost::liveBytes(), before) << name;
        EXPECT_EQ(testhost::liveSignalBytes(), 0u) << name;
        EXPECT_EQ(testhost::badReleases(), 0) << name;
    }
}

// A channel whose buffer cannot be had says so and is silent; the others play.
TEST(Multichannel, AChannelWithoutItsBufferIsSilent) {
    testhost::resetMemory();
    auto o = sim::create("munger~", {100.0f});
    testhost::clearConsole();
    testhost::failNextAllocations(1);  // channel 2's buffer, not channel 3's
    o->dsp(kBlock, 44100, sim::Buffers::Separate, {3});
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"error: munger: out of memory"});
    std::vector<float> left[3];
    for (int b = 0; b < 200; ++b) {
        const auto out = o->process({block(0, 3, b)});
        for (int c = 0; c < 3; ++c) left[c].insert(left[c].end(), out[0].begin() + c * kBlock, out[0].begin() + (c + 1) * kBlock);
    }
    auto loudest = [](const std::vector<float>& v) {
        float m = 0;
        for (float x : v) m = std::fmax(m, std::fabs(x));
        return m;
    };
    EXPECT_GT(loudest(left[0]), 0.0f);
    EXPECT_EQ(loudest(left[1]), 0.0f);
    EXPECT_GT(loudest(left[2]), 0.0f);
}

}  // namespace
