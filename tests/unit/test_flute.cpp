// flute~ driven in-process: construction, tuning of the bore and jet, the
// block-start comparisons, sample-rate changes, first samples, speaking
// settings and pitch, decay, bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "instrument_testing.h"
#include "physical/flute.h"
#include "plain_units.h"

namespace {

using namespace itest;

static_assert(std::is_trivially_copyable_v<Flute> && std::is_standard_layout_v<Flute>);

class FluteTest : public InstrumentTest {
protected:
    static std::unique_ptr<sim::Object> make(float rate = 44100.0f) { return makeAt("flute~", rate); }
    // The settings the help patch and the demo phrase use.
    static void speak(sim::Object& o, float frequency) {
        // All three take effect together at the next block. The jet ratio has to be sent because a
        // new object's own value is 0, and breath 0.9 is above the level at which the note starts.
        o.sendFloat(0, 0.9f);
        o.send("jd", {0.32f});
        o.send("freq", {frequency});
    }
    static std::unique_ptr<sim::Object> speaking() {
        auto o = make();
        speak(*o, 440);
        return o;
    }
};

TEST_F(FluteTest, InletsOutletAndGreeting) {
    auto o = sim::create("flute~");
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"jd", "ng", "vf", "va", "freq"}));
    EXPECT_FALSE(o->sendBang());
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"you can play the flute too"});
}

// Shows the object before a block has run. The stored jet delay 0 already differs from the last
// applied 0.32, so the first block will retune the jet, while the equal frequencies leave the bore
// alone.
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
    // The pole is 0.7 - 2205 / 44100 = 0.65, and with gain -1 the input gain is -(1 - 0.65) =
    // -0.35.
    EXPECT_FLOAT_EQ(f.reflectionFilter.pole, 0.65f);
    EXPECT_EQ(f.reflectionFilter.gain, -1.0f);
    EXPECT_FLOAT_EQ(f.reflectionFilter.inputGain, -0.35f);
    EXPECT_EQ(f.endReflection, 0.5f);
    EXPECT_EQ(f.jetReflection, 0.5f);
    EXPECT_EQ(f.jetRatio, 0.32f);
    EXPECT_EQ(f.sampleRate, 44100.0f);
    EXPECT_EQ(f.oneOverSampleRate, 1.0f / 44100.0f);
    // 440 * 0.66666 = 293.33 Hz gives a bore of 44100 / 293.33 - 2 = 148.34 samples; the jet takes
    // 0.32 of that. The vibrato rate below is 1 only until the first block works it out from the
    // vibrato frequency.
    EXPECT_NEAR(f.boreFrequency, 293.33, 0.005);
    EXPECT_NEAR(linearDelay(f.boreLine), 148.34, 0.005);
    EXPECT_NEAR(linearDelay(f.jetLine), 47.47, 0.005);
    EXPECT_EQ(f.vibrato.rate, 1.0f);
    EXPECT_EQ(f.vibrato.phase, 0.0f);
}

// The delays come from rate / (frequency * 0.66666) - 2. The jet takes its share before the bore
// is limited to its length less one: 60 Hz wants 1100.5 samples, so the bore stops at 881 but the
// jet gets 0.32 * 1100.5 = 352.16. At 0 Hz both hit their limits, 881 and 440.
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
        EXPECT_NEAR(linearDelay(f.boreLine), c.bore, 0.01);
        EXPECT_NEAR(linearDelay(f.jetLine), c.jet, 0.01);
        EXPECT_GE(f.boreFrequency, 0.00001f);
    }
}

// With nothing sent, the first block finds the stored ratio 0 unlike the applied 0.32 and shortens
// the jet to 0. This is why speak() sends a ratio along with the breath.
TEST_F(FluteTest, FirstBlockAppliesJetRatioZero) {
    auto o = make();
    const Flute& f = o->as<Flute>();
    EXPECT_NEAR(linearDelay(f.jetLine), 47.47, 0.005);
    o->process();
    EXPECT_EQ(f.jetRatio, 0.0f);
    EXPECT_EQ(f.lastJetDelay, 0.0f);
    EXPECT_EQ(linearDelay(f.jetLine), 0.0);
    o->run(5);
    EXPECT_EQ(linearDelay(f.jetLine), 0.0);  // until a "jd" arrives
    o->sendFloat(1, 0.32f);
    o->process();
    EXPECT_NEAR(linearDelay(f.jetLine), 47.47, 0.005);
}

TEST_F(FluteTest, ChangesApplyAtBlockStartAgainstTheLastApplied) {
    auto o = make();
    Flute& f = o->as<Flute>();
    o->process();
    const double bore440 = linearDelay(f.boreLine);

    // handlers only store
    o->send("freq", {220.0f});
    o->send("jd", {0.5f});
    EXPECT_EQ(linearDelay(f.boreLine), bore440);
    EXPECT_EQ(f.jetRatio, 0.0f);

    // of several values within one block the last counts
    o->send("freq", {330.0f});
    o->send("jd", {0.25f});
    o->process();
    EXPECT_NEAR(linearDelay(f.boreLine), 44100.0 / (330 * 0.66666) - 2, 0.005);
    EXPECT_NEAR(linearDelay(f.jetLine), 0.25 * (44100.0 / (330 * 0.66666) - 2), 0.005);
    EXPECT_EQ(f.lastFrequency, 330.0f);
    EXPECT_EQ(f.lastJetDelay, 0.25f);

    // a repeated value is not applied again: the lines keep their positions
    // relative to each other even when a retune would move them
    f.jetRatio = 0.1f;  // a retune of the jet would now use this ratio
    o->send("freq", {330.0f});
    o->send("jd", {0.25f});
    o->process();
    // The 0.1 was written directly into the object. Applying "jd 0.25" again would have put 0.25
    // here, so its survival proves that the comparison is with the value last applied.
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
    const double bore = linearDelay(f.boreLine);
    o->dsp(64, 48000);
    EXPECT_EQ(f.sampleRate, 48000.0f);
    EXPECT_EQ(f.oneOverSampleRate, 1.0f / 48000.0f);
    // The pole depends on the rate, 0.7 - 2205 / 48000 = 0.6540625, and the input gain has to
    // follow it. The expression is evaluated in double from the float reciprocal and rounded once,
    // which exact equality requires.
    EXPECT_EQ(f.reflectionFilter.pole, static_cast<float>(0.7 - 2205.0 * (1.0f / 48000.0f)));
    EXPECT_FLOAT_EQ(f.reflectionFilter.inputGain, -(1.0f - f.reflectionFilter.pole));
    o->send("freq", {440.0f});  // the values last applied: no retune
    o->send("jd", {0.0f});
    o->run(2);
    // The bore keeps its 148.34 samples although the rate has changed, until another frequency
    // arrives; 441 Hz then gives 48000 / 293.997 - 2 = 161.27.
    EXPECT_NEAR(linearDelay(f.boreLine), bore, 1e-9);
    EXPECT_EQ(linearDelay(f.jetLine), 0.0);
    EXPECT_NEAR(f.vibrato.rate, 1024.0 / 48000 * 0.5, 1e-9);
    o->send("freq", {441.0f});
    o->process();
    EXPECT_NEAR(linearDelay(f.boreLine), 48000.0 / (441 * 0.66666) - 2, 0.005);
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
        // The output stays exactly 0 until the value written at sample 0 reaches the read point.
        // At 44100 Hz sample 148 blends that -0.375 with an empty cell by alpha; at sample 149
        // both neighbours are -0.375, and no reflection has come back round yet.
        for (int i = 0; i < c.first; ++i) ASSERT_EQ(y[i], 0.0f) << i;
        EXPECT_EQ(y[c.first], -0.375f * f.boreLine.alpha);
        EXPECT_NEAR(y[c.first + 1], -0.375, 1e-7);
    }
    // By hand: the bore delay 44100 / (440 * 0.66666) - 2 = 148.34241 puts a
    // weight of 1 - 0.34241 on the first sample to come out (0.66667 gives 0.65985).
    auto o = make();
    o->send("ng", {0.0f});
    o->send("va", {0.0f});
    EXPECT_NEAR(o->run(3)[148], -0.375 * 0.65758748, 1e-5);  // the delay is stored as a float
}

TEST_F(FluteTest, NoiseDrawsOncePerSampleAndNoiseFreeIsDeterministic) {
    expectOneDrawPerSample(*make(), 1);

    // Seeding comes last, so creating the object and sending messages can't shift the random
    // sequence of the run. With noise gain 0 the draws are multiplied by 0, so two seeds agree
    // exactly.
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
    // Noise and vibrato are scaled by the breath pressure, so breath 0 removes them too: the jet
    // sees 0 and the empty bore feeds back 0.
    o->sendFloat(0, 0.0f);
    o->send("jd", {0.32f});
    ASSERT_TRUE(allZero(o->run(100)));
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
        // rate / 64 blocks is about one second, and the second half is analysed to skip the onset.
        // The 5 cent tolerance is around the measured pitch, not the requested one: 446.4 Hz lies
        // about 25 cents above 440.
        auto y = o->run(int(c.rate / 64));
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.5, 2.0, Level::Deviation));
        EXPECT_NEAR(cents(pitchByMeanFreeAutocorrelation(y, y.size() / 2, c.rate), c.sounding), 0.0, 5.0);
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
    expectFirstInletIgnored(
        "flute~", [](sim::Object& o) { speak(o, 440); }, 100,
        [](std::size_t n) { return std::sin(0.3f * float(n % 64)) * 100.0f; });
}

TEST_F(FluteTest, RepeatedDspKeepsTheState) { expectDspAgainKeepsTheNote(speaking, 100); }

TEST_F(FluteTest, ANoteLeftToDieReachesExactSilence) {
    auto o = make();
    speak(*o, 440);
    o->run(300);
    o->sendFloat(0, 0.0f);
    auto y = o->run(2000);  // about 3 s
    // The loop only shrinks geometrically, so exact zeros need tiny values to be dropped. Output,
    // filter memories and line cells are checked together, since a residue in a line could come
    // back out later.
    ASSERT_TRUE(allZero(y, y.size() - 64 * 100));
    const Flute& f = o->as<Flute>();
    EXPECT_EQ(f.reflectionFilter.previousOutput, 0.0f);
    EXPECT_EQ(f.dcBlocker.previousOutput, 0.0f);
    EXPECT_EQ(f.dcBlocker.previousInput, 0.0f);
    for (const DlineL* d : {&f.boreLine, &f.jetLine}) ASSERT_TRUE(lineIsClear(*d));
}

TEST_F(FluteTest, LeavesTheHostsFloatModeAsItFoundIt) {
#if defined(__SSE__)
    // This register holds the rounding and flush-to-zero modes and also the sticky exception
    // flags, so equality asks for the whole word to be put back. Without SSE the test body is
    // empty.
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
    // Cells are addressed forward from outPoint, the read position, and wrapped by the line
    // length. The offsets stay below the tuned delays, about 148 for the bore and 47 for the jet,
    // so a bad cell is read before new input overwrites it.
    const Poisoning<Flute> poisons[] = {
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
    forEachPoisoning<Flute>(poisons, speaking, 100, [](sim::Object& o, const auto&) {
        o.run(100);
        EXPECT_TRUE(speaks(stats(o.run(200)), 0.5, kInf, Level::Deviation));  // speaking again
    });
}

TEST_F(FluteTest, BadInputNeverHangsCrashesOrSticks) {
    const std::vector<std::string> selectors = {"float", "jd", "ng", "vf", "va", "freq"};
    forEachBadInput(selectors, badValues({1e-30f}), [](const std::string& sel, float v) {
        auto o = speaking();
        o->run(5);
        send(*o, sel, v);
        o->run(20);
        const Flute& f = o->as<Flute>();
        for (const DlineL* d : {&f.boreLine, &f.jetLine}) ASSERT_TRUE(positionsInRange(*d));
        ASSERT_GE(f.vibrato.phase, 0.0f);
        ASSERT_LT(f.vibrato.phase, 1024.0f);
        // back to speaking settings: it recovers and speaks
        speak(*o, 441);
        // speak() sets only breath, jet ratio and pitch, so the other three go back to their
        // starting values by hand, whichever of them got the bad value. Its 441 Hz differs from
        // the 440 applied earlier, which makes the next block retune the lines.
        o->send("ng", {0.15f});
        o->send("vf", {0.5f});
        o->send("va", {0.05f});
        o->run(200);
        EXPECT_TRUE(speaks(stats(o->run(100)), 0.5, 2.0, Level::Deviation));
    });
}

TEST_F(FluteTest, MemoryIsReturnedWithItsSize) {
    expectHoldsAndReturns([] { return sim::create("flute~"); }, (882u + 441u) * sizeof(float));
}

TEST_F(FluteTest, OutOfMemoryLeavesASilentLiveObject) {
    struct Case {
        int failures;
        int errorLines;
    } cases[] = {{1, 1}, {2, 2}};
    for (const auto& c : cases) {
        testhost::clearConsole();
        // One failure takes one line, two take both, with one error line for each. The count is
        // reset after creation so that later allocations succeed. Messages, a NaN ratio among
        // them, must still be accepted with a line missing.
        testhost::failNextAllocations(c.failures);
        auto o = make();
        testhost::failNextAllocations(0);
        std::vector<std::string> expected(c.errorLines, "error: DlineA: out of memory");
        expected.push_back("you can play the flute too");
        EXPECT_EQ(testhost::consoleTexts(), expected);
        speak(*o, 220);
        o->send("jd", {kNaN});
        ASSERT_TRUE(allZero(o->run(50)));
    }
    // only the jet line missing: no breath reaches the bore
    testhost::clearConsole();
    auto o = sim::create("flute~");
    o->as<Flute>().jetLine.free();
    o->dsp(64, 44100);
    speak(*o, 440);
    ASSERT_TRUE(allZero(o->run(50)));
}

// flute~ as its algorithm reads, in the test's own plain unit generators.
struct FluteReference {
    // The starting values copy the object's, above all jetDelay 0 against lastJetDelay 0.32, which
    // makes the first block retune the jet here as well.
    float breathPressure = 0.5f, jetDelay = 0, noiseGain = 0.15f, vibratoFreq = 0.5f, vibratoAmp = 0.05f;
    float frequency = 440, lastJetDelay = 0.32f, lastFrequency = 440;
    plain::LinearLine bore{882}, jet{441};
    plain::OnePole reflection;
    plain::PoleZero dcBlocker;
    plain::Vibrato vibrato;
    float jetRatio = 0.32f, boreFrequency = 0, sampleRate, oneOverSampleRate;

    // The second setPole() multiplies by the float reciprocal where the first divides, so the two
    // can differ in the last bit; the second result is the one the blocks run with. setFrequency()
    // reads jetRatio, which its initialiser has already set to 0.32.
    explicit FluteReference(float sr) : sampleRate(sr), oneOverSampleRate(1.0f / sr) {
        reflection.setPole(float(0.7 - 2205.0 / sr));
        reflection.setGain(-1.0f);
        setFrequency(440);
        setJetRatio(0.32f);
        reflection.setPole(float(0.7 - 2205.0 * oneOverSampleRate));  // "dsp"
    }
    // Kept in double; callers multiply by the ratio first and round to float once, because
    // rounding the delay earlier could change the last bit of the jet.
    double boreDelay() const { return double(sampleRate) / boreFrequency - 2.0; }
    void setFrequency(float f) {
        boreFrequency = float(f * 0.66666);
        if (boreFrequency < 0.00001f) boreFrequency = 0.00001f;
        bore.setDelay(float(boreDelay()));
        jet.setDelay(float(jetRatio * boreDelay()));
    }
    void setJetRatio(float r) {
        jetRatio = r;
        jet.setDelay(float(boreDelay() * r));
    }
    void set(const std::string& s, float v) {
        plain::store(s, v,
                     {{"float", &breathPressure},
                      {"jd", &jetDelay},
                      {"ng", &noiseGain},
                      {"vf", &vibratoFreq},
                      {"va", &vibratoAmp},
                      {"freq", &frequency}});
    }
    // State is compared as well as sound, since a wrong cell in a line may not be read before the
    // run ends.
    void expectSameState(sim::Object& o) const {
        const Flute& f = o.as<Flute>();
        plain::expectSameLine(f.boreLine, bore, "bore");
        plain::expectSameLine(f.jetLine, jet, "jet");
        plain::expectSameFilter(f.reflectionFilter, reflection);
        plain::expectSameFilter(f.dcBlocker, dcBlocker);
        EXPECT_SAME_WORD(f.vibrato.phase, vibrato.phase);
        EXPECT_SAME_WORD(f.jetRatio, jetRatio);
        EXPECT_SAME_WORD(f.boreFrequency, boreFrequency);
    }
    void block(std::vector<float>& out, int n) {
        // Pitch goes before jet ratio. When both change, as at the cues for block 190, the jet is
        // first placed with the old ratio 0.32 on the new bore, then again with 0.4. Storing the
        // applied value stops a retune in the next block.
        if (frequency != lastFrequency) setFrequency(frequency), lastFrequency = frequency;
        vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
        if (jetDelay != lastJetDelay) setJetRatio(jetDelay), lastJetDelay = jetDelay;
        const double p = breathPressure;
        for (int i = 0; i < n; ++i) {
            const float w = plain::noise();
            const float v = vibrato.tick();
            const double breath = p + p * (double(vibratoAmp) * v + double(noiseGain) * w);
            // The reflection is taken from bore.last, the output of the sample before, so it has
            // to be computed before bore.tick() replaces it. Half of it is subtracted from the
            // breath entering the jet and half is added to the bore input.
            const double u = dcBlocker.tick(reflection.tick(bore.last));
            const float j = jet.tick(float(breath - 0.5 * u));
            out.push_back(bore.tick(float(plain::jet(j) + 0.5 * u)));
        }
    }
};

// Default vibrato and noise, a jet ratio just above 0 set while the jet's
// write position is still cell 0, the note starting, retuned mid-note,
// pressure, noise and vibrato changes, then the breath stopped and the note
// dying, at two rates and block sizes.
TEST_F(FluteTest, SamplesMatchTheAlgorithmAsWritten) {
    // The first number of a cue is a block index, so both block sizes run the same script. The
    // frequency 0 at block 300 retunes the dying note to the lowest bore frequency.
    const std::vector<plain::Cue> cues = {
        {0, "jd", 1e-30f}, {0, "float", 0.9f},  {12, "jd", 0.32f}, {70, "freq", 523.25f},
        {110, "float", 0.7f}, {110, "ng", 0.05f}, {150, "vf", 5.0f}, {150, "va", 0.1f},
        {190, "freq", 330.0f}, {190, "jd", 0.4f}, {230, "float", 0.0f}, {300, "freq", 0.0f}};
    plain::expectSamplesAsWritten<FluteReference>(
        "flute~", cues, 340,
        [](const std::vector<float>& got, int blockSize) {
            // The window ends at block 230, where the breath stops, and proves that the match
            // isn't between two silent renders.
            EXPECT_GT(peak(got, 100 * blockSize, 230 * blockSize), 0.5f);  // it spoke
        });
}

// A NaN or an infinity in a line's cells, still to be read, plays out the
// same on both copies of the perform routine.
TEST_F(FluteTest, BothCopiesAgreeWithPoisonInTheLoop) {
    plain::expectCopiesAgreeWhenPoisoned<Flute>("flute~", [](sim::Object& o) { speak(o, 440); },
                                             [](Flute& f) { f.boreLine.buffer[(f.boreLine.outPoint + 40) % f.boreLine.length] = kNaN; f.jetLine.buffer[(f.jetLine.outPoint + 5) % f.jetLine.length] = kInf; });
}

}  // namespace
