// clarinet~ driven in-process: construction, tuning of the bore, the
// block-start comparisons, sample-rate changes, first samples, speaking
// settings and pitch, decay, bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/random.h"
#include "physical/clarinet.h"
#include "sim.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(std::is_trivially_copyable_v<Clarinet> && std::is_standard_layout_v<Clarinet>);

double delayOf(const DlineL& d) {
    double lag = d.inPoint - (d.outPoint + static_cast<double>(d.alpha));
    while (lag < 0) lag += d.length;
    return lag;
}

struct Stats {
    bool finite = true;
    double peak = 0, mean = 0, deviation = 0;
};

Stats stats(const std::vector<float>& y, size_t from = 0) {
    Stats s;
    const double n = double(y.size() - from);
    for (size_t i = from; i < y.size(); ++i) {
        s.finite &= std::isfinite(y[i]);
        s.peak = std::max(s.peak, double(std::fabs(y[i])));
        s.mean += y[i] / n;
    }
    for (size_t i = from; i < y.size(); ++i) s.deviation += (y[i] - s.mean) * (y[i] - s.mean) / n;
    s.deviation = std::sqrt(s.deviation);
    return s;
}

// Fundamental by autocorrelation of the mean-free signal: the earliest lag
// whose peak reaches 90% of the largest, refined by a parabola.
double pitchOf(const std::vector<float>& y, size_t from, double rate) {
    const double mean = stats(y, from).mean;
    const int minLag = int(rate / 4000), maxLag = int(rate / 60);
    const int window = int(y.size() - from) - maxLag - 2;
    std::vector<double> r(maxLag + 2);
    for (int lag = 0; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i) r[lag] += (y[from + i] - mean) * (y[from + i + lag] - mean);
    int start = 1;
    while (start < maxLag && r[start] > 0) ++start;
    start = std::max(start, minLag);
    const double best = *std::max_element(r.begin() + start, r.begin() + maxLag + 1);
    for (int lag = start; lag <= maxLag; ++lag)
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] >= 0.9 * best) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            return rate / (lag + 0.5 * (a - c) / (a - 2 * b + c));
        }
    return 0;
}

double cents(double f, double reference) { return 1200.0 * std::log2(f / reference); }

class ClarinetTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::failNextAllocations(0);
        testhost::setSampleRate(44100.0f);
        testhost::clearConsole();
        rng::seed(1);
        bytesBefore = testhost::liveBytes();
    }
    void TearDown() override {
        testhost::failNextAllocations(0);
        testhost::setSampleRate(44100.0f);
        EXPECT_EQ(testhost::liveBytes(), bytesBefore);
        EXPECT_EQ(testhost::badReleases(), 0);
    }
    static std::unique_ptr<sim::Object> make(float rate = 44100.0f) {
        testhost::setSampleRate(rate);
        auto o = sim::create("clarinet~");
        testhost::setSampleRate(44100.0f);
        o->dsp(64, rate);
        return o;
    }
    // The settings the help patch and the demo phrase use.
    static void speak(sim::Object& o, float frequency) {
        o.sendFloat(0, -0.3f);
        o.send("maxPressure", {0.8f});
        o.send("freq", {frequency});
    }
    std::size_t bytesBefore = 0;
};

TEST_F(ClarinetTest, InletsOutletAndGreeting) {
    auto o = sim::create("clarinet~");
    ASSERT_EQ(o->inletCount(), 6);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"noiseGain", "vibrGain", "maxPressure", "vf", "freq"};
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
    }
    ASSERT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_FALSE(o->sendBang());
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"clarinet~: a single reed on a cylindrical bore"});
}

TEST_F(ClarinetTest, ConstructedStateAndFirstBlock) {
    auto o = make();
    const Clarinet& c = o->as<Clarinet>();
    EXPECT_EQ(c.reedSlope, 0.5f);
    EXPECT_EQ(c.noiseGain, 0.2f);
    EXPECT_EQ(c.vibrGain, 0.1f);
    EXPECT_EQ(c.maxPressure, 0.05f);
    EXPECT_EQ(c.vibratoFreq, 5.0f);
    EXPECT_EQ(c.frequency, 500.0f);
    EXPECT_EQ(c.lastFrequency, 0.0f);
    EXPECT_EQ(c.boreLine.length, 2205);
    EXPECT_EQ(c.reed.offset, 0.7f);
    EXPECT_EQ(c.reed.slope, -0.3f);
    EXPECT_EQ(c.reflectionFilter.zero, 1.0f);
    EXPECT_EQ(c.reflectionFilter.inputGain, 0.5f);
    EXPECT_EQ(c.sampleRate, 44100.0f);
    EXPECT_EQ(c.oneOverSampleRate, 1.0f / 44100.0f);
    EXPECT_NEAR(delayOf(c.boreLine), 1101.0, 1e-9);  // tuned to 20 Hz
    // the first block tunes to 500 Hz and applies the stored slope
    o->process();
    EXPECT_NEAR(delayOf(c.boreLine), 42.6, 1e-4);
    EXPECT_EQ(c.lastFrequency, 500.0f);
    EXPECT_EQ(c.reed.slope, 0.5f);
    EXPECT_EQ(c.vibrato.rate, 1024.0f * (1.0f / 44100.0f) * 5.0f);
}

TEST_F(ClarinetTest, BoreDelays) {
    struct Case {
        const char* what;
        float rate, frequency;
        double bore;
    } cases[] = {
        {"500 Hz", 44100, 500, 42.6},
        {"20 Hz", 44100, 20, 1101},
        {"10 Hz tunes as 20 Hz", 44100, 10, 1101},
        {"0 Hz likewise", 44100, 0, 1101},
        {"negative likewise", 44100, -300, 1101},
        {"NaN likewise", 44100, kNaN, 1101},
        {"-inf likewise", 44100, -kInf, 1101},
        {"20 Hz fits at 88200", 88200, 20, 2203.5},
        {"beyond the line: the longest delay", 96000, 20, 2204},
        {"a rate of 48000", 48000, 440, 48000.0 / 440 * 0.5 - 1.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = make(c.rate);
        o->send("freq", {c.frequency});
        o->process();
        EXPECT_NEAR(delayOf(o->as<Clarinet>().boreLine), c.bore, 1e-3);
    }
}

TEST_F(ClarinetTest, ChangesApplyAtBlockStartAgainstTheLastApplied) {
    auto o = make();
    Clarinet& c = o->as<Clarinet>();
    o->process();

    // handlers only store
    o->send("freq", {220.0f});
    o->sendFloat(0, -0.3f);
    EXPECT_NEAR(delayOf(c.boreLine), 42.6, 1e-4);
    EXPECT_EQ(c.reed.slope, 0.5f);

    // of several values within one block the last counts
    o->send("freq", {330.0f});
    o->process();
    EXPECT_NEAR(delayOf(c.boreLine), 44100.0 / 330 * 0.5 - 1.5, 1e-4);
    EXPECT_EQ(c.reed.slope, -0.3f);  // the float -0.3 restores the initial slope

    // the reed slope is copied every block, even over a direct change
    c.reed.slope = 0.9f;
    o->process();
    EXPECT_EQ(c.reed.slope, -0.3f);
}

TEST_F(ClarinetTest, DspRateRetunesOnlyOnTheNextChange) {
    auto o = make();
    Clarinet& c = o->as<Clarinet>();
    o->run(2);
    o->dsp(64, 48000);
    EXPECT_EQ(c.sampleRate, 48000.0f);
    EXPECT_EQ(c.oneOverSampleRate, 1.0f / 48000.0f);
    o->send("freq", {500.0f});  // the value last applied: no retune
    o->run(2);
    EXPECT_NEAR(delayOf(c.boreLine), 42.6, 1e-4);
    EXPECT_EQ(c.vibrato.rate, 1024.0f * (1.0f / 48000.0f) * 5.0f);
    o->send("freq", {501.0f});
    o->process();
    EXPECT_NEAR(delayOf(c.boreLine), 48000.0 / 501 * 0.5 - 1.5, 1e-4);
}

TEST_F(ClarinetTest, FirstSamplesOfANoiseFreeNote) {
    // Without noise and vibrato the breath is exactly P; the empty bore gives
    // d = -P, the reed 0.7 + 0.5 * d, and P + d * reed enters the bore, which
    // first comes out 42.6 samples later weighted by the interpolation.
    auto o = make();
    o->send("noiseGain", {0.0f});
    o->send("vibrGain", {0.0f});
    auto y = o->run(2);
    const Clarinet& c = o->as<Clarinet>();
    const float p = 0.05f;
    const float reed = 0.7f + 0.5f * static_cast<float>(-static_cast<double>(p));
    const float entering = static_cast<float>(p + (-static_cast<double>(p)) * reed);
    for (int i = 0; i < 42; ++i) ASSERT_EQ(y[i], 0.0f) << i;
    EXPECT_EQ(y[42], entering * c.boreLine.alpha);
    EXPECT_NEAR(y[43], entering, 1e-9);
    EXPECT_NEAR(entering, 0.01625, 1e-8);
}

TEST_F(ClarinetTest, NoiseDrawsOncePerSampleAndNoiseFreeIsDeterministic) {
    auto o = make();
    rng::seed(1);
    o->process();
    std::uint32_t expected = 1;
    for (int i = 0; i < 64; ++i) expected = expected * 214013u + 2531011u;
    EXPECT_EQ(rng::state, expected);

    auto render = [&](std::uint32_t seed, float noise) {
        auto c = make();
        speak(*c, 440);
        c->send("noiseGain", {noise});
        c->send("vibrGain", {0.0f});
        rng::seed(seed);
        return c->run(200);
    };
    EXPECT_EQ(render(1, 0.0f), render(12345, 0.0f));
    EXPECT_NE(render(1, 0.2f), render(12345, 0.2f));
}

TEST_F(ClarinetTest, ZeroPressureIsSilentFromAQuietStart) {
    auto o = make();
    speak(*o, 440);
    o->send("maxPressure", {0.0f});
    for (float v : o->run(100)) ASSERT_EQ(v, 0.0f);
}

TEST_F(ClarinetTest, DefaultsSitBelowTheThresholdOfOscillation) {
    // The default pressure (0.05) with the default positive slope gives a
    // small constant and a little filtered breath noise, no tone.
    auto o = make();
    auto y = o->run(1400);
    const Stats s = stats(y, y.size() / 2);
    EXPECT_TRUE(s.finite);
    EXPECT_NEAR(s.mean, 0.0101, 0.001);
    EXPECT_LT(s.deviation, 0.005);
}

TEST_F(ClarinetTest, SpeaksWithTheInitialSlopeAndMorePressure) {
    // Slope -0.3 and pressure 0.8 make it oscillate, at the requested pitch.
    struct Case {
        float rate, frequency;
    } cases[] = {{44100, 146.83f}, {44100, 261.63f}, {44100, 440}, {44100, 880}, {48000, 261.63f}, {48000, 659.26f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate);
        rng::seed(1);
        auto o = make(c.rate);
        speak(*o, c.frequency);
        auto y = o->run(int(c.rate / 64));
        const Stats s = stats(y, y.size() / 2);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.deviation, 0.4);
        EXPECT_LT(s.peak, 1.0);
        EXPECT_NEAR(cents(pitchOf(y, y.size() / 2, c.rate), c.frequency), 0.0, 3.0);
    }
    // with the initial slope but too little pressure it does not speak
    auto o = make();
    o->sendFloat(0, -0.3f);
    o->send("maxPressure", {0.4f});
    auto y = o->run(700);
    EXPECT_LT(stats(y, y.size() / 2).deviation, 0.02);
}

TEST_F(ClarinetTest, SignalAtTheFirstInletChangesNothing) {
    std::vector<float> input(64);
    for (int i = 0; i < 64; ++i) input[i] = std::sin(0.3f * i) * 100.0f;
    auto render = [&](bool connected, sim::Buffers layout) {
        rng::seed(1);
        auto o = sim::create("clarinet~");
        o->dsp(64, 44100, layout);
        speak(*o, 440);
        std::vector<float> all;
        for (int b = 0; b < 100; ++b) {
            auto out = connected ? o->process({input}) : o->process();
            all.insert(all.end(), out[0].begin(), out[0].end());
        }
        return all;
    };
    const auto open = render(false, sim::Buffers::Separate);
    EXPECT_EQ(render(true, sim::Buffers::Separate), open);
    EXPECT_EQ(render(true, sim::Buffers::InPlace), open);
}

TEST_F(ClarinetTest, RepeatedDspKeepsTheState) {
    rng::seed(1);
    auto a = make();
    speak(*a, 440);
    auto first = a->run(50);
    a->dsp(64, 44100);
    auto second = a->run(50);
    first.insert(first.end(), second.begin(), second.end());
    rng::seed(1);
    auto b = make();
    speak(*b, 440);
    EXPECT_EQ(b->run(100), first);
}

TEST_F(ClarinetTest, ANoteLeftToDieReachesExactSilence) {
    auto o = make();
    speak(*o, 220);
    o->run(300);
    o->send("maxPressure", {0.0f});
    auto y = o->run(700);  // about 1 s
    for (size_t i = y.size() - 64 * 100; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
    const Clarinet& c = o->as<Clarinet>();
    EXPECT_EQ(c.reflectionFilter.previousInput, 0.0f);
    for (int32_t i = 0; i < c.boreLine.length; ++i) ASSERT_EQ(c.boreLine.buffer[i], 0.0f) << i;
}

TEST_F(ClarinetTest, PoisonedStateRecovers) {
    struct Poison {
        const char* what;
        void (*apply)(Clarinet&);
    } poisons[] = {
        {"bore cell", [](Clarinet& c) { c.boreLine.buffer[(c.boreLine.outPoint + 20) % c.boreLine.length] = kNaN; }},
        {"a cluster in the bore", [](Clarinet& c) {
             for (int i = 0; i < 20; ++i) c.boreLine.buffer[(c.boreLine.outPoint + 10 + i) % c.boreLine.length] = kInf;
         }},
        {"bore output", [](Clarinet& c) { c.boreLine.lastOutput = -kInf; }},
        {"loss filter", [](Clarinet& c) { c.reflectionFilter.previousInput = kNaN; }},
    };
    for (const auto& p : poisons) {
        SCOPED_TRACE(p.what);
        auto o = make();
        speak(*o, 440);
        o->run(100);
        p.apply(o->as<Clarinet>());
        o->run(100);
        const Stats s = stats(o->run(200));
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.deviation, 0.4);  // speaking again
    }
}

TEST_F(ClarinetTest, BadInputNeverHangsCrashesOrSticks) {
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f, 1e-30f};
    const char* selectors[] = {"float", "noiseGain", "vibrGain", "maxPressure", "vf", "freq"};
    for (const char* sel : selectors)
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << sel << " " << v);
            auto o = make();
            speak(*o, 440);
            o->run(5);
            if (std::string(sel) == "float") o->sendFloat(0, v);
            else o->send(sel, {v});
            o->run(20);
            const Clarinet& c = o->as<Clarinet>();
            ASSERT_GE(c.boreLine.outPoint, 0);
            ASSERT_LT(c.boreLine.outPoint, c.boreLine.length);
            ASSERT_GE(c.boreLine.inPoint, 0);
            ASSERT_LT(c.boreLine.inPoint, c.boreLine.length);
            ASSERT_GE(c.vibrato.phase, 0.0f);
            ASSERT_LT(c.vibrato.phase, 1024.0f);
            // back to speaking settings: it recovers and speaks (a bore filled
            // with values near 1e25 takes a few seconds to lose them at 0.95 a trip)
            speak(*o, 441);
            o->send("noiseGain", {0.2f});
            o->send("vibrGain", {0.1f});
            o->send("vf", {5.0f});
            o->run(4000);
            const Stats s = stats(o->run(100));
            EXPECT_TRUE(s.finite);
            EXPECT_LT(s.peak, 1.0);
            EXPECT_GT(s.deviation, 0.4);
        }
}

TEST_F(ClarinetTest, MemoryIsReturnedWithItsSize) {
    const std::size_t before = testhost::liveBytes();
    auto o = sim::create("clarinet~");
    EXPECT_EQ(testhost::liveBytes() - before, 2205u * sizeof(float));
    o.reset();
    EXPECT_EQ(testhost::liveBytes(), before);
}

TEST_F(ClarinetTest, OutOfMemoryLeavesASilentLiveObject) {
    testhost::failNextAllocations(1);
    auto o = make();
    testhost::failNextAllocations(0);
    EXPECT_EQ(testhost::consoleTexts(), (std::vector<std::string>{"error: DlineA: out of memory",
                                                                  "clarinet~: a single reed on a cylindrical bore"}));
    speak(*o, 220);
    for (float v : o->run(50)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
