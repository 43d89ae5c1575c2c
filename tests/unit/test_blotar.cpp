// blotar~ driven in-process: construction, tuning against the applied copies,
// the pluck, the reflection blend, the blown and plucked sounds, bad input and
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "physical/blotar.h"
#include "plain_units.h"

namespace {

using namespace itest;

std::unique_ptr<sim::Object> make(float sr = 44100.0f, int block = 64) { return makeAt("blotar~", sr, block); }

// Blown: the jet delay set from twice the pitch, breath near the cubic's zero.
void blow(sim::Object& o, float hz) {
    send(o, {{"freq", hz}, {"jd", 2 * hz}, {"jr", 0.3f}, {"er", 0.7f}, {"bp", 0.9f}});
}

// Plucked: no breath, an end reflection just below one.
void pluck(sim::Object& o, float hz) {
    send(o, {{"freq", hz}, {"er", 0.99f}, {"bodySize", 1.0f}, {"float", 1.0f}, {"bang", 0}});
}

TEST(Blotar, ConstructionInletsGreetingAndDefaults) {
    testhost::clearConsole();
    const MemoryWatch memory;
    auto o = sim::create("blotar~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"dooooooooooode, air guitar!"});
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(
        *o, {"pluckPos", "bodySize", "bp", "jd", "ng", "vf", "va", "freq", "jr", "er", "filterRatio"}));
    EXPECT_TRUE(o->hasMethod("setmic"));
    EXPECT_EQ(memory.held(), (2048u + 4096u + 2048u) * 4 + 12u * 721 * 4);

    const Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.amplitude, 0.3f);
    EXPECT_EQ(b.pluckPosition, 0.4f);
    EXPECT_EQ(b.frequency, 440.0f);
    EXPECT_EQ(b.lastFrequency, 440.0f);
    EXPECT_EQ(b.filterRatio, 1.0f);
    EXPECT_EQ(b.lastJetDelay, 49.0f);
    EXPECT_EQ(b.mic, 0);
    EXPECT_EQ(b.pluckPending, 0);
    for (float v : {b.bodySize, b.breathPressure, b.jetDelay, b.noiseGain, b.vibratoFreq, b.vibratoAmp,
                    b.jetReflection, b.endReflection})
        EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(b.lastLength, 44100.0f / 440.0f);
    EXPECT_EQ(b.boreFrequency, float(440.0f * 0.66666));
    EXPECT_NEAR(linearDelay(b.boreLine), 148.3434, 1e-3);
    EXPECT_EQ(b.lowpass.pole, float(0.7 - 2205 / 44100.0f));
    EXPECT_EQ(b.lowpass.gain, -1.0f);
    EXPECT_FLOAT_EQ(b.lowpass.inputGain, -0.35f);
    for (const HeaderSnd& h : b.body) {
        EXPECT_EQ(h.length, 720);
        EXPECT_EQ(h.looping, 0);
        EXPECT_EQ(h.time, 0.0f);
        EXPECT_EQ(h.finished, 0);
    }
    o.reset();
    EXPECT_TRUE(memory.allReturned());
}

struct Tuning {
    const char* name;
    Messages messages;
    double bore, jet;  // samples
};
// shown by name in the test list (ctest names its tests from it)
void PrintTo(const Tuning& t, std::ostream* os) { *os << t.name; }

class BlotarTuning : public ::testing::TestWithParam<Tuning> {};

TEST_P(BlotarTuning, AppliedAtTheNextBlock) {
    const Tuning& c = GetParam();
    auto o = make();
    o->process();
    send(*o, c.messages);
    o->process();
    o->process();
    const Blotar& b = o->as<Blotar>();
    EXPECT_NEAR(linearDelay(b.boreLine), c.bore, 2e-3);
    EXPECT_NEAR(linearDelay(b.jetLine), c.jet, 2e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlotarTuning,
    ::testing::Values(
        // the first block applies jd 0 against the applied copy 49: the longest jet
        Tuning{"fresh", {}, 148.3434, 4095},
        Tuning{"jd 1000", {{"jd", 1000.0f}}, 148.3434, 42.1},
        Tuning{"jd 49 after another", {{"jd", 1000.0f}, {"jd", 49.0f}}, 148.3434, 44100.0 / 49 - 2},
        Tuning{"freq 100", {{"freq", 100.0f}}, 44100.0 / float(100 * 0.66666) - 2, 4095},
        Tuning{"freq 10 tunes as 20: the bore's longest", {{"freq", 10.0f}}, 2047, 4095},
        Tuning{"freq NaN tunes as 20", {{"freq", kNaN}}, 2047, 4095},
        Tuning{"freq -300 tunes as 20", {{"freq", -300.0f}}, 2047, 4095},
        Tuning{"freq inf: a negative delay wraps", {{"freq", kInf}}, 2046, 4095},
        Tuning{"jd below the floor", {{"jd", 1e-6f}}, 148.3434, 4095},
        Tuning{"jd negative", {{"jd", -5.0f}}, 148.3434, 4095},
        Tuning{"jd NaN", {{"jd", kNaN}}, 148.3434, 4095},
        Tuning{"jd 10: longer than the jet", {{"jd", 10.0f}}, 148.3434, 4095},
        Tuning{"jd inf: a negative delay wraps", {{"jd", kInf}}, 148.3434, 4094},
        Tuning{"jd 1e30", {{"jd", 1e30f}}, 148.3434, 4094},
        Tuning{"last of two in a block counts", {{"freq", 300.0f}, {"freq", 100.0f}}, 44100.0 / float(100 * 0.66666) - 2,
               4095}),
    ByName());

TEST(Blotar, TheJetDoesNotFollowThePitch) {
    auto o = make();
    o->send("jd", {1000.0f});
    o->process();
    o->send("freq", {200.0f});
    o->process();
    EXPECT_NEAR(linearDelay(o->as<Blotar>().jetLine), 42.1, 1e-3);
}

TEST(Blotar, NewDspRateMovesTheLowpassButNotTheDelays) {
    auto o = make(44100.0f);
    o->send("jd", {1000.0f});
    o->process();
    o->dsp(64, 48000.0f);
    const Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.sampleRate, 48000.0f);
    EXPECT_EQ(b.oneOverSampleRate, 1.0f / 48000.0f);
    EXPECT_EQ(b.lowpass.pole, float(0.7 - 2205 * (1.0f / 48000.0f)));
    EXPECT_EQ(b.lowpass.inputGain, -1.0f * (1 - b.lowpass.pole));
    o->process();
    EXPECT_NEAR(linearDelay(b.boreLine), 148.3434, 1e-3);
    EXPECT_NEAR(linearDelay(b.jetLine), 42.1, 1e-3);
    o->send("freq", {441.0f});
    o->send("jd", {1200.0f});
    o->process();
    EXPECT_NEAR(linearDelay(b.boreLine), 48000.0 / float(441.0f * 0.66666) - 2, 2e-3);
    EXPECT_NEAR(linearDelay(b.jetLine), 48000.0 / 1200 - 2, 1e-3);
    EXPECT_EQ(b.lastLength, 48000.0f / 441.0f);
}

TEST(Blotar, PluckRestartsTheResponseAndSetsTheComb) {
    auto o = make();
    o->send("bodySize", {0.5f});
    o->run(30);  // the response of mic 0 plays from the first block and finishes
    Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.body[0].finished, 1);
    const double unplucked = linearDelay(b.combDelay);
    o->send("pluckPos", {0.8f});
    o->process();
    EXPECT_EQ(linearDelay(b.combDelay), unplucked);  // the position waits for a pluck
    o->sendBang();
    o->sendBang();  // two in one block are one pluck
    o->process();
    EXPECT_EQ(b.pluckPending, 0);
    EXPECT_EQ(b.body[0].finished, 0);
    EXPECT_EQ(b.body[0].time, 64 * 0.5f);
    EXPECT_NEAR(linearDelay(b.combDelay), 0.5 * 0.8 * (44100.0f / 440.0f), 1e-4);
    // the comb follows the string length of the pitch in force at the pluck
    o->send("freq", {220.0f});
    o->sendBang();
    o->process();
    EXPECT_NEAR(linearDelay(b.combDelay), 0.5 * 0.8 * (44100.0f / 220.0f), 1e-4);
}

TEST(Blotar, SetmicReducesIntoTheTwelveResponses) {
    expectSetmicSelects<Blotar>([] { return make(); }, "blotar",
                                {{25, 1}, {-13, 11}, {0, 0}, {11, 11}, {12, 0}, {-1, 11}, {-12, 0}, {3.7f, 3},
                                 {-0.5f, 0}, {-11.9f, 1}, {kNaN, 0}, {kInf, 0}, {-kInf, 0},
                                 {1e30f, int(std::fmod(double(1e30f), 12.0))}});
}

TEST(Blotar, SetmicActsAtOnceAndTheBangPlaysTheSelectedResponse) {
    auto o = make();
    o->send("bodySize", {1.0f});
    o->send("setmic", {5.0f});
    o->sendBang();
    o->process();
    const Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.body[5].time, 64.0f);
    EXPECT_EQ(b.body[0].time, 0.0f);  // the responses not selected stand still
}

// The first sample after a pluck, in blocks of one sample: the comb is empty
// and the bore silent, so the reflection filter sees e = body[0][0] x A, and
// the DC blocker's input is the blend of the two filters.
TEST(Blotar, FilterRatioBlendsTheLowpassAndTheAverage) {
    const struct {
        float ratio;
        double share;  // of e
    } cases[] = {{1.0f, -0.35}, {0.0f, 0.5}, {0.5f, 0.5 * 0.5 + 0.5 * -0.35}, {0.25f, 0.75 * 0.5 + 0.25 * -0.35}};
    for (const auto& c : cases) {
        auto o = make(44100.0f, 1);
        o->send("filterRatio", {c.ratio});
        o->send("bodySize", {1.0f});
        o->sendFloat(0, 0.8f);
        o->sendBang();
        o->process();
        const Blotar& b = o->as<Blotar>();
        const double e = double(b.body[0].data[0]) * 0.8f;
        ASSERT_NE(e, 0.0);
        EXPECT_NEAR(b.dcBlocker.previousInput, c.share * e, 1e-6) << c.ratio;
    }
}

TEST(Blotar, OneNoiseDrawPerSample) {
    auto o = make();
    o->send("ng", {0.5f});
    expectOneDrawPerSample(*o, 3);
}

TEST(Blotar, SilentUnlessBreathOrAReflectionIsNonzero) {
    struct Case {
        const char* name;
        Messages messages;
        bool sounds;
    } cases[] = {
        {"fresh and plucked", {{"bodySize", 1.0f}, {"float", 1.0f}, {"bang", 0}}, false},
        {"noise and vibrato without breath", {{"ng", 1.0f}, {"va", 1.0f}, {"vf", 5.0f}, {"bang", 0}}, false},
        {"end reflection: the pluck passes the cubic", {{"er", 0.5f}, {"bodySize", 1.0f}, {"bang", 0}}, true},
        {"jet reflection", {{"jr", 0.5f}, {"bodySize", 1.0f}, {"bang", 0}}, true},
        {"breath", {{"bp", 0.5f}}, true},
        // the selected response plays from the first block without a bang
        {"end reflection and a body size", {{"er", 0.5f}, {"bodySize", 1.0f}}, true},
    };
    for (const auto& c : cases) {
        auto o = make();
        send(*o, c.messages);
        const Stats s = stats(o->run(200));
        if (c.sounds) EXPECT_GT(s.peak, 0.01f) << c.name;
        else EXPECT_EQ(s.peak, 0.0f) << c.name;
    }
}

// The response then stands on its first sample: a constant that the comb
// takes away after its delay, leaving only a click at the bang.
TEST(Blotar, BodySizeZeroHoldsTheFirstSample) {
    auto o = make();
    o->send("er", {0.5f});
    o->sendBang();
    const auto y = o->run(200);
    const Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.body[0].time, 0.0f);
    EXPECT_EQ(b.body[0].lastOutput, b.body[0].data[0]);
    EXPECT_GT(stats(y, 0, 64 * 10).peak, 1e-4f);
    EXPECT_LT(stats(y, 64 * 100).peak, 1e-9f);
}

struct Note {
    float sr, hz;
    double sounding;  // Hz, measured on this model
};

class BlotarBlown : public ::testing::TestWithParam<Note> {};

// Blown with the jet at half the period, it speaks a little sharp of the
// requested pitch, with the cubic's clipped swing and an offset.
TEST_P(BlotarBlown, NonSilentBoundedAtItsPitch) {
    const Note& c = GetParam();
    auto o = make(c.sr);
    blow(*o, c.hz);
    const auto y = o->run(int(1.5 * c.sr / 64));
    const Stats s = stats(y, y.size() / 2);
    EXPECT_TRUE(speaks(s, 0.3));
    EXPECT_LE(s.peak, 1.0f);
    const double f = pitchNear(y, y.size() / 2, y.size(), c.hz, c.sr);
    std::printf("blotar~ blown %g Hz at %g Hz: sounds %.2f Hz (%+.0f cents), rms %.3f, offset %.3f\n", c.hz, c.sr, f,
                cents(f, c.hz), s.rms, s.mean);
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BlotarBlown,
                         ::testing::Values(Note{44100, 220, 221.14}, Note{44100, 330, 331.58}, Note{44100, 440, 442.16},
                                           Note{44100, 660, 663.61}, Note{48000, 440, 442.08},
                                           Note{48000, 220, 221.34}),
                         ByNote());

class BlotarPlucked : public ::testing::TestWithParam<Note> {};

// Plucked, the string rings at the bore's loop: about two thirds of the
// requested pitch, and dies away.
TEST_P(BlotarPlucked, RingsAtTwoThirdsOfThePitchAndDecays) {
    const Note& c = GetParam();
    auto o = make(c.sr);
    pluck(*o, c.hz);
    const auto y = o->run(int(c.sr / 64));  // one second
    const std::size_t tenth = y.size() / 10;
    const Stats early = stats(y, 0, tenth), late = stats(y, 8 * tenth, 10 * tenth);
    EXPECT_TRUE(stats(y).finite);
    EXPECT_GT(early.peak, 0.1f);
    EXPECT_LE(early.peak, 1.0f);
    EXPECT_LT(late.rms, early.rms * 0.1);
    const double f = pitchNear(y, tenth, 3 * tenth, c.hz * 2 / 3, c.sr);
    std::printf("blotar~ plucked %g Hz at %g Hz: rings at %.2f Hz (%+.0f cents from 2/3)\n", c.hz, c.sr, f,
                cents(f, c.hz * 2 / 3));
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BlotarPlucked,
                         ::testing::Values(Note{44100, 330, 221.51}, Note{44100, 440, 294.26}, Note{48000, 440, 294.80}),
                         ByNote());

TEST(Blotar, ASignalAtTheFirstInletChangesNothing) {
    expectFirstInletIgnored(
        "blotar~",
        [](sim::Object& o) {
            blow(o, 330);
            send(o, {{"ng", 0.05f}, {"bodySize", 1.0f}, {"bang", 0}});
        },
        100, [](std::size_t n) { return std::sin(0.3f * float(n)) * 5.0f; }, 7);
}

TEST(Blotar, WithoutBreathItDiesAwayToExactSilence) {
    for (const char* how : {"blown", "plucked"}) {
        auto o = make();
        if (std::string(how) == "blown") blow(*o, 440);
        else pluck(*o, 440);
        o->run(200);
        send(*o, {{"bp", 0.0f}, {"er", 0.5f}, {"jr", 0.0f}});
        const auto y = o->run(2 * 44100 / 64);
        ASSERT_TRUE(allZero(y, y.size() - 64 * 100)) << how;
        const Blotar& b = o->as<Blotar>();
        for (const DlineL* d : {&b.boreLine, &b.jetLine}) ASSERT_TRUE(lineIsClear(*d)) << how;
    }
}

TEST(Blotar, RecoversFromPoisonedState) {
    const struct {
        const char* name;
        void (*poison)(Blotar&);
        bool reachesTheOutlet;  // block-start guards catch the others first
    } cases[] = {
        {"lowpass", [](Blotar& b) { b.lowpass.previousOutput = kNaN; }, false},
        {"DC blocker", [](Blotar& b) { b.dcBlocker.previousInput = kInf; }, false},
        {"averager", [](Blotar& b) { b.averager.previousInput = kNaN; }, false},
        {"bore output", [](Blotar& b) { b.boreLine.lastOutput = kNaN; }, false},
        {"jet cell", [](Blotar& b) { b.jetLine.buffer[b.jetLine.outPoint] = kNaN; }, true},
        {"bore cell", [](Blotar& b) { b.boreLine.buffer[b.boreLine.outPoint] = kInf; }, true},
        {"comb cell", [](Blotar& b) { b.combDelay.buffer[b.combDelay.outPoint] = kNaN; }, false},
    };
    auto blownAndPlucked = [] {
        auto o = make();
        blow(*o, 330);
        send(*o, {{"bodySize", 1.0f}, {"bang", 0}});
        return o;
    };
    forEachPoisoning<Blotar>(cases, blownAndPlucked, 100, [](sim::Object& o, const auto& c) {
        EXPECT_EQ(!stats(o.run(20)).finite, c.reachesTheOutlet);
        const auto y = o.run(400);
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.3));  // and speaks again
    });
}

// Every selector with values that break naive arithmetic; then sane values
// bring the sound back.
TEST(Blotar, BadInputNeverHangsAndIsRecoveredFrom) {
    const std::vector<std::string> selectors = {"float", "bang", "pluckPos", "bodySize", "bp", "jd", "ng", "vf",
                                                "va",    "freq", "jr",       "er",       "filterRatio", "setmic"};
    forEachBadInput(selectors, badValues(), [](const std::string& selector, float v) {
        auto o = make();
        blow(*o, 330);
        send(*o, {{"bodySize", 0.7f}, {"bang", 0}});
        o->run(20);
        send(*o, {{selector, v}, {"bang", 0}});
        o->run(50);
        // the speaking settings again, all changed so that every one is re-applied
        send(*o, {{"freq", 300.0f}, {"jd", 500.0f}, {"float", 0.3f}, {"pluckPos", 0.4f}, {"bodySize", 0.0f},
                  {"ng", 0.0f}, {"vf", 0.0f}, {"va", 0.0f}, {"filterRatio", 1.0f}, {"setmic", 0.0f}});
        o->run(2);
        blow(*o, 330);
        o->sendBang();
        const auto y = o->run(600);
        EXPECT_TRUE(speaks(stats(y, y.size() / 2), 0.3));
    });
}

TEST(Blotar, WithoutItsBuffersItStaysAliveAndSilent) {
    const std::vector<std::string> dline(3, "error: DlineA: out of memory");
    const struct {
        int failures;
        std::vector<std::string> console;
    } cases[] = {
        {1, {"error: DlineA: out of memory", "dooooooooooode, air guitar!"}},  // the bore
        {3, {dline[0], dline[1], dline[2], "dooooooooooode, air guitar!"}},
        {15, [&] {
             std::vector<std::string> v = dline;
             for (int k = 0; k < 12; ++k) v.push_back("HeaderSnd: out of memory!");
             v.push_back("dooooooooooode, air guitar!");
             return v;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failures);
        const MemoryWatch memory;
        testhost::clearConsole();
        testhost::failNextAllocations(c.failures);
        auto o = make();
        EXPECT_EQ(testhost::consoleTexts(), c.console);
        blow(*o, 330);
        send(*o, {{"bodySize", 1.0f}, {"setmic", 3.0f}, {"bang", 0}});
        ASSERT_TRUE(allZero(o->run(200)));
        o.reset();
        EXPECT_TRUE(memory.allReturned());
    }
}

// A stand-in body response k of `length` samples (peak near 1, as a
// normalised copy is) with its one-shot guard, so that the comparison does
// not depend on the recorded tables.
std::vector<float> standInBody(int k, int32_t length) {
    std::vector<float> d(length + 1);
    for (int32_t i = 0; i < length; ++i) d[i] = float(std::exp(-i / 50.0) * std::sin((0.25 + 0.03 * k) * i + 0.7));
    d[length] = d[length - 1];
    return d;
}

// blotar~ as its algorithm reads, in the test's own plain unit generators.
struct BlotarReference {
    float amplitude = 0.3f, pluckPosition = 0.4f, bodySize = 0, frequency = 440, breathPressure = 0, jetDelay = 0;
    float noiseGain = 0, vibratoFreq = 0, vibratoAmp = 0, jetReflection = 0, endReflection = 0, filterRatio = 1;
    int mic = 0;
    float lastFrequency = 440, lastJetDelay = 49;
    plain::LinearLine bore{2048}, jet{4096}, comb{2048};
    plain::PoleZero dcBlocker;
    std::vector<plain::OneShot> body;
    plain::OnePole lowpass;
    plain::OneZero averager;
    plain::Vibrato vibrato;
    float boreFrequency = 80, lastLength = 1024;
    bool pending = false;
    float sampleRate, oneOverSampleRate;

    explicit BlotarReference(float sr) : sampleRate(sr), oneOverSampleRate(1.0f / sr) {
        for (int k = 0; k < 12; ++k) body.emplace_back(standInBody(k, 720));
        setFrequency(440);
        lowpass.setPole(float(0.7 - 2205 / sr));
        lowpass.setGain(-1.0f);
        lowpass.setPole(float(0.7 - 2205 * oneOverSampleRate));  // "dsp"
    }
    void setFrequency(float f) {
        const float pitch = f >= 20.0f ? f : 20.0f;
        lastLength = sampleRate / pitch;
        boreFrequency = float(pitch * 0.66666);
        if (boreFrequency < 0.00001f) boreFrequency = 0.00001f;
        bore.setDelay(float(sampleRate / boreFrequency - 2.0));
    }
    void set(const std::string& s, float v) {
        plain::storePluck(s, v, pending, mic);
        plain::store(s, v,
                     {{"float", &amplitude},
                      {"pluckPos", &pluckPosition},
                      {"bodySize", &bodySize},
                      {"bp", &breathPressure},
                      {"jd", &jetDelay},
                      {"ng", &noiseGain},
                      {"vf", &vibratoFreq},
                      {"va", &vibratoAmp},
                      {"freq", &frequency},
                      {"jr", &jetReflection},
                      {"er", &endReflection},
                      {"filterRatio", &filterRatio}});
    }
    void block(std::vector<float>& out, int n) {
        if (frequency != lastFrequency) setFrequency(frequency), lastFrequency = frequency;
        if (jetDelay != lastJetDelay) {
            const float j = jetDelay >= 0.00001f ? jetDelay : 0.00001f;
            jet.setDelay(float(sampleRate / j - 2.0));
            lastJetDelay = jetDelay;
        }
        for (auto& b : body) b.setRate(bodySize);
        vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
        if (pending) {
            body[mic].reset();
            comb.setDelay(float(0.5 * pluckPosition * lastLength));
            pending = false;
        }
        const float A = amplitude, B = breathPressure, R = filterRatio;
        for (int i = 0; i < n; ++i) {
            const float w = plain::noise() * noiseGain;
            const float breath = B * (vibratoAmp * vibrato.tick() + w);
            body[mic].tick();
            const float t = body[mic].last * A;
            const float e = t - comb.tick(t);
            const float s = bore.last;
            const float lp = lowpass.tick(e + s);
            const float av = averager.tick(s + e);
            const float u = dcBlocker.tick(av * (1 - R) + lp * R);
            const float j = jet.tick(B + breath - jetReflection * u);
            out.push_back(bore.tick(plain::jet(j + endReflection * u)));
        }
    }
};

// Plucked with the body response playing, a second pluck on another
// response, then blown with noise and vibrato, retuned, the jet and the
// filter blend changed, the breath stopped, then blown again through lines
// too short to be read ahead, on both copies, in blocks of 1 to 2048.
TEST(Blotar, SamplesMatchTheAlgorithmAsWritten) {
    const std::vector<plain::Cue> cues = {
        {0, "er", 0.99f},     {0, "bodySize", 1.0f}, {0, "float", 1.0f},   {2, "bang"},           {40, "setmic", 13},
        {40, "bodySize", 1.5f}, {40, "pluckPos", 0.2f}, {40, "bang"},     {80, "jd", 880.0f},    {80, "jr", 0.3f},
        {80, "er", 0.7f},     {80, "bp", 0.9f},      {80, "ng", 0.1f},     {80, "vf", 5.0f},      {80, "va", 0.05f},
        {130, "freq", 330.0f}, {130, "jd", 660.0f}, {170, "filterRatio", 0.5f}, {210, "freq", 5.0f}, {230, "bp", 0.0f},
        // a bore and a jet shorter than a sample, a pluck at the string's end
        // and a body response held at a rate of 0
        {250, "freq", 40000.0f}, {250, "jd", 30000.0f}, {250, "bp", 0.9f}, {250, "pluckPos", 0.0f},
        {250, "bodySize", 0.0f}, {250, "bang"}, {270, "freq", 440.0f}, {280, "jd", 880.0f}};
    plain::expectSamplesAsWritten<BlotarReference>(
        "blotar~", cues, 300,
        [](const std::vector<float>& got, int blockSize) {
            EXPECT_GT(peak(got, 0, 40 * blockSize), 0.05f);  // the pluck sounded
            EXPECT_GT(peak(got, 100 * blockSize, 230 * blockSize), 0.3f);  // and the breath
        },
        [](sim::Object& o) {
            for (int k = 0; k < 12; ++k) {
                const auto d = standInBody(k, 720);
                std::copy(d.begin(), d.end(), o.as<Blotar>().body[k].data);
            }
        });
}

}  // namespace
