// The collision shakers in-process: bamboo~, cabasa~, sleigh~, sekere~, tamb~
// and guiro~ against their algorithms written out (shaker_reference.h), the
// numbers their rules give, the draws they take, determinism from the
// creation seed, bad input and the decay to silence.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "instrument_testing.h"
#include "shaker_reference.h"
#include "shakers/shakers.h"

namespace {

using namespace itest;
using shakers::Shaker;

class ShakerTest : public InstrumentTest {};

Shaker& engine(sim::Object& o) { return o.as<Shaker>(); }
float param(sim::Object& o, shakers::Param p) { return engine(o).param[p]; }

struct Timed {
    int block;
    std::string selector;  // "float", "bang" or a selector
    float value;
};

using MakeReference = ref::Instrument (*)(ref::Lcg&, float);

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

TEST_F(ShakerTest, SamplesMatchTheAlgorithmAsWritten) {
    for (const auto& c : kReferenceCases) {
        SCOPED_TRACE(::testing::Message() << c.name << " at " << c.rate << " Hz, block " << c.blockSize);
        auto o = makeAt(c.name, c.rate, c.blockSize);
        ref::Lcg lcg;
        ref::Instrument model = c.model(lcg, c.rate);
        EXPECT_EQ(rng::state, 0u) << "creation restarts the generator";
        std::vector<float> got, want;
        for (int b = 0; b < c.blocks; ++b) {
            for (const auto& m : c.messages)
                if (m.block == b) send(*o, m.selector, m.value), model.send(m.selector, m.value);
            const auto y = o->process()[0];
            got.insert(got.end(), y.begin(), y.end());
            model.block(want, c.blockSize);
        }
        ASSERT_TRUE(sameSamples(got, want));
        EXPECT_EQ(rng::state, lcg.state) << "the same draws";
        EXPECT_GT(model.m.collisions, 20);
        EXPECT_GT(peak(got), 0.01f);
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
    const float x = float((8855 - 16384.0) * 6.103516e-05) * (0.8f * 0.99995f);
    EXPECT_FLOAT_EQ(x, -0.367608607f);
    EXPECT_EQ(y[0], -1.10282588f);
    EXPECT_EQ(engine(*o).res[0].coeff1, float(-1.99 * std::cos(6.283185307 * 4000 / 44100)))
        << "re-tuned to exactly res_freq with no spread or randomness";
}

struct GainCase {
    const char* name;
    float objects;
    float objectsAfter, gain;
};

TEST_F(ShakerTest, GainRulesAtTheNextBlock) {
    const GainCase cases[] = {
        {"bamboo~", 2.9f, 2, 10.3972077f},    // truncated, log rule
        {"bamboo~", 1, 1, 0},                 // one object is silent
        {"bamboo~", 0, 1, 0},                 {"bamboo~", -7, 1, 0},
        {"bamboo~", kNaN, 1, 0},              {"bamboo~", 1e30f, 2147483648.0f, float(30 * std::log(2147483648.0) / 2147483648.0)},  // saturated
        {"cabasa~", 4, 4, 30},                {"cabasa~", 1, 1, 0},
        {"cabasa~", 512, 512, 1.0546875f},    // equal to the copy: the initial gain stays
        {"sleigh~", 32, 32, 0.25f},           {"sleigh~", 33, 33, float(30 * std::log(33.0) / 33)},
        {"sekere~", 16, 16, 5},            {"tamb~", 0, 1, 24},
        {"tamb~", 48, 48, 0.5f},              {"guiro~", -1, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << " " << c.objects);
        auto o = makeAt(c.name);
        o->sendFloat(0, c.objects);
        o->process();
        EXPECT_EQ(param(*o, shakers::Objects), c.objectsAfter);
        EXPECT_EQ(engine(*o).copy[shakers::Objects], c.objectsAfter);
        if (std::string(c.name) != "guiro~") {
            EXPECT_FLOAT_EQ(engine(*o).gain, c.gain);
        }
    }
}

// The shake: energy enters only when shake_max takes a new value.
TEST_F(ShakerTest, ShakeEnergyFromShakeMax) {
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

}  // namespace
