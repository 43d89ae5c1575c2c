// clarinet~ driven in-process: construction, tuning of the bore, the
// block-start comparisons, sample-rate changes, first samples, speaking
// settings and pitch, decay, bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument_testing.h"
#include "physical/clarinet.h"
#include "plain_units.h"

namespace {

using namespace itest;

static_assert(std::is_trivially_copyable_v<Clarinet> && std::is_standard_layout_v<Clarinet>);

class ClarinetTest : public InstrumentTest {
protected:
    static std::unique_ptr<sim::Object> make(float rate = 44100.0f) { return makeAt("clarinet~", rate); }
    // The settings the help patch and the demo phrase use.
    static void speak(sim::Object& o, float frequency) {
        o.sendFloat(0, -0.3f);
        o.send("maxPressure", {0.8f});
        o.send("freq", {frequency});
    }
    static std::unique_ptr<sim::Object> speaking() {
        auto o = make();
        speak(*o, 440);
        return o;
    }
};

TEST_F(ClarinetTest, InletsOutletAndGreeting) {
    auto o = sim::create("clarinet~");
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"noiseGain", "vibrGain", "maxPressure", "vf", "freq"}));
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
    EXPECT_NEAR(linearDelay(c.boreLine), 1101.0, 1e-9);  // tuned to 20 Hz
    // the first block tunes to 500 Hz and applies the stored slope
    o->process();
    EXPECT_NEAR(linearDelay(c.boreLine), 42.6, 1e-4);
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
        EXPECT_NEAR(linearDelay(o->as<Clarinet>().boreLine), c.bore, 1e-3);
    }
}

TEST_F(ClarinetTest, ChangesApplyAtBlockStartAgainstTheLastApplied) {
    auto o = make();
    Clarinet& c = o->as<Clarinet>();
    o->process();

    // handlers only store
    o->send("freq", {220.0f});
    o->sendFloat(0, -0.3f);
    EXPECT_NEAR(linearDelay(c.boreLine), 42.6, 1e-4);
    EXPECT_EQ(c.reed.slope, 0.5f);

    // of several values within one block the last counts
    o->send("freq", {330.0f});
    o->process();
    EXPECT_NEAR(linearDelay(c.boreLine), 44100.0 / 330 * 0.5 - 1.5, 1e-4);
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
    EXPECT_NEAR(linearDelay(c.boreLine), 42.6, 1e-4);
    EXPECT_EQ(c.vibrato.rate, 1024.0f * (1.0f / 48000.0f) * 5.0f);
    o->send("freq", {501.0f});
    o->process();
    EXPECT_NEAR(linearDelay(c.boreLine), 48000.0 / 501 * 0.5 - 1.5, 1e-4);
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
    // By hand, the first reflections: at sample 44 the loss filter gives
    // 0.5 * (0.01625 + 0.0065), d = -0.95 * 0.011375 - 0.05 enters as
    // 0.05 + d * (0.7 + 0.5 d), and 42.6 samples on it comes out weighted 0.4.
    EXPECT_NEAR(y[85], 0.0154491565, 1e-7);
    EXPECT_NEAR(y[86], 0.0122624648, 1e-7);
    EXPECT_NEAR(y[87], 0.0081045083, 1e-7);
}

TEST_F(ClarinetTest, NoiseDrawsOncePerSampleAndNoiseFreeIsDeterministic) {
    expectOneDrawPerSample(*make(), 1);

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
    ASSERT_TRUE(allZero(o->run(100)));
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
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.4, 1.0, Level::Deviation));
        EXPECT_NEAR(cents(pitchByMeanFreeAutocorrelation(y, y.size() / 2, c.rate), c.frequency), 0.0, 3.0);
    }
    // with the initial slope but too little pressure it does not speak
    auto o = make();
    o->sendFloat(0, -0.3f);
    o->send("maxPressure", {0.4f});
    auto y = o->run(700);
    EXPECT_LT(stats(y, y.size() / 2).deviation, 0.02);
}

TEST_F(ClarinetTest, SignalAtTheFirstInletChangesNothing) {
    expectFirstInletIgnored(
        "clarinet~", [](sim::Object& o) { speak(o, 440); }, 100,
        [](std::size_t n) { return std::sin(0.3f * float(n % 64)) * 100.0f; });
}

TEST_F(ClarinetTest, RepeatedDspKeepsTheState) { expectDspAgainKeepsTheNote(speaking, 100); }

TEST_F(ClarinetTest, ANoteLeftToDieReachesExactSilence) {
    auto o = make();
    speak(*o, 220);
    o->run(300);
    o->send("maxPressure", {0.0f});
    auto y = o->run(700);  // about 1 s
    ASSERT_TRUE(allZero(y, y.size() - 64 * 100));
    const Clarinet& c = o->as<Clarinet>();
    EXPECT_EQ(c.reflectionFilter.previousInput, 0.0f);
    ASSERT_TRUE(lineIsClear(c.boreLine));
}

TEST_F(ClarinetTest, PoisonedStateRecovers) {
    const Poisoning<Clarinet> poisons[] = {
        {"bore cell", [](Clarinet& c) { c.boreLine.buffer[(c.boreLine.outPoint + 20) % c.boreLine.length] = kNaN; }},
        {"a cluster in the bore", [](Clarinet& c) {
             for (int i = 0; i < 20; ++i) c.boreLine.buffer[(c.boreLine.outPoint + 10 + i) % c.boreLine.length] = kInf;
         }},
        {"bore output", [](Clarinet& c) { c.boreLine.lastOutput = -kInf; }},
        {"loss filter", [](Clarinet& c) { c.reflectionFilter.previousInput = kNaN; }},
    };
    forEachPoisoning<Clarinet>(poisons, speaking, 100, [](sim::Object& o, const auto&) {
        o.run(100);
        EXPECT_TRUE(speaks(stats(o.run(200)), 0.4, kInf, Level::Deviation));  // speaking again
    });
}

TEST_F(ClarinetTest, BadInputNeverHangsCrashesOrSticks) {
    const std::vector<std::string> selectors = {"float", "noiseGain", "vibrGain", "maxPressure", "vf", "freq"};
    forEachBadInput(selectors, badValues({1e-30f}), [](const std::string& sel, float v) {
        auto o = speaking();
        o->run(5);
        send(*o, sel, v);
        o->run(20);
        const Clarinet& c = o->as<Clarinet>();
        ASSERT_TRUE(positionsInRange(c.boreLine));
        ASSERT_GE(c.vibrato.phase, 0.0f);
        ASSERT_LT(c.vibrato.phase, 1024.0f);
        // back to speaking settings: it recovers and speaks (a bore filled
        // with values near 1e25 takes a few seconds to lose them at 0.95 a trip)
        speak(*o, 441);
        o->send("noiseGain", {0.2f});
        o->send("vibrGain", {0.1f});
        o->send("vf", {5.0f});
        o->run(4000);
        EXPECT_TRUE(speaks(stats(o->run(100)), 0.4, 1.0, Level::Deviation));
    });
}

TEST_F(ClarinetTest, MemoryIsReturnedWithItsSize) {
    expectHoldsAndReturns([] { return sim::create("clarinet~"); }, 2205u * sizeof(float));
}

TEST_F(ClarinetTest, OutOfMemoryLeavesASilentLiveObject) {
    testhost::failNextAllocations(1);
    auto o = make();
    testhost::failNextAllocations(0);
    EXPECT_EQ(testhost::consoleTexts(), (std::vector<std::string>{"error: DlineA: out of memory",
                                                                  "clarinet~: a single reed on a cylindrical bore"}));
    speak(*o, 220);
    ASSERT_TRUE(allZero(o->run(50)));
}

// clarinet~ as its algorithm reads, in the test's own plain unit generators.
struct ClarinetReference {
    float reedSlope = 0.5f, noiseGain = 0.2f, vibrGain = 0.1f, maxPressure = 0.05f, vibratoFreq = 5.0f;
    float frequency = 500, lastFrequency = 0;
    plain::LinearLine bore{2205};
    plain::OneZero loss;
    plain::Vibrato vibrato;
    float sampleRate, oneOverSampleRate;

    explicit ClarinetReference(float sr) : sampleRate(sr), oneOverSampleRate(1.0f / sr) { setFrequency(0); }
    void setFrequency(float f) {
        if (!(f >= 20.0f)) f = 20.0f;
        bore.setDelay(float(double(sampleRate) / f * 0.5 - 1.5));
    }
    void set(const std::string& s, float v) {
        plain::store(s, v,
                     {{"float", &reedSlope},
                      {"noiseGain", &noiseGain},
                      {"vibrGain", &vibrGain},
                      {"maxPressure", &maxPressure},
                      {"vf", &vibratoFreq},
                      {"freq", &frequency}});
    }
    float reedLast = 0;
    void expectSameState(sim::Object& o) const {
        const Clarinet& c = o.as<Clarinet>();
        plain::expectSameLine(c.boreLine, bore, "bore");
        EXPECT_SAME_WORD(c.reflectionFilter.previousInput, loss.previous);
        EXPECT_SAME_WORD(c.reflectionFilter.lastOutput, loss.last);
        EXPECT_SAME_WORD(c.reed.lastOutput, reedLast);
        EXPECT_SAME_WORD(c.reed.slope, reedSlope);
        EXPECT_SAME_WORD(c.vibrato.phase, vibrato.phase);
    }
    void block(std::vector<float>& out, int n) {
        if (frequency != lastFrequency) setFrequency(frequency), lastFrequency = frequency;
        vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
        const double p = maxPressure, noise = double(noiseGain) * p;
        for (int i = 0; i < n; ++i) {
            double breath = p + noise * plain::noise();
            breath = breath + breath * vibrGain * vibrato.tick();
            const double d = -0.95 * loss.tick(bore.last) - breath;
            out.push_back(bore.tick(float(breath + d * (reedLast = plain::reed(0.7f, reedSlope, float(d))))));
        }
    }
};

// Default noise and vibrato below the threshold, then the note speaking,
// retuned mid-note, pressure, noise and vibrato changes, the pressure taken
// away and the note dying (while it stays above the loop guard's silence
// threshold), at two rates and block sizes.
TEST_F(ClarinetTest, SamplesMatchTheAlgorithmAsWritten) {
    const std::vector<plain::Cue> cues = {
        {20, "float", -0.3f},      {20, "maxPressure", 0.8f}, {80, "freq", 330.0f},  {120, "maxPressure", 0.6f},
        {120, "noiseGain", 0.05f}, {160, "vf", 6.5f},         {160, "vibrGain", 0.3f}, {200, "freq", 10.0f},
        {220, "freq", 659.0f},     {250, "maxPressure", 0.0f}};
    plain::expectSamplesAsWritten<ClarinetReference>(
        "clarinet~", cues, 270,
        [](const std::vector<float>& got, int blockSize) {
            EXPECT_GT(peak(got, 60 * blockSize, 250 * blockSize), 0.3f);  // it spoke
        });
}

// A NaN or an infinity in a line's cells, still to be read, plays out the
// same on both copies of the perform routine.
TEST_F(ClarinetTest, BothCopiesAgreeWithPoisonInTheLoop) {
    plain::expectCopiesAgreeWhenPoisoned<Clarinet>("clarinet~", [](sim::Object& o) { speak(o, 440); },
                                             [](Clarinet& c) { c.boreLine.buffer[(c.boreLine.outPoint + 20) % c.boreLine.length] = kNaN; c.boreLine.buffer[(c.boreLine.outPoint + 30) % c.boreLine.length] = -kInf; });
}

}  // namespace
