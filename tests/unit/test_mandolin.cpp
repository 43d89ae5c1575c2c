// mandolin~ in-process: defaults and block-start rules, tuning and detuning,
// the body response and the re-pluck damping, pitch measured on the audio of
// each string, decay, poisoned state, bad input and memory.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "mandolin_fixture.h"
#include "plain_units.h"
#include "physical/mandolin.h"
#include "ugens/guard.h"
#include "ugens/sample_tables.h"

namespace {

using namespace itest;

// Checks mandolin~ inside the test process in two ways: against fixed expectations on its fields
// and audio, and against Reference, a sample-by-sample model built from the same delay line,
// filter and table generators. Most settings are stored when sent and take effect at the start of
// the next block, so the tests send, process a block, and only then look at the fields. Where the
// sound matters but the recorded tables do not, synthetic body responses are written over the
// tables before the first block. A pluck is a bang that waits for the next block start, and until
// the first one the output is zero.
constexpr std::size_t kBytes = (3 * 2048 + 12 * 721) * sizeof(float);

// A stand-in body response (peak near 1, as a normalised copy is), so that
// the tests do not depend on the recorded tables. `tail` is the value the
// response holds once it has finished.
void fillBody(HeaderSnd& b, int k, float tail = 0.0f) {
    if (!b.data) return;
    // A decaying sine with a slowly wobbling phase. The frequency depends on k, so the twelve
    // responses differ and playing the wrong one shows up in the samples.
    for (int32_t i = 0; i < b.length; ++i)
        b.data[i] = float(std::exp(-i / 60.0) * std::sin((0.3 + 0.02 * k) * i + 1.0 + 0.5 * std::sin(0.05 * i)));
    // A finished response goes on giving its last sample, so this value is set exactly. The
    // decaying sine alone would leave something up to exp(-719 / 60), about 6e-6.
    b.data[b.length - 1] = tail;
    // The array has one element past `length` (721 floats for a length of 720). It repeats the
    // last sample, so interpolating past the end stays on the tail value.
    b.data[b.length] = b.data[b.length - 1];
}
void fillBodies(Mandolin& m, float tail = 0.0f) {
    for (int k = 0; k < tables::kBodyCount; ++k) fillBody(m.body[k], k, tail);
}

// The delay of a string's allpass line, summed in float.
float stringDelay(const DlineA& d) { return float(allpassDelay(d)); }

class MandolinTest : public InstrumentTest {
protected:
    // A mandolin with the stand-in body responses, set to ring.
    static std::unique_ptr<sim::Object> ringing(int block = 64, float sr = 44100) {
        // The responses are replaced before any block runs, so no recorded sample reaches the comb
        // or the strings. At 440 Hz a damping of 0.99 gives a loop gain of 0.99 + 0.0022 = 0.9922,
        // and a body size of 1 steps through the response one element per sample. The settings act
        // at the first block, so a caller can still change them after this returns.
        auto o = sim::create("mandolin~");
        fillBodies(o->as<Mandolin>());
        o->dsp(block, sr);
        o->send("stringDamping", {0.99f});
        o->send("bodySize", {1.0f});
        return o;
    }
};

// The algorithm step by step on the same unit generators.
struct Reference {
    // These must equal the values the object is constructed with, because a script may leave some
    // of them untouched.
    float amplitude = 0.3f, pluckPosition = 0.4f, stringDamping = 0, detuning = 0.995f, bodySize = 0, frequency = 440;
    int32_t mic = 0;
    // The values last acted on, kept as they were sent: a pitch of 10 is remembered as 10 although
    // it tunes as 20, so sending 10 again counts as no change.
    float lastFrequency, lastDetuning;
    DlineA string1{}, string2{};
    DlineL comb{};
    HeaderSnd body[12]{};
    OneZero filter1{}, filter2{};
    float loopGain = 0.999f, baseLoopGain = 0.995f, tunedFrequency = 80, lastLength = 1024;
    // `pending` lasts from a pluck message to the next block start. `plucked` turns true at the
    // first pluck and never goes back, which is what opens the strings for good.
    bool pending = false, plucked = false;
    int32_t dampTime = 0;
    float sampleRate;

    explicit Reference(float sr) : sampleRate(sr) {
        string1.init(2048), string2.init(2048), comb.init(2048);
        filter1.init(), filter2.init();
        // The init call gives each response its size and one-shot mode; the contents are then
        // overwritten with the same synthetic data that the object under test receives.
        for (int k = 0; k < 12; ++k) body[k].init(tables::body[k], 721, "oneshot"), fillBody(body[k], k);
        // The lines must exist before this call, since it sets their delays. Recording the applied
        // values afterwards means the first block retunes only if a message has changed something.
        setFrequency(440);
        lastFrequency = frequency, lastDetuning = detuning;
    }
    ~Reference() {
        string1.free(), string2.free(), comb.free();
        for (auto& b : body) b.free();
    }
    // The sum is formed in double and rounded to float once, which the exact comparisons rely on.
    // 0.995 at 440 Hz gives 0.9972; 0.9999 at 440 Hz gives 1.0021, which is past 1 and becomes
    // 0.99999 so that the loop cannot grow.
    static float gain(float base, float f) {
        const double g = base + f * 5e-06;
        return g > 1.0 ? 0.99999f : float(g);
    }
    void setFrequency(float f) {
        // Written as `f >= 20 ? f : 20` so that NaN, for which the comparison is false, also tunes
        // as 20 Hz.
        tunedFrequency = f >= 20 ? f : 20;
        lastLength = sampleRate / tunedFrequency;
        // One string is lengthened and the other shortened by the same factor. At 44100 Hz and 440
        // Hz the length is 100.227, so a detuning of 0.995 gives delays of 100.231 and 99.226. A
        // detuning of 0 would divide by zero, so the delays are left alone while the length is
        // still updated.
        if (detuning != 0) string1.setDelay(lastLength / detuning - 0.5), string2.setDelay(lastLength * detuning - 0.5);
        loopGain = gain(baseLoopGain, tunedFrequency);
    }
    // Only stores the value. Nothing is retuned or restarted here; block() compares the stored
    // values with the last applied ones.
    void set(const std::string& s, float v) {
        plain::storePluck(s, v, pending, mic);
        plain::store(s, v,
                     {{"float", &amplitude},
                      {"pluckPos", &pluckPosition},
                      {"stringDamping", &stringDamping},
                      {"detuning", &detuning},
                      {"bodySize", &bodySize},
                      {"freq", &frequency}});
    }
    // Compares the inner state as well as the audio, because a shifted read point or a wrong
    // damping count may not be heard until many blocks later. The buffers are compared with float
    // equality, under which 0 and -0 agree and a NaN fails.
    void expectSameState(sim::Object& o) const {
        const Mandolin& m = o.as<Mandolin>();
        for (const auto& [got, want] : {std::pair{&m.string1, &string1}, std::pair{&m.string2, &string2}}) {
            EXPECT_EQ(got->inPoint, want->inPoint);
            EXPECT_EQ(got->outPoint, want->outPoint);
            EXPECT_SAME_WORD(got->lastIn, want->lastIn);
            EXPECT_SAME_WORD(got->lastOutput, want->lastOutput);
            EXPECT_EQ(std::vector<float>(got->buffer, got->buffer + 2048),
                      std::vector<float>(want->buffer, want->buffer + 2048));
        }
        EXPECT_EQ(m.combDelay.inPoint, comb.inPoint);
        EXPECT_EQ(m.combDelay.outPoint, comb.outPoint);
        EXPECT_SAME_WORD(m.combDelay.lastOutput, comb.lastOutput);
        EXPECT_EQ(std::vector<float>(m.combDelay.buffer, m.combDelay.buffer + 2048),
                  std::vector<float>(comb.buffer, comb.buffer + 2048));
        for (const auto& [got, want] : {std::pair{&m.filter1, &filter1}, std::pair{&m.filter2, &filter2}}) {
            EXPECT_SAME_WORD(got->previousInput, want->previousInput);
            EXPECT_SAME_WORD(got->lastOutput, want->lastOutput);
        }
        EXPECT_EQ(m.dampTime, dampTime);
        for (int k = 0; k < 12; ++k) {
            EXPECT_EQ(m.body[k].time, body[k].time) << k;
            EXPECT_EQ(m.body[k].finished, body[k].finished) << k;
            EXPECT_SAME_WORD(m.body[k].lastOutput, body[k].lastOutput);
        }
    }
    void block(std::vector<float>& out, int n) {
        // The order of the block-start steps matters: pitch sets the length, a new detuning
        // retunes from that length, and a pluck then derives its comb delay and damping count from
        // it.
        if (frequency != lastFrequency) setFrequency(frequency), lastFrequency = frequency;
        // All twelve responses take the rate, not only the selected one, so a response chosen
        // later by setmic already has it.
        for (auto& b : body) b.setRate(bodySize);
        baseLoopGain = stringDamping;
        // Replaces the gain that setFrequency may just have worked out from the previous block's
        // damping, so a pitch and a damping sent together both count in this block.
        loopGain = gain(stringDamping, tunedFrequency);
        if (detuning != lastDetuning) {
            if (detuning != 0)
                string1.setDelay(lastLength / detuning - 0.5), string2.setDelay(lastLength * detuning - 0.5);
            lastDetuning = detuning;
        }
        if (pending) {
            // Only the selected response goes back to its start. The strings are not cleared, so a
            // new pluck adds to what is still ringing.
            body[mic].reset();
            // With the defaults at 44100 Hz this is 0.5 * 0.4 * 100.227, about 20 samples, and the
            // damping count on the next line is 100.
            comb.setDelay(0.5 * pluckPosition * lastLength);
            dampTime = int32_t(lastLength);
            pending = false;
            plucked = true;
        }
        if (!plucked) {  // the body plays on; the comb and the strings rest
            for (int i = 0; i < n; ++i) body[mic].tick(), out.push_back(0.0f);
            return;
        }
        // the class's care of quiet and bad state, at the start of each block
        guard::states(filter1.previousInput, filter1.lastOutput, filter2.previousInput, filter2.lastOutput,
                      string1.lastIn, string2.lastIn);
        guard::line(string1), guard::line(string2), guard::line(comb);
        for (int i = 0; i < n; ++i) {
            body[mic].tick();
            const float t = body[mic].lastOutput * amplitude;
            // The comb subtracts the delayed excitation from the direct one. A body holding a
            // constant value therefore cancels once the comb has filled, and a pluck position of 0
            // cancels everything because the delay is 0.
            const float e = t - comb.tick(t);
            float g = loopGain;
            // The test is `>= 0` and the count ends at -1, so a count of 100 damps 101 samples.
            // During that time the gain of 0.7 replaces the loop gain and quickly quiets what rang
            // before the pluck.
            if (dampTime >= 0) g = 0.7f, --dampTime;
            // The feedback takes the string's output from the previous sample, read before this
            // tick replaces it. That adds one sample to the period of the loop, besides the half
            // sample of the averaging filter.
            const float s1 = string1.tick(filter1.tick(e + string1.lastOutput * g));
            const float s2 = string2.tick(filter2.tick(e + string2.lastOutput * g));
            out.push_back(s1 + s2);
        }
    }
};

TEST_F(MandolinTest, PortsGreetingAndConstructedState) {
    auto o = sim::create("mandolin~");
    EXPECT_EQ(testhost::consoleTexts(),
              std::vector<std::string>{"if you believe the mandolin is linear, i've got another one for ya..."});
    // Three lines of 2048 floats (two strings and the comb) and twelve responses of 721 floats,
    // 720 samples and the repeated one: 14796 floats in all.
    EXPECT_EQ(testhost::liveBytes() - bytesBefore, kBytes);
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"pluckPos", "stringDamping", "detuning", "bodySize", "freq"}));
    EXPECT_TRUE(o->hasMethod("setmic"));

    const Mandolin& m = o->as<Mandolin>();
    EXPECT_EQ(m.amplitude, 0.3f);
    EXPECT_EQ(m.pluckPosition, 0.4f);
    EXPECT_EQ(m.stringDamping, 0.0f);
    EXPECT_EQ(m.detuning, 0.995f);
    EXPECT_EQ(m.bodySize, 0.0f);
    EXPECT_EQ(m.frequency, 440.0f);
    EXPECT_EQ(m.lastFrequency, 440.0f);
    EXPECT_EQ(m.lastDetuning, 0.995f);
    EXPECT_EQ(m.mic, 0);
    EXPECT_EQ(m.dampTime, 0);
    // The stored damping is 0 at this point, but the loop gain still comes from the constructor's
    // base of 0.995. The damping inlet's value replaces the base only when the first block runs.
    EXPECT_EQ(m.baseLoopGain, 0.995f);
    EXPECT_EQ(m.loopGain, 0.9972f);  // tuned to 440 Hz at creation
    EXPECT_EQ(m.tunedFrequency, 440.0f);
    EXPECT_EQ(m.lastLength, 44100.0f / 440.0f);
    EXPECT_NEAR(stringDelay(m.string1), 44100.0f / 440 / 0.995f - 0.5f, 1e-3);
    EXPECT_NEAR(stringDelay(m.string2), 44100.0f / 440 * 0.995f - 0.5f, 1e-3);
    for (const HeaderSnd& b : m.body) {
        EXPECT_EQ(b.length, 720);
        EXPECT_EQ(b.looping, 0);
        EXPECT_EQ(b.finished, 0);
        EXPECT_EQ(b.time, 0.0f);
    }
}

TEST_F(MandolinTest, EveryBlockAppliesDampingAndBodySize) {
    struct Case {
        const char* name;
        float damping, bodySize, freq;
        float loopGain;
        int interpolate;
    } cases[] = {
        {"neither set: the loop all but stops", 0, 0, 440, float(440 * 5e-06), 0},
        {"damping 0.995 at 440 Hz", 0.995f, 1, 440, float(0.995f + 440 * 5e-06), 0},
        {"a gain past 1 becomes 0.99999", 0.9999f, 2, 440, 0.99999f, 0},
        {"low pitches tune as 20 Hz", 0.99f, 1.5f, 5, float(0.99f + 20 * 5e-06), 1},
        {"a backwards rate does not interpolate", 0.5f, -0.5f, 100, float(0.5f + 100 * 5e-06), 0},
    };
    for (const auto& c : cases) {
        auto o = sim::create("mandolin~");
        o->dsp();
        o->send("stringDamping", {c.damping});
        o->send("bodySize", {c.bodySize});
        o->send("freq", {c.freq});
        o->process();
        const Mandolin& m = o->as<Mandolin>();
        EXPECT_EQ(m.loopGain, c.loopGain) << c.name;
        EXPECT_EQ(m.baseLoopGain, c.damping) << c.name;
        // Every response is checked, since the rate must reach the eleven that are not selected as
        // well.
        for (const HeaderSnd& b : m.body) {
            EXPECT_EQ(b.rate, c.bodySize) << c.name;
            EXPECT_EQ(b.interpolate, c.interpolate) << c.name;
        }
    }
}

TEST_F(MandolinTest, TuningDetuningAndTheLastAppliedValues) {
    auto o = sim::create("mandolin~");
    o->dsp();
    const Mandolin& m = o->as<Mandolin>();
    auto delays = [&] { return std::pair{stringDelay(m.string1), stringDelay(m.string2)}; };

    o->send("freq", {10.0f});
    o->process();
    EXPECT_EQ(m.tunedFrequency, 20.0f);
    EXPECT_EQ(m.lastFrequency, 10.0f);
    // 10 Hz tunes as 20 Hz, so the length is 44100 / 20 = 2205. The strings would need about
    // 2215.6 and 2193.5 samples, and both are cut to 2048.
    EXPECT_EQ(m.lastLength, 2205.0f);
    EXPECT_EQ(delays(), (std::pair{2048.0f, 2048.0f}));  // both past the longest delay

    o->send("freq", {220.0f});
    o->send("detuning", {1.0f});
    o->process();
    EXPECT_NEAR(delays().first, 44100.0f / 220 - 0.5f, 1e-3);
    EXPECT_EQ(delays().first, delays().second);  // equal strings

    // detuning 0 keeps the strings as they are, also through a change of pitch
    o->send("detuning", {0.0f});
    o->process();
    o->send("freq", {300.0f});
    o->process();
    EXPECT_EQ(m.detuning, 0.0f);
    // The length follows the new pitch (44100 / 300 = 147) while the strings keep the delay of
    // about 199.95 from 220 Hz. The later detuning of 0.99 then gives about 147.98 and 145.03 from
    // this stored length.
    EXPECT_EQ(m.lastLength, 147.0f);
    EXPECT_NEAR(delays().first, 44100.0f / 220 - 0.5f, 1e-3);
    EXPECT_NEAR(delays().second, 44100.0f / 220 - 0.5f, 1e-3);
    // until a detuning arrives, which tunes from the last length
    o->send("detuning", {0.99f});
    o->process();
    EXPECT_NEAR(delays().first, 147.0f / 0.99f - 0.5f, 1e-3);
    EXPECT_NEAR(delays().second, 147.0f * 0.99f - 0.5f, 1e-3);

    // the lowest pitch the lines hold at the default detuning: about 21.6 Hz
    o->send("detuning", {0.995f});
    o->send("freq", {21.7f});
    o->process();
    // At 21.7 Hz the longer string needs 2032.26 / 0.995 - 0.5, about 2042, which fits. At 21.6 Hz
    // it needs about 2051.4 and is held at 2048.
    EXPECT_LT(delays().first, 2047.0f);
    o->send("freq", {21.6f});
    o->process();
    EXPECT_EQ(delays().first, 2048.0f);
}

// The pitch message is compared with the value last applied, and a new sample rate is not part of
// that comparison. The old length therefore stays until a different pitch arrives, and only then
// is the new rate used.
TEST_F(MandolinTest, DspRateRetunesOnlyAtTheNextChangeOfPitch) {
    auto o = sim::create("mandolin~");
    o->dsp(64, 48000);
    const Mandolin& m = o->as<Mandolin>();
    EXPECT_EQ(m.sampleRate, 48000.0f);
    o->send("freq", {440.0f});  // as last applied: no retuning
    o->process();
    EXPECT_EQ(m.lastLength, 44100.0f / 440);
    o->send("freq", {10.0f});
    o->process();
    // 10 Hz tunes as 20 Hz at the new rate: 48000 / 20 = 2400. The length stays so after the
    // change to 96000 Hz, because 10 is sent again.
    EXPECT_EQ(m.lastLength, 2400.0f);
    o->dsp(64, 96000);
    o->send("freq", {10.0f});  // the same value again
    o->process();
    EXPECT_EQ(m.lastLength, 2400.0f);
    o->send("freq", {441.0f});
    o->process();
    EXPECT_EQ(m.lastLength, 96000.0f / 441);
}

TEST_F(MandolinTest, SetmicSelectsAtOnceAndSaysSo) {
    // Each pair holds the number sent and the response expected. Fractions are dropped and the
    // rest wraps at 12, with negative numbers counted back from the top: -13 leaves -1, which is
    // 11. 2147483648 is 12 * 178956970 + 8, so it must give 8 and not pass through a 32-bit
    // integer. NaN, the infinities and numbers as large as 1e30 give 0.
    expectSetmicSelects<Mandolin>(
        [] { return sim::create("mandolin~"); }, "mando",
        {{0, 0}, {5.9f, 5}, {13, 1}, {12, 0}, {-1, 11}, {-12, 0}, {-13, 11}, {-0.5f, 0}, {1e30f, 0}, {-1e30f, 0},
         {kNaN, 0}, {kInf, 0}, {-kInf, 0}, {2147483648.0f, 8}});
}

TEST_F(MandolinTest, PluckRestartsTheBodyAndTheDampingPeriod) {
    auto o = sim::create("mandolin~");
    fillBodies(o->as<Mandolin>());
    o->dsp();
    const Mandolin& m = o->as<Mandolin>();
    o->sendFloat(0, 0.0f);
    o->send("bodySize", {1.0f});
    o->process();
    EXPECT_EQ(m.dampTime, 0);  // at rest until the first pluck
    // Together with the block before, this is 21 * 64 = 1344 samples, more than the 720 of the
    // response, so the restart checked below starts from a finished one.
    o->run(20);
    EXPECT_EQ(m.body[0].finished, 1);

    // amplitude 0 excites nothing but still damps for one string period
    o->send("pluckPos", {0.25f});
    // Two bangs before one block make one pluck, because a bang only sets a flag that the block
    // start clears.
    o->sendBang();
    o->sendBang();
    const auto y = o->process()[0];
    EXPECT_EQ(peak(y), 0.0f);
    EXPECT_EQ(m.pluckPending, 0);
    EXPECT_EQ(m.body[0].finished, 0);
    EXPECT_EQ(m.body[0].time, 64.0f);
    EXPECT_EQ(m.dampTime, 100 - 64);  // int(44100 / 440) = 100, then one per sample
    EXPECT_NEAR(linearDelay(m.combDelay), 0.5f * 0.25f * 44100 / 440, 1e-3);
    o->process();
    // 36 samples of damping were left, fewer than the block's 64. The count stops at -1 and does
    // not run on below it.
    EXPECT_EQ(m.dampTime, -1);  // 101 samples in all

    // the response selected at the pluck is the one restarted
    o->send("setmic", {3.0f});
    o->sendBang();
    o->process();
    EXPECT_EQ(m.body[3].time, 64.0f);
    // It had played 64 samples in each of two blocks before setmic chose another response, and it
    // stays at 128 because only the selected response advances.
    EXPECT_EQ(m.body[0].time, 128.0f);  // no longer played
}

// ---- silent until plucked ---------------------------------------------------

// A fixture script in-process, on the perform copy in use.
std::vector<float> renderCase(const mandolin_fixture::Case& c) {
    auto o = makeAt("mandolin~", float(c.rate), c.blockSize);
    std::vector<float> all;
    for (int b = 0; b < c.blocks; ++b) {
        // Cues are sent before their block is processed, in the order listed, so that they act at
        // the start of that same block.
        for (const auto& cue : c.cues)
            if (cue.block == b) send(*o, cue.selector, cue.value);
        const auto y = o->process()[0];
        all.insert(all.end(), y.begin(), y.end());
    }
    return all;
}

std::string hex(uint64_t v) {
    char text[24];
    // Sixteen digits with the prefix and suffix take 21 characters and the terminator, which fits
    // in 24. The result reads as a C++ literal, so a failure prints the digest in the form of
    // source code.
    std::snprintf(text, sizeof text, "0x%016llxull", static_cast<unsigned long long>(v));
    return text;
}

TEST_F(MandolinTest, PluckedInItsFirstBlockItPlaysAsItAlwaysHas) {
    plain::forEachCopy([](const char*) {
        for (const auto& c : mandolin_fixture::pluckedFirst()) {
            const auto y = renderCase(c);
            EXPECT_GT(peak(y), 0.0f) << c.name;
            EXPECT_EQ(hex(mandolin_fixture::digest(y)), hex(c.digest)) << c.name;
        }
    });
}

// The held body sample, which only a pluck's comb delay removes, never
// reaches the strings before the first pluck.
TEST_F(MandolinTest, UnpluckedItGivesExactZeros) {
    struct Case {
        const char* name;
        float rate;
        int blockSize;
        itest::Messages settings, later;
    } cases[] = {
        {"the defaults", 44100, 64, {}, {}},
        {"damping alone", 44100, 64, {{"stringDamping", 0.99f}}, {}},
        {"damping and a body that plays and holds", 44100, 64, {{"stringDamping", 0.99f}, {"bodySize", 1.0f}}, {}},
        {"a loud body held on its first sample", 48000, 1, {{"stringDamping", 0.9999f}, {"float", 1.0f}}, {}},
        {"every setting, then changed again", 96000, 100,
         {{"stringDamping", 0.995f}, {"bodySize", 1.5f}, {"setmic", 7.0f}, {"freq", 100.0f}, {"detuning", 1.0f},
          {"pluckPos", 0.1f}},
         {{"freq", 660.0f}, {"detuning", 0.98f}, {"float", 0.9f}, {"setmic", 2.0f}, {"bodySize", -0.5f}}},
    };
    plain::forEachCopy([&](const char*) {
        for (const auto& c : cases) {
            auto o = makeAt("mandolin~", c.rate, c.blockSize);
            fillBodies(o->as<Mandolin>(), 0.4f);  // a large held value
            send(*o, c.settings);
            // Five seconds of audio in whole blocks; the later settings arrive halfway through,
            // after the first half has run with the earlier ones.
            const int blocks = int(c.rate * 5) / c.blockSize;
            int nonzero = 0;
            for (int b = 0; b < blocks; ++b) {
                if (b == blocks / 2) send(*o, c.later);
                const auto y = o->process()[0];
                // -0 counts as nonzero here. It compares equal to 0, so only the sign bit can tell
                // it from an exact zero.
                for (float x : y) nonzero += std::signbit(x) || x != 0.0f;
            }
            EXPECT_EQ(nonzero, 0) << c.name;
            // and the recorded responses alike
            auto recorded = makeAt("mandolin~", c.rate, c.blockSize);
            send(*recorded, c.settings);
            EXPECT_EQ(peak(recorded->run(int(c.rate) / c.blockSize)), 0.0f) << c.name;
        }
    });
}

// Plucked first in a later block it plays, from that block on, what one
// plucked in its first block plays with the same settings.
TEST_F(MandolinTest, AFirstPluckLaterPlaysAsAPluckInTheFirstBlock) {
    const itest::Messages settings = {{"stringDamping", 0.99f}, {"bodySize", 1.0f}, {"freq", 262.0f},
                                      {"detuning", 0.99f},      {"pluckPos", 0.3f}, {"float", 0.6f}};
    plain::forEachCopy([&](const char*) {
        for (int later : {1, 7, 150}) {
            auto first = makeAt("mandolin~");
            send(*first, settings);
            first->sendBang();
            const auto want = first->run(400);

            auto o = makeAt("mandolin~");
            // The waiting object runs at another pitch and body rate, so its length and its place
            // in the response differ from those of `first`. The samples can only agree if the
            // pluck resets the body and if nothing reached the comb or the strings before it.
            o->send("freq", {500.0f});  // changed again before the pluck
            o->send("bodySize", {0.5f});
            const auto quiet = o->run(later);
            send(*o, settings);
            o->sendBang();
            const auto got = o->run(400);
            EXPECT_EQ(peak(quiet), 0.0f) << later;
            EXPECT_TRUE(sameSamples(got, want)) << "first plucked in block " << later;
        }
    });
}

// A scripted sequence against the algorithm step by step, on both copies of
// the perform routine, in blocks of 1 to 2048 at four rates. The cues reach
// the ways a block is worked: damping periods longer than a chunk (20 Hz), a
// pluck at the string's end (the comb reads what it has just written), a
// string shorter than a sample (each line reads its own input), and a body
// response held at a rate of 0.
TEST_F(MandolinTest, SamplesMatchTheAlgorithmAsWritten) {
    const std::vector<plain::Cue> cues = {
        {1, "stringDamping", 0.99f}, {1, "bodySize", 1.0f},  {1, "bang"},
        {10, "freq", 330.0f},        {14, "float", 0.8f},    {14, "pluckPos", 0.13f},
        {14, "bang"},                {14, "freq", 262.0f},   {20, "detuning", 1.0f},
        {26, "setmic", 7.0f},        {26, "bodySize", 1.5f}, {26, "bang"},
        {33, "detuning", 0.0f},      {34, "freq", 196.0f},   {40, "stringDamping", 0.995f},
        {40, "detuning", 0.98f},     {40, "bang"},           {60, "freq", 10.0f},
        {70, "bang"},                {90, "pluckPos", 0.0f}, {90, "bodySize", 0.0f},
        {90, "bang"},                {110, "freq", 3e5f},    {112, "bang"},
        {130, "freq", 440.0f},       {130, "bodySize", 1.0f}, {130, "pluckPos", 0.4f},
        {130, "bang"}};
    plain::expectSamplesAsWritten<Reference>(
        "mandolin~", cues, 160,
        [](const std::vector<float>& got, int blockSize) {
            // Two silent renderings would agree as well, so both the early plucks and the last
            // one, after the extreme settings, must be heard.
            EXPECT_GT(peak(got, 0, 60 * blockSize), 0.1f);
            EXPECT_GT(peak(got, 130 * blockSize, 160 * blockSize), 0.1f);
        },
        [](sim::Object& o) { fillBodies(o.as<Mandolin>()); });
}

// Each string's period: the line delays sr/f/d - 0.5 (the other sr/f*d - 0.5),
// the average adds half a sample and the feedback one more.
TEST_F(MandolinTest, EachStringSoundsAtThePitchOfItsLoop) {
    struct Case {
        float sr, freq, detuning;
    } cases[] = {{44100, 110, 0.995f}, {44100, 440, 0.995f}, {44100, 880, 0.995f}, {48000, 220, 0.995f},
                 {48000, 440, 0.995f}, {44100, 196, 0.98f},  {48000, 660, 1.0f},   {44100, 440, 1.0f}};
    for (const auto& c : cases) {
        // The rate is set before the object is created because creation tunes the strings. For the
        // cases at 440 Hz the pitch message changes nothing, so a later change of rate would leave
        // the strings tuned for the old one.
        testhost::setSampleRate(c.sr);
        auto o = ringing(1, c.sr);
        o->send("freq", {c.freq});
        o->send("detuning", {c.detuning});
        o->sendBang();
        Mandolin& m = o->as<Mandolin>();
        const int n = int(c.sr * 1.5);
        std::vector<float> s1(n), s2(n), sum(n);
        for (int i = 0; i < n; ++i) {
            // Performing one sample at a time lets the test read each string's last output, which
            // the summed output cannot show separately.
            m.perform(&sum[i], 1);
            s1[i] = m.string1.lastOutput;
            s2[i] = m.string2.lastOutput;
        }
        const double length = double(c.sr) / c.freq;
        // The half sample taken off the delay, the half added by the filter and the one of the
        // feedback leave one extra sample. At 44100 Hz, 440 Hz and 0.995 the loops are 101.73 and
        // 100.73 samples long, or about 433.5 and 437.8 Hz.
        const double f1 = c.sr / (length / c.detuning + 1), f2 = c.sr / (length * c.detuning + 1);
        // The first quarter second, with the body response and the damping period, is skipped, and
        // the next full second is measured. The 1.5 seconds rendered cover both.
        const auto from = std::size_t(c.sr / 4), count = std::size_t(c.sr);
        const double m1 = peakFrequency(s1, from, count, f1, c.sr);
        const double m2 = peakFrequency(s2, from, count, f2, c.sr);
        EXPECT_NEAR(cents(m1, f1), 0.0, 1.0) << "string 1, " << c.freq << " Hz at " << c.sr;
        EXPECT_NEAR(cents(m2, f2), 0.0, 1.0) << "string 2, " << c.freq << " Hz at " << c.sr;
        // Only with equal strings does the sum have a single pitch to measure; otherwise the two
        // would beat.
        if (c.detuning == 1.0f) {
            const double mo = peakFrequency(sum, from, count, f1, c.sr);
            EXPECT_NEAR(cents(mo, f1), 0.0, 1.0) << "output, " << c.freq << " Hz at " << c.sr;
        }
    }
}

TEST_F(MandolinTest, RingsOnlyWithDampingAndBodySize) {
    // Despite its name this returns a peak: the largest sample in the 200 blocks after the skipped
    // ones.
    auto energyAfter = [](sim::Object& o, int skipBlocks) {
        o.sendBang();
        const auto y = o.run(skipBlocks + 200);
        return peak(y, std::size_t(skipBlocks) * 64);
    };
    auto plain = sim::create("mandolin~");
    fillBodies(plain->as<Mandolin>());
    plain->dsp();
    const auto click = plain->run(4);
    EXPECT_EQ(peak(click), 0.0f);               // silent until plucked
    // With damping 0 the loop gain is only 440 * 5e-06 = 0.0022 a turn, and the body holds one
    // value that the comb cancels. After 20 blocks, 1280 samples, almost nothing is left.
    EXPECT_LT(energyAfter(*plain, 20), 1e-6f);  // the strings do not ring

    auto set = ringing();
    const float rung = energyAfter(*set, 20);
    EXPECT_GT(rung, 0.05f);
    EXPECT_LT(rung, 10.0f);
}

TEST_F(MandolinTest, SpeaksWithTheCompiledBodyResponses) {
    bool recorded = false;
    // Looks for one nonzero value in the tables, since all-zero responses could not excite the
    // strings and the peak checks below would fail.
    for (const auto& table : tables::body)
        for (float v : table) recorded |= v != 0.0f;
    if (!recorded) GTEST_SKIP() << "the body response tables hold no data yet";
    for (int mic = 0; mic < 12; ++mic) {
        auto o = sim::create("mandolin~");
        o->dsp();
        o->send("setmic", {float(mic)});
        o->send("stringDamping", {0.99f});
        o->send("bodySize", {1.0f});
        o->sendBang();
        const auto y = o->run(700);  // 1 s
        EXPECT_TRUE(allFinite(y)) << mic;
        EXPECT_GT(peak(y, 44100 / 2), 0.01f) << mic << ": still ringing after half a second";
        EXPECT_LT(peak(y), 20.0f) << mic;
    }
}

TEST_F(MandolinTest, DecaysWithoutDenormals) {
    // The nonzero tail keeps feeding a constant into the comb after the response has ended, so for
    // it only a small bound is asked, not exact silence.
    for (float tail : {0.0f, 0.003f}) {
        auto o = sim::create("mandolin~");
        fillBodies(o->as<Mandolin>(), tail);
        o->dsp();
        o->send("stringDamping", {0.99f});
        o->send("bodySize", {1.0f});
        o->sendBang();
        // About 120 seconds of audio, checked block by block for values too small to be normal
        // floats, which a decaying loop passes through on its way to zero.
        for (int block = 0; block < 120 * 44100 / 64; ++block) {
            const auto y = o->process()[0];
            ASSERT_TRUE(noDenormals(y)) << tail << " " << block;
        }
        const auto y = o->run(100);
        EXPECT_LT(peak(y), 1e-3f) << tail;
        if (tail == 0.0f) {  // nothing is left to excite the strings: exact silence
            EXPECT_EQ(peak(y), 0.0f);
        }
    }
}

TEST_F(MandolinTest, RecoversFromPoisonedState) {
    const Poisoning<Mandolin> cases[] = {
        {"NaN in string 1", [](Mandolin& m) { m.string1.buffer[5] = kNaN; }},
        {"inf at string 2's output", [](Mandolin& m) { m.string2.lastOutput = kInf; }},
        {"NaN in the comb", [](Mandolin& m) { m.combDelay.buffer[m.combDelay.outPoint] = kNaN; }},
        {"NaN in a loss filter", [](Mandolin& m) { m.filter2.previousInput = kNaN; }},
        {"NaN in the allpass state", [](Mandolin& m) { m.string1.lastIn = kNaN; }},
        {"denormals in both strings",
         [](Mandolin& m) {
             for (DlineA* s : {&m.string1, &m.string2}) {
                 // Both 1e-39 and 1e-40 lie below the smallest normal float, about 1.2e-38.
                 for (int32_t i = 0; i < s->length; ++i) s->buffer[i] = 1e-39f;
                 s->lastOutput = s->lastIn = 1e-40f;
             }
         }},
    };
    // poisoned once the body has finished
    forEachPoisoning<Mandolin>(cases, [] { return ringing(); }, 40, [](sim::Object& o, const auto&) {
        o.run(80);
        EXPECT_TRUE(allFinite(o.run(5)));
        o.sendBang();
        const auto y = o.run(20);
        EXPECT_TRUE(allFinite(y));
        EXPECT_GT(peak(y), 0.05f);
    });
}

TEST_F(MandolinTest, BadInputNeverBreaksIt) {
    const std::vector<std::string> selectors = {"float",    "pluckPos", "stringDamping", "detuning",
                                                "bodySize", "freq",     "setmic"};
    forEachBadInput(selectors, badValues({-3.5f}), [](const std::string& s, float v) {
        auto o = ringing();
        send(*o, s, v);
        o->sendBang();
        o->run(40);
        o->sendFloat(0, 0.5f);
        o->send("pluckPos", {0.4f});
        o->send("stringDamping", {0.99f});
        o->send("detuning", {0.995f});
        o->send("bodySize", {1.0f});
        o->send("freq", {440.0f});
        o->send("setmic", {0.0f});
        // One block between the repaired settings and the bang lets the block-start rules apply
        // them while the state left by the bad value is still there.
        o->run(1);
        o->sendBang();
        const auto y = o->run(20);
        EXPECT_TRUE(allFinite(y));
        EXPECT_GT(peak(y), 0.05f);
    });
}

TEST_F(MandolinTest, FirstInletSignalBlockSizeAndDspAgainChangeNothing) {
    std::vector<float> noise(64);
    for (int i = 0; i < 64; ++i) noise[i] = std::sin(0.3f * i) * 5.0f;
    auto run = [&](int block, sim::Buffers layout, bool feed, bool dspAgain) {
        auto o = sim::create("mandolin~");
        fillBodies(o->as<Mandolin>());
        o->dsp(block, 44100, layout);
        o->send("stringDamping", {0.99f});
        o->send("bodySize", {1.5f});
        o->sendBang();
        std::vector<float> all;
        // Every block size used here divides 9600, so all runs give the same number of samples and
        // can be compared whole.
        for (int b = 0; b < 9600 / block; ++b) {
            if (dspAgain && b == 37) o->dsp(block, 44100, layout);
            const auto y = feed ? o->process({std::vector<float>(block, 0.7f)})[0] : o->process()[0];
            all.insert(all.end(), y.begin(), y.end());
        }
        return all;
    };
    const auto reference = run(64, sim::Buffers::Separate, false, false);
    // In place, the output shares its memory with the input, so a constant of 0.7 on the inlet
    // would show if the object read it or left any sample unwritten.
    EXPECT_EQ(run(64, sim::Buffers::InPlace, true, false), reference);
    EXPECT_EQ(run(64, sim::Buffers::Separate, false, true), reference);
    EXPECT_EQ(run(1, sim::Buffers::Separate, false, false), reference);
    EXPECT_EQ(run(3, sim::Buffers::InPlace, true, false), reference);
    EXPECT_EQ(run(128, sim::Buffers::Separate, false, false), reference);
}

// With one string's line missing, the other still sounds, the same on both
// copies of the perform routine.
TEST_F(MandolinTest, OneStringWithoutItsLinePlaysTheSameOnBothCopies) {
    std::vector<std::vector<float>> played;
    plain::forEachCopy([&](const char*) {
        // The failure is armed again for each copy, because one object uses it up on its first
        // allocation.
        testhost::failNextAllocations(1);  // string 1 only
        auto o = ringing();
        o->sendBang();
        played.push_back(o->run(40));
        EXPECT_GT(peak(played.back()), 0.05f);
    });
    for (const auto& p : played) EXPECT_TRUE(sameSamples(p, played.front()));
}

TEST_F(MandolinTest, WithoutBuffersItStaysAlive) {
    {
        testhost::failNextAllocations(1);  // string 1 only
        auto o = ringing();
        EXPECT_EQ(testhost::consoleTexts().at(0), "error: DlineA: out of memory");
        // Exactly one line of 2048 floats is missing from the full count. The inner scope then
        // destroys the object, so the byte count further down starts from nothing held.
        EXPECT_EQ(testhost::liveBytes() - bytesBefore, kBytes - 2048 * sizeof(float));
        o->sendBang();
        const auto y = o->run(20);
        EXPECT_TRUE(allFinite(y));
        EXPECT_GT(peak(y), 0.05f);  // the other string still sounds
    }
    testhost::clearConsole();
    // Three delay lines and twelve responses are allocated in that order, as the expected console
    // lines show, so 15 failures leave the object with no buffer at all.
    testhost::failNextAllocations(15);
    auto o = sim::create("mandolin~");
    std::vector<std::string> expected(3, "error: DlineA: out of memory");
    expected.insert(expected.end(), 12, "HeaderSnd: out of memory!");
    expected.push_back("if you believe the mandolin is linear, i've got another one for ya...");
    EXPECT_EQ(testhost::consoleTexts(), expected);
    EXPECT_EQ(testhost::liveBytes(), bytesBefore);
    o->dsp();
    o->send("stringDamping", {0.99f});
    o->send("bodySize", {1.0f});
    o->sendBang();
    EXPECT_EQ(peak(o->run(20)), 0.0f);
}

}  // namespace
