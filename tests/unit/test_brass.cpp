// brass~ driven in-process: construction, tuning against the applied copies,
// the sound it makes with the help patch's settings, bad input and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "physical/brass.h"
#include "plain_units.h"

namespace {

using namespace itest;

// The a1 coefficient LipFilter::setFreq gives for a lip frequency.
float lipCoefficient(float hz, float sr) {
    LipFilter l{};
    l.init();
    l.setFreq(hz, sr);
    return l.filter.poleCoeffs[0];
}

std::unique_ptr<sim::Object> make(float sr = 44100.0f, int block = 64) { return makeAt("brass~", sr, block); }

// The help patch's lip tension and a pressure that suits the note; the vibrato
// is off for a steady pitch.
void speak(sim::Object& o, float hz, float pressure) {
    o.sendFloat(0, 0.85f);
    o.send("vibrGain", {0.0f});
    o.send("maxPressure", {pressure});
    o.send("freq", {hz});
}

// Speaking the help patch's G.
std::unique_ptr<sim::Object> speaking() {
    auto o = make();
    speak(*o, 392, 0.15f);
    return o;
}

TEST(Brass, ConstructionInletsGreetingAndDefaults) {
    testhost::clearConsole();
    const MemoryWatch memory;
    auto o = sim::create("brass~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"what exactly is that sound?"});
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"slideTargetMult", "vibrGain", "maxPressure", "vf", "freq"}));
    EXPECT_EQ(memory.held(), 22050u * 4);

    const Brass& b = o->as<Brass>();
    EXPECT_EQ(b.lipTension, 0.5f);
    EXPECT_EQ(b.lastLipTension, 0.5f);
    EXPECT_EQ(b.slideTargetMult, 0.5f);
    EXPECT_EQ(b.lastSlideTargetMult, 0.5f);
    EXPECT_EQ(b.vibrGain, 0.5f);
    EXPECT_EQ(b.maxPressure, 0.05f);
    EXPECT_EQ(b.vibratoFreq, 5.0f);
    EXPECT_EQ(b.frequency, 440.0f);
    EXPECT_EQ(b.lastFrequency, 440.0f);
    EXPECT_EQ(b.lipFrequency, 440.0f);
    EXPECT_EQ(b.sampleRate, 44100.0f);
    EXPECT_EQ(b.oneOverSampleRate, 1.0f / 44100.0f);
    // the first tuning leaves out both multipliers
    EXPECT_NEAR(allpassDelay(b.boreLine), 44100.0 / 440 * 2 + 3, 1e-4);
    EXPECT_EQ(b.lips.filter.poleCoeffs[0], lipCoefficient(440.0f, 44100.0f));
    EXPECT_EQ(b.lips.filter.gain, 0.03f);
    o.reset();
    EXPECT_TRUE(memory.allReturned());
}

struct Tuning {
    const char* name;
    Messages messages;  // "float" for inlet 1
    double bore;                                          // samples
    float lips;                                           // Hz
    float lastFrequency;
};
// shown by name in the test list (ctest names its tests from it)
void PrintTo(const Tuning& t, std::ostream* os) { *os << t.name; }

class BrassTuning : public ::testing::TestWithParam<Tuning> {};

TEST_P(BrassTuning, AppliedAtTheNextBlock) {
    const Tuning& c = GetParam();
    auto o = make();
    o->process();
    send(*o, c.messages);
    o->process();
    o->process();
    const Brass& b = o->as<Brass>();
    EXPECT_NEAR(allpassDelay(b.boreLine), c.bore, 2e-4);
    EXPECT_EQ(b.lips.filter.poleCoeffs[0], lipCoefficient(c.lips, 44100.0f));
    EXPECT_EQ(b.lastFrequency, c.lastFrequency);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrassTuning,
    ::testing::Values(
        Tuning{"fresh", {}, 203.454545, 440.0f, 440.0f},
        Tuning{"same freq changes nothing", {{"freq", 440.0f}}, 203.454545, 440.0f, 440.0f},
        Tuning{"freq 441 brings in both multipliers", {{"freq", 441.0f}}, 101.5, 220.5f, 441.0f},
        Tuning{"last of two in a block counts", {{"freq", 300.0f}, {"freq", 441.0f}}, 101.5, 220.5f, 441.0f},
        Tuning{"lip tension alone retunes the lips", {{"float", 2.0f}}, 203.454545, 880.0f, 440.0f},
        Tuning{"lip tension after a retune", {{"freq", 441.0f}, {"float", 1.0f}}, 101.5, 441.0f, 441.0f},
        Tuning{"full slide", {{"freq", 441.0f}, {"slideTargetMult", 1.0f}}, 203.0, 220.5f, 441.0f},
        Tuning{"slide alone keeps the lips", {{"slideTargetMult", 0.25f}}, 50.863636, 440.0f, 440.0f},
        Tuning{"below 20 Hz tunes as 20 Hz", {{"freq", 10.0f}}, 2206.5, 10.0f, 20.0f},
        Tuning{"negative pitch", {{"freq", -300.0f}}, 2206.5, 10.0f, 20.0f},
        Tuning{"NaN pitch", {{"freq", kNaN}}, 2206.5, 10.0f, 20.0f},
        Tuning{"20 Hz at full slide fits the bore", {{"freq", 20.0f}, {"slideTargetMult", 1.0f}}, 4413.0, 10.0f,
               20.0f},
        Tuning{"longer than the bore: its whole length", {{"freq", 20.0f}, {"slideTargetMult", 100.0f}}, 22050.0,
               10.0f, 20.0f},
        Tuning{"no slide: the shortest delay", {{"slideTargetMult", 0.0f}}, 0.1, 440.0f, 440.0f},
        Tuning{"infinite slide", {{"slideTargetMult", kInf}}, 22050.0, 440.0f, 440.0f},
        Tuning{"NaN slide", {{"slideTargetMult", kNaN}}, 0.1, 440.0f, 440.0f}),
    ByName());

TEST(Brass, PitchBelow20IsReappliedEveryBlockToTheSameResult) {
    auto o = make();
    o->send("freq", {5.0f});
    o->process();
    Brass& b = o->as<Brass>();
    EXPECT_EQ(b.lastFrequency, 20.0f);
    EXPECT_EQ(b.frequency, 5.0f);
    b.slideTarget = 0;  // re-applied: set again from the clamped pitch
    o->process();
    EXPECT_EQ(b.slideTarget, float(44100.0f / 20.0f * 2.0 + 3.0));
}

TEST(Brass, VibratoRateFollowsVfAndTheDspRate) {
    auto o = make(44100.0f);
    o->send("vf", {6.0f});
    o->process();
    EXPECT_EQ(o->as<Brass>().vibrato.rate, 1024.0f * (1.0f / 44100.0f) * 6.0f);
    o->dsp(64, 48000.0f);
    o->process();
    EXPECT_EQ(o->as<Brass>().vibrato.rate, 1024.0f * (1.0f / 48000.0f) * 6.0f);
}

TEST(Brass, NewDspRateEntersTheTuningAtTheNextChange) {
    auto o = make(44100.0f);
    o->dsp(64, 48000.0f);
    o->process();
    const Brass& b = o->as<Brass>();
    EXPECT_EQ(b.sampleRate, 48000.0f);
    EXPECT_EQ(b.oneOverSampleRate, 1.0f / 48000.0f);
    EXPECT_NEAR(allpassDelay(b.boreLine), 203.454545, 2e-4);  // still the creation rate's tuning
    o->send("freq", {441.0f});
    o->process();
    EXPECT_NEAR(allpassDelay(b.boreLine), (48000.0 / 441 * 2 + 3) * 0.5, 2e-4);
    EXPECT_EQ(b.lips.filter.poleCoeffs[0], lipCoefficient(220.5f, 48000.0f));
}

TEST(Brass, NoPressureAndNoVibratoIsExactSilence) {
    auto o = make();
    o->send("vibrGain", {0.0f});
    o->send("maxPressure", {0.0f});
    ASSERT_TRUE(allZero(o->run(200)));
}

TEST(Brass, DefaultsAloneStayBelowTheThreshold) {
    // the default pressure with the vibrato off does not start the lips
    auto o = make();
    o->send("vibrGain", {0.0f});
    const Stats s = stats(o->run(1400), 700 * 64);
    EXPECT_LT(s.peak, 1e-3f);
}

struct Note {
    float sr, hz, pressure;
    double sounding;  // Hz, measured on this model
};
// shown by its values in the test list: its padding is not to be printed
void PrintTo(const Note& n, std::ostream* os) { *os << n.hz << " Hz at " << n.sr << ", pressure " << n.pressure; }

class BrassSpeaks : public ::testing::TestWithParam<Note> {};

// The lips sound somewhat sharp of the requested pitch, more so for low notes;
// the help patch says so. Pinned to 0.3% of what this model gives.
TEST_P(BrassSpeaks, NonSilentBoundedAtItsPitch) {
    const Note& c = GetParam();
    auto o = make(c.sr);
    speak(*o, c.hz, c.pressure);
    const auto y = o->run(int(1.5 * c.sr / 64));
    const Stats s = stats(y, y.size() / 2);
    EXPECT_TRUE(speaks(s, 0.005, 0.5f));
    const double f = pitchNear(y, y.size() / 2, y.size(), c.hz, c.sr);
    std::printf("brass~ %g Hz at %g Hz: sounds %.2f Hz (%+.0f cents), rms %.4f\n", c.hz, c.sr, f, cents(f, c.hz),
                s.rms);
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassSpeaks,
                         ::testing::Values(Note{44100, 220, 0.05f, 235.02}, Note{44100, 330, 0.12f, 343.11},
                                           Note{44100, 392, 0.15f, 403.32}, Note{44100, 523.25f, 0.2f, 529.12},
                                           Note{44100, 659.26f, 0.25f, 657.32}, Note{48000, 392, 0.15f, 405.61},
                                           Note{48000, 523.25f, 0.2f, 532.08}),
                         ByNote());

TEST(Brass, ASignalAtTheFirstInletChangesNothing) {
    expectFirstInletIgnored(
        "brass~", [](sim::Object& o) { speak(o, 392, 0.15f); }, 100,
        [](std::size_t n) { return std::sin(0.3f * float(n)) * 5.0f; });
}

TEST(Brass, ClosingTheMouthDiesAwayToExactSilence) {
    auto o = speaking();
    o->run(200);
    o->send("maxPressure", {0.0f});
    const auto y = o->run(2 * 44100 / 64);
    EXPECT_GT(std::fabs(y[0]), 1e-3f);
    ASSERT_TRUE(allZero(y, y.size() - 64 * 100));
    ASSERT_TRUE(lineIsClear(o->as<Brass>().boreLine));
}

TEST(Brass, RecoversFromPoisonedState) {
    const struct {
        const char* name;
        void (*poison)(Brass&);
        bool reachesTheOutlet;  // block-start guards catch the others first
    } cases[] = {
        {"lip state", [](Brass& b) { b.lips.filter.state[0] = kNaN; }, false},
        {"DC blocker", [](Brass& b) { b.dcBlocker.previousOutput = kInf; }, false},
        {"bore output", [](Brass& b) { b.boreLine.lastOutput = kNaN; }, false},
        {"bore cell", [](Brass& b) { b.boreLine.buffer[b.boreLine.outPoint] = -kInf; }, true},
    };
    forEachPoisoning<Brass>(cases, speaking, 100, [](sim::Object& o, const auto& c) {
        EXPECT_EQ(!stats(o.run(20)).finite, c.reachesTheOutlet);
        const auto y = o.run(400);
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.01));  // and speaks again
    });
}

// Every selector with values that break naive arithmetic; then sane values
// bring the sound back.
TEST(Brass, BadInputNeverHangsAndIsRecoveredFrom) {
    const std::vector<std::string> selectors = {"float", "slideTargetMult", "vibrGain", "maxPressure", "vf", "freq"};
    forEachBadInput(selectors, badValues(), [](const std::string& selector, float v) {
        auto o = speaking();
        o->run(20);
        send(*o, selector, v);
        o->run(50);
        // the help patch's settings again, all changed so that every one is re-applied
        o->send("slideTargetMult", {0.5f});
        o->send("vf", {5.0f});
        o->sendFloat(0, 0.5f);
        o->send("freq", {300.0f});
        o->run(2);
        speak(*o, 392, 0.15f);
        const auto y = o->run(600);
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.01));
    });
}

TEST(Brass, WithoutItsBoreItStaysAliveAndSilent) {
    const MemoryWatch memory;
    testhost::clearConsole();
    testhost::failNextAllocations(1);
    auto o = make();
    EXPECT_EQ(testhost::consoleTexts(),
              (std::vector<std::string>{"error: DlineA: out of memory", "what exactly is that sound?"}));
    speak(*o, 392, 0.15f);
    o->send("slideTargetMult", {1e30f});
    ASSERT_TRUE(allZero(o->run(200)));
    o.reset();
    EXPECT_TRUE(memory.allReturned());
}

// brass~ as its algorithm reads, in the test's own plain unit generators.
struct BrassReference {
    float lipTension = 0.5f, slideTargetMult = 0.5f, vibrGain = 0.5f, maxPressure = 0.05f, vibratoFreq = 5.0f;
    float frequency = 440, lastLipTension = 0.5f, lastSlideTargetMult = 0.5f, lastFrequency = 440;
    plain::AllpassLine bore{22050};
    plain::Lips lips;
    plain::PoleZero dcBlocker;
    plain::Vibrato vibrato;
    float lipFrequency = 440, slideTarget, sampleRate, oneOverSampleRate;

    explicit BrassReference(float sr) : sampleRate(sr), oneOverSampleRate(1.0f / sr) {
        slideTarget = float(sr / 440.0f * 2.0 + 3.0);  // without the multipliers
        bore.setDelay(slideTarget);
        lips.setFreq(440, sr);
    }
    void set(const std::string& s, float v) {
        plain::store(s, v,
                     {{"float", &lipTension},
                      {"slideTargetMult", &slideTargetMult},
                      {"vibrGain", &vibrGain},
                      {"maxPressure", &maxPressure},
                      {"vf", &vibratoFreq},
                      {"freq", &frequency}});
    }
    void expectSameState(sim::Object& o) const {
        const Brass& b = o.as<Brass>();
        plain::expectSameLine(b.boreLine, bore, "bore");
        plain::expectSameFilter(b.lips.filter, lips.filter);
        EXPECT_SAME_WORD(b.lips.filter.poleCoeffs[0], lips.filter.a1);
        EXPECT_SAME_WORD(b.lips.lastOutput, lips.last);
        plain::expectSameFilter(b.dcBlocker, dcBlocker);
        EXPECT_SAME_WORD(b.vibrato.phase, vibrato.phase);
        EXPECT_SAME_WORD(b.slideTarget, slideTarget);
    }
    void block(std::vector<float>& out, int n) {
        if (frequency != lastFrequency) {
            const float f = frequency > 20.0f ? frequency : 20.0f;
            slideTarget = float(sampleRate / f * 2.0 + 3.0);
            lipFrequency = f;
            lips.setFreq(f * lipTension, sampleRate);
            bore.setDelay(slideTarget * slideTargetMult);
            lastFrequency = f;
        }
        if (lipTension != lastLipTension)
            lips.setFreq(lipFrequency * lipTension, sampleRate), lastLipTension = lipTension;
        if (slideTargetMult != lastSlideTargetMult)
            bore.setDelay(slideTarget * slideTargetMult), lastSlideTargetMult = slideTargetMult;
        vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
        for (int i = 0; i < n; ++i) {
            const float v = vibrato.tick();
            const float mouth = 0.3f * (maxPressure + vibrGain * v);
            out.push_back(bore.tick(dcBlocker.tick(lips.tick(mouth, 0.85f * bore.last))));
        }
    }
};

// The default vibrato throughout its first part; a note speaking, the lip
// tension and the slide moved, retuned mid-note, the vibrato changed, a bore
// too short to read ahead (1 MHz on a short slide) with a deep vibrato, then
// the mouth closed and the note dying, at two rates and block sizes.
TEST(Brass, SamplesMatchTheAlgorithmAsWritten) {
    const std::vector<plain::Cue> cues = {
        {0, "freq", 392.0f},  {0, "maxPressure", 0.15f}, {0, "float", 0.85f},  {60, "float", 0.9f},
        {100, "slideTargetMult", 0.6f}, {140, "freq", 262.0f}, {180, "vibrGain", 0.05f}, {180, "vf", 6.0f},
        {220, "freq", 5.0f}, {240, "freq", 330.0f},   {250, "freq", 1e6f},        {250, "slideTargetMult", 0.3f},
        {250, "vibrGain", 0.4f}, {265, "freq", 330.0f}, {265, "slideTargetMult", 0.6f},
        {280, "maxPressure", 0.0f}, {280, "vibrGain", 0.0f}};
    plain::expectSamplesAsWritten<BrassReference>(
        "brass~", cues, 320,
        [](const std::vector<float>& got, int blockSize) {
            EXPECT_GT(peak(got, 0, 280 * blockSize), 0.05f);  // it spoke
        });
}

// By hand, the first sample at the defaults: the vibrato has moved 1024 * 5 /
// 44100 table points, v = 0.1161 sin(2 pi / 1024); the mouth is 0.3 (0.05 +
// 0.5 v) and the lip filter's first state is 0.03 times that.
TEST(Brass, FirstLipStateWorkedByHand) {
    auto o = make(44100, 1);
    o->process();
    const double v = 1024.0 * 5 / 44100 * std::sin(2 * M_PI / 1024);
    const double mouth = 0.3 * (0.05 + 0.5 * v);
    EXPECT_NEAR(o->as<Brass>().lips.filter.state[0], 0.03 * mouth, 1e-9);
    EXPECT_NEAR(o->as<Brass>().lips.lastOutput, std::pow(0.03 * mouth, 2) * mouth, 1e-12);
}

// A NaN or an infinity in a line's cells, still to be read, plays out the
// same on both copies of the perform routine.
TEST(Brass, BothCopiesAgreeWithPoisonInTheLoop) {
    plain::expectCopiesAgreeWhenPoisoned<Brass>("brass~", [](sim::Object& o) { speak(o, 392, 0.15f); },
                                             [](Brass& b) { b.boreLine.buffer[(b.boreLine.outPoint + 40) % b.boreLine.length] = kInf; });
}

}  // namespace
