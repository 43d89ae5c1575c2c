// blotar~ driven in-process: construction, tuning against the applied copies,
// the pluck, the reflection blend, the blown and plucked sounds, bad input and
// memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "host/random.h"
#include "physical/blotar.h"
#include "sim.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The delay of a linearly interpolating line as its read position gives it.
double delayOf(const DlineL& d) {
    double lag = d.inPoint - d.outPoint - double(d.alpha);
    while (lag < 0) lag += d.length;
    return lag;
}

std::unique_ptr<sim::Object> make(float sr = 44100.0f, int block = 64) {
    testhost::setSampleRate(sr);
    auto o = sim::create("blotar~");
    testhost::setSampleRate(44100.0f);
    o->dsp(block, sr);
    return o;
}

void send(sim::Object& o, const std::vector<std::pair<std::string, float>>& messages) {
    for (const auto& [selector, value] : messages) {
        if (selector == "float") o.sendFloat(0, value);
        else if (selector == "bang") o.sendBang();
        else o.send(selector, {value});
    }
}

// Blown: the jet delay set from twice the pitch, breath near the cubic's zero.
void blow(sim::Object& o, float hz) {
    send(o, {{"freq", hz}, {"jd", 2 * hz}, {"jr", 0.3f}, {"er", 0.7f}, {"bp", 0.9f}});
}

// Plucked: no breath, an end reflection just below one.
void pluck(sim::Object& o, float hz) {
    send(o, {{"freq", hz}, {"er", 0.99f}, {"bodySize", 1.0f}, {"float", 1.0f}, {"bang", 0}});
}

struct Stats {
    float peak = 0;
    double rms = 0, mean = 0;
    bool finite = true;
};
Stats stats(const std::vector<float>& y, std::size_t from = 0, std::size_t to = 0) {
    if (to == 0) to = y.size();
    Stats s;
    for (std::size_t i = from; i < to; ++i) {
        s.finite &= std::isfinite(y[i]);
        s.peak = std::max(s.peak, std::fabs(y[i]));
        s.rms += double(y[i]) * y[i];
        s.mean += y[i];
    }
    s.rms = std::sqrt(s.rms / double(to - from));
    s.mean /= double(to - from);
    return s;
}

// Fundamental frequency from the autocorrelation peak within 0.7..1.4 periods
// of `guess`, refined by a parabola through the peak.
double pitchOf(const std::vector<float>& y, std::size_t from, std::size_t to, double guess, double sr) {
    const int lo = int(0.7 * sr / guess), hi = int(1.4 * sr / guess) + 1;
    const int count = int(to - from) - hi - 1;
    double mean = 0;
    for (std::size_t i = from; i < to; ++i) mean += y[i];
    mean /= double(to - from);
    auto r = [&](int lag) {
        double s = 0, a = 0, b = 0;
        for (int i = 0; i < count; ++i) {
            const double x0 = y[from + i] - mean, x1 = y[from + i + lag] - mean;
            s += x0 * x1, a += x0 * x0, b += x1 * x1;
        }
        return s / std::sqrt(a * b);
    };
    int best = lo;
    double bestR = -2;
    for (int lag = lo; lag <= hi; ++lag) {
        const double v = r(lag);
        if (v > bestR) bestR = v, best = lag;
    }
    const double a = r(best - 1), b = bestR, c = r(best + 1);
    return sr / (best + 0.5 * (a - c) / (a - 2 * b + c));
}

double cents(double measured, double requested) { return 1200.0 * std::log2(measured / requested); }

TEST(Blotar, ConstructionInletsGreetingAndDefaults) {
    testhost::clearConsole();
    const auto before = testhost::liveBytes();
    auto o = sim::create("blotar~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"dooooooooooode, air guitar!"});
    ASSERT_EQ(o->inletCount(), 12);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"pluckPos", "bodySize", "bp", "jd", "ng", "vf", "va", "freq", "jr", "er", "filterRatio"};
    for (int i = 1; i < 12; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
    }
    ASSERT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_TRUE(o->hasMethod("setmic"));
    EXPECT_EQ(testhost::liveBytes() - before, (2048u + 4096u + 2048u) * 4 + 12u * 721 * 4);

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
    EXPECT_NEAR(delayOf(b.boreLine), 148.3434, 1e-3);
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
    EXPECT_EQ(testhost::liveBytes(), before);
    EXPECT_EQ(testhost::badReleases(), 0);
}

struct Tuning {
    const char* name;
    std::vector<std::pair<std::string, float>> messages;
    double bore, jet;  // samples
};

class BlotarTuning : public ::testing::TestWithParam<Tuning> {};

TEST_P(BlotarTuning, AppliedAtTheNextBlock) {
    const Tuning& c = GetParam();
    auto o = make();
    o->process();
    send(*o, c.messages);
    o->process();
    o->process();
    const Blotar& b = o->as<Blotar>();
    EXPECT_NEAR(delayOf(b.boreLine), c.bore, 2e-3);
    EXPECT_NEAR(delayOf(b.jetLine), c.jet, 2e-3);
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
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

TEST(Blotar, TheJetDoesNotFollowThePitch) {
    auto o = make();
    o->send("jd", {1000.0f});
    o->process();
    o->send("freq", {200.0f});
    o->process();
    EXPECT_NEAR(delayOf(o->as<Blotar>().jetLine), 42.1, 1e-3);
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
    EXPECT_NEAR(delayOf(b.boreLine), 148.3434, 1e-3);
    EXPECT_NEAR(delayOf(b.jetLine), 42.1, 1e-3);
    o->send("freq", {441.0f});
    o->send("jd", {1200.0f});
    o->process();
    EXPECT_NEAR(delayOf(b.boreLine), 48000.0 / float(441.0f * 0.66666) - 2, 2e-3);
    EXPECT_NEAR(delayOf(b.jetLine), 48000.0 / 1200 - 2, 1e-3);
    EXPECT_EQ(b.lastLength, 48000.0f / 441.0f);
}

TEST(Blotar, PluckRestartsTheResponseAndSetsTheComb) {
    auto o = make();
    o->send("bodySize", {0.5f});
    o->run(30);  // the response of mic 0 plays from the first block and finishes
    Blotar& b = o->as<Blotar>();
    EXPECT_EQ(b.body[0].finished, 1);
    const double unplucked = delayOf(b.combDelay);
    o->send("pluckPos", {0.8f});
    o->process();
    EXPECT_EQ(delayOf(b.combDelay), unplucked);  // the position waits for a pluck
    o->sendBang();
    o->sendBang();  // two in one block are one pluck
    o->process();
    EXPECT_EQ(b.pluckPending, 0);
    EXPECT_EQ(b.body[0].finished, 0);
    EXPECT_EQ(b.body[0].time, 64 * 0.5f);
    EXPECT_NEAR(delayOf(b.combDelay), 0.5 * 0.8 * (44100.0f / 440.0f), 1e-4);
    // the comb follows the string length of the pitch in force at the pluck
    o->send("freq", {220.0f});
    o->sendBang();
    o->process();
    EXPECT_NEAR(delayOf(b.combDelay), 0.5 * 0.8 * (44100.0f / 220.0f), 1e-4);
}

TEST(Blotar, SetmicReducesIntoTheTwelveResponses) {
    const struct {
        float value;
        int mic;
    } cases[] = {{25, 1}, {-13, 11}, {0, 0}, {11, 11}, {12, 0}, {-1, 11}, {-12, 0}, {3.7f, 3}, {-0.5f, 0},
                 {-11.9f, 1}, {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {1e30f, int(std::fmod(double(1e30f), 12.0))}};
    for (const auto& c : cases) {
        auto o = make();
        testhost::clearConsole();
        o->send("setmic", {c.value});
        EXPECT_EQ(o->as<Blotar>().mic, c.mic) << c.value;
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"blotar: setting mic: " + std::to_string(c.mic)})
            << c.value;
    }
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
    rng::seed(1);
    o->run(3);
    const auto after = rng::state;
    rng::seed(1);
    for (int i = 0; i < 3 * 64; ++i) rng::draw();
    EXPECT_EQ(after, rng::state);
}

TEST(Blotar, SilentUnlessBreathOrAReflectionIsNonzero) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> messages;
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
    EXPECT_TRUE(s.finite);
    EXPECT_GT(s.rms, 0.3);
    EXPECT_LE(s.peak, 1.0f);
    const double f = pitchOf(y, y.size() / 2, y.size(), c.hz, c.sr);
    std::printf("blotar~ blown %g Hz at %g Hz: sounds %.2f Hz (%+.0f cents), rms %.3f, offset %.3f\n", c.hz, c.sr, f,
                cents(f, c.hz), s.rms, s.mean);
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BlotarBlown,
                         ::testing::Values(Note{44100, 220, 221.14}, Note{44100, 330, 331.58}, Note{44100, 440, 442.16},
                                           Note{44100, 660, 663.61}, Note{48000, 440, 442.08},
                                           Note{48000, 220, 221.34}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.hz)) + "Hz_at_" +
                                    std::to_string(int(info.param.sr));
                         });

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
    const double f = pitchOf(y, tenth, 3 * tenth, c.hz * 2 / 3, c.sr);
    std::printf("blotar~ plucked %g Hz at %g Hz: rings at %.2f Hz (%+.0f cents from 2/3)\n", c.hz, c.sr, f,
                cents(f, c.hz * 2 / 3));
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BlotarPlucked,
                         ::testing::Values(Note{44100, 330, 221.51}, Note{44100, 440, 294.26}, Note{48000, 440, 294.80}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.hz)) + "Hz_at_" +
                                    std::to_string(int(info.param.sr));
                         });

TEST(Blotar, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> reference;
    {
        auto o = make();
        rng::seed(7);
        blow(*o, 330);
        send(*o, {{"ng", 0.05f}, {"bodySize", 1.0f}, {"bang", 0}});
        reference = o->run(100);
    }
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
        auto o = make();
        o->dsp(64, 44100.0f, layout);
        rng::seed(7);
        blow(*o, 330);
        send(*o, {{"ng", 0.05f}, {"bodySize", 1.0f}, {"bang", 0}});
        for (int b = 0; b < 100; ++b) {
            std::vector<float> in(64);
            for (int i = 0; i < 64; ++i) in[i] = std::sin(0.3f * float(b * 64 + i)) * 5.0f;
            const auto out = o->process({in})[0];
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], reference[b * 64 + i]) << "layout " << int(layout);
        }
    }
}

TEST(Blotar, WithoutBreathItDiesAwayToExactSilence) {
    for (const char* how : {"blown", "plucked"}) {
        auto o = make();
        if (std::string(how) == "blown") blow(*o, 440);
        else pluck(*o, 440);
        o->run(200);
        send(*o, {{"bp", 0.0f}, {"er", 0.5f}, {"jr", 0.0f}});
        const auto y = o->run(2 * 44100 / 64);
        for (std::size_t i = y.size() - 64 * 100; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << how << " " << i;
        const Blotar& b = o->as<Blotar>();
        for (const DlineL* d : {&b.boreLine, &b.jetLine})
            for (int32_t i = 0; i < d->length; ++i) ASSERT_EQ(d->buffer[i], 0.0f) << how;
    }
}

TEST(Blotar, RecoversFromPoisonedState) {
    struct Case {
        const char* name;
        float* (*field)(Blotar&);
        float value;
        bool reachesTheOutlet;  // block-start guards catch the others first
    } cases[] = {
        {"lowpass", [](Blotar& b) { return &b.lowpass.previousOutput; }, kNaN, false},
        {"DC blocker", [](Blotar& b) { return &b.dcBlocker.previousInput; }, kInf, false},
        {"averager", [](Blotar& b) { return &b.averager.previousInput; }, kNaN, false},
        {"bore output", [](Blotar& b) { return &b.boreLine.lastOutput; }, kNaN, false},
        {"jet cell", [](Blotar& b) { return &b.jetLine.buffer[b.jetLine.outPoint]; }, kNaN, true},
        {"bore cell", [](Blotar& b) { return &b.boreLine.buffer[b.boreLine.outPoint]; }, kInf, true},
        {"comb cell", [](Blotar& b) { return &b.combDelay.buffer[b.combDelay.outPoint]; }, kNaN, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make();
        blow(*o, 330);
        send(*o, {{"bodySize", 1.0f}, {"bang", 0}});
        o->run(100);
        *c.field(o->as<Blotar>()) = c.value;
        EXPECT_EQ(!stats(o->run(20)).finite, c.reachesTheOutlet);
        const auto y = o->run(400);
        const Stats s = stats(y, y.size() / 2);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.rms, 0.3);  // and speaks again
    }
}

// Every selector with values that break naive arithmetic; then sane values
// bring the sound back.
TEST(Blotar, BadInputNeverHangsAndIsRecoveredFrom) {
    const char* selectors[] = {"float", "bang", "pluckPos", "bodySize", "bp", "jd", "ng", "vf",
                               "va",    "freq", "jr",       "er",       "filterRatio", "setmic"};
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f};
    for (const char* selector : selectors)
        for (float v : values) {
            SCOPED_TRACE(std::string(selector) + " " + std::to_string(v));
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
            const Stats s = stats(y, y.size() / 2);
            EXPECT_TRUE(s.finite);
            EXPECT_GT(s.rms, 0.3);
        }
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
        const auto before = testhost::liveBytes();
        testhost::clearConsole();
        testhost::failNextAllocations(c.failures);
        auto o = make();
        EXPECT_EQ(testhost::consoleTexts(), c.console);
        blow(*o, 330);
        send(*o, {{"bodySize", 1.0f}, {"setmic", 3.0f}, {"bang", 0}});
        for (float y : o->run(200)) ASSERT_EQ(y, 0.0f);
        o.reset();
        EXPECT_EQ(testhost::liveBytes(), before);
        EXPECT_EQ(testhost::badReleases(), 0);
    }
}

}  // namespace
