// marimba~, vibraphone~ and agogo~ in-process: the constructed state, the
// block-start rules, the restrike, the whole class against its algorithm
// written out plainly, mode frequencies and decay rates measured on the
// audio, silence, poisoned state, bad input and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "modal/percussion.h"
#include "modal_reference.h"
#include "ugens/sample_tables.h"

namespace {

using namespace itest;

constexpr double kPi = 3.1415926535897931;

// The three classes' constants, as listed for them.
const modalref::Voice kMarimba{tables::stick,
                               256,
                               0.5f,
                               {1.0f, 3.99f, 10.65f, 2443.0f},
                               {0.9996f, 0.9994f, 0.9994f, 0.999f},
                               {0.04f, 0.01f, 0.01f, 0.008f},
                               0.1f,
                               true,
                               [](double h) { return 0.25 * std::pow(4.0, h); },
                               [](double h) { return 0.1 + 1.8 * h; },
                               [](int i, double a) {
                                   return i == 0   ? 0.12 * std::sin(a)
                                          : i == 1 ? -0.03 * std::sin(3.9 * a + 0.05)
                                                   : 0.11 * std::sin(11.0 * a - 0.05);
                               }};
const modalref::Voice kVibraphone{tables::stick,
                                  256,
                                  13.33f,
                                  {1.0f, 2.01f, 3.9f, 14.37f},
                                  {0.99995f, 0.99991f, 0.99992f, 0.9999f},
                                  {0.025f, 0.015f, 0.015f, 0.015f},
                                  0.0f,
                                  false,
                                  [](double h) { return 2.0 + 22.66 * h; },
                                  [](double h) { return 0.2 + 1.6 * h; },
                                  [](int i, double a) {
                                      return i == 0   ? 0.025 * std::sin(a)
                                             : i == 1 ? 0.015 * std::sin(2.01 * a + 0.1)
                                                      : 0.015 * std::sin(3.95 * a);
                                  }};
const modalref::Voice kAgogo{tables::bell,
                             2048,
                             7.0f,
                             {1.0f, 4.08f, 6.669f, -3725.0f},
                             {0.999f, 0.999f, 0.999f, 0.999f},
                             {0.06f, 0.05f, 0.03f, 0.02f},
                             0.25f,
                             false,
                             [](double h) { return 3.0 + 8.0 * h; },
                             [](double) { return 1.0; },
                             [](int i, double a) {
                                 return i == 0   ? 0.08 * std::sin(0.7 * a)
                                        : i == 1 ? 0.07 * std::sin(5.0 * a + 0.1)
                                                 : 0.04 * std::sin(7.0 * a + 0.2);
                             }};

struct Kind {
    const char* name;
    const modalref::Voice* voice;
    const char* greeting;
    std::size_t bytes;  // the strike copy and the vibrato sine
};
const Kind kKinds[] = {
    {"marimba~", &kMarimba, "marimba...", (256 + 2048) * sizeof(float)},
    {"vibraphone~", &kVibraphone, "vibraphone...", (256 + 2048) * sizeof(float)},
    {"agogo~", &kAgogo, "agogo...", (2048 + 2048) * sizeof(float)},
};

const std::vector<std::string> kSelectors = {"spos", "sa", "vf", "va", "freq"};

class ModalTest : public InstrumentTest {
protected:
    static std::unique_ptr<sim::Object> make(const std::string& name, int block = 64, float sr = 44100,
                                             sim::Buffers layout = sim::Buffers::Separate) {
        auto o = sim::create(name);
        o->dsp(block, sr, layout);
        return o;
    }
};

ModalPercussion& record(sim::Object& o) { return o.as<ModalPercussion>(); }

TEST_F(ModalTest, PortsGreetingMemoryAndConstructedState) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        testhost::clearConsole();
        testhost::setSampleRate(48000);
        const MemoryWatch watch;
        {
            auto o = make(k.name);
            EXPECT_EQ(watch.held(), k.bytes);
            EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{k.greeting});
            ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, kSelectors));
            EXPECT_TRUE(o->hasMethod("noteon"));
            EXPECT_TRUE(o->hasMethod("noteoff"));
            EXPECT_FALSE(o->sendBang()) << "no bang method";

            const ModalPercussion& m = record(*o);
            for (float v : {m.hardness, m.strikePosition, m.strikeAmplitude, m.vibratoFreq, m.vibratoAmp, m.frequency,
                            m.lastFrequency, m.lastHardness, m.lastStrikePosition, m.lastStrikeAmplitude})
                EXPECT_EQ(v, 0.0f);
            EXPECT_EQ(m.restrikes, 0);
            EXPECT_EQ(m.sampleRate, 44100.0f) << "the chain's rate";
            const ModalBank& b = m.engine;
            EXPECT_EQ(b.sampleRate, 48000.0f) << "the rate at creation";
            EXPECT_EQ(b.baseFrequency, 440.0f);
            EXPECT_EQ(b.strikeWave.rate, k.voice->rate);
            EXPECT_EQ(b.strikeWave.looping, 0);
            EXPECT_EQ(b.strikeWave.length, k.voice->count - 1);
            EXPECT_EQ(b.directMix, k.voice->directMix);
            EXPECT_EQ(b.excitationGain, 1.0f);
            for (int i = 0; i < 4; ++i) {
                EXPECT_EQ(b.modeRadius[i], k.voice->radius[i]) << i;
                EXPECT_EQ(b.modes[i].gain, k.voice->gain[i]) << i;
            }
        }
        EXPECT_TRUE(watch.allReturned());
    }
    testhost::setSampleRate(44100);
}

// Mode 3 of the marimba is stored folded, but sounds folded only from the
// first strike on; the agogo's stays at 3725 Hz whatever "freq" is.
TEST_F(ModalTest, HighestModes) {
    auto marimba = make("marimba~");
    ModalBank& m = record(*marimba).engine;
    EXPECT_EQ(m.modeRatio[3], 2443.0f / 64);
    const float unfolded = float(2.0 * 0.999f * std::cos(6.283185307 * (2443.0 * 440) / 44100));
    const float folded = float(2.0 * 0.999f * std::cos(6.283185307 * 16795.625 / 44100));
    EXPECT_EQ(m.modes[3].poleCoeffs[0], unfolded);
    marimba->send("sa", {0.5f});
    marimba->process();
    EXPECT_EQ(m.modes[3].poleCoeffs[0], folded);

    auto agogo = make("agogo~");
    for (float f : {100.0f, 1000.0f, 5000.0f}) {
        agogo->send("freq", {f});
        agogo->send("sa", {f / 10000});
        agogo->process();
        EXPECT_EQ(record(*agogo).engine.modeFrequency(3), 3725.0f);
        EXPECT_EQ(record(*agogo).engine.modes[3].poleCoeffs[0],
                  float(2.0 * 0.999f * std::cos(6.283185307 * 3725.0 / 44100)));
    }
}

// Each value is applied at the next block, and only when it differs from
// the one applied last (which starts at 0).
TEST_F(ModalTest, HardnessAndPositionRules) {
    struct Case {
        float value;
    } cases[] = {{0.25f}, {1.0f}, {0.8f}, {-0.5f}, {3.0f}};
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        for (const auto& c : cases) {
            auto o = make(k.name);
            ModalBank& b = record(*o).engine;
            o->sendFloat(0, c.value);
            o->send("spos", {c.value});
            EXPECT_EQ(b.strikeWave.rate, k.voice->rate) << "handlers only store";
            o->process();
            EXPECT_EQ(b.strikeWave.rate, float(k.voice->strikeRate(c.value))) << c.value;
            EXPECT_EQ(b.strikeWave.interpolate, std::fmod(double(b.strikeWave.rate), 1.0) > 0 ? 1 : 0);
            EXPECT_EQ(b.excitationGain, float(k.voice->excitation(c.value))) << c.value;
            for (int i = 0; i < 3; ++i) EXPECT_EQ(b.modes[i].gain, float(k.voice->position(i, c.value * kPi))) << i;
            EXPECT_EQ(b.modes[3].gain, k.voice->gain[3]) << "mode 3 keeps its gain";
        }
    }
    // the creation settings are the rules at hardness 0.5
    for (const Kind& k : kKinds) {
        EXPECT_EQ(float(k.voice->strikeRate(0.5)), k.voice->rate) << k.name;
        EXPECT_EQ(float(k.voice->excitation(0.5)), 1.0f) << k.name;
    }
}

TEST_F(ModalTest, ZeroRightAfterCreationAppliesNothing) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto o = make(k.name);
        const ModalPercussion before = record(*o);
        o->sendFloat(0, 0.0f);
        o->send("spos", {0.0f});
        o->send("freq", {0.0f});
        o->send("sa", {0.0f});
        o->send("sa", {-0.0f});
        const auto y = o->run(4);
        EXPECT_TRUE(allZero(y));
        const ModalBank& b = record(*o).engine;
        EXPECT_EQ(b.baseFrequency, 440.0f);
        EXPECT_EQ(b.strikeWave.rate, before.engine.strikeWave.rate);
        EXPECT_EQ(b.envelope.value, 0.0f) << "never struck";
        EXPECT_EQ(b.envelope.state, 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(b.modes[i].gain, before.engine.modes[i].gain);
            EXPECT_EQ(b.modes[i].poleCoeffs[0], before.engine.modes[i].poleCoeffs[0]);
        }
        EXPECT_EQ(rng::state, 1u) << "no restrike drawn";
    }
}

// A value that compares unordered with the applied one counts as unchanged.
TEST_F(ModalTest, NaNAppliesNothing) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto o = make(k.name);
        for (const auto& [selector, v] : Messages{{"float", 0.3f}, {"spos", 0.2f}, {"sa", 0.5f}, {"freq", 300.0f}})
            send(*o, selector, v);
        o->run(30);  // the strike sample has finished, played twice or not
        const ModalPercussion before = record(*o);
        for (const char* selector : {"float", "spos", "sa", "freq"}) send(*o, selector, kNaN);
        o->process();
        const ModalPercussion& m = record(*o);
        EXPECT_EQ(m.lastHardness, 0.3f);
        EXPECT_EQ(m.lastStrikePosition, 0.2f);
        EXPECT_EQ(m.lastStrikeAmplitude, 0.5f);
        EXPECT_EQ(m.lastFrequency, 300.0f);
        EXPECT_EQ(m.engine.strikeWave.rate, before.engine.strikeWave.rate);
        EXPECT_EQ(m.engine.modes[0].gain, before.engine.modes[0].gain);
        EXPECT_EQ(m.engine.baseFrequency, 300.0f);
        EXPECT_EQ(before.engine.strikeWave.finished, 1);
        EXPECT_EQ(m.engine.strikeWave.finished, 1) << "not struck again";
    }
}

// The strike sample's read position shows each strike: it restarts at 0.
TEST_F(ModalTest, StrikesOnChangesAndOnNoteon) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        auto o = make(k.name);
        const HeaderSnd& wave = record(*o).engine.strikeWave;
        auto struck = [&] {
            const float before = wave.time;
            o->process();
            return wave.time < before || (before == 0 && wave.time > 0);
        };
        o->send("sa", {0.6f});
        EXPECT_TRUE(struck());
        o->run(40);
        o->send("sa", {0.6f});
        EXPECT_FALSE(struck()) << "the same value twice strikes once";
        o->send("sa", {0.3f});
        o->send("sa", {0.6f});
        EXPECT_FALSE(struck()) << "only the last value of a block counts";
        o->run(40);
        o->send("noteon");
        EXPECT_EQ(wave.time, 0.0f) << "noteon strikes at once";
        EXPECT_EQ(record(*o).engine.envelope.value, 0.6f);
        o->run(40);
        // noteon before the new value is applied: a second strike follows
        o->send("sa", {0.9f});
        o->send("freq", {220.0f});
        o->send("noteon");
        EXPECT_EQ(record(*o).engine.baseFrequency, 220.0f) << "noteon tunes at once";
        EXPECT_EQ(record(*o).lastFrequency, 0.0f) << "the applied copies are left alone";
        o->process();
        o->run(40);
        EXPECT_EQ(record(*o).lastStrikeAmplitude, 0.9f);
        o->send("noteoff");
        EXPECT_EQ(record(*o).engine.envelope.target, 0.0f);
        const float damped = k.voice->radius[0] * float(1.0 - 0.03 * 0.9f);
        EXPECT_EQ(record(*o).engine.modes[0].poleCoeffs[1], -(damped * damped));
        EXPECT_EQ(record(*o).engine.vibrato.time, 0.0f) << "at depth 0 the vibrato stands still";
    }
}

// One strike in 16 plays the marimba's strike sample twice: the draw is made
// only when a new amplitude is applied, before the strike.
TEST_F(ModalTest, MarimbaRestrikesWhenTheDrawIsBelow2048) {
    struct Case {
        uint32_t seed;
        int32_t restrikes;
    } cases[2] = {};
    // find a seed of each kind
    bool found[2] = {false, false};
    for (uint32_t s = 1; !(found[0] && found[1]); ++s) {
        rng::seed(s);
        const int doubled = rng::draw() < 2048 ? 1 : 0;
        if (!found[doubled]) cases[doubled] = {s, doubled}, found[doubled] = true;
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seed);
        auto o = make("marimba~");
        o->send("sa", {0.7f});
        rng::seed(c.seed);
        o->process();
        EXPECT_EQ(rng::state, stateAfterDraws(c.seed, 1));
        EXPECT_EQ(record(*o).restrikes, c.restrikes);
        o->run(7);  // 510 samples: the first pass is over
        const HeaderSnd& wave = record(*o).engine.strikeWave;
        EXPECT_EQ(record(*o).restrikes, 0);
        EXPECT_EQ(wave.finished, c.restrikes ? 0 : 1);
        o->run(8);
        EXPECT_EQ(wave.finished, 1);
        o->send("noteon");  // no draw
        o->process();
        EXPECT_EQ(rng::state, stateAfterDraws(c.seed, 1));
        o->send("sa", {0.5f});
        o->send("noteon");  // before the new value is applied: the block strikes again
        EXPECT_EQ(rng::state, stateAfterDraws(c.seed, 1));
        o->process();
        EXPECT_EQ(rng::state, stateAfterDraws(c.seed, 2));
    }
    for (const char* other : {"vibraphone~", "agogo~"}) {
        auto o = make(other);
        o->send("sa", {0.7f});
        rng::seed(1);
        o->process();
        EXPECT_EQ(rng::state, 1u) << other << " draws nothing";
    }
}

// ---- the whole class against its algorithm as written ---------------------------

using Event = std::pair<int, Messages>;  // before block, messages ("noteon"/"noteoff" take no value)

void apply(sim::Object& o, modalref::Instrument& r, const Messages& messages) {
    for (const auto& [selector, v] : messages) {
        if (selector == "noteon") o.send("noteon"), r.noteOn();
        else if (selector == "noteoff") o.send("noteoff"), r.noteOff();
        else {
            send(o, selector, v);
            if (selector == "float") r.hardness = v;
            else if (selector == "spos") r.position = v;
            else if (selector == "sa") r.amplitude = v;
            else if (selector == "vf") r.vibratoFreq = v;
            else if (selector == "va") r.vibratoAmp = v;
            else if (selector == "freq") r.frequency = v;
        }
    }
}

const std::vector<Event> kPhrase = {
    {0, {{"sa", 0.8f}}},
    {10, {{"freq", 220.0f}, {"float", 0.9f}}},
    {12, {{"sa", 0.5f}, {"spos", 0.3f}}},
    {30, {{"vf", 5.5f}, {"va", 0.2f}}},
    {40, {{"noteoff", 0}}},
    {45, {{"freq", 330.0f}, {"sa", 0.4f}, {"sa", 1.0f}}},
    {60, {{"va", 0.0f}, {"noteon", 0}}},
    {61, {{"float", 0.1f}, {"spos", 0.77f}, {"sa", 0.3f}}},
    {80, {{"freq", 30000.0f}}},
    {81, {{"freq", 523.25f}, {"sa", 0.65f}, {"vf", 3.0f}, {"va", 0.5f}}},
    {100, {{"sa", 1.5f}}},
    {110, {{"noteoff", 0}, {"sa", 0.2f}}},
};

// Seeds that make the marimba double its first strikes, and not.
TEST_F(ModalTest, SamplesMatchTheAlgorithmAsWritten) {
    struct Layout {
        int block;
        float sr;
        uint32_t seed;
    } layouts[] = {{64, 44100, 1}, {1, 22050, 3}, {100, 48000, 7}, {256, 96000, 1}};
    for (const Kind& k : kKinds)
        for (const Layout& l : layouts) {
            SCOPED_TRACE(::testing::Message() << k.name << ", block " << l.block << " at " << l.sr);
            testhost::setSampleRate(l.sr);
            auto o = make(k.name, l.block, l.sr);
            testhost::setSampleRate(44100);
            modalref::Instrument ref(*k.voice, tables::sine, l.sr, l.seed);
            rng::seed(l.seed);
            std::vector<float> got, want;
            std::size_t next = 0;
            const int blocks = 130 * 64 / l.block;
            for (int b = 0; b < blocks; ++b) {
                const int at64 = b * l.block / 64;  // the same moments whatever the block size
                while (next < kPhrase.size() && kPhrase[next].first <= at64) apply(*o, ref, kPhrase[next++].second);
                const auto y = o->process()[0];
                got.insert(got.end(), y.begin(), y.end());
                ref.block(want, l.block);
            }
            EXPECT_TRUE(sameSamples(got, want));
            EXPECT_EQ(rng::state, ref.random);
            EXPECT_GT(peak(got), 0.05f);
        }
}

TEST_F(ModalTest, FirstInletSignalAndBufferLayoutChangeNothing) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        expectFirstInletIgnored(
            k.name,
            [](sim::Object& o) {
                o.send("sa", {0.7f});
                o.send("va", {0.3f});
                o.send("vf", {4.0f});
            },
            30, [](std::size_t n) { return std::sin(0.3f * float(n % 64)) * 5.0f; });
    }
}

// Each from the generator's load state: the marimba draws on every strike.
TEST_F(ModalTest, FloatsAtInletsActAsMessages) {
    const Forwarding cases[] = {
        {1, "spos", 0.3f}, {2, "sa", 0.9f}, {3, "vf", 2.0f}, {4, "va", 0.5f}, {5, "freq", 200.0f}};
    for (const Kind& k : kKinds)
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << k.name << " " << c.selector);
            auto render = [&](int how) {
                rng::seed(1);
                auto o = make(k.name);
                o->send("va", {0.2f});
                o->send("vf", {5.0f});
                if (how == 1) o->sendFloat(c.inlet, c.value);
                if (how == 2) o->send(c.selector, {c.value});
                if (std::string(c.selector) != "sa") o->send("sa", {0.6f});
                return o->run(20);
            };
            const auto y = render(1);
            EXPECT_EQ(y, render(2));
            EXPECT_NE(y, render(0));
        }
}

// "dsp" takes the chain's rate for the vibrato only; the modes keep the rate
// of creation. Rebuilding the chain leaves the note ringing.
TEST_F(ModalTest, SampleRateRules) {
    testhost::setSampleRate(48000);
    auto o = make("vibraphone~", 64, 96000);
    testhost::setSampleRate(44100);
    o->send("vf", {6.0f});
    o->send("va", {0.1f});
    o->send("sa", {0.5f});
    o->send("freq", {300.0f});
    o->process();
    const ModalPercussion& m = record(*o);
    EXPECT_EQ(m.sampleRate, 96000.0f);
    EXPECT_EQ(m.engine.vibrato.rate, (2047.0f / 96000.0f) * 6.0f);
    EXPECT_EQ(m.engine.sampleRate, 48000.0f);
    EXPECT_EQ(m.engine.modes[0].poleCoeffs[0], float(2.0 * 0.99995f * std::cos(6.283185307 * 300.0 / 48000)));

    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        expectDspAgainKeepsTheNote(
            [&] {
                auto x = make(k.name);
                x->send("sa", {0.7f});
                return x;
            },
            20);
    }
}

// ---- the sound --------------------------------------------------------------------

// The segment [from, from + count) less its mean (the bell holds a DC level).
std::vector<float> meanFree(const std::vector<float>& y, std::size_t from, std::size_t count) {
    std::vector<float> x(y.begin() + from, y.begin() + from + count);
    const double mean = stats(x).mean;
    for (float& v : x) v = float(v - mean);
    return x;
}

// The level of the partial at `hz` in a Hann-windowed segment.
double levelAt(const std::vector<float>& x, double hz, double sr) {
    std::vector<double> w(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) w[i] = x[i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / x.size()));
    return std::sqrt(power(w, hz, sr));
}

struct Tone {
    const char* name;
    float freq;
    double modes[4];  // Hz, from the constants
    double radius[4];
    float hardness;
    std::size_t from;    // the strike is over
    std::size_t window;  // samples per measurement
    std::size_t apart;   // between the two windows of the decay
};

// The mode frequencies the constants give, found as spectral peaks of the
// rendered audio, and each mode's decay between two windows against the
// radius: a partial that decays by r per sample falls by r^d over d samples.
TEST_F(ModalTest, ModesSoundAtTheirFrequenciesAndDecayAtTheirRadii) {
    const Tone tones[] = {
        // at the creation base (no "freq"): mode 3 folded to 2443 / 64
        {"marimba~", 0, {440, 1755.6, 4686, 16795.625}, {0.9996, 0.9994, 0.9994, 0.999}, 1, 1100, 2048, 1024},
        // the creation base of 440 Hz has folded mode 3 to 2443 / 64, which it keeps at 220 Hz
        {"marimba~", 220, {220, 877.8, 2343, 2443.0 / 64 * 220}, {0.9996, 0.9994, 0.9994, 0.999}, 1, 1100, 2048, 1024},
        {"vibraphone~", 440, {440, 884.4, 1716, 6322.8}, {0.99995, 0.99991, 0.99992, 0.9999}, 0.5f, 1024, 8192, 16384},
        {"agogo~", 300, {300, 1224, 2000.7, 3725}, {0.999, 0.999, 0.999, 0.999}, 0.5f, 600, 2048, 1024},
    };
    for (const Tone& t : tones) {
        SCOPED_TRACE(t.name);
        auto o = make(t.name);
        o->send("freq", {t.freq});
        o->sendFloat(0, t.hardness);
        o->send("spos", {0.13f});  // every mode heard
        o->send("sa", {1.0f});
        const auto y = o->run(int((t.from + t.window + t.apart) / 64) + 2);
        const auto early = meanFree(y, t.from, t.window), late = meanFree(y, t.from + t.apart, t.window);
        for (int i = 0; i < 4; ++i) {
            const double measured = peakFrequency(early, 0, t.window, t.modes[i], 44100);
            EXPECT_NEAR(cents(measured, t.modes[i]), 0.0, 1.0)
                << "mode " << i << " at " << measured << " Hz, not " << t.modes[i];
            const double perSample =
                std::pow(levelAt(late, t.modes[i], 44100) / levelAt(early, t.modes[i], 44100), 1.0 / double(t.apart));
            EXPECT_NEAR(std::log(perSample) / std::log(t.radius[i]), 1.0, 0.01)
                << "mode " << i << ": " << perSample << " per sample, radius " << t.radius[i];
        }
    }
}

// Left alone, a struck bar dies to exact silence without passing through
// denormals; so does the bell after "noteoff" (its strike sample ends on a
// value that it keeps feeding in until then).
TEST_F(ModalTest, DecaysToExactSilence) {
    struct Case {
        const char* name;
        bool noteoff;
        int seconds;
    } cases[] = {{"marimba~", false, 10}, {"vibraphone~", false, 40}, {"agogo~", true, 5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make(c.name);
        o->send("va", {0.1f});
        o->send("vf", {5.0f});
        o->send("sa", {1.0f});
        o->run(100);
        if (c.noteoff) o->send("noteoff");
        int silentAt = -1;
        for (int block = 0; block < c.seconds * 44100 / 64 && silentAt < 0; ++block) {
            const auto y = o->process()[0];
            ASSERT_TRUE(noDenormals(y)) << "block " << block;
            if (peak(y) == 0.0f) silentAt = block;
        }
        ASSERT_GE(silentAt, 0) << "never fell silent";
        EXPECT_TRUE(allZero(o->run(200)));
    }
}

TEST_F(ModalTest, RecoversFromPoisonedState) {
    const Poisoning<ModalPercussion> cases[] = {
        {"NaN in a resonator", [](ModalPercussion& m) { m.engine.modes[2].state[0] = kNaN; }},
        {"inf in a resonator", [](ModalPercussion& m) { m.engine.modes[0].state[1] = -kInf; }},
        {"NaN in the strike filter", [](ModalPercussion& m) { m.engine.strikeFilter.previousOutput = kNaN; }},
        {"denormals", [](ModalPercussion& m) {
             for (BiQuad& q : m.engine.modes) q.state[0] = q.state[1] = 1e-40f;
             m.engine.strikeFilter.previousOutput = 1e-39f;
         }},
    };
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        forEachPoisoning<ModalPercussion>(
            cases,
            [&] {
                auto o = make(k.name);
                o->send("sa", {0.8f});
                return o;
            },
            3,
            [](sim::Object& o, const auto&) {
                o.run(1);
                EXPECT_TRUE(allFinite(o.run(20)));
                o.send("noteon");
                const auto y = o.run(10);
                EXPECT_TRUE(allFinite(y));
                EXPECT_GT(peak(y), 0.01f) << "a new strike sounds";
            });
    }
}

// Whatever arrives, nothing hangs, crashes or reads outside a table; once
// sane values are sent again the object strikes and sounds. "freq" far above
// the rate folds the ratios for good (they stay halved), so it is followed
// by a strike that is heard through the direct path or the low modes only.
TEST_F(ModalTest, BadInputNeverBreaksIt) {
    const std::vector<std::string> routes = {"float", "spos", "sa", "vf", "va", "freq", "noteon", "noteoff"};
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        forEachBadInput(routes, badValues({2.5f, 1e-30f, 5.0f}), [&](const std::string& route, float v) {
            auto o = make(k.name);
            o->send("sa", {0.5f});
            o->run(2);
            if (route == "noteon" || route == "noteoff") {
                o->send("sa", {v});
                o->send(route);
            } else {
                send(*o, route, v);
            }
            o->run(20);
            o->sendFloat(0, 0.5f);
            o->send("spos", {0.4f});
            o->send("vf", {5.0f});
            o->send("va", {0.1f});
            o->send("freq", {440.0f});
            o->send("sa", {0.77f});
            o->run(2);
            o->send("sa", {0.8f});
            const auto y = o->run(20);
            const ModalBank& b = record(*o).engine;
            if (std::fabs(b.envelope.value - 0.8f) < 1e-3f) {
                EXPECT_TRUE(allFinite(y));
                EXPECT_GT(peak(y), 1e-4f);
            }
        });
    }
}

// Without the strike copy the object lives on in silence; without the
// vibrato's copy it plays without vibrato.
TEST_F(ModalTest, WithoutItsTables) {
    for (const Kind& k : kKinds) {
        SCOPED_TRACE(k.name);
        testhost::failNextAllocations(2);
        auto silent = make(k.name);
        EXPECT_EQ(testhost::consoleTexts(),
                  (std::vector<std::string>{"HeaderSnd: out of memory!", "HeaderSnd: out of memory!", k.greeting}));
        EXPECT_EQ(testhost::liveBytes(), bytesBefore);
        silent->send("sa", {0.9f});
        silent->send("va", {0.5f});
        silent->send("vf", {5.0f});
        EXPECT_TRUE(allZero(silent->run(30)));
        silent->send("noteon");
        EXPECT_TRUE(allZero(silent->run(10)));
        testhost::clearConsole();

        testhost::failNextAllocations(1);  // the vibrato's copy comes first
        auto steady = make(k.name), reference = make(k.name);
        for (sim::Object* o : {steady.get(), reference.get()}) o->send("sa", {0.9f});
        steady->send("va", {0.5f});
        steady->send("vf", {5.0f});
        const auto y = steady->run(30);
        EXPECT_EQ(y, reference->run(30));
        EXPECT_GT(peak(y), 0.05f);
        testhost::clearConsole();
    }
}

}  // namespace
