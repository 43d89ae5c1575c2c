// flute~ driven in-process: construction, tuning of the bore and jet, the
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
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "host/random.h"
#include "physical/flute.h"
#include "sim.h"

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

static_assert(std::is_trivially_copyable_v<Flute> && std::is_standard_layout_v<Flute>);

// The delay a linear line is set to, from its read and write positions.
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

class FluteTest : public ::testing::Test {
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
        auto o = sim::create("flute~");
        testhost::setSampleRate(44100.0f);
        o->dsp(64, rate);
        return o;
    }
    // The settings the help patch and the demo phrase use.
    static void speak(sim::Object& o, float frequency) {
        o.sendFloat(0, 0.9f);
        o.send("jd", {0.32f});
        o.send("freq", {frequency});
    }
    std::size_t bytesBefore = 0;
};

TEST_F(FluteTest, InletsOutletAndGreeting) {
    auto o = sim::create("flute~");
    ASSERT_EQ(o->inletCount(), 6);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"jd", "ng", "vf", "va", "freq"};
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
    }
    ASSERT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_FALSE(o->sendBang());
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"you can play the flute too"});
}

TEST_F(FluteTest, ConstructedState) {
    auto o = sim::create("flute~");
    const Flute& f = o->as<Flute>();
    EXPECT_EQ(f.breathPressure, 0.5f);
    EXPECT_EQ(f.jetDelay, 0.0f);
    EXPECT_EQ(f.noiseGain, 0.15f);
    EXPECT_EQ(f.vibratoFreq, 0.5f);
    EXPECT_EQ(f.vibratoAmp, 0.05f);
    EXPECT_EQ(f.frequency, 440.0f);
    EXPECT_EQ(f.lastJetDelay, 0.32f);
    EXPECT_EQ(f.lastFrequency, 440.0f);
    EXPECT_EQ(f.boreLine.length, 882);
    EXPECT_EQ(f.jetLine.length, 441);
    EXPECT_FLOAT_EQ(f.reflectionFilter.pole, 0.65f);
    EXPECT_EQ(f.reflectionFilter.gain, -1.0f);
    EXPECT_FLOAT_EQ(f.reflectionFilter.inputGain, -0.35f);
    EXPECT_EQ(f.endReflection, 0.5f);
    EXPECT_EQ(f.jetReflection, 0.5f);
    EXPECT_EQ(f.jetRatio, 0.32f);
    EXPECT_EQ(f.sampleRate, 44100.0f);
    EXPECT_EQ(f.oneOverSampleRate, 1.0f / 44100.0f);
    EXPECT_NEAR(f.boreFrequency, 293.33, 0.005);
    EXPECT_NEAR(delayOf(f.boreLine), 148.34, 0.005);
    EXPECT_NEAR(delayOf(f.jetLine), 47.47, 0.005);
    EXPECT_EQ(f.vibrato.rate, 1.0f);
    EXPECT_EQ(f.vibrato.phase, 0.0f);
}

TEST_F(FluteTest, BoreAndJetDelays) {
    struct Case {
        const char* what;
        float rate, frequency, jetRatio;
        double bore, jet;
    } cases[] = {
        {"440 Hz", 44100, 440, 0.32f, 148.34, 47.47},
        {"a long jet", 44100, 440, 0.5f, 148.34, 74.17},
        {"about 75 Hz is the longest bore", 44100, 75, 0.32f, 880.0, 281.6},
        {"below 75 Hz saturates at 881", 44100, 60, 0.32f, 881, 352.16},
        {"0 Hz tunes to the lowest bore frequency", 44100, 0, 0.32f, 881, 440},
        {"negative pitch likewise", 44100, -440, 0.32f, 881, 440},
        {"-inf likewise", 44100, -kInf, 0.32f, 881, 440},
        {"a rate of 48000", 48000, 440, 0.32f, 161.64, 51.72},
        {"jet ratio 0", 44100, 440, 0.0f, 148.34, 0.0},
        {"jet ratio 1 is the whole bore", 44100, 440, 1.0f, 148.34, 148.34},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto o = make(c.rate);
        o->send("freq", {c.frequency});
        o->send("jd", {c.jetRatio});
        o->process();
        const Flute& f = o->as<Flute>();
        EXPECT_NEAR(delayOf(f.boreLine), c.bore, 0.01);
        EXPECT_NEAR(delayOf(f.jetLine), c.jet, 0.01);
        EXPECT_GE(f.boreFrequency, 0.00001f);
    }
}

TEST_F(FluteTest, FirstBlockAppliesJetRatioZero) {
    auto o = make();
    const Flute& f = o->as<Flute>();
    EXPECT_NEAR(delayOf(f.jetLine), 47.47, 0.005);
    o->process();
    EXPECT_EQ(f.jetRatio, 0.0f);
    EXPECT_EQ(f.lastJetDelay, 0.0f);
    EXPECT_EQ(delayOf(f.jetLine), 0.0);
    o->run(5);
    EXPECT_EQ(delayOf(f.jetLine), 0.0);  // until a "jd" arrives
    o->sendFloat(1, 0.32f);
    o->process();
    EXPECT_NEAR(delayOf(f.jetLine), 47.47, 0.005);
}

TEST_F(FluteTest, ChangesApplyAtBlockStartAgainstTheLastApplied) {
    auto o = make();
    Flute& f = o->as<Flute>();
    o->process();
    const double bore440 = delayOf(f.boreLine);

    // handlers only store
    o->send("freq", {220.0f});
    o->send("jd", {0.5f});
    EXPECT_EQ(delayOf(f.boreLine), bore440);
    EXPECT_EQ(f.jetRatio, 0.0f);

    // of several values within one block the last counts
    o->send("freq", {330.0f});
    o->send("jd", {0.25f});
    o->process();
    EXPECT_NEAR(delayOf(f.boreLine), 44100.0 / (330 * 0.66666) - 2, 0.005);
    EXPECT_NEAR(delayOf(f.jetLine), 0.25 * (44100.0 / (330 * 0.66666) - 2), 0.005);
    EXPECT_EQ(f.lastFrequency, 330.0f);
    EXPECT_EQ(f.lastJetDelay, 0.25f);

    // a repeated value is not applied again: the lines keep their positions
    // relative to each other even when a retune would move them
    f.jetRatio = 0.1f;  // a retune of the jet would now use this ratio
    o->send("freq", {330.0f});
    o->send("jd", {0.25f});
    o->process();
    EXPECT_EQ(f.jetRatio, 0.1f);

    // the other parameters are read every block
    o->send("vf", {4.0f});
    o->process();
    EXPECT_EQ(f.vibrato.rate, 1024.0f * (1.0f / 44100.0f) * 4.0f);
}

TEST_F(FluteTest, DspRateChangesThePoleAndRetunesOnlyOnTheNextChange) {
    auto o = make();
    Flute& f = o->as<Flute>();
    o->run(2);
    const double bore = delayOf(f.boreLine);
    o->dsp(64, 48000);
    EXPECT_EQ(f.sampleRate, 48000.0f);
    EXPECT_EQ(f.oneOverSampleRate, 1.0f / 48000.0f);
    EXPECT_EQ(f.reflectionFilter.pole, static_cast<float>(0.7 - 2205.0 * (1.0f / 48000.0f)));
    EXPECT_FLOAT_EQ(f.reflectionFilter.inputGain, -(1.0f - f.reflectionFilter.pole));
    o->send("freq", {440.0f});  // the values last applied: no retune
    o->send("jd", {0.0f});
    o->run(2);
    EXPECT_NEAR(delayOf(f.boreLine), bore, 1e-9);
    EXPECT_EQ(delayOf(f.jetLine), 0.0);
    EXPECT_NEAR(f.vibrato.rate, 1024.0 / 48000 * 0.5, 1e-9);
    o->send("freq", {441.0f});
    o->process();
    EXPECT_NEAR(delayOf(f.boreLine), 48000.0 / (441 * 0.66666) - 2, 0.005);
}

TEST_F(FluteTest, FirstSamplesOfANoiseFreeNote) {
    // With no noise and no vibrato the breath is exactly 0.5; the jet (delay 0)
    // gives 0.5 * (0.25 - 1) = -0.375 into the empty bore, which first comes
    // out 148.34 samples later, weighted by the line's interpolation.
    struct Case {
        float rate;
        int first;
    } cases[] = {{44100, 148}, {48000, 161}};
    for (const auto& c : cases) {
        auto o = make(c.rate);
        o->send("ng", {0.0f});
        o->send("va", {0.0f});
        auto y = o->run(4);
        const Flute& f = o->as<Flute>();
        for (int i = 0; i < c.first; ++i) ASSERT_EQ(y[i], 0.0f) << i;
        EXPECT_EQ(y[c.first], -0.375f * f.boreLine.alpha);
        EXPECT_NEAR(y[c.first + 1], -0.375, 1e-7);
    }
}

TEST_F(FluteTest, NoiseDrawsOncePerSampleAndNoiseFreeIsDeterministic) {
    auto o = make();
    rng::seed(1);
    o->process();
    std::uint32_t expected = 1;
    for (int i = 0; i < 64; ++i) expected = expected * 214013u + 2531011u;
    EXPECT_EQ(rng::state, expected);

    auto render = [&](std::uint32_t seed, float noise) {
        auto f = make();
        speak(*f, 523.25f);
        f->send("ng", {noise});
        rng::seed(seed);
        return f->run(200);
    };
    EXPECT_EQ(render(1, 0.0f), render(12345, 0.0f));
    EXPECT_NE(render(1, 0.15f), render(12345, 0.15f));
}

TEST_F(FluteTest, VibratoFrequencyZeroHoldsThePhase) {
    auto o = make();
    Flute& f = o->as<Flute>();
    o->run(10);
    o->send("vf", {0.0f});
    o->process();
    const float phase = f.vibrato.phase;
    o->run(10);
    EXPECT_EQ(f.vibrato.rate, 0.0f);
    EXPECT_EQ(f.vibrato.phase, phase);
    // "va 0" removes it: the vibrato frequency then makes no difference
    auto render = [&](float vibratoFreq) {
        rng::seed(1);
        auto f = make();
        speak(*f, 440);
        f->send("va", {0.0f});
        f->send("vf", {vibratoFreq});
        return f->run(100);
    };
    EXPECT_EQ(render(5.0f), render(0.5f));
}

TEST_F(FluteTest, ZeroBreathIsSilentFromAQuietStart) {
    auto o = make();
    o->sendFloat(0, 0.0f);
    o->send("jd", {0.32f});
    for (float v : o->run(100)) ASSERT_EQ(v, 0.0f);
}

TEST_F(FluteTest, DefaultsSitBelowTheThresholdOfOscillation) {
    // The default breath (0.5) with the jet delay of 0 gives only the jet's
    // constant -0.375 and a little filtered breath noise.
    auto o = make();
    auto y = o->run(1400);
    const Stats s = stats(y, y.size() / 2);
    EXPECT_TRUE(s.finite);
    EXPECT_NEAR(s.mean, -0.37, 0.01);
    EXPECT_LT(s.deviation, 0.02);
}

TEST_F(FluteTest, SpeaksWithBreathAboveThreshold) {
    // Breath 0.9 and a jet ratio of 0.32 make it oscillate. The sounding pitch
    // is that of the loop, a little sharp of the requested pitch (about 1.4%
    // at 440 Hz); these are the measured figures.
    struct Case {
        float rate, frequency;
        double sounding;
    } cases[] = {
        {44100, 261.63f, 267.4}, {44100, 440, 446.4}, {44100, 659.26f, 667.1}, {44100, 880, 888.8},
        {48000, 261.63f, 267.8}, {48000, 440, 446.4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz at " << c.rate);
        rng::seed(1);
        auto o = make(c.rate);
        speak(*o, c.frequency);
        auto y = o->run(int(c.rate / 64));
        const Stats s = stats(y, y.size() / 2);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.deviation, 0.5);
        EXPECT_LT(s.peak, 2.0);
        EXPECT_NEAR(cents(pitchOf(y, y.size() / 2, c.rate), c.sounding), 0.0, 5.0);
    }
    // just below the threshold it does not speak
    auto o = make();
    o->sendFloat(0, 0.7f);
    o->send("jd", {0.32f});
    o->send("va", {0.0f});
    auto y = o->run(700);
    EXPECT_LT(stats(y, y.size() / 2).deviation, 0.1);
}

TEST_F(FluteTest, SignalAtTheFirstInletChangesNothing) {
    std::vector<float> input(64);
    for (int i = 0; i < 64; ++i) input[i] = std::sin(0.3f * i) * 100.0f;
    auto render = [&](bool connected, sim::Buffers layout) {
        rng::seed(1);
        testhost::setSampleRate(44100);
        auto o = sim::create("flute~");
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

TEST_F(FluteTest, RepeatedDspKeepsTheState) {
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

TEST_F(FluteTest, ANoteLeftToDieReachesExactSilence) {
    auto o = make();
    speak(*o, 440);
    o->run(300);
    o->sendFloat(0, 0.0f);
    auto y = o->run(2000);  // about 3 s
    for (size_t i = y.size() - 64 * 100; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
    const Flute& f = o->as<Flute>();
    EXPECT_EQ(f.reflectionFilter.previousOutput, 0.0f);
    EXPECT_EQ(f.dcBlocker.previousOutput, 0.0f);
    EXPECT_EQ(f.dcBlocker.previousInput, 0.0f);
    for (const DlineL* d : {&f.boreLine, &f.jetLine})
        for (int32_t i = 0; i < d->length; ++i) ASSERT_EQ(d->buffer[i], 0.0f) << i;
}

TEST_F(FluteTest, LeavesTheHostsFloatModeAsItFoundIt) {
#if defined(__SSE__)
    const unsigned before = _mm_getcsr();
    auto o = make();
    speak(*o, 440);
    o->run(10);
    o->sendFloat(0, 0.0f);
    o->run(10);
    EXPECT_EQ(_mm_getcsr(), before);
#endif
}

TEST_F(FluteTest, PoisonedStateRecovers) {
    struct Poison {
        const char* what;
        void (*apply)(Flute&);
    } poisons[] = {
        {"bore cell", [](Flute& f) { f.boreLine.buffer[(f.boreLine.outPoint + 20) % f.boreLine.length] = kNaN; }},
        {"bore output", [](Flute& f) { f.boreLine.lastOutput = kInf; }},
        {"jet cell", [](Flute& f) { f.jetLine.buffer[(f.jetLine.outPoint + 7) % f.jetLine.length] = -kInf; }},
        {"reflection filter", [](Flute& f) { f.reflectionFilter.previousOutput = kNaN; }},
        {"clusters in both lines", [](Flute& f) {
             for (int i = 0; i < 30; ++i) f.jetLine.buffer[(f.jetLine.outPoint + 5 + i) % f.jetLine.length] = kNaN;
             for (int i = 0; i < 20; ++i) f.boreLine.buffer[(f.boreLine.outPoint + 70 + i) % f.boreLine.length] = kInf;
         }},
        {"dc blocker", [](Flute& f) {
             f.dcBlocker.previousOutput = kNaN;
             f.dcBlocker.previousInput = kInf;
         }},
    };
    for (const auto& p : poisons) {
        SCOPED_TRACE(p.what);
        auto o = make();
        speak(*o, 440);
        o->run(100);
        p.apply(o->as<Flute>());
        o->run(100);
        auto y = o->run(200);
        const Stats s = stats(y);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.deviation, 0.5);  // speaking again
    }
}

TEST_F(FluteTest, BadInputNeverHangsCrashesOrSticks) {
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f, 1e-30f};
    const char* selectors[] = {"float", "jd", "ng", "vf", "va", "freq"};
    for (const char* sel : selectors)
        for (float v : values) {
            SCOPED_TRACE(testing::Message() << sel << " " << v);
            auto o = make();
            speak(*o, 440);
            o->run(5);
            if (std::string(sel) == "float") o->sendFloat(0, v);
            else o->send(sel, {v});
            o->run(20);
            const Flute& f = o->as<Flute>();
            for (const DlineL* d : {&f.boreLine, &f.jetLine}) {
                ASSERT_GE(d->outPoint, 0);
                ASSERT_LT(d->outPoint, d->length);
                ASSERT_GE(d->inPoint, 0);
                ASSERT_LT(d->inPoint, d->length);
            }
            ASSERT_GE(f.vibrato.phase, 0.0f);
            ASSERT_LT(f.vibrato.phase, 1024.0f);
            // back to speaking settings: it recovers and speaks
            speak(*o, 441);
            o->send("ng", {0.15f});
            o->send("vf", {0.5f});
            o->send("va", {0.05f});
            o->run(200);
            const Stats s = stats(o->run(100));
            EXPECT_TRUE(s.finite);
            EXPECT_LT(s.peak, 2.0);
            EXPECT_GT(s.deviation, 0.5);
        }
}

TEST_F(FluteTest, MemoryIsReturnedWithItsSize) {
    const std::size_t before = testhost::liveBytes();
    auto o = sim::create("flute~");
    EXPECT_EQ(testhost::liveBytes() - before, (882u + 441u) * sizeof(float));
    o.reset();
    EXPECT_EQ(testhost::liveBytes(), before);
}

TEST_F(FluteTest, OutOfMemoryLeavesASilentLiveObject) {
    struct Case {
        int failures;
        int errorLines;
    } cases[] = {{1, 1}, {2, 2}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        testhost::failNextAllocations(c.failures);
        auto o = make();
        testhost::failNextAllocations(0);
        std::vector<std::string> expected(c.errorLines, "error: DlineA: out of memory");
        expected.push_back("you can play the flute too");
        EXPECT_EQ(testhost::consoleTexts(), expected);
        speak(*o, 220);
        o->send("jd", {kNaN});
        for (float v : o->run(50)) ASSERT_EQ(v, 0.0f);
    }
    // only the jet line missing: no breath reaches the bore
    testhost::clearConsole();
    auto o = sim::create("flute~");
    o->as<Flute>().jetLine.free();
    o->dsp(64, 44100);
    speak(*o, 440);
    for (float v : o->run(50)) ASSERT_EQ(v, 0.0f);
}

}  // namespace
