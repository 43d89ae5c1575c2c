// plucked~ in-process: tuning, plucking, the block-start rules, pitch measured
// on the audio, decay to silence, poisoned state, bad input and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "physical/plucked.h"
#include "ugens/nonlinear.h"

namespace {

using namespace itest;

class PluckedTest : public InstrumentTest {
protected:
    // Made at the host's rate, run at `sr`.
    static std::unique_ptr<sim::Object> make(int block = 64, float sr = 44100) {
        auto o = sim::create("plucked~");
        o->dsp(block, sr);
        return o;
    }
    static std::unique_ptr<sim::Object> plucked() {
        auto o = make();
        o->sendBang();
        return o;
    }
};

// The delay of the allpass line, summed in float.
float lineDelay(const DlineA& d) { return float(allpassDelay(d)); }

// The instrument as its algorithm reads, step by step, on the same unit
// generators: the class must give the same samples.
struct Reference {
    float amplitude = 0, frequency = 0, lastFrequency = 0, loopGain = 0, sampleRate;
    bool pending = false;
    DlineA line{};
    OneZero loopFilter{};
    OnePole pickFilter{};

    explicit Reference(float sr) : sampleRate(sr) {
        line.init(1024);
        line.clear();
        pickFilter.init();
        loopFilter.init();
        tune(0);
    }
    ~Reference() { line.free(); }
    void tune(float f) {
        const float used = f >= 20.0f ? f : 20.0f;
        line.setDelay(sampleRate / used - 0.5);
        const double g = 0.995 + used * 5e-06;
        loopGain = g > 1.0 ? 0.99999f : float(g);
    }
    void block(std::vector<float>& out, int n) {
        const float f = frequency == 0 ? 440.0f : frequency;
        const float a = amplitude == 0 ? 1.0f : amplitude;
        if (f != lastFrequency) tune(f), lastFrequency = f;
        if (pending) {
            pickFilter.setPole(0.999 - 0.15 * a);
            pickFilter.setGain(0.5 * a);
            for (int i = 0; i < 1024; ++i) line.tick(pickFilter.tick(Noise::tick()) + line.lastOutput);
            pending = false;
        }
        for (int i = 0; i < n; ++i) out.push_back(3.0f * line.tick(loopFilter.tick(line.lastOutput * loopGain)));
    }
};

TEST_F(PluckedTest, PortsGreetingAndConstructedState) {
    auto o = make();
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"oh karplus strong, the..."});
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"freq"}));
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, 1024 * sizeof(float));

    const Plucked& p = o->as<Plucked>();
    EXPECT_EQ(p.amplitude, 0.0f);
    EXPECT_EQ(p.frequency, 0.0f);
    EXPECT_EQ(p.lastFrequency, 0.0f);
    EXPECT_EQ(p.noiseLength, 1024);
    EXPECT_EQ(p.sampleRate, 44100.0f);
    EXPECT_EQ(p.pluckPending, 0);
    EXPECT_EQ(p.loopGain, 0.9951f);              // tuned to 20 Hz at creation
    EXPECT_EQ(lineDelay(p.delayLine), 1024.0f);  // which is past the longest delay
    EXPECT_EQ(p.loopFilter.inputGain, 0.5f);
    EXPECT_EQ(p.pickFilter.pole, 0.9f);
}

TEST_F(PluckedTest, TuningAtTheNextBlock) {
    struct Case {
        const char* name;
        bool send;
        float freq, delay, loopGain;
    } cases[] = {
        {"nothing sent means 440 Hz", false, 0, 44100.0f / 440 - 0.5f, 0.9972f},
        {"freq 0 means 440 Hz", true, 0, 44100.0f / 440 - 0.5f, 0.9972f},
        {"freq 10 tunes as 20 Hz", true, 10, 1024, 0.9951f},
        {"freq -5 tunes as 20 Hz", true, -5, 1024, 0.9951f},
        {"43 Hz is past the longest delay", true, 43, 1024, float(0.995 + 43 * 5e-06)},
        {"44 Hz fits the line", true, 44, 44100.0f / 44 - 0.5f, float(0.995 + 44 * 5e-06)},
        {"1000 Hz gives a loop gain of exactly 1", true, 1000, 43.6f, 1.0f},
        {"just above 1000 Hz", true, std::nextafter(1000.0f, 2000.0f), 43.6f, 0.99999f},
        {"5000 Hz", true, 5000, 8.32f, 0.99999f},
        {"1e30 gives the shortest delay", true, 1e30f, 0.1f, 0.99999f},
        {"inf gives the shortest delay", true, kInf, 0.1f, 0.99999f},
        {"-inf tunes as 20 Hz", true, -kInf, 1024, 0.9951f},
        {"NaN tunes as 20 Hz", true, kNaN, 1024, 0.9951f},
    };
    for (const auto& c : cases) {
        auto o = make();
        if (c.send) o->send("freq", {c.freq});
        const Plucked& p = o->as<Plucked>();
        EXPECT_EQ(p.loopGain, 0.9951f) << c.name << ": a handler only stores";
        o->process();
        EXPECT_NEAR(lineDelay(p.delayLine), c.delay, 1e-3) << c.name;
        EXPECT_EQ(p.loopGain, c.loopGain) << c.name;
        // the value stored is the one asked for, not the clamped one
        const float applied = c.freq == 0 ? 440.0f : c.freq;
        if (std::isnan(c.freq)) {
            EXPECT_TRUE(std::isnan(p.lastFrequency)) << c.name;
        } else {
            EXPECT_EQ(p.lastFrequency, applied) << c.name;
        }
    }
}

TEST_F(PluckedTest, SecondInletIsFreq) {
    auto a = make(), b = make();
    a->sendFloat(1, 220);
    b->send("freq", {220.0f});
    EXPECT_EQ(a->as<Plucked>().frequency, 220.0f);
    a->sendBang();
    b->sendBang();
    rng::seed(1);
    const auto ya = a->run(20);
    rng::seed(1);
    EXPECT_EQ(ya, b->run(20));
}

TEST_F(PluckedTest, SilentUntilTheFirstBang) {
    auto o = make();
    o->sendFloat(0, 0.7f);
    o->send("freq", {300.0f});
    const auto y = o->run(50);
    EXPECT_EQ(peak(y), 0.0f);
    EXPECT_EQ(rng::state, 1u);  // no noise drawn
}

// A scripted sequence: pitch 0 and amplitude 0 mean 440 Hz at full strength,
// a pluck waits for the next block and uses what is in force at its start,
// two bangs in one block pluck once, pitch changes retune the ringing string.
TEST_F(PluckedTest, SamplesMatchTheAlgorithmAsWritten) {
    auto o = make();
    Reference ref(44100);
    std::vector<float> got, want;
    for (int block = 0; block < 60; ++block) {
        switch (block) {
            case 2:
                o->sendBang(), ref.pending = true;
                break;
            case 8:
                o->send("freq", {220.0f}), ref.frequency = 220;
                break;
            case 12:
                o->sendFloat(0, 0.4f), ref.amplitude = 0.4f;
                o->sendBang(), o->sendBang(), ref.pending = true;
                o->sendFloat(1, 330.0f), ref.frequency = 330;  // after the bang, before the block
                break;
            case 20:
                o->send("freq", {10.0f}), ref.frequency = 10;
                break;
            case 24:
                o->send("freq", {1000.0f}), ref.frequency = 1000;
                break;
            case 30:
                o->sendFloat(0, -0.003f), ref.amplitude = -0.003f;  // negative: used as it is
                o->sendBang(), ref.pending = true;
                break;
            case 40:
                o->send("freq", {0.0f}), ref.frequency = 0;
                break;
        }
        const uint32_t noise = rng::state;  // both draw the same noise
        const auto y = o->process()[0];
        got.insert(got.end(), y.begin(), y.end());
        rng::state = noise;
        ref.block(want, 64);
    }
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << "sample " << i;
    EXPECT_EQ(peak(std::vector<float>(got.begin(), got.begin() + 2 * 64)), 0.0f);  // nothing before block 2
    EXPECT_GT(peak(got), 0.1f);
}

TEST_F(PluckedTest, TwoBangsInOneBlockPluckOnce) {
    auto once = make(), twice = make();
    once->sendBang();
    twice->sendBang();
    twice->sendBang();
    rng::seed(1);
    const auto y1 = once->run(4);
    const uint32_t afterOnePluck = rng::state;
    rng::seed(1);
    EXPECT_EQ(y1, twice->run(4));
    EXPECT_EQ(rng::state, afterOnePluck);
    EXPECT_EQ(afterOnePluck, stateAfterDraws(1, 1024));  // a pluck is exactly 1024 draws
    EXPECT_EQ(twice->as<Plucked>().pluckPending, 0);
    // amplitude 0 plucks at full strength
    EXPECT_EQ(once->as<Plucked>().pickFilter.pole, float(0.999 - 0.15));
    EXPECT_EQ(once->as<Plucked>().pickFilter.gain, 0.5f);
}

// The measurement finds a decaying partial that is not where it was told to look.
TEST(StringPitch, FindsAnOffsetDecayingPartial) {
    for (double hz : {109.3, 433.517, 871.0}) {
        std::vector<float> x(66150);
        for (std::size_t i = 0; i < x.size(); ++i)
            x[i] = float(std::exp(-2.0 * i / 44100) *
                         (std::sin(2 * M_PI * hz * i / 44100) + 0.5 * std::sin(2 * M_PI * 2 * hz * i / 44100 + 1)));
        const double guess = hz * 1.02;
        const double measured = peakFrequency(x, 11025, 44100, guess, 44100);
        EXPECT_NEAR(cents(measured, hz), 0.0, 0.01) << hz;
    }
}

// The loop's period is sr/f + 1 samples: the line delays sr/f - 0.5, the
// average adds half a sample, the feedback through the last output one more.
TEST_F(PluckedTest, SoundsAtThePitchOfTheWrittenLoop) {
    struct Case {
        float sr, freq;
        double period;
    } cases[] = {
        {44100, 110, 44100.0 / 110 + 1}, {44100, 220, 44100.0 / 220 + 1}, {44100, 440, 44100.0 / 440 + 1},
        {44100, 880, 44100.0 / 880 + 1}, {48000, 110, 48000.0 / 110 + 1}, {48000, 261.6f, 48000.0 / 261.6f + 1},
        {48000, 440, 48000.0 / 440 + 1}, {48000, 880, 48000.0 / 880 + 1}, {44100, 30, 1024 + 1.5},  // the longest delay
    };
    for (const auto& c : cases) {
        testhost::setSampleRate(c.sr);
        auto o = make(64, c.sr);
        o->send("freq", {c.freq});
        o->sendBang();
        const auto y = o->run(int(c.sr * 1.5 / 64));
        const double expected = c.sr / c.period;
        const double measured = peakFrequency(y, std::size_t(c.sr / 4), std::size_t(c.sr), expected, c.sr);
        EXPECT_NEAR(cents(measured, expected), 0.0, 1.0) << c.freq << " Hz at " << c.sr;
    }
    // 440 Hz sounds about 17 cents flat at 44.1 kHz
    EXPECT_NEAR(cents(44100.0 / (44100.0 / 440 + 1), 440), -17.2, 0.1);
}

TEST_F(PluckedTest, KeepsTheRateReadAtCreation) {
    testhost::setSampleRate(48000);
    auto o = make(64, 96000);
    o->process();
    o->dsp(64, 22050);
    o->send("freq", {300.0f});
    o->process();
    const Plucked& p = o->as<Plucked>();
    EXPECT_EQ(p.sampleRate, 48000.0f);
    EXPECT_NEAR(lineDelay(p.delayLine), 48000.0f / 300 - 0.5f, 1e-3);
}

TEST_F(PluckedTest, FirstInletSignalAndBufferLayoutChangeNothing) {
    expectFirstInletIgnored(
        "plucked~", [](sim::Object& o) { o.sendBang(); }, 30,
        [](std::size_t n) { return std::sin(0.3f * float(n % 64)) * 5.0f; });
}

TEST_F(PluckedTest, BlockSizeDoesNotChangeTheSound) {
    std::vector<float> reference;
    for (int n : {64, 1, 3, 100, 256}) {
        rng::seed(1);
        auto o = make(n);
        o->send("freq", {523.0f});
        o->sendFloat(0, 0.8f);
        o->sendBang();
        auto y = o->run(12800 / n + 1);
        y.resize(12800);
        if (reference.empty()) reference = y;
        EXPECT_EQ(y, reference) << "block " << n;
    }
}

TEST_F(PluckedTest, DspAgainLeavesTheNoteRinging) {
    expectDspAgainKeepsTheNote(plucked, 10, 48000);  // the creation rate stays
}

// Left alone, a note dies to exact silence without passing through denormals.
TEST_F(PluckedTest, DecaysToExactSilence) {
    for (float f : {100.0f, 440.0f, 880.0f}) {  // at 1000 Hz the gain is 1: its DC part stays
        auto o = make();
        o->send("freq", {f});
        o->sendBang();
        const Plucked& p = o->as<Plucked>();
        int silentAt = -1;
        for (int block = 0; block < 300 * 44100 / 64 && silentAt < 0; ++block) {
            const auto y = o->process()[0];
            ASSERT_TRUE(noDenormals(y)) << f << " Hz, block " << block;
            if (p.delayLine.lastOutput == 0.0f && p.loopFilter.previousInput == 0.0f) silentAt = block;
        }
        ASSERT_GE(silentAt, 0) << f << " Hz never fell silent";
        EXPECT_EQ(peak(o->run(100)), 0.0f);
        ASSERT_TRUE(lineIsClear(p.delayLine));
    }
}

TEST_F(PluckedTest, RecoversFromPoisonedState) {
    const Poisoning<Plucked> cases[] = {
        {"NaN in the line", [](Plucked& p) { p.delayLine.buffer[17] = kNaN; }},
        {"NaN at the line's output", [](Plucked& p) { p.delayLine.lastOutput = kNaN; }},
        {"inf in the loop filter", [](Plucked& p) { p.loopFilter.previousInput = kInf; }},
        {"NaN in the allpass state", [](Plucked& p) { p.delayLine.lastIn = kNaN; }},
        {"NaN in the pick filter", [](Plucked& p) { p.pickFilter.previousOutput = kNaN; }},
        {"denormals everywhere",
         [](Plucked& p) {
             for (int32_t i = 0; i < p.delayLine.length; ++i) p.delayLine.buffer[i] = 1e-39f;
             p.delayLine.lastOutput = p.delayLine.lastIn = p.loopFilter.previousInput = 1e-40f;
         }},
    };
    forEachPoisoning<Plucked>(cases, plucked, 3, [](sim::Object& o, const auto&) {
        o.run(40);
        EXPECT_TRUE(allFinite(o.run(5)));
        o.sendBang();
        const auto y = o.run(10);
        EXPECT_TRUE(allFinite(y));
        EXPECT_GT(peak(y), 0.01f) << "a new pluck sounds";
    });
}

// Whatever arrives, nothing but finite samples come out (a burst that
// overflowed is dropped), and the next ordinary pluck sounds.
TEST_F(PluckedTest, BadInputNeverBreaksIt) {
    // "inlet 1" is a float at the freq inlet
    const std::vector<std::string> routes = {"float", "freq", "inlet 1"};
    for (float pitch : {440.0f, 30.0f}) {
        SCOPED_TRACE(::testing::Message() << pitch << " Hz");
        forEachBadInput(routes, badValues({-5.0f, 20.0f, 1e-30f}), [&](const std::string& route, float v) {
            auto o = make();
            o->send("freq", {pitch});
            if (route == "inlet 1") o->sendFloat(1, v);
            else send(*o, route, v);
            o->sendBang();
            EXPECT_TRUE(allFinite(o->run(40)));
            o->sendFloat(0, 0.5f);
            o->send("freq", {440.0f});
            o->run(2);
            o->sendBang();
            const auto y = o->run(20);
            EXPECT_TRUE(allFinite(y));
            EXPECT_GT(peak(y), 0.01f);
        });
    }
}

TEST_F(PluckedTest, WithoutItsLineItStaysAliveAndSilent) {
    testhost::failNextAllocations(1);
    auto o = make();
    EXPECT_EQ(testhost::consoleTexts(),
              (std::vector<std::string>{"error: DlineA: out of memory", "oh karplus strong, the..."}));
    EXPECT_EQ(testhost::liveBytes(), bytesBefore);
    o->send("freq", {220.0f});
    o->sendBang();
    EXPECT_EQ(peak(o->run(20)), 0.0f);
}

}  // namespace
