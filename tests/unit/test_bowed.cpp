// bowed~ driven in-process: construction, tuning and bow position, the
// block-start comparisons, vibrato, sample-rate changes, speaking settings
// and pitch, decay, bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "physical/bowed.h"
#include "sim.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(std::is_trivially_copyable_v<Bowed> && std::is_standard_layout_v<Bowed>);

// The delay a linear line is set to, from its read and write positions.
double delayOf(const DlineL& d) {
    double lag = d.inPoint - (d.outPoint + static_cast<double>(d.alpha));
    while (lag < 0) lag += d.length;
    return lag;
}

struct Stats {
    bool finite = true;
    double peak = 0, rms = 0;
};

Stats stats(const std::vector<float>& y, size_t from = 0) {
    Stats s;
    for (size_t i = from; i < y.size(); ++i) {
        s.finite &= std::isfinite(y[i]);
        s.peak = std::max(s.peak, double(std::fabs(y[i])));
        s.rms += double(y[i]) * y[i];
    }
    s.rms = std::sqrt(s.rms / double(y.size() - from));
    return s;
}

// Fundamental by autocorrelation: the earliest lag whose peak reaches 90% of
// the largest between 60 Hz and 4 kHz, refined by a parabola.
double pitchOf(const std::vector<float>& y, size_t from, double rate) {
    const int minLag = int(rate / 4000), maxLag = int(rate / 60);
    const int window = int(y.size() - from) - maxLag - 2;
    std::vector<double> r(maxLag + 2);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i) r[lag] += double(y[from + i]) * y[from + i + lag];
    double largest = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) largest = std::max(largest, r[lag]);
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[lag] >= 0.9 * largest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            return rate / (lag + 0.5 * (a - c) / (a - 2 * b + c));
        }
    return 0;
}

std::unique_ptr<sim::Object> make(float rate = 44100) {
    testhost::setSampleRate(rate);
    auto o = sim::create("bowed~");
    testhost::setSampleRate(44100);
    o->dsp(64, rate);
    return o;
}

TEST(Bowed, PortsAndGreeting) {
    testhost::clearConsole();
    auto o = sim::create("bowed~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"scritch, scritch, SCRITCH..."});
    ASSERT_EQ(o->inletCount(), 6);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"bpos", "bv", "vf", "va", "freq"};
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
        EXPECT_TRUE(o->hasMethod(selectors[i - 1]));
    }
    ASSERT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_FALSE(o->sendBang());
}

TEST(Bowed, ConstructorState) {
    for (float rate : {44100.0f, 48000.0f}) {
        testhost::setSampleRate(rate);
        auto o = sim::create("bowed~");
        testhost::setSampleRate(44100);
        const Bowed& b = o->as<Bowed>();
        EXPECT_EQ(b.frictionSlope, 0.5f);
        EXPECT_EQ(b.bowPosition, 0.15f);
        EXPECT_EQ(b.bowVelocity, 0.5f);
        EXPECT_EQ(b.vibratoFreq, 0.5f);
        EXPECT_EQ(b.vibratoAmp, 0.05f);
        EXPECT_EQ(b.frequency, 440.0f);
        EXPECT_EQ(b.lastFrequency, 440.0f);
        EXPECT_EQ(b.appliedBowPosition, 0.127236f);
        EXPECT_EQ(b.sampleRate, rate);
        EXPECT_EQ(b.oneOverSampleRate, 1.0f / rate);
        EXPECT_EQ(b.baseDelay, static_cast<float>(rate / 440.0f - 4.0));
        EXPECT_EQ(b.neckDelay.length, 882);
        EXPECT_EQ(b.bridgeDelay.length, 441);
        // tuned while the applied bow position was still 0: all on the neck side
        EXPECT_NEAR(delayOf(b.neckDelay), b.baseDelay, 1e-4);
        EXPECT_EQ(delayOf(b.bridgeDelay), 0.0);
        const float pole = static_cast<float>(0.6 - 2205.0 / rate);
        EXPECT_EQ(b.reflectionFilter.pole, pole);
        EXPECT_EQ(b.reflectionFilter.gain, 0.95f);
        EXPECT_EQ(b.reflectionFilter.inputGain, 0.95f * (1 - pole));
        EXPECT_FLOAT_EQ(b.bodyFilter.poleCoeffs[0], float(2 * 0.85 * std::cos(6.283185307 * 500 / rate)));
        EXPECT_EQ(b.bodyFilter.poleCoeffs[1], -(0.85f * 0.85f));
        EXPECT_EQ(b.bodyFilter.zeroCoeffs[0], 0.0f);
        EXPECT_EQ(b.bodyFilter.zeroCoeffs[1], -1.0f);
        EXPECT_EQ(b.bodyFilter.gain, 0.2f);
        EXPECT_EQ(b.bowTable.offset, 0.0f);
        EXPECT_EQ(b.bowTable.slope, 3.0f);
        EXPECT_EQ(b.vibrato.rate, 1024.0f * 5.925f * (1.0f / rate));
        EXPECT_EQ(b.vibrato.phase, 0.0f);
    }
}

TEST(Bowed, FirstBlockAppliesSlopePositionAndVibratoRate) {
    auto o = make();
    o->send("va", {0.0f});  // keeps the neck length still
    o->process();
    const Bowed& b = o->as<Bowed>();
    EXPECT_EQ(b.bowTable.slope, 0.5f);
    EXPECT_EQ(b.appliedBowPosition, 0.15f);
    EXPECT_NEAR(delayOf(b.bridgeDelay), b.baseDelay * 0.15f, 1e-4);
    EXPECT_NEAR(delayOf(b.neckDelay), b.baseDelay * (1 - 0.15f), 1e-4);
    EXPECT_EQ(b.vibrato.rate, 1024.0f * (1.0f / 44100) * 0.5f);
}

TEST(Bowed, FrequencySetting) {
    struct Case {
        float freq;
        float base;           // expected baseDelay
        double bridge, neck;  // expected delays at bow position 0.15
    };
    const float low = 44100.0f / 20 - 4;  // 2201
    const Case cases[] = {
        {10, low, low * 0.15f, 881},  // raised to 20 Hz, neck side limited by its line
        {20, low, low * 0.15f, 881},
        {-300, low, low * 0.15f, 881},
        {-kInf, low, low * 0.15f, 881},
        {220, 44100.0f / 220 - 4, (44100.0f / 220 - 4) * 0.15f, (44100.0f / 220 - 4) * 0.85f},
        {1000, 40.1f, 40.1f * 0.15f, 40.1f * 0.85f},
        // a negative length reads ahead of the write position: the line's length minus it
        {kInf, -4, 441 - 0.6, 882 - 3.4},
        {1e30f, -4, 441 - 0.6, 882 - 3.4},
        // NaN lengths are taken as 0
        {kNaN, kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        auto o = make();
        o->send("va", {0.0f});
        o->send("freq", {c.freq});
        o->run(2);
        const Bowed& b = o->as<Bowed>();
        if (std::isnan(c.base)) EXPECT_TRUE(std::isnan(b.baseDelay));
        else EXPECT_FLOAT_EQ(b.baseDelay, c.base) << c.freq;
        EXPECT_NEAR(delayOf(b.bridgeDelay), c.bridge, 1e-3) << c.freq;
        EXPECT_NEAR(delayOf(b.neckDelay), c.neck, 2e-3) << c.freq;
        auto y = o->run(100);
        EXPECT_TRUE(stats(y).finite) << c.freq;
    }
}

TEST(Bowed, FrequencyAppliedOnlyWhenChangedAndLastInBlockWins) {
    auto o = make();
    Bowed& b = o->as<Bowed>();
    o->dsp(64, 48000);  // the rate changes, the tuning does not
    EXPECT_EQ(b.sampleRate, 48000.0f);
    const float pole = static_cast<float>(0.6 - 2205.0 * (1.0f / 48000));
    EXPECT_EQ(b.reflectionFilter.pole, pole);
    EXPECT_EQ(b.reflectionFilter.inputGain, 0.95f * (1 - pole));
    o->send("freq", {440.0f});  // equal to the last applied value
    o->run(2);
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 440 - 4.0));
    o->send("freq", {300.0f});
    o->send("freq", {441.0f});
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 440 - 4.0));  // stored only
    o->process();
    EXPECT_EQ(b.baseDelay, static_cast<float>(48000.0f / 441 - 4.0));
    EXPECT_EQ(b.lastFrequency, 441.0f);
}

TEST(Bowed, HandlersOnlyStore) {
    auto o = make();
    o->process();
    Bowed& b = o->as<Bowed>();
    const Bowed before = b;
    o->sendFloat(0, 2.0f);
    o->send("bpos", {0.3f});
    o->send("bv", {0.2f});
    o->send("vf", {6.0f});
    o->send("va", {0.01f});
    o->send("freq", {330.0f});
    EXPECT_EQ(b.frictionSlope, 2.0f);
    EXPECT_EQ(b.bowPosition, 0.3f);
    EXPECT_EQ(b.bowVelocity, 0.2f);
    EXPECT_EQ(b.vibratoFreq, 6.0f);
    EXPECT_EQ(b.vibratoAmp, 0.01f);
    EXPECT_EQ(b.frequency, 330.0f);
    EXPECT_EQ(b.bowTable.slope, before.bowTable.slope);
    EXPECT_EQ(b.appliedBowPosition, before.appliedBowPosition);
    EXPECT_EQ(b.baseDelay, before.baseDelay);
    EXPECT_EQ(b.vibrato.rate, before.vibrato.rate);
    EXPECT_EQ(b.neckDelay.outPoint, before.neckDelay.outPoint);
    o->process();
    EXPECT_EQ(b.bowTable.slope, 2.0f);
    EXPECT_EQ(b.appliedBowPosition, 0.3f);
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 330 - 4.0));
    EXPECT_EQ(b.vibrato.rate, 1024.0f * (1.0f / 44100) * 6.0f);
}

TEST(Bowed, FloatAtEachInletEqualsItsMessage) {
    const struct {
        int inlet;
        const char* selector;
        float value;
    } cases[] = {{1, "bpos", 0.4f}, {2, "bv", 0.3f}, {3, "vf", 4.0f}, {4, "va", 0.02f}, {5, "freq", 300.0f}};
    for (const auto& c : cases) {
        auto a = make(), b = make();
        a->sendFloat(c.inlet, c.value);
        b->send(c.selector, {c.value});
        const auto y = a->run(40);
        EXPECT_EQ(y, b->run(40)) << c.selector;
        EXPECT_NE(y, make()->run(40)) << c.selector;
    }
}

TEST(Bowed, BowPositionZeroPutsTheWholeStringOnTheNeckSide) {
    for (float freq : {440.0f, 100.0f, 30.0f}) {
        auto o = make();
        o->send("va", {0.0f});
        o->send("freq", {freq});
        o->send("bpos", {0.0f});
        o->run(3);
        const Bowed& b = o->as<Bowed>();
        EXPECT_EQ(delayOf(b.bridgeDelay), 0.0);
        EXPECT_NEAR(delayOf(b.neckDelay), std::min(b.baseDelay, 881.0f), 1e-3) << freq;
        EXPECT_TRUE(stats(o->run(50)).finite);
    }
}

TEST(Bowed, VibratoTicksOnlyWhenItsDepthIsPositive) {
    for (float depth : {0.0f, -0.5f, -kInf}) {
        auto o = make();
        o->send("va", {depth});
        o->run(10);
        EXPECT_EQ(o->as<Bowed>().vibrato.phase, 0.0f) << depth;
    }
    auto o = make();
    o->process();
    const Bowed& b = o->as<Bowed>();
    float phase = 0;
    for (int i = 0; i < 64; ++i) phase += b.vibrato.rate;
    EXPECT_FLOAT_EQ(b.vibrato.phase, phase);
}

TEST(Bowed, StillVibratoOffsetsTheNeckByAConstant) {
    auto o = make();
    Bowed& b = o->as<Bowed>();
    o->send("vf", {0.0f});
    o->send("va", {0.1f});
    b.vibrato.phase = 256;  // sine peak: v = 1
    o->run(3);
    EXPECT_EQ(b.vibrato.rate, 0.0f);
    EXPECT_EQ(b.vibrato.phase, 256.0f);
    EXPECT_NEAR(delayOf(b.neckDelay), (1 - 0.15f) * b.baseDelay + 1.0f * 0.1f * b.baseDelay, 1e-3);
}

TEST(Bowed, SignalAtTheFirstInletChangesNothing) {
    std::vector<float> noise(64);
    for (int i = 0; i < 64; ++i) noise[i] = std::sin(i * 0.7f) * 0.9f;
    for (sim::Buffers layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
        auto quiet = make(), fed = sim::create("bowed~");
        fed->dsp(64, 44100, layout);
        for (int block = 0; block < 50; ++block)
            ASSERT_EQ(fed->process({noise})[0], quiet->process()[0]) << block;
    }
}

TEST(Bowed, RebuildingTheChainKeepsTheState) {
    auto once = make(), twice = make();
    auto a = once->run(20);
    auto b = twice->run(10);
    twice->dsp(64, 44100);
    auto rest = twice->run(10);
    b.insert(b.end(), rest.begin(), rest.end());
    EXPECT_EQ(a, b);
}

// freq 440 at the bow's default sounds about 2.5 times higher (the bow locks
// onto the fifth partial); bowed at the middle it sounds about an octave
// below the requested frequency, as the string reflects at its neck end
// without inverting.
TEST(Bowed, SpeaksWithDefaultsAndHelpSettings) {
    {
        auto o = make();
        auto y = o->run(2 * 44100 / 64);
        const Stats s = stats(y, 44100);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.rms, 0.1);
        EXPECT_LT(s.peak, 1.5);
    }
    const struct {
        float rate, freq;
    } notes[] = {{44100, 262}, {44100, 440}, {44100, 784}, {48000, 440}, {48000, 1047}};
    for (const auto& n : notes) {
        auto o = make(n.rate);
        o->send("bpos", {0.5f});
        o->send("bv", {0.3f});
        o->send("va", {0.005f});
        o->send("vf", {5.0f});
        o->send("freq", {n.freq});
        auto y = o->run(int(1.5 * n.rate / 64));
        const Stats s = stats(y, size_t(n.rate / 2));
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.rms, 0.05) << n.freq;
        EXPECT_LT(s.peak, 1.0) << n.freq;
        // half the frequency of a loop of sr/f - 1 samples
        const double expected = n.freq / (2.0 * (1.0 - n.freq / n.rate));
        EXPECT_NEAR(pitchOf(y, size_t(n.rate / 2), n.rate) / expected, 1.0, 0.005) << n.freq;
    }
}

TEST(Bowed, LiftedBowLetsTheNoteDie) {
    for (float position : {0.15f, 0.5f}) {
        auto o = make();
        o->send("bpos", {position});
        o->run(200);
        o->send("bv", {0.0f});
        o->run(2 * 44100 / 64);
        const Stats s = stats(o->run(100));
        EXPECT_TRUE(s.finite);
        EXPECT_LT(s.peak, 1e-15) << position;
    }
}

TEST(Bowed, RecoversFromPoisonedState) {
    const struct {
        const char* name;
        void (*poison)(Bowed&);
    } cases[] = {
        {"neck cells", [](Bowed& b) { b.neckDelay.buffer[b.neckDelay.outPoint] = kNaN; }},
        {"bridge output", [](Bowed& b) { b.bridgeDelay.lastOutput = kInf; }},
        {"reflection", [](Bowed& b) { b.reflectionFilter.previousOutput = kNaN; }},
        {"body", [](Bowed& b) { b.bodyFilter.state[0] = -kInf; }},
        {"everything",
         [](Bowed& b) {
             for (int32_t i = 0; i < b.bridgeDelay.length; ++i) b.bridgeDelay.buffer[i] = kNaN;
             b.neckDelay.lastOutput = kNaN;
             b.bodyFilter.state[1] = kNaN;
         }},
    };
    for (const auto& c : cases) {
        auto o = make();
        o->run(20);
        c.poison(o->as<Bowed>());
        o->run(50);
        const Stats s = stats(o->run(200));
        EXPECT_TRUE(s.finite) << c.name;
        EXPECT_GT(s.rms, 0.05) << c.name;
    }
}

TEST(Bowed, BadInputNeverBreaksIt) {
    const char* selectors[] = {"", "bpos", "bv", "vf", "va", "freq"};
    const float defaults[] = {0.5f, 0.15f, 0.5f, 0.5f, 0.05f, 440.0f};
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f, 1e-30f};
    for (int k = 0; k < 6; ++k)
        for (float v : values) {
            auto o = make();
            const std::string sel = selectors[k];
            auto send = [&](float x) { sel.empty() ? o->sendFloat(0, x) : o->send(sel, {x}); };
            send(v);
            o->run(30);
            const Bowed& b = o->as<Bowed>();
            for (const DlineL* d : {&b.neckDelay, &b.bridgeDelay}) {
                ASSERT_GE(d->outPoint, 0);
                ASSERT_LT(d->outPoint, d->length);
                ASSERT_GE(d->inPoint, 0);
                ASSERT_LT(d->inPoint, d->length);
            }
            // back to its default, the string sounds again
            send(defaults[k]);
            o->run(100);
            const Stats s = stats(o->run(100));
            EXPECT_TRUE(s.finite) << sel << " " << v;
            EXPECT_GT(s.rms, 0.05) << sel << " " << v;
        }
}

TEST(Bowed, MemoryIsReturnedAndAFailedLineLeavesItSilent) {
    const size_t live = testhost::liveBytes();
    {
        auto o = make();
        EXPECT_EQ(testhost::liveBytes() - live, (882 + 441) * sizeof(float));
        o->run(5);
    }
    EXPECT_EQ(testhost::liveBytes(), live);
    testhost::clearConsole();
    testhost::failNextAllocations(1);
    {
        auto o = sim::create("bowed~");
        testhost::failNextAllocations(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(testhost::consoleTexts(),
                  (std::vector<std::string>{"error: DlineA: out of memory", "scritch, scritch, SCRITCH..."}));
        o->dsp(64, 44100);
        o->send("freq", {220.0f});
        for (float y : o->run(100)) ASSERT_EQ(y, 0.0f);
    }
    EXPECT_EQ(testhost::liveBytes(), live);
    EXPECT_EQ(testhost::badReleases(), 0);
}

}  // namespace
