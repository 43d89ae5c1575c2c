// The collision shakers in-process: bamboo~, cabasa~, sleigh~, sekere~, tamb~
// and guiro~ against their algorithms written out (shaker_reference.h), the
// numbers their rules give, the draws they take, determinism from the
// creation seed, bad input and the decay to silence.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "instrument_testing.h"
#include "plain_units.h"
#include "shaker_reference.h"
#include "shakers/shakers.h"

namespace {

using namespace itest;
using shakers::Shaker;

class ShakerTest : public InstrumentTest {};

// Gives the live engine inside the host object, not a snapshot: a reference taken before a message
// or a block shows the state after it as well.
Shaker& engine(sim::Object& o) { return o.as<Shaker>(); }
float param(sim::Object& o, shakers::Param p) { return engine(o).param[p]; }

// One message of a reference run, with the index of the block it belongs to. The tables give bangs
// a value of 0, which serves only to fill the field.
struct Timed {
    int block;
    std::string selector;  // "float", "bang" or a selector
    float value;
};

using MakeReference = ref::Instrument (*)(ref::Lcg&, float);

// One run of a shaker beside its model. Since blockSize ranges from 1 to 256, cases with other
// sizes set their own block count to stay at a useful length: 16000 blocks of 1, 80 blocks of 256
// (20480 samples), against the default 300 blocks of 64 (19200 samples).
struct ReferenceCase {
    const char* name;
    MakeReference model;
    float rate;
    int blockSize;
    std::vector<Timed> messages;
    int blocks = 300;
};

// Several hundred blocks with collisions, number changes, re-tunings, bangs
// and repeated values, at several rates and block sizes.
const ReferenceCase kReferenceCases[] = {
    {"bamboo~", ref::bamboo, 44100, 64,
     {{0, "shake_max", 10}, {40, "res_spread", 0.2f}, {40, "res_random", 0.1f}, {60, "float", 2.9f},
      {90, "bang", 0}, {91, "shake_max", 3}, {120, "res_freq", 1500}, {150, "shake_damp", 0.2f},
      {151, "shake_max", 10}, {200, "float", 5000}, {220, "float", -3}, {230, "shake_max", 5}}},
    {"bamboo~", ref::bamboo, 48000, 1, {{0, "shake_max", 10}, {3000, "float", 60}, {9000, "bang", 0}}, 16000},
    {"cabasa~", ref::cabasa, 44100, 64,
     {{0, "shake_max", 1}, {30, "res_freq", 2001}, {50, "shake_max", 1}, {51, "shake_max", 0}, {52, "shake_max", 4},
      {80, "float", 4}, {120, "bang", 0}, {121, "float", 300}, {160, "shake_damp", 1}, {161, "shake_max", 2}}},
    {"cabasa~", ref::cabasa, 96000, 256, {{0, "shake_max", 3}, {20, "float", 1}, {40, "float", 2000}}, 80},
    {"sleigh~", ref::sleigh, 44100, 64,
     {{0, "shake_max", 4}, {20, "res_freq3", 7000}, {40, "bang", 0}, {70, "float", 80}, {100, "res_freq", 1800},
      {130, "shake_max", 8}, {131, "shake_damp", 0.5f}, {200, "res_freq1", 4000}}},
    {"sleigh~", ref::sleigh, 22050, 3, {{0, "shake_max", 9}, {500, "float", 2}}, 3000},
    {"sekere~", ref::sekere, 44100, 64,
     {{0, "shake_max", 3}, {10, "res_coeff", 3000}, {30, "res_coeff", 4500}, {60, "float", 300}, {90, "bang", 0},
      {91, "shake_max", 6}, {150, "shake_dump", 0.3f}, {151, "shake_max", 2}}},
    {"sekere~", ref::sekere, 48000, 128, {{0, "shake_max", 8}, {5, "res_coeff", 9000}}, 150},
    {"tamb~", ref::tamb, 44100, 64,
     {{0, "shake_max", 6}, {20, "res_freq1", 4000}, {40, "res_freq", 1000}, {60, "float", 0}, {90, "bang", 0},
      {91, "shake_max", 2}, {150, "res_freq2", 7000}, {160, "shake_dump", 0.1f}, {161, "shake_max", 9}}},
    {"tamb~", ref::tamb, 96000, 16, {{0, "shake_max", 10}, {100, "float", 500}}, 1200},
    {"guiro~", ref::guiro, 44100, 64,
     {{30, "shake_damp", 0.0003f}, {60, "float", 0}, {90, "bang", 0}, {100, "res_freq", 1000},
      {110, "float", 2000}, {120, "res_freq2", 6000}, {140, "shake_max", 0.3f}, {180, "shake_max", 1},
      {200, "shake_max", 0.5f}, {201, "shake_damp", 0}}},
    {"guiro~", ref::guiro, 32000, 5, {{0, "shake_damp", 0.001f}, {400, "bang", 0}}, 1500},
};

// Runs the object and the model on the same message schedule and demands equal samples. The model
// draws from its own generator, so the two can agree only if they draw in the same order and for
// the same purposes.
TEST_F(ShakerTest, SamplesMatchTheAlgorithmAsWritten) {
    plain::forEachCopy([&](const char*) {
        for (const auto& c : kReferenceCases) {
            SCOPED_TRACE(::testing::Message() << c.name << " at " << c.rate << " Hz, block " << c.blockSize);
            auto o = makeAt(c.name, c.rate, c.blockSize);
            ref::Lcg lcg;
            ref::Instrument model = c.model(lcg, c.rate);
            // This must be read before the first block. The model's generator starts afresh, so a
            // leftover state here would shift every later draw and make the sample comparison fail
            // for an unrelated reason.
            EXPECT_EQ(rng::state, 0u) << "creation restarts the generator";
            // Each message goes to the object and to the model in one step, so both see it at the
            // same point of the run.
            const auto [got, want] = ref::playBoth(*o, model, c.blocks, c.blockSize, c.messages, [&](const auto& m) {
                send(*o, m.selector, m.value), model.send(m.selector, m.value);
            });
            ASSERT_TRUE(sameSamples(got, want));
            // Equal samples do not prove equal draws: one extra draw at the end of the run would
            // leave no trace in the output, but it would change what the next shaker in a patch
            // receives.
            EXPECT_EQ(rng::state, lcg.state) << "the same draws";
            // Guards against an empty success, since two silent outputs would also match. The run
            // must contain more than 20 collisions and be audible.
            EXPECT_GT(model.m.collisions, 20);
            EXPECT_GT(peak(got), 0.01f);
        }
    });
}

// The draws computed ahead: four noise samples at once give Noise::tick()'s
// value for every draw, the collision draws ⌊r × n / 32768⌋ for each range,
// and the generator's powers jump as far as stepping it one draw at a time.
TEST_F(ShakerTest, DrawsAheadAreTheDrawsInTurn) {
    // Covers every possible 15-bit draw, 0 to 32767, four neighbours at a time, so each value is
    // tested once and each lane sees a quarter of them.
    for (int r = 0; r < 32768; r += 4) {
        const shakers::Lanes z = shakers::noiseOf(rng::Values{r, r + 1, r + 2, r + 3});
        const shakers::Lanes c = shakers::scaledOf<1024>(rng::Values{r, r + 1, r + 2, r + 3});
        for (int j = 0; j < 4; ++j) {
            // Compares bit patterns, because == would accept -0 for the +0 that draw 16384 gives.
            // The expected value is computed in double and rounded to float once; scaling in float
            // could differ in the last bit.
            ASSERT_EQ(std::bit_cast<std::uint32_t>(z[j]),
                      std::bit_cast<std::uint32_t>(float((r + j + (-16384.0)) * Noise::kScale)))
                << "draw " << r + j;
            // The product shifted right by 15 is the floor of r × 1024 / 32768: draw 38 gives 1
            // and the largest draw, 32767, gives 1023. The result thus stays below the range,
            // which is why 1024 objects collide on every draw.
            ASSERT_EQ(c[j], float(std::int32_t((std::int64_t(r + j) * 1024) >> 15)));
        }
    }
    // The starting states include both ends of the 32-bit range, so the jump is also checked where
    // the arithmetic wraps.
    for (std::uint32_t from : {0u, 1u, 0x9E3779B9u, 0xFFFFFFFFu}) {
        std::uint32_t s = from;
        // Starts at k = 0, where the jump must return the state unchanged. s is stepped once per
        // round and so holds the state after exactly k draws.
        for (unsigned k = 0; k <= 600; ++k) {
            ASSERT_EQ(rng::after(from, k), s) << k << " draws after " << from;
            // One step of the generator; unsigned overflow supplies the modulo 2^32. From 0 it
            // gives 2531011, and 2531011 / 65536 rounded down is 38, the first draw used in the
            // bamboo~ calculation below.
            s = s * 214013u + 2531011u;
        }
        std::vector<int> want, got(16), next(16);
        // The 32 reference draws advance the global generator, whereas the call to ahead is given
        // its starting state and has to reproduce the same sequence from there.
        rng::seed(from);
        for (int k = 0; k < 32; ++k) want.push_back(rng::draw());
        // With two draws per sample, v holds the first draw of samples k to k+3 and w the second.
        // For k = 4, v must equal draws 8, 10, 12 and 14 of the plain sequence and w draws 9, 11,
        // 13 and 15.
        rng::ahead<2>(from, 16, [&](int k, rng::Values v, rng::Values w) {
            for (int j = 0; j < 4; ++j) got[k + j] = v[j], next[k + j] = w[j];
        });
        for (int k = 0; k < 16; ++k) {
            EXPECT_EQ(got[k], want[2 * k]);
            EXPECT_EQ(next[k], want[2 * k + 1]);
        }
    }
}

// The first sample of a bamboo~ shaken hard, by hand: the first draw from
// seed 0 is 38, 38 × 4096 / 32768 = 4 < 5 objects collides; the energy is
// 0.99995 after one decay, the level 0.8 × that; three draws re-tune, the
// fifth (8855) is the noise, and the three resonators at rest each pass x.
TEST_F(ShakerTest, FirstBambooSampleByHand) {
    auto o = makeAt("bamboo~");
    o->send("shake_max", {10.0f});
    const auto y = o->process()[0];
    // The parentheses follow the engine's rounding: the noise is worked out in double and rounded
    // to float, then multiplied by the float level. Here -7529 × 6.103516e-05 is about -0.45953,
    // and times 0.79996 that gives about -0.36761.
    const float x = float((8855 - 16384.0) * 6.103516e-05) * (0.8f * 0.99995f);
    EXPECT_FLOAT_EQ(x, -0.367608607f);
    // Three resonators each passing x add up to 3x, about -1.10283. The sum keeps its sign here,
    // unlike the tamb~ and sleigh~ stage in the next test. The comparison is exact, so a change in
    // the order of rounding shows.
    EXPECT_EQ(y[0], -1.10282588f);
    // The coefficient is read after the whole block, which may hold further collisions. That does
    // no harm, since without spread or randomness each re-tuning lands on the same 4000 Hz.
    EXPECT_EQ(engine(*o).res[0].coeff1, float(-1.99 * std::cos(6.283185307 * 4000 / 44100)))
        << "re-tuned to exactly res_freq with no spread or randomness";
}

// The first sample of a shaken tamb~ and sleigh~, by hand, from many
// generator states: every draw collides (1024 objects), the resonators are at
// rest, so each passes its share of the excitation, x × its decimal input
// scale, rounded once to a float; the stage gives -S.
TEST_F(ShakerTest, FirstSampleScalesTheExcitationByItsDecimalFactors) {
    // The constants of one instrument's first sample. The gain is its rule at 1024 objects: 24 /
    // 1024 = 0.0234375 for tamb~, and 30 × ln(1024) / 1024, about 0.2031, for sleigh~. There is
    // one input scale per resonator, in the order in which they are summed.
    struct Case {
        const char* name;
        float systemDecay;
        double gain;
        std::vector<double> inputScale;
    } cases[] = {
        {"tamb~", 0.9985f, 24.0 / 1024, {0.1, 0.8, 1.0}},
        {"sleigh~", 0.9994f, 30 * std::log(1024.0) / 1024, {1.0, 1.0, 1.0, 0.5, 0.3}},
    };
    for (const auto& c : cases) {
        // Many states give many noise values, so a product rounded differently, for instance with
        // 0.1 held as a float, is likely to show in at least one of them.
        for (std::uint32_t seed = 0; seed < 200; ++seed) {
            SCOPED_TRACE(::testing::Message() << c.name << " from state " << seed);
            auto o = makeAt(c.name, 44100, 1);
            o->sendFloat(0, 1024);
            o->send("shake_max", {10.0f});
            // Has to come after the creation, which restarts the generator, and before the first
            // block, which takes the first draws.
            rng::seed(seed);
            const float y = o->process()[0][0];
            ref::Lcg g;
            g.state = seed;
            g.draw();                                                       // the collision
            // Steps past the re-tuning draws to reach the noise draw. With three resonators
            // (tamb~) only the last two are re-tuned, with five (sleigh~) all are. Counting the
            // collision and the noise, this makes 4 and 7 draws, the figures DrawsPerSample
            // expects.
            for (std::size_t k = c.inputScale.size() == 3 ? 1 : 0; k < c.inputScale.size(); ++k) g.draw();  // re-tunings
            // The shake of 10 fills the energy to 1, and one decay is applied before the first
            // sample is scaled. The grouping matters: energy times decay is rounded before the
            // gain is multiplied in.
            const float level = float(c.gain) * (1.0f * c.systemDecay);
            const float x = g.noise() * level;
            float S = 0;
            // Each product is formed in double and rounded to float before it is added, and the
            // additions run from resonator 0 upwards. Another order could change the last bit and
            // break the exact comparison.
            for (double scale : c.inputScale) S += float(x * scale);
            EXPECT_EQ(y, -S);
        }
    }
}

// A number of objects as sent, the number the engine must hold after a block, and the gain that
// follows from it.
struct GainCase {
    const char* name;
    float objects;
    float objectsAfter, gain;
};

TEST_F(ShakerTest, GainRulesAtTheNextBlock) {
    // Two rules meet in this table. A number that differs from the stored copy gets the gain of
    // its instrument's rule: 2 for bamboo~ gives 30 × ln(2) / 2 = 10.397. A number equal to the
    // copy leaves the gain alone: 32 keeps sleigh~ at 0.25, where the log rule would give about
    // 3.25, as the neighbouring 33 does.
    const GainCase cases[] = {
        {"bamboo~", 2.9f, 2, 10.3972077f},  // truncated, log rule
        {"bamboo~", 1, 1, 0},               // one object is silent
        {"bamboo~", 0, 1, 0},
        {"bamboo~", -7, 1, 0},
        {"bamboo~", kNaN, 1, 0},
        {"bamboo~", 1e30f, 2147483648.0f, float(30 * std::log(2147483648.0) / 2147483648.0)},  // saturated
        {"cabasa~", 4, 4, 30},
        {"cabasa~", 1, 1, 0},
        {"cabasa~", 512, 512, 1.0546875f},  // equal to the copy: the initial gain stays
        {"sleigh~", 32, 32, 0.25f},
        {"sleigh~", 33, 33, float(30 * std::log(33.0) / 33)},
        {"sekere~", 16, 16, 5},
        {"tamb~", 0, 1, 24},
        {"tamb~", 48, 48, 0.5f},
        {"guiro~", -1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.objects);
        auto o = makeAt(c.name);
        o->sendFloat(0, c.objects);
        // Sending the number only stores it. The truncation, the lower limit of 1 and the new gain
        // are worked out when a block runs, so nothing may be checked before this call.
        o->process();
        EXPECT_EQ(param(*o, shakers::Objects), c.objectsAfter);
        // The copy must hold the corrected number, not the one sent, because it is what the next
        // block compares against to decide whether the gain needs working out again.
        EXPECT_EQ(engine(*o).copy[shakers::Objects], c.objectsAfter);
        // For guiro~ only the object count is checked; the gain in its row is not compared.
        if (std::string(c.name) != "guiro~") {
            EXPECT_FLOAT_EQ(engine(*o).gain, c.gain);
        }
    }
}

// The shake: energy enters only when shake_max takes a new value.
TEST_F(ShakerTest, ShakeEnergyFromShakeMax) {
    // Each inner list is what arrives before one block. A block sees only the last value and adds
    // a tenth of it if it differs from the previous block's, up to a total of 1. So 3 then -5
    // gives 0.3 - 0.5 = -0.2, while 1, 0, 1 within one block counts as a single 1.
    struct Case {
        const char* name;
        std::vector<std::vector<float>> blocks;  // shake_max values sent before each block
        float energy;
    } cases[] = {
        {"1 gives a tenth", {{1}}, 0.1f},
        {"10 fills", {{10}}, 1.0f},
        {"100 fills", {{100}}, 1.0f},
        {"twice in a row shakes once", {{1}, {1}}, 0.1f},
        {"1, 0, 1 in three blocks shakes twice", {{1}, {0}, {1}}, 0.2f},
        {"1, 0, 1 in one block shakes once", {{1, 0, 1}}, 0.1f},
        {"negative lowers, unclamped", {{3}, {-5}}, -0.2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt("bamboo~");
        o->send("shake_damp", {1.0f});  // systemDecay 1: the sums stay exact
        Shaker& s = engine(*o);
        for (const auto& values : c.blocks) {
            for (float v : values) o->send("shake_max", {v});
            o->process();
        }
        EXPECT_FLOAT_EQ(s.shakeEnergy, c.energy);
    }
}


// ---- what each class's messages do --------------------------------------------------

TEST_F(ShakerTest, BangsSayAndZero) {
    struct Case {
        const char* name;
        const char* line;
    } cases[] = {{"bamboo~", "bamboo: zeroing delay lines"}, {"cabasa~", "cabasa: zeroing delay lines"},
                 {"sleigh~", "sleigh: zeroing delay lines"}, {"sekere~", "sekere: zeroing delay lines"},
                 {"tamb~", "tamb: zeroing delay lines"},     {"wuter~", "wuter: zeroing delay lines"},
                 {"metashake~", "metashake: zeroing delay lines"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt(c.name);
        // Many objects and a full shake make sure that the resonators and the stage hold something
        // for the bang to clear.
        o->sendFloat(0, 3000);
        o->send("shake_max", {10.0f});
        o->run(10);
        Shaker& s = engine(*o);
        const float energy = s.shakeEnergy;
        // Emptied just before the bang, so the comparison below demands exactly one line and that
        // line from this bang.
        testhost::clearConsole();
        o->sendBang();
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{c.line});
        for (const auto& r : s.res) EXPECT_TRUE(r.out1 == 0 && r.out2 == 0);
        for (float h : s.history) EXPECT_EQ(h, 0.0f);
        EXPECT_EQ(s.shakeEnergy, energy) << "the energy stays";
        // The bang clears the filters but leaves the energy, so later collisions excite the
        // resonators again without a new shake.
        EXPECT_GT(peak(o->run(40)), 0.0f) << "and sounds on";
    }
}

// The bang writes 5 objects and a gain of 0.8 directly but leaves the copy as it was. What the
// next block does therefore depends on the number used before: with a copy of 5 the 0.8 survives,
// with a copy of 40 the block sees a change and applies the rule, 30 × ln(5) / 5, about 9.657.
TEST_F(ShakerTest, BambooBangRestoresObjectsButNotTheirCopy) {
    auto o = makeAt("bamboo~");
    Shaker& s = engine(*o);
    o->send("shake_max", {10.0f});
    o->run(3);
    // Makes the later check for a level of 0 meaningful: there must be a level for the bang to
    // reset.
    ASSERT_GT(s.soundLevel, 0.0f);
    o->sendBang();
    EXPECT_EQ(s.param[shakers::Objects], 5.0f);
    EXPECT_EQ(s.gain, 0.8f);
    EXPECT_EQ(s.soundLevel, 0.0f);
    o->process();
    EXPECT_EQ(s.gain, 0.8f) << "5 equals the copy";
    o->sendFloat(0, 40);
    o->process();
    o->sendBang();
    o->process();
    EXPECT_FLOAT_EQ(s.gain, float(30 * std::log(5.0) / 5)) << "5 differs from the copy 40: the rule's gain";
}

TEST_F(ShakerTest, SleighBangClearsTheStageSoTheFirstOutputIsMinusTheSum) {
    // A block size of 1 is essential. The resonators' out1 is read after the block, and only with
    // a single sample is it the value that went into the output being compared.
    auto o = makeAt("sleigh~", 44100, 1);
    o->send("shake_max", {10.0f});
    o->run(300);
    o->sendBang();
    const float y = o->process()[0][0];
    const Shaker& s = engine(*o);
    float S = s.res[0].out1;
    // Adds in float from resonator 0 upwards, the order the exact comparison with the output
    // relies on.
    for (int k = 1; k < 5; ++k) S += s.res[k].out1;
    ASSERT_NE(S, 0.0f);
    EXPECT_EQ(y, -S);
}

// A resonator's coeff1 is cosFactor × cos(tau × hz / rate), so a tuning can be read back exactly:
// cabasa~ at 3000 Hz gives -1.4 × cos(0.4274), about -1.274. The initial tuning need not match the
// initial parameter, and sending a value equal to the parameter's copy does not re-tune.
TEST_F(ShakerTest, CreationTuningsAndFrequencyChanges) {
    const double tau = 6.283185307;
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> messages;  // then one block
        int resonator;
        double cosFactor, hz;
    } cases[] = {
        {"cabasa~", {}, 0, -1.4, 3000},
        {"cabasa~", {{"res_freq", 2000}}, 0, -1.4, 3000},  // equal to its copy
        {"cabasa~", {{"res_freq", 2001}}, 0, -1.4, 2001},
        {"sekere~", {}, 0, -1.2, 5500},
        {"guiro~", {{"res_freq", 2000}, {"res_freq2", 3500}}, 1, -1.94, 4000},
        {"guiro~", {{"res_freq2", 900}}, 1, -1.94, 900},
        {"tamb~", {}, 0, -1.92, 2300},
        {"tamb~", {{"res_freq", 1200}}, 0, -1.92, 1200},
        {"tamb~", {}, 2, -1.98, 8100},  // the jingles until a collision
        {"sleigh~", {}, 4, -1.98, 9800},
        {"bamboo~", {}, 1, -1.99, 2240},
        {"wuter~", {}, 2, -1.997, 1800},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " resonator " << c.resonator);
        auto o = makeAt(c.name);
        for (const auto& [sel, v] : c.messages) o->send(sel, {v});
        // Frequency changes take effect in the block, so it is needed after messages. Without
        // messages it is left out, to read the tuning exactly as creation made it.
        if (!c.messages.empty()) o->process();  // (a block may collide and re-tune)
        EXPECT_EQ(engine(*o).res[c.resonator].coeff1, float(c.cosFactor * std::cos(tau * c.hz / 44100)));
    }
    {
        SCOPED_TRACE("sekere~ res_coeff tunes at once, at the current rate");
        auto o = makeAt("sekere~", 48000);
        // No block is processed between the message and the check: this selector computes the
        // coefficient itself, from the rate the chain is running at.
        o->send("res_coeff", {3000.0f});
        EXPECT_EQ(engine(*o).res[0].coeff1, float(-1.2 * std::cos(tau * 3000 / 48000)));
    }
    {
        SCOPED_TRACE("guiro~ keeps the creation rate after the chain is rebuilt at another");
        // The host rate must be set before the object is created. Creation then sees 44100 and the
        // chain 96000, and the expected coefficient tells which of the two was used.
        testhost::setSampleRate(44100);
        auto o = sim::create("guiro~");
        o->dsp(64, 96000);
        o->send("res_freq", {1000.0f});
        o->process();
        EXPECT_EQ(engine(*o).res[0].coeff1, float(-1.94 * std::cos(tau * 1000 / 44100)));
    }
    {
        SCOPED_TRACE("tamb~'s first collision moves the jingles to within 5% of 3000 Hz");
        auto o = makeAt("tamb~");
        o->send("shake_max", {10.0f});
        o->run(4);
        for (int k : {1, 2}) {
            // Inverts the tuning formula to get the frequency back from the coefficient. The
            // tolerance of 150 Hz is 5% of 3000; a jingle left at its creation tuning, 8100 Hz for
            // resonator 2, would fall far outside it.
            const double hz = std::acos(engine(*o).res[k].coeff1 / -1.98) * 44100 / tau;
            EXPECT_NEAR(hz, 3000, 150) << k;
        }
    }
}

TEST_F(ShakerTest, SilentUntilShaken) {
    // Each instrument with the messages it gets before 100 blocks that must be exact zeros. A
    // shake_max of 0.9 adds no energy at all in the classes listed with it. guiro~ is absent
    // because it scrapes from creation, wuter~ because its drops need no shake.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> messages;
    } cases[] = {
        {"bamboo~", {}}, {"bamboo~", {{"shake_max", 0}}},     {"cabasa~", {{"shake_max", 0.9f}}},
        {"sleigh~", {{"shake_max", 0.9f}}}, {"sekere~", {{"shake_max", 0.9f}}}, {"tamb~", {{"shake_max", 0.9f}}},
        {"metashake~", {{"shake_max", 0.9f}}}, {"shaker~", {{"shake_max", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt(c.name);
        for (const auto& [sel, v] : c.messages) o->send(sel, {v});
        EXPECT_TRUE(allZero(o->run(100)));
    }
}

TEST_F(ShakerTest, GuiroScrapes) {
    {
        SCOPED_TRACE("from creation: one scrape of about 6667 samples, then exact zeros and no draws");
        auto o = makeAt("guiro~");
        // The scrape position advances by 0.00015 per sample and ends at 1, and 1 / 0.00015 is
        // about 6667 samples. 120 blocks are 7680 samples, so the end lies inside the run.
        const auto y = o->run(120);
        EXPECT_GT(peak(y, 0, 6600), 0.01f);
        int last = 0;
        for (int i = 0; i < int(y.size()); ++i)
            if (y[i] != 0.0f) last = i;
        EXPECT_NEAR(last, 6667, 3);
        // Once the scrape has ended, further blocks must leave the shared generator untouched;
        // otherwise an idle guiro~ would change the sound of the other shakers.
        const std::uint32_t state = rng::state;
        o->run(10);
        EXPECT_EQ(rng::state, state);
    }
    // Each inner list is sent before one block and the position is checked after the last. A
    // restart leaves one block of progress, 64 × 0.00015 = 0.0096. When the second shake_max 0
    // equals the first it does not restart, so three blocks add up to 0.0288.
    struct Case {
        const char* name;
        std::vector<std::vector<std::pair<std::string, float>>> blocks;  // before blocks after the scrape ended
        float position;                                                   // after them
    } cases[] = {
        {"a bang restarts", {{{"bang", 0}}}, 64 * 0.00015f},
        {"shake_max 0 restarts", {{{"shake_max", 0}}}, 64 * 0.00015f},
        {"shake_max 0 twice restarts once", {{{"shake_max", 0}}, {}, {{"shake_max", 0}}}, 3 * 64 * 0.00015f},
        {"shake_max 0.5 starts halfway", {{{"shake_max", 0.5f}}}, 0.5f + 64 * 0.00015f},
        {"shake_max 1 does not", {{{"shake_max", 1}}}, 1},
        {"shake_damp 0 holds the position", {{{"shake_damp", 0}, {"bang", 0}}, {}, {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt("guiro~");
        // 110 blocks are 7040 samples, more than the 6667 of the creation's own scrape, so every
        // case begins with the position at its end.
        o->run(110);
        float position = engine(*o).scrapePosition;
        for (const auto& messages : c.blocks) {
            for (const auto& [sel, v] : messages) send(*o, sel, v);
            o->process();
        }
        position = engine(*o).scrapePosition;
        EXPECT_NEAR(position, c.position, 1e-5);
    }
}

TEST_F(ShakerTest, DrawsPerSample) {
    // The count for a sample with a collision: one draw to decide it, one for each resonator that
    // is re-tuned, one for the noise. bamboo~ re-tunes three, which gives 5; cabasa~ re-tunes
    // none, which gives 2.
    struct Case {
        const char* name;
        float objects;
        int draws;  // per sample, shaken
    } cases[] = {
        {"bamboo~", 1e9f, 5}, {"cabasa~", 1e9f, 2}, {"sleigh~", 1e9f, 7},
        {"tamb~", 1e9f, 4},   {"sekere~", 1e9f, 2},      {"wuter~", 1e9f, 6},  {"shaker~", 128, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.objects);
        auto o = makeAt(c.name);
        o->sendFloat(0, c.objects);
        o->send("shake_max", {10.0f});
        // This block lets the object count and the shake take effect. Only the next one, with the
        // state set to 7 in between, is measured: 64 samples at 5 draws, for example, must leave
        // the state 320 steps further on.
        o->process();
        rng::seed(7);
        o->process();
        EXPECT_EQ(rng::state, stateAfterDraws(7, c.draws * 64));
    }
    {
        SCOPED_TRACE("two draws on samples without a collision");
        auto o = makeAt("bamboo~");
        // A count of 0 becomes one object, which collides only when the scaled draw is 0, that is
        // for draws 0 to 7. The noise is still drawn on the other samples, hence two draws each.
        o->sendFloat(0, 0);  // one object in 4096: none in this block from seed 3
        o->process();
        rng::seed(3);
        o->process();
        EXPECT_EQ(rng::state, stateAfterDraws(3, 2 * 64));
    }
}

// ---- the generator: restarted by every creation, shared by every shaker ---------------

TEST_F(ShakerTest, SameSamplesOnEveryLoad) {
    for (const char* name : {"bamboo~", "cabasa~", "guiro~", "metashake~", "sekere~", "shaker~", "sleigh~", "tamb~",
                             "wuter~"}) {
        SCOPED_TRACE(name);
        auto render = [&] {
            // Leaves the generator in a foreign state on purpose, so two renders can agree only if
            // the creation resets it.
            rng::seed(12345);  // whatever the library drew before
            auto o = makeAt(name);
            // For guiro~ shake_max is the position at which a scrape starts, with its end at 1, so
            // it gets fractions where the others get a strong shake.
            const bool scrape = std::string(name) == "guiro~";
            o->sendFloat(0, 100);
            o->send("shake_max", {scrape ? 0.2f : 10.0f});
            auto y = o->run(50);
            o->send("shake_max", {scrape ? 0.1f : 3.0f});
            const auto more = o->run(50);
            y.insert(y.end(), more.begin(), more.end());
            return y;
        };
        const auto first = render();
        EXPECT_TRUE(sameSamples(render(), first));
        EXPECT_GT(peak(first), 0.0f);
    }
}

// Two shakers in one patch take their draws in turn from the one generator:
// the first's block, then the second's.
TEST_F(ShakerTest, TwoShakersInterleaveTheirDraws) {
    // Both objects exist before either draws. The second creation restarts the generator once
    // more, and the single model generator begins from that same state.
    auto a = makeAt("bamboo~"), b = makeAt("tamb~");
    ref::Lcg lcg;
    ref::Instrument ma = ref::bamboo(lcg, 44100), mb = ref::tamb(lcg, 44100);
    for (auto* m : {&ma, &mb}) m->send("shake_max", 10);
    a->send("shake_max", {10.0f}), b->send("shake_max", {10.0f});
    a->sendFloat(0, 300), ma.send("float", 300);
    std::vector<float> ya, yb, wa, wb;
    // The models must run in the same order as the objects, the first one's block and then the
    // second's. How many draws the first takes depends on its collisions, so a slip in one
    // instrument also shows in the other's samples.
    for (int block = 0; block < 200; ++block) {
        const auto x = a->process()[0];
        const auto y = b->process()[0];
        ya.insert(ya.end(), x.begin(), x.end());
        yb.insert(yb.end(), y.begin(), y.end());
        ma.block(wa, 64);
        mb.block(wb, 64);
    }
    EXPECT_TRUE(sameSamples(ya, wa));
    EXPECT_TRUE(sameSamples(yb, wb));
}

// ---- ports, the first inlet, bad input, the decay -----------------------------------

TEST_F(ShakerTest, Ports) {
    // What the host sees of each class. The selectors are listed in inlet order, starting at the
    // second inlet. Only tamb~ binds its methods in another order and therefore fills `bound`; an
    // empty list means both orders are the same.
    struct Case {
        const char* name;
        bool signalFirst;
        std::vector<std::string> inlets;
        int outlets;
        std::vector<std::string> bound = {};  // the methods in their order of binding: empty, the inlets'
    } cases[] = {
        {"bamboo~", true, {"res_freq", "shake_damp", "shake_max", "res_spread", "res_random"}, 1},
        {"cabasa~", true, {"res_freq", "shake_damp", "shake_max"}, 1},
        {"sleigh~", true, {"res_freq", "shake_damp", "shake_max", "res_freq1", "res_freq2", "res_freq3", "res_freq4"}, 1},
        {"guiro~", true, {"res_freq", "shake_damp", "shake_max", "res_freq2"}, 1},
        {"sekere~", false, {"res_coeff", "shake_dump", "shake_max"}, 1},
        {"tamb~",
         false,
         {"res_freq", "shake_dump", "shake_max", "res_freq1", "res_freq2"},
         1,
         {"res_freq", "res_freq1", "res_freq2", "shake_dump", "shake_max"}},
        {"wuter~", false, {"res_freq", "shake_dump", "shake_max"}, 2},
        {"shaker~", false, {"res_freq", "shake_dump", "shake_speed", "shake_max"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt(c.name);
        ASSERT_EQ(o->inletCount(), int(c.inlets.size()) + 1);
        EXPECT_EQ(o->inletIsSignal(0), c.signalFirst);
        for (std::size_t i = 0; i < c.inlets.size(); ++i) {
            EXPECT_EQ(o->inletSelector(int(i) + 1), c.inlets[i]);
            EXPECT_TRUE(o->hasMethod(c.inlets[i]));
        }
        EXPECT_EQ(o->outletCount(), c.outlets);
        EXPECT_EQ(o->signalOutlets(), c.outlets);
        const auto* d = sim::describe(c.name);
        const auto& bound = c.bound.empty() ? c.inlets : c.bound;
        ASSERT_EQ(d->methodCount, int(bound.size()));
        for (std::size_t i = 0; i < bound.size(); ++i) EXPECT_EQ(d->methods[i].selector, bound[i]);
        EXPECT_EQ(d->help, nullptr);
        EXPECT_TRUE(testhost::consoleTexts().empty()) << "no greeting";
    }
}

// Each selector, and a float at its inlet, stores into the parameter it
// names (metashake~ included), and into no other.
TEST_F(ShakerTest, EachSelectorSetsItsParameter) {
    using namespace shakers;
    // Two parameters go by two selectors, depending on the class: res_freq and res_coeff both
    // store into ResFreq, shake_damp and shake_dump both into Damp.
    const std::map<std::string, Param> names = {
        {"res_freq", ResFreq},   {"res_coeff", ResFreq},  {"res_freq1", ResFreq1}, {"res_freq2", ResFreq2},
        {"res_freq3", ResFreq3}, {"res_freq4", ResFreq4}, {"shake_damp", Damp},    {"shake_dump", Damp},
        {"shake_max", Max},      {"res_spread", Spread},  {"res_random", Random},  {"scrapeVel", ScrapeVel},
        {"shake_speed", Speed}};
    for (const char* name :
         {"bamboo~", "cabasa~", "sleigh~", "guiro~", "sekere~", "tamb~", "wuter~", "shaker~", "metashake~"}) {
        // Used only to list the inlets. Each message below goes to a fresh object, so one store
        // cannot hide the effect of another.
        auto probe = makeAt(name);
        for (int inlet = 1; inlet < probe->inletCount(); ++inlet) {
            const std::string selector = probe->inletSelector(inlet);
            SCOPED_TRACE(std::string(name) + " " + selector);
            ASSERT_TRUE(names.count(selector));
            for (bool atInlet : {false, true}) {
                auto o = makeAt(name);
                // A full copy of the engine before the message, so that every parameter other than
                // the named one can be compared with its own starting value. No block runs in
                // between: the store happens when the message arrives.
                const Shaker before = engine(*o);
                if (atInlet) ASSERT_TRUE(o->sendFloat(inlet, 0.0123f));
                else o->send(selector, {0.0123f});
                for (int p = 0; p < kParams; ++p) {
                    const float expected = p == names.at(selector) ? 0.0123f : before.param[p];
                    EXPECT_EQ(engine(*o).param[p], expected) << "parameter " << p;
                }
            }
        }
    }
}

// Creates the objects with explicit argument lists and compares whole renders. Since each creation
// restarts the generator, any difference between them could come only from the argument.
TEST_F(ShakerTest, ControlInletShakersIgnoreTheirArgument) {
    for (const char* name : {"sekere~", "tamb~", "shaker~"}) {
        SCOPED_TRACE(name);
        auto render = [&](std::vector<sim::Arg> args) {
            auto o = sim::create(name, args);
            o->dsp();
            o->send("shake_max", {7.0f});
            return o->run(60);
        };
        const auto plain = render({});
        EXPECT_EQ(render({5.0f}), plain);
        EXPECT_EQ(render({-1e30f}), plain);
        EXPECT_GT(peak(plain), 0.0f);
    }
}

TEST_F(ShakerTest, SignalAtTheFirstInletChangesNothing) {
    for (const char* name : {"bamboo~", "cabasa~", "sleigh~", "guiro~", "metashake~"}) {
        SCOPED_TRACE(name);
        // The input is a sine of amplitude 5, strong enough that any leak into the output would
        // stand out.
        expectFirstInletIgnored(
            name, [](sim::Object& o) { o.send("shake_max", {8.0f}); }, 40,
            [](std::size_t i) { return float(std::sin(0.3 * double(i))) * 5; }, 0);
    }
}

TEST_F(ShakerTest, DspAgainKeepsTheSound) {
    for (const char* name : {"bamboo~", "cabasa~", "sleigh~", "guiro~", "metashake~", "sekere~", "tamb~", "wuter~",
                             "shaker~"}) {
        SCOPED_TRACE(name);
        // The object is built by a function, so the helper can make equally shaken instances as it
        // needs them.
        expectDspAgainKeepsTheNote(
            [name] {
                auto o = makeAt(name);
                o->send("shake_max", {9.0f});
                return o;
            },
            80);
    }
}

const char* const kAllShakers[] = {"bamboo~", "cabasa~", "guiro~", "metashake~", "sekere~",
                                   "shaker~", "sleigh~", "tamb~",  "wuter~"};

// Every selector with values that break naive arithmetic: nothing hangs or
// crashes, and sane values bring the sound back to finite (a drop of wuter~
// whose pitch went bad sounds until its gain has died away).
TEST_F(ShakerTest, BadInputNeverHangsAndRecovers) {
    // Ordinary values that replace whatever the bad input left behind. "float" and "shake_max" are
    // not listed because they are sent separately afterwards, in a fixed order.
    const std::map<std::string, float> sane = {
        {"res_freq", 2000},  {"res_freq1", 3000},  {"res_freq2", 3500},   {"res_freq3", 4000},
        {"res_freq4", 5000}, {"res_coeff", 3000},  {"shake_damp", 0.5f},  {"shake_dump", 0.5f},
        {"shake_speed", 1},  {"res_spread", 0.1f}, {"res_random", 0.1f},  {"scrapeVel", 0.0001f}};
    for (const char* name : kAllShakers) {
        std::vector<std::string> selectors = {"float"};
        const auto* d = sim::describe(name);
        // Picks only the methods that take a single float, as those are the ones the bad values
        // can be sent to.
        for (int m = 0; m < d->methodCount; ++m)
            if (d->methods[m].argCount == 1 && d->methods[m].args[0] == zpd::Arg::Float)
                selectors.push_back(d->methods[m].selector);
        forEachBadInput(selectors, badValues({1e9f, 3.0e38f}), [&](const std::string& selector, float v) {
            SCOPED_TRACE(name);
            auto o = makeAt(name);
            o->send("shake_max", {5.0f});
            // The engine is already sounding when the bad value arrives, so the value meets
            // running filters and not a resting object.
            o->run(2);
            send(*o, selector, v);
            o->run(20);
            for (const auto& s : selectors)
                if (sane.count(s)) send(*o, s, sane.at(s));
            send(*o, "float", 20);
            send(*o, "shake_max", 3);
            o->run(80);
            // A new value is needed here: energy enters only on a change, and another 3 would
            // leave the last 40 blocks without a fresh shake.
            send(*o, "shake_max", 4);
            EXPECT_TRUE(allFinite(o->run(40)));
        });
    }
    // One object passes through all the modes, so whatever a bad value left behind in one mode is
    // carried into the next. Nothing is asserted about the sound; the loop only has to finish.
    auto o = makeAt("metashake~");
    for (const char* mode : {"sleigh", "bamboo", "guiro", "tambourine", "sekere", "cabasa", "maraca", "off"}) {
        o->send(mode);
        for (float v : badValues()) o->send("power", {v}), o->sendFloat(0, v), o->run(2);
    }
}

// After a shake the sound dies away to exact zeros, with no denormal on the
// way (wuter~ never rests: its drops come at a fixed rate).
TEST_F(ShakerTest, DecaysToSilenceWithoutDenormals) {
    for (const char* name : kAllShakers) {
        SCOPED_TRACE(name);
        const bool drops = std::string(name) == "wuter~";
        auto o = makeAt(name);
        o->send("shake_max", {10.0f});
        // The damping selector is spelled differently from class to class, so the object is asked
        // which one it has.
        o->send(o->hasMethod("shake_damp") ? "shake_damp" : "shake_dump", {0.0f});
        int quietBlocks = 0, blocks = 0;
        // Silence means 200 blocks of exact zeros in a row, 12800 samples, and a single non-zero
        // sample starts the count again. The limit of 40000 blocks keeps a sound that does not die
        // away from running for ever; the count then stays below 200 and the check fails.
        for (; blocks < 40000 && quietBlocks < 200; ++blocks) {
            const auto y = o->process()[0];
            ASSERT_TRUE(noDenormals(y)) << "block " << blocks;
            quietBlocks = allZero(y) ? quietBlocks + 1 : 0;
            // wuter~ cannot meet the silence condition, so it stops here and is tested for
            // denormals only.
            if (drops && blocks == 3000) break;
        }
        if (!drops) {
            EXPECT_EQ(quietBlocks, 200) << "still sounding after " << blocks << " blocks";
        }
    }
}

// The strongest frequency of a shaken instrument, scanned in 2 Hz steps on
// the power averaged over Hann-windowed segments (the noise excitation makes
// one segment's peak wander within the resonance's width).
double strongest(const std::vector<float>& y, double from, double to) {
    // Skips the first 4410 samples, a tenth of a second at 44100 Hz, then takes as many whole
    // segments as fit: 192000 samples give 45. The subtraction is unsigned, so y must be longer
    // than the skipped part.
    const std::size_t start = 4410, length = 4096, segments = (y.size() - start) / length;
    std::vector<std::vector<double>> windowed(segments, std::vector<double>(length));
    for (std::size_t s = 0; s < segments; ++s)
        for (std::size_t i = 0; i < length; ++i)
            windowed[s][i] = y[start + s * length + i] * (0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / length));
    double best = from, bestPower = -1;
    // A segment of 4096 samples has bins about 10.8 Hz apart, so the 2 Hz steps read the peak more
    // finely than the bins would. On equal power the lower frequency is kept.
    for (double f = from; f <= to; f += 2) {
        double p = 0;
        for (const auto& w : windowed) p += power(w, f, 44100);
        if (p > bestPower) bestPower = p, best = f;
    }
    return best;
}

TEST_F(ShakerTest, ResonancesWhereTheyAreTuned) {
    // The frequency in `hz` is where the peak is expected, which need not be the one sent. It sets
    // both limits: for 3000 Hz the scan runs from 2250 to 3750 Hz, and 1.5 per cent allows an
    // error of 45 Hz.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, float>> messages;
        double hz, tolerance;  // the peak sought within 25 per cent, found within `tolerance` per cent
    } cases[] = {
        {"bamboo~", {{"res_freq", 3000}, {"float", 200}}, 3000, 1.5},  // every tube at res_freq
        {"bamboo~", {{"res_freq", 1500}, {"float", 200}}, 1500, 1.5},
        // the zeros at 0 Hz and half the rate lift the peak of the 2000 Hz resonance to 2020 Hz
        {"shaker~", {{"res_freq", 2000}, {"shake_speed", 3}, {"float", 64}}, 2020, 4},  // a broad peak
        {"tamb~", {{"res_freq1", 6000}, {"res_freq2", 6000}, {"float", 100}}, 6000, 5},  // jingles within 5 per cent
        {"metashake~", {{"res_freq", 2000}, {"res_freq1", 2000}, {"res_freq2", 2000}, {"res_freq3", 2000},
                        {"res_freq4", 2000}}, 2000, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.hz << " Hz");
        auto o = makeAt(c.name);
        for (const auto& [sel, v] : c.messages) send(*o, sel, v);
        std::vector<float> y;
        for (int b = 0; b < 3000; ++b) {
            // Shakes again every 40 blocks so that the sound lasts for the whole analysis. The
            // values alternate between 9 and 10 because repeating one of them would add no energy.
            if (b % 40 == 0) o->send("shake_max", {float(9 + b / 40 % 2)});
            const auto x = o->process()[0];
            y.insert(y.end(), x.begin(), x.end());
        }
        EXPECT_NEAR(strongest(y, 0.75 * c.hz, 1.25 * c.hz), c.hz, c.hz * c.tolerance / 100);
    }
}

}  // namespace
