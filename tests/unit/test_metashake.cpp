// metashake~ in-process: every mode against the algorithm written out, the
// mode messages with their console lines and values, power, the parameters a
// mode does not watch, and the output scaling against the single shakers.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "plain_units.h"
#include "shaker_reference.h"
#include "shakers/shakers.h"

namespace {

using namespace itest;
using shakers::Shaker;

// Drives metashake~, one object that switches between several shaker models, and compares it with
// ref::Meta, a model that receives the same messages at the same blocks and keeps its own random
// generator and console text. Equal samples are not enough: the generator state and the posted
// lines must agree too. Other tests read the engine's fields directly to pin down what a mode
// message sets, what it leaves alone and which parameter changes a mode reacts to. Because random
// draws drive the sound, tests of exact samples depend on the generator's state and the number of
// draws taken.
class MetashakeTest : public InstrumentTest {};

Shaker& engine(sim::Object& o) { return o.as<Shaker>(); }

struct Timed {
    int block;
    std::string selector;  // "float", "bang", "power", a mode or a parameter
    float value = 0;
};

// The model gets each message, while the object gets it only if it is power, float, bang or a
// selector it has a method for. Power goes as a list because its method works through its
// arguments.
void deliver(sim::Object& o, ref::Meta& model, const Timed& m) {
    if (m.selector == "power") o.send("power", {m.value});
    else if (m.selector == "float" || m.selector == "bang" || o.hasMethod(m.selector))
        send(o, m.selector, m.value);
    model.send(m.selector, m.value);
}

// Every mode, switched with energy left over, parameters sent while a mode
// does not watch them, power off and on, at several rates and block sizes.
TEST_F(MetashakeTest, EveryModeMatchesTheAlgorithmAsWritten) {
    // Each message carries the block it is sent before. The first script begins in the sleigh
    // mode, the one a new object is in, and leaves energy in the system at most switches so that
    // the next mode has to take it over.
    struct Case {
        float rate;
        int blockSize, blocks;
        std::vector<Timed> messages;
    } cases[] = {
        {44100, 64, 900,
         {{0, "shake_max", 5},       {20, "res_freq3", 3000},  {40, "bamboo"},          {41, "res_spread", 1},
          {41, "res_random", -1},    {42, "shake_max", 2},     {80, "float", 2.5f},     {100, "tambourine"},
          {101, "shake_max", 6},     {102, "res_random", 0.2f}, {130, "res_freq", 900},  {160, "sekere"},
          {161, "shake_max", 9},     {200, "cabasa"},          {201, "shake_max", 3},   {240, "maraca"},
          {241, "shake_max", 7},     {270, "float", 26},       {271, "float", 25},      {300, "guiro"},
          {320, "res_freq1", 5000},  {340, "shake_max", 0.4f}, {360, "scrapeVel", 0.001f}, {400, "power", 0},
          {420, "power", 1},         {440, "sleigh"},          {441, "shake_max", 10},  {500, "off"},
          {520, "shake_damp", 0.5f}, {540, "tambourine"},      {600, "bang"},           {620, "guiro"},
          {621, "scrapeVel", 0},     {700, "maraca"},          {701, "res_freq", 4000}, {702, "shake_max", 1}}},
        {48000, 1, 30000, {{0, "shake_max", 8}, {5000, "bamboo"}, {5001, "shake_max", 3}, {12000, "guiro"},
                           {20000, "tambourine"}, {20001, "shake_max", 9}}},
        {96000, 128, 300, {{0, "cabasa"}, {1, "shake_max", 4}, {100, "sekere"}, {200, "guiro"}}},
    };
    plain::forEachCopy([&](const char*) {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.rate << " Hz, block " << c.blockSize);
            auto o = makeAt("metashake~", c.rate, c.blockSize);
            // Clears what creation posted, so that only lines caused by the script are compared
            // with the model's.
            testhost::clearConsole();
            ref::Lcg lcg;
            ref::Meta model(lcg, c.rate);
            const auto [got, want] =
                ref::playBoth(*o, model, c.blocks, c.blockSize, c.messages, [&](const auto& m) { deliver(*o, model, m); });
            ASSERT_TRUE(sameSamples(got, want));
            // The same final state means the object and the model took the same number of draws,
            // which the samples may not show if an extra draw came at the very end.
            EXPECT_EQ(rng::state, lcg.state);
            EXPECT_EQ(testhost::consoleTexts(), model.console);
            EXPECT_GT(peak(got), 0.01f);
        }
    });
}

TEST_F(MetashakeTest, ModeMessagesPostAndSetTheirValues) {
    struct Case {
        const char* selector;
        const char* line;
        float objects, gain, soundDecay, systemDecay;
        double coeff1Hz;  // resonator 1 tuned there (0: untouched)
        float coeff2;
    } cases[] = {
        {"sleigh", "metashaker: sleigh bells", 32, float(30 * std::log(32.0) / 32), 0.97f, 0.9994f, 0, 0.9801f},
        {"bamboo", "metashaker: bamboo chimes", 5, 0.8f, 0.95f, 0.99995f, 2800, 0.990025f},
        {"guiro", "metashaker: guiro", 128, 0, 0.95f, 0, 2500, 0.9409f},
        {"tambourine", "metashaker: tambourine", 32, 0.75f, 0.95f, 0.9985f, 2300, 0.9216f},
        {"sekere", "metashaker: sekere", 64, 1.875f, 0.96f, 0.999f, 5500, 0.36f},
        {"cabasa", "metashaker: cabasa", 512, 1.0546875f, 0.95f, 0.997f, 3000, 0.49f},
        {"maraca", "metashaker: maraca", 25, float(40 * std::log(25.0) / std::log(4.0) / 25), 0.95f, 0.999f, 3200, 0.9216f},
        {"off", "metashaker: turning off", 0, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto o = makeAt("metashake~");
        Shaker& s = engine(*o);
        o->send("shake_max", {5.0f});
        // Two blocks of shaking build up energy and sound level, so the checks below can tell a
        // field that was cleared from one that was never set.
        o->run(2);
        // 123 and 7 are marks that no mode in the table sets. A field still holding its mark after
        // the message was not written by it.
        s.res[0].coeff1 = 123;  // to see whether the mode tunes it
        s.gain = s.soundDecay = s.systemDecay = 7;
        const float energy = s.shakeEnergy;
        ASSERT_GT(s.soundLevel, 0.0f);
        testhost::clearConsole();
        o->send(c.selector);
        EXPECT_EQ(testhost::consoleTexts(),
                  (std::vector<std::string>{c.line, "metashake: zeroing delay lines"}));
        EXPECT_EQ(s.shakeEnergy, energy) << "energy is never reset";
        EXPECT_EQ(s.soundLevel == 0.0f, std::string(c.selector) != "guiro") << "only the guiro keeps the level";
        for (const auto& r : s.res) EXPECT_TRUE(r.out1 == 0.0f && r.out2 == 0.0f);
        EXPECT_EQ(s.history[0], 0.0f);
        if (std::string(c.selector) == "off") continue;
        EXPECT_EQ(s.param[shakers::Objects], c.objects);
        // The copy holds the value last acted on. Setting it together with the parameter keeps the
        // next block from taking the mode's own object count for a change and working out the gain
        // again.
        EXPECT_EQ(s.copy[shakers::Objects], c.objects);
        EXPECT_FLOAT_EQ(s.gain, c.gain == 0 ? 7 : c.gain);
        EXPECT_EQ(s.soundDecay, c.soundDecay);
        EXPECT_EQ(s.systemDecay, c.systemDecay == 0 ? 7 : c.systemDecay);
        EXPECT_EQ(s.res[0].coeff2, c.coeff2);
        if (c.coeff1Hz == 0) EXPECT_EQ(s.res[0].coeff1, 123.0f);
        else EXPECT_NE(s.res[0].coeff1, 123.0f);
    }
}

TEST_F(MetashakeTest, PowerTakesEachFloatOfTheList) {
    struct Case {
        const char* name;
        std::vector<sim::Arg> args;
        std::vector<std::string> lines;
        int power;
    } cases[] = {
        {"0 1", {0.0f, 1.0f}, {"shake: setting power: 0", "shake: setting power: 1"}, 1},
        {"a symbol alone", {std::string("on")}, {}, 1},
        {"0.7 truncates to 0", {0.7f}, {"shake: setting power: 0"}, 0},
        {"symbols skipped", {std::string("x"), -2.5f, std::string("y")}, {"shake: setting power: -2"}, -2},
        {"nothing", {}, {}, 1},
        {"1e30 saturates", {1e30f}, {"shake: setting power: 2147483647"}, 2147483647},
        {"-inf saturates", {-kInf}, {"shake: setting power: -2147483648"}, INT32_MIN},
        {"NaN is 0", {kNaN}, {"shake: setting power: 0"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = makeAt("metashake~");
        testhost::clearConsole();
        o->send("power", c.args);
        EXPECT_EQ(testhost::consoleTexts(), c.lines);
        EXPECT_EQ(o->as<shakers::Metashake>().power, c.power);
    }
}

// Power off and the off mode write zeros and freeze everything.
TEST_F(MetashakeTest, PowerOffAndOffFreeze) {
    for (const char* how : {"power", "off"}) {
        SCOPED_TRACE(how);
        auto o = makeAt("metashake~");
        o->send("shake_max", {5.0f});
        o->run(3);
        // A copy by value, so the energy compared at the end is the one from before the freeze.
        const Shaker before = engine(*o);
        if (std::string(how) == "power") o->send("power", {0.0f});
        else o->send("off");
        const std::uint32_t draws = rng::state;
        EXPECT_TRUE(allZero(o->run(20)));
        // No draw is taken while frozen. A model that kept running behind a muted output would
        // change this state and sound different when switched on again.
        EXPECT_EQ(rng::state, draws);
        EXPECT_EQ(engine(*o).shakeEnergy, before.shakeEnergy);
    }
}

// The modes scale what the single shakers give from the same state and draws.
TEST_F(MetashakeTest, ScaledLikeTheSingleShakers) {
    struct Case {
        const char* mode;
        const char* single;
        float factor;
    } cases[] = {{"cabasa", "cabasa~", 100}, {"sekere", "sekere~", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto meta = makeAt("metashake~");
        meta->send(c.mode);
        meta->send("shake_max", {4.0f});
        // The seed is set after the messages and just before the run, so nothing drawn earlier can
        // shift the sequence of draws.
        rng::seed(0);
        const auto scaled = meta->run(100);
        auto single = makeAt(c.single);
        single->send("shake_max", {4.0f});
        const auto plain = single->run(100);
        std::vector<float> want;
        // Two float multiplications by 10 round twice, and one by 100 could differ in the last
        // bit, which a sample-by-sample comparison would catch.
        for (float y : plain) want.push_back(y * 10.0f * 10.0f);
        EXPECT_TRUE(sameSamples(scaled, want));
        EXPECT_GT(peak(plain), 0.001f);
    }
}

TEST_F(MetashakeTest, ParametersOfOtherModesAndLimits) {
    {
        SCOPED_TRACE("bamboo limits spread and random to 0..0.4");
        auto o = makeAt("metashake~");
        o->send("bamboo");
        o->send("res_spread", {1.0f});
        o->send("res_random", {-1.0f});
        o->process();
        EXPECT_EQ(engine(*o).param[shakers::Spread], 0.4f);
        EXPECT_EQ(engine(*o).param[shakers::Random], 0.0f);
    }
    {
        SCOPED_TRACE("a res_freq acted on in cabasa is not applied to the tambourine's shell");
        auto o = makeAt("metashake~");
        o->send("cabasa");
        o->send("res_freq", {1000.0f});
        o->process();
        o->send("tambourine");
        // Taken right after the mode message and before a block runs. The block must not see the
        // 1000 Hz left over from cabasa as a new change and retune the resonator.
        const float shell = engine(*o).res[0].coeff1;
        o->process();
        EXPECT_EQ(engine(*o).res[0].coeff1, shell);
        // The coefficient is -2 * r * cos(2 * pi * f / rate) with r = 0.96 and f = 2300 Hz, the
        // tuning the tambourine message sets.
        EXPECT_EQ(shell, float(-1.92 * std::cos(6.283185307 * 2300 / 44100)));
    }
    {
        SCOPED_TRACE("a parameter the sleigh does not watch keeps its old copy until bamboo reacts");
        auto o = makeAt("metashake~");
        o->send("res_spread", {0.3f});  // sleigh does not watch it
        o->process();
        // The new value is stored in param, but the copy stays at 0 because no one has acted on
        // it. The difference survives the mode change, so bamboo sees it at its first block.
        EXPECT_EQ(engine(*o).copy[shakers::Spread], 0.0f);
        o->send("bamboo");
        o->process();
        EXPECT_EQ(engine(*o).copy[shakers::Spread], 0.3f);
    }
    {
        SCOPED_TRACE("maraca: 26 then 25 objects give the factor 120");
        auto o = makeAt("metashake~");
        o->send("maraca");
        EXPECT_FLOAT_EQ(engine(*o).gain, 3.715085f);
        // The count must leave 25 and come back, because maraca has already set it and sending 25
        // alone would be no change. The message gives 40 * log4(25) / 25 = 3.715; the change gives
        // 120 * log4(25) / 25 = 11.145, three times as much.
        o->sendFloat(0, 26), o->process();
        o->sendFloat(0, 25), o->process();
        EXPECT_FLOAT_EQ(engine(*o).gain, 11.145255f);
    }
    {
        SCOPED_TRACE("2.5 objects stay 2.5; the log rule on 2.5; draws 0, 1 and 2 collide");
        auto o = makeAt("metashake~");
        o->sendFloat(0, 2.5f);
        o->process();
        EXPECT_EQ(engine(*o).param[shakers::Objects], 2.5f);
        // The count is not rounded before the gain is worked out: 30 * ln(2.5) / 2.5 is about
        // 11.0.
        EXPECT_FLOAT_EQ(engine(*o).gain, float(30 * std::log(2.5) / 2.5));
    }
    {
        SCOPED_TRACE("guiro: a guiro message replaces scrapeVel; bang does not restart");
        auto o = makeAt("metashake~");
        o->send("scrapeVel", {0.01f});
        o->send("guiro");
        // The mode message writes its own 0.00015 over the 0.01 sent before it, so a scrape speed
        // has to be sent after choosing the mode.
        EXPECT_EQ(engine(*o).param[shakers::ScrapeVel], 0.00015f);
        o->run(50);
        const float position = engine(*o).scrapePosition;
        o->sendBang();
        o->process();
        // The position goes on rising from where it was; a restart would have put it back below
        // the value read before the bang.
        EXPECT_GT(engine(*o).scrapePosition, position);
    }
}

// The guiro mode's second sample, by hand, from many generator states: the
// first sample snaps the ratchet to 1 and its excitation x passes both
// resonators at rest; the second sample's output is then P = 2x, scaled by
// 0.05 and rounded once to a float.
TEST_F(MetashakeTest, GuiroModeScalesByTheDecimalFactor) {
    for (std::uint32_t seed = 0; seed < 200; ++seed) {
        SCOPED_TRACE(::testing::Message() << "from state " << seed);
        // A block of two samples is all the test needs, and it keeps the block-start work, which
        // applies the count of 1024, ahead of both.
        auto o = makeAt("metashake~", 44100, 2);
        o->send("guiro");
        o->sendFloat(0, 1024);  // every draw collides
        rng::seed(seed);
        const auto y = o->process()[0];
        ref::Lcg g;
        g.state = seed;
        // The first draw is spent on the collision test, so it is thrown away here before the
        // noise value is taken. Skipping it would shift the sequence by one.
        g.draw();
        const float position = 0.00015f, level = 512.0f * 1.0f * position;
        const float x = g.noise() * 1.0f * level;
        EXPECT_EQ(y[0], 0.0f);
        // Doubling x is exact in float. The product with 0.05 is then formed in double and rounded
        // once; a float 0.05 could give a different last bit, and 200 seeds make it likely that
        // one of them would show it.
        EXPECT_EQ(y[1], float((x + x) * 0.05));
    }
}

TEST_F(MetashakeTest, PortsAndHelp) {
    auto o = makeAt("metashake~");
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"shake_damp", "shake_max", "res_freq", "res_freq1", "res_freq2",
                                                       "res_freq3", "res_freq4", "scrapeVel", "res_spread",
                                                       "res_random"}));
    EXPECT_STREQ(sim::describe("metashake~")->help, "help-metashake~.pd");
    for (const char* m : {"sleigh", "bamboo", "guiro", "tambourine", "sekere", "cabasa", "maraca", "off", "power"})
        EXPECT_TRUE(o->hasMethod(m)) << m;
}

}  // namespace
