// brass~ driven in-process: construction, tuning against the applied copies,
// the sound it makes with the help patch's settings, bad input and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "physical/brass.h"
#include "sim.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The delay of an allpass line as its read position gives it.
double boreDelay(const DlineA& d) {
    int32_t whole = d.inPoint - d.outPoint;
    if (whole < 0) whole += d.length;
    return whole + double(d.alpha);
}

// The a1 coefficient LipFilter::setFreq gives for a lip frequency.
float lipCoefficient(float hz, float sr) {
    LipFilter l{};
    l.init();
    l.setFreq(hz, sr);
    return l.filter.poleCoeffs[0];
}

std::unique_ptr<sim::Object> make(float sr = 44100.0f, int block = 64) {
    testhost::setSampleRate(sr);
    auto o = sim::create("brass~");
    testhost::setSampleRate(44100.0f);
    o->dsp(block, sr);
    return o;
}

// The help patch's lip tension and a pressure that suits the note; the vibrato
// is off for a steady pitch.
void speak(sim::Object& o, float hz, float pressure) {
    o.sendFloat(0, 0.85f);
    o.send("vibrGain", {0.0f});
    o.send("maxPressure", {pressure});
    o.send("freq", {hz});
}

struct Stats {
    float peak = 0;
    double rms = 0;
    bool finite = true;
};
Stats stats(const std::vector<float>& y, std::size_t from = 0) {
    Stats s;
    for (std::size_t i = from; i < y.size(); ++i) {
        s.finite &= std::isfinite(y[i]);
        s.peak = std::max(s.peak, std::fabs(y[i]));
        s.rms += double(y[i]) * y[i];
    }
    s.rms = std::sqrt(s.rms / double(y.size() - from));
    return s;
}

// Fundamental frequency from the autocorrelation peak within 0.7..1.4 periods
// of `guess`, refined by a parabola through the peak.
double pitchOf(const std::vector<float>& y, std::size_t from, double guess, double sr) {
    const int lo = int(0.7 * sr / guess), hi = int(1.4 * sr / guess) + 1;
    const int count = int(y.size() - from) - hi - 1;
    double mean = 0;
    for (std::size_t i = from; i < y.size(); ++i) mean += y[i];
    mean /= double(y.size() - from);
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

TEST(Brass, ConstructionInletsGreetingAndDefaults) {
    testhost::clearConsole();
    const auto before = testhost::liveBytes();
    auto o = sim::create("brass~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"what exactly is that sound?"});
    ASSERT_EQ(o->inletCount(), 6);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"slideTargetMult", "vibrGain", "maxPressure", "vf", "freq"};
    for (int i = 1; i < 6; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
    }
    ASSERT_EQ(o->outletCount(), 1);
    EXPECT_TRUE(o->outletIsSignal(0));
    EXPECT_EQ(testhost::liveBytes() - before, 22050u * 4);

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
    EXPECT_NEAR(boreDelay(b.boreLine), 44100.0 / 440 * 2 + 3, 1e-4);
    EXPECT_EQ(b.lips.filter.poleCoeffs[0], lipCoefficient(440.0f, 44100.0f));
    EXPECT_EQ(b.lips.filter.gain, 0.03f);
    o.reset();
    EXPECT_EQ(testhost::liveBytes(), before);
    EXPECT_EQ(testhost::badReleases(), 0);
}

struct Tuning {
    const char* name;
    std::vector<std::pair<std::string, float>> messages;  // "float" for inlet 1
    double bore;                                          // samples
    float lips;                                           // Hz
    float lastFrequency;
};

class BrassTuning : public ::testing::TestWithParam<Tuning> {};

TEST_P(BrassTuning, AppliedAtTheNextBlock) {
    const Tuning& c = GetParam();
    auto o = make();
    o->process();
    for (const auto& [selector, value] : c.messages) {
        if (selector == "float") o->sendFloat(0, value);
        else o->send(selector, {value});
    }
    o->process();
    o->process();
    const Brass& b = o->as<Brass>();
    EXPECT_NEAR(boreDelay(b.boreLine), c.bore, 2e-4);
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
    [](const auto& info) {
        std::string s = info.param.name;
        for (char& ch : s)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    });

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
    EXPECT_NEAR(boreDelay(b.boreLine), 203.454545, 2e-4);  // still the creation rate's tuning
    o->send("freq", {441.0f});
    o->process();
    EXPECT_NEAR(boreDelay(b.boreLine), (48000.0 / 441 * 2 + 3) * 0.5, 2e-4);
    EXPECT_EQ(b.lips.filter.poleCoeffs[0], lipCoefficient(220.5f, 48000.0f));
}

TEST(Brass, NoPressureAndNoVibratoIsExactSilence) {
    auto o = make();
    o->send("vibrGain", {0.0f});
    o->send("maxPressure", {0.0f});
    for (float y : o->run(200)) ASSERT_EQ(y, 0.0f);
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

class BrassSpeaks : public ::testing::TestWithParam<Note> {};

// The lips sound somewhat sharp of the requested pitch, more so for low notes;
// the help patch says so. Pinned to 0.3% of what this model gives.
TEST_P(BrassSpeaks, NonSilentBoundedAtItsPitch) {
    const Note& c = GetParam();
    auto o = make(c.sr);
    speak(*o, c.hz, c.pressure);
    const auto y = o->run(int(1.5 * c.sr / 64));
    const Stats s = stats(y, y.size() / 2);
    EXPECT_TRUE(s.finite);
    EXPECT_GT(s.rms, 0.005);
    EXPECT_LT(s.peak, 0.5f);
    const double f = pitchOf(y, y.size() / 2, c.hz, c.sr);
    std::printf("brass~ %g Hz at %g Hz: sounds %.2f Hz (%+.0f cents), rms %.4f\n", c.hz, c.sr, f, cents(f, c.hz),
                s.rms);
    EXPECT_NEAR(f, c.sounding, c.sounding * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Notes, BrassSpeaks,
                         ::testing::Values(Note{44100, 220, 0.05f, 235.02}, Note{44100, 330, 0.12f, 343.11},
                                           Note{44100, 392, 0.15f, 403.32}, Note{44100, 523.25f, 0.2f, 529.12},
                                           Note{44100, 659.26f, 0.25f, 657.32}, Note{48000, 392, 0.15f, 405.61},
                                           Note{48000, 523.25f, 0.2f, 532.08}),
                         [](const auto& info) {
                             return std::to_string(int(info.param.hz)) + "Hz_at_" +
                                    std::to_string(int(info.param.sr));
                         });

TEST(Brass, ASignalAtTheFirstInletChangesNothing) {
    std::vector<float> reference;
    {
        auto o = make();
        speak(*o, 392, 0.15f);
        reference = o->run(100);
    }
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
        auto o = make();
        o->dsp(64, 44100.0f, layout);
        speak(*o, 392, 0.15f);
        for (int b = 0; b < 100; ++b) {
            std::vector<float> in(64);
            for (int i = 0; i < 64; ++i) in[i] = std::sin(0.3f * float(b * 64 + i)) * 5.0f;
            const auto out = o->process({in})[0];
            for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], reference[b * 64 + i]) << "layout " << int(layout);
        }
    }
}

TEST(Brass, ClosingTheMouthDiesAwayToExactSilence) {
    auto o = make();
    speak(*o, 392, 0.15f);
    o->run(200);
    o->send("maxPressure", {0.0f});
    const auto y = o->run(2 * 44100 / 64);
    EXPECT_GT(std::fabs(y[0]), 1e-3f);
    for (std::size_t i = y.size() - 64 * 100; i < y.size(); ++i) ASSERT_EQ(y[i], 0.0f) << i;
    const Brass& b = o->as<Brass>();
    for (int32_t i = 0; i < b.boreLine.length; ++i) ASSERT_EQ(b.boreLine.buffer[i], 0.0f);
}

TEST(Brass, RecoversFromPoisonedState) {
    struct Case {
        const char* name;
        float* (*field)(Brass&);
        float value;
        bool reachesTheOutlet;  // block-start guards catch the others first
    } cases[] = {
        {"lip state", [](Brass& b) { return &b.lips.filter.state[0]; }, kNaN, false},
        {"DC blocker", [](Brass& b) { return &b.dcBlocker.previousOutput; }, kInf, false},
        {"bore output", [](Brass& b) { return &b.boreLine.lastOutput; }, kNaN, false},
        {"bore cell", [](Brass& b) { return &b.boreLine.buffer[b.boreLine.outPoint]; }, -kInf, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make();
        speak(*o, 392, 0.15f);
        o->run(100);
        *c.field(o->as<Brass>()) = c.value;
        EXPECT_EQ(!stats(o->run(20)).finite, c.reachesTheOutlet);
        const auto y = o->run(400);
        const Stats s = stats(y, y.size() / 2);
        EXPECT_TRUE(s.finite);
        EXPECT_GT(s.rms, 0.01);  // and speaks again
    }
}

// Every selector with values that break naive arithmetic; then sane values
// bring the sound back.
TEST(Brass, BadInputNeverHangsAndIsRecoveredFrom) {
    const char* selectors[] = {"float", "slideTargetMult", "vibrGain", "maxPressure", "vf", "freq"};
    const float values[] = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f};
    for (const char* selector : selectors)
        for (float v : values) {
            SCOPED_TRACE(std::string(selector) + " " + std::to_string(v));
            auto o = make();
            speak(*o, 392, 0.15f);
            o->run(20);
            if (std::string(selector) == "float") o->sendFloat(0, v);
            else o->send(selector, {v});
            o->run(50);
            // the help patch's settings again, all changed so that every one is re-applied
            o->send("slideTargetMult", {0.5f});
            o->send("vf", {5.0f});
            o->sendFloat(0, 0.5f);
            o->send("freq", {300.0f});
            o->run(2);
            speak(*o, 392, 0.15f);
            const auto y = o->run(600);
            const Stats s = stats(y, y.size() / 2);
            EXPECT_TRUE(s.finite);
            EXPECT_GT(s.rms, 0.01);
        }
}

TEST(Brass, WithoutItsBoreItStaysAliveAndSilent) {
    const auto before = testhost::liveBytes();
    testhost::clearConsole();
    testhost::failNextAllocations(1);
    auto o = make();
    EXPECT_EQ(testhost::consoleTexts(),
              (std::vector<std::string>{"error: DlineA: out of memory", "what exactly is that sound?"}));
    speak(*o, 392, 0.15f);
    o->send("slideTargetMult", {1e30f});
    for (float y : o->run(200)) ASSERT_EQ(y, 0.0f);
    o.reset();
    EXPECT_EQ(testhost::liveBytes(), before);
    EXPECT_EQ(testhost::badReleases(), 0);
}

}  // namespace
