// gQ~ in-process: creation and its console lines, the coefficients worked
// out by hand, the chain against a plain reference of the algorithm in every
// buffer layout, the one-block delay of a recomputed bank, the response
// against what the audio measures, the messages and bad input.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "processors/gq.h"

namespace {

using namespace itest;
using Lines = std::vector<std::string>;

class GqTest : public MemoryCheckedTest {
protected:
    // The rate has to be set before an object is created, because creation computes bank 0 from
    // it. Outlet events are collected globally, so those of the previous test are dropped.
    void SetUp() override {
        MemoryCheckedTest::SetUp();
        testhost::setSampleRate(44100.0f);
        testhost::outletEvents().clear();
    }
    static std::unique_ptr<sim::Object> make(std::vector<sim::Arg> args = {}, int block = 64, float sr = 44100,
                                             sim::Buffers layout = sim::Buffers::Separate) {
        auto o = sim::create("gQ~", args);
        o->dsp(block, sr, layout);
        testhost::clearConsole();
        testhost::outletEvents().clear();
        return o;
    }
};

// ---- the algorithm, step by step ------------------------------------------

struct RefBank {
    float centre = 440, bandwidth = 0.1f, boost = 1;
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float w1[2] = {0, 0}, w2[2] = {0, 0};  // per channel
    // The last-used values differ from the defaults 440 and 0.1, so the first block in which a
    // bank is current recomputes it even without an edit.
    float lastCentre = 232, lastBandwidth = 0.13f, lastBoost = 1;

    // Takes centre, boost, bandwidth and rate, in another order than "updatebank". At a quarter of
    // the rate, with bandwidth 0.5 and boost 2: t = 0.41421, d = 0 and a = -0.41421, so b0 =
    // 1.29289, b2 = 0.12132 and a2 = -0.41421. At the centre the gain is (b0 - b2) / (1 + a2) = 2,
    // the boost.
    void compute(float fc, float v, float r, float fs) {
        const double twoPi = 6.283185307;
        const double h = v - 1.0;
        const double t = std::tan(twoPi * fc * r / (2.0 * fs));
        const double d = -std::cos(twoPi * fc / fs);
        double a;
        // Cut and boost use different forms of a; at boost 1 both come to (t - 1) / (1 + t), so
        // the change of branch makes no jump.
        if (v <= 1) a = (t - v) / (v + t);
        else a = (t - 1) / (1 + t);
        b0 = float(1 + (1 + a) * h * 0.5);
        b1 = float(d * (1 - a));
        b2 = float(h * (a + 1) * (-0.5) - a);
        // a1 is b1 with the sign turned, since the recursion adds its feedback terms. a stays in
        // double until here, so no coefficient is built from a rounded one.
        a1 = float(-d * (1 - a));
        a2 = float(a);
        centre = fc, boost = v, bandwidth = r;
    }
};

struct Reference {
    RefBank banks[20];
    int current = 0, count = 1;
    float fs;

    // Only bank 0 gets computed coefficients; the rest keep the plain pass-through of b0 = 1 until
    // they are edited or current in a block.
    Reference(int n, float rate) : count(n), fs(rate) { banks[0].compute(440, 1, 0.1f, fs); }

    void block(const float* in1, const float* in2, float* out1, float* out2, int n) {
        RefBank work[20];
        // The audio runs on these copies, taken before the recomputation below, and that is what
        // delays an edit by one block.
        for (int k = 0; k < count; ++k) {
            work[k] = banks[k];
            // Asking whether the value lies in range and negating the answer also catches a NaN,
            // for which both comparisons are false.
            for (int c = 0; c < 2; ++c)  // state too small to hear, or not finite, restarts at 0
                for (float* s : {&work[k].w1[c], &work[k].w2[c]})
                    if (!(std::fabs(*s) >= 1e-20f && std::fabs(*s) <= FLT_MAX)) *s = 0;
        }
        // Only the current bank is compared. compute() writes into banks, not into work, so the
        // samples below still use the old coefficients.
        RefBank& b = banks[current];
        if (b.centre != b.lastCentre || b.bandwidth != b.lastBandwidth || b.boost != b.lastBoost) {
            b.lastCentre = b.centre, b.lastBandwidth = b.bandwidth, b.lastBoost = b.boost;
            b.compute(b.centre, b.boost, b.bandwidth, fs);
        }
        for (int i = 0; i < n; ++i) {
            // Both inputs are read before either output is written, which lets the outputs share
            // memory with the inputs, even crosswise.
            const float x1 = in1[i], x2 = in2[i];
            float y[2];
            for (int c = 0; c < 2; ++c) {
                float x = c == 0 ? x1 : x2;
                // The banks are in series: the output x of one is the input of the next, so their
                // gains multiply. Both channels share coefficients but keep their own state.
                for (int k = 0; k < count; ++k) {
                    RefBank& s = work[k];
                    const float w = x + s.a1 * s.w1[c] + s.a2 * s.w2[c];
                    x = s.b0 * w + s.b1 * s.w1[c] + s.b2 * s.w2[c];
                    // w2 has to take the old w1 before w1 is overwritten.
                    s.w2[c] = s.w1[c];
                    s.w1[c] = w;
                }
                y[c] = x;
            }
            out1[i] = y[0];
            out2[i] = y[1];
        }
        // Only the state is copied back: copying a whole work bank would undo the coefficients
        // just recomputed.
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < 2; ++c) banks[k].w1[c] = work[k].w1[c], banks[k].w2[c] = work[k].w2[c];
    }
};

// Two different signals: sines with a little noise, and a burst of silence.
float input(int channel, std::size_t i) {
    // The generator is static, so its noise carries on from call to call and the same index gives
    // another value next time. Object and reference must share one generated vector rather than
    // each call this.
    static uint32_t state = 7;
    state = state * 1664525u + 1013904223u;
    const float noise = float(int32_t(state >> 8) - (1 << 23)) / float(1 << 23);
    const float tone = std::sin(float(i) * (channel ? 0.31f : 0.047f)) + 0.3f * std::sin(float(i) * 1.7f);
    return (i / 2000) % 4 == 3 ? 0.0f : tone + 0.05f * noise;
}

// ---- creation -------------------------------------------------------------

TEST_F(GqTest, CreationPortsLinesAndBankCount) {
    // The first argument is cut to a whole number and kept within 1 to 20. The "set to" message
    // appears when it fell outside: 20.99 becomes 20 as a valid count, 21 is limited, and a NaN
    // counts as too small. The second argument shows up in the first console line.
    struct Case {
        std::vector<sim::Arg> args;
        int banks;
        Lines lines;
    } cases[] = {
        {{}, 1, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 1"}},
        {{4.0f}, 4, {"gQ: initial coeff =  0.000000 banks", "gQ: using 4 banks"}},
        {{4.9f, 0.25f}, 4, {"gQ: initial coeff =  0.250000 banks", "gQ: using 4 banks"}},
        {{20.0f, -3.0f}, 20, {"gQ: initial coeff =  -3.000000 banks", "gQ: using 20 banks"}},
        {{20.99f}, 20, {"gQ: initial coeff =  0.000000 banks", "gQ: using 20 banks"}},
        {{21.0f}, 20, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 20"}},
        {{1e30f}, 20, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 20"}},
        {{kInf}, 20, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 20"}},
        {{0.99f}, 1, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 1"}},
        {{-7.0f}, 1, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 1"}},
        {{kNaN}, 1, {"gQ: initial coeff =  0.000000 banks", "gQ: number of banks set to 1"}},
    };
    for (const auto& c : cases) {
        testhost::clearConsole();
        const MemoryWatch watch;
        auto o = sim::create("gQ~", c.args);
        EXPECT_EQ(testhost::consoleTexts(), c.lines) << c.lines.back();
        EXPECT_EQ(watch.held(), 0u);
        const GraphicEq& q = o->as<GraphicEq>();
        EXPECT_EQ(q.bankCount, c.banks) << c.lines.back();
        EXPECT_EQ(q.currentBank, 0);
    }
    auto o = make({4.0f});
    ASSERT_EQ(o->inletCount(), 5);
    EXPECT_TRUE(o->inletIsSignal(0));
    EXPECT_TRUE(o->inletIsSignal(1));
    const char* selectors[] = {"bw", "bt", "rf"};
    for (int i = 2; i < 5; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 2]);
    }
    ASSERT_EQ(o->outletCount(), 4);
    EXPECT_TRUE(o->outletIsSignal(0) && o->outletIsSignal(1));
    EXPECT_FALSE(o->outletIsSignal(2) || o->outletIsSignal(3));
}

TEST_F(GqTest, BanksStartAtTheirDefaults) {
    auto o = make({20.0f});
    const GraphicEq& q = o->as<GraphicEq>();
    EXPECT_EQ(q.sampleRate, 44100.0f);
    for (int k = 0; k < 20; ++k) {
        const EqBank& b = q.banks[k];
        EXPECT_EQ(b.centre, 440.0f);
        EXPECT_EQ(b.bandwidth, 0.1f);
        EXPECT_EQ(b.boost, 1.0f);
        EXPECT_EQ(b.lastCentre, 232.0f);
        EXPECT_EQ(b.lastBandwidth, 0.13f);
        EXPECT_EQ(b.lastBoost, 1.0f);
        if (k > 0) {  // pass-through; bank 0 has the flat coefficients of 440 Hz
            EXPECT_EQ(b.b0, 1.0f);
            EXPECT_EQ(b.b1 + b.b2 + b.a1 + b.a2, 0.0f);
        }
    }
    EXPECT_NE(q.banks[0].a2, 0.0f);
    // At boost 1 the term h is 0, so b0 = 1, b1 = -a1 and b2 = -a2: numerator and denominator are
    // the same and cancel.
    EXPECT_EQ(q.banks[0].b0, 1.0f);
    EXPECT_EQ(q.banks[0].b1, -q.banks[0].a1);
    EXPECT_EQ(q.banks[0].b2, -q.banks[0].a2);
}

// A quarter of the sample rate, bandwidth 0.5: t = tan(pi/8) = sqrt(2) - 1
// and d = -cos(pi/2) = 0, so the coefficients come out in closed form.
TEST_F(GqTest, CoefficientsWorkedOutByHand) {
    const double t = std::sqrt(2.0) - 1;
    struct Case {
        float boost;
        double b0, b2, a2;
    } cases[] = {
        // boost: a = (t - 1) / (1 + t)
        {2.0f, 1 + (1 + (t - 1) / (1 + t)) * 0.5, -(1 + (t - 1) / (1 + t)) * 0.5 - (t - 1) / (1 + t), (t - 1) / (1 + t)},
        // cut: a = (t - V) / (V + t), here 1.29289322, 0.12132034, -0.41421356 and
        {0.5f, 0.773459080, 0.320377244, -0.093836321},
        // flat: H = 0
        {1.0f, 1.0, -(t - 1) / (1 + t), (t - 1) / (1 + t)},
    };
    EXPECT_NEAR(cases[0].b0, 1.29289322, 1e-8);
    EXPECT_NEAR(cases[0].b2, 0.12132034, 1e-8);
    for (const auto& c : cases) {
        auto o = make({4.0f});
        // Bank 2 isn't the current bank and no block runs: updatebank computes the coefficients at
        // once, unlike "bt", which waits for the perform routine. For boost 0.5, a = (0.41421 -
        // 0.5) / 0.91421 = -0.09384.
        o->send("updatebank", {2.0f, 11025.0f, 0.5f, c.boost});
        const EqBank& b = o->as<GraphicEq>().banks[2];
        EXPECT_NEAR(b.b0, c.b0, 1e-7) << c.boost;
        EXPECT_NEAR(b.b2, c.b2, 1e-7) << c.boost;
        EXPECT_NEAR(b.a2, c.a2, 1e-7) << c.boost;
        EXPECT_NEAR(b.b1, 0.0, 1e-7) << c.boost;
        EXPECT_EQ(b.a1, -b.b1) << c.boost;
        EXPECT_EQ(b.centre, 11025.0f);
        EXPECT_EQ(b.bandwidth, 0.5f);
        EXPECT_EQ(b.boost, c.boost);
        EXPECT_EQ(b.lastCentre, 232.0f) << "last-used values are the perform routine's";
    }
}

// ---- the chain --------------------------------------------------------------

// A scripted session on 20 banks: edits of the current bank by float and
// inlets, edits left before a block ran, updatebank on banks in and out of
// the chain, clear and clearsettings. Every sample as the plain reference
// gives it, in each layout (Pd hands gQ~ crossed vectors) and block size.
TEST_F(GqTest, SamplesMatchTheAlgorithmAsWritten) {
    struct Step {
        int at;  // sample at which the message arrives (before the block that holds it)
        std::string selector;
        std::vector<float> args;
    };
    // The last step sets boost 0 on bank 11: a becomes t / t = 1, while b0, b1 and b2 become 0,
    // and the chain falls silent from the block after the one that recomputes it.
    const std::vector<Step> script = {
        {0, "updatebank", {1, 1000, 0.5f, 3}},     {0, "updatebank", {5, 200, 0.2f, 0.3f}},
        {130, "float", {2500}},                    {130, "bt", {4}},
        {400, "updatebank", {7, 8000, 0.05f, 6}},  {700, "setbank", {3}},
        {700, "bw", {0.3f}},                       {700, "bt", {0.25f}},
        {700, "float", {90}},                      {1100, "bt", {2}},
        {1100, "setbank", {4}},                    {1100, "float", {12000}},
        {1600, "updatebank", {4, 3000, 1, 1.5f}},  {1600, "updatebank", {19, 15000, 0.1f, 5}},
        {2100, "setbank", {3}},                    {2500, "clear", {}},
        {2500, "updatebank", {0, 50, 2, 8}},       {3300, "setbank", {0}},
        {3300, "float", {30000}},                  {3300, "bw", {0.01f}},
        {3900, "clearsettings", {}},               {4400, "updatebank", {10, 700, 0.4f, 0.1f}},
        {4400, "updatebank", {11, 5000, 0.4f, 9}}, {5000, "setbank", {11}},
        {5000, "bt", {0}},
    };
    const int total = 6000;
    // Sizes 1, 3 and 100 put the block borders, and with them the coefficient changes, at other
    // samples than 64 does.
    for (int block : {64, 1, 3, 100})
        for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed}) {
            SCOPED_TRACE(::testing::Message() << "block " << block << " layout " << int(layout));
            auto o = make({20.0f}, block, 44100, layout);
            Reference ref(20, 44100);
            std::vector<float> got[2], want[2];
            for (int at = 0; at < total; at += block) {
                for (const auto& s : script) {
                    // A message goes before the block that holds its sample: one for 130 arrives
                    // at 128 with blocks of 64 and at 100 with blocks of 100, for object and
                    // reference alike.
                    if (s.at < at || s.at >= at + block) continue;
                    std::vector<sim::Arg> args(s.args.begin(), s.args.end());
                    if (s.selector == "float") o->sendFloat(0, s.args[0]);
                    else o->send(s.selector, args);
                    // Mirrors the object's message handlers. float, bw and bt only store into the
                    // current bank and leave its coefficients to the next block, while updatebank
                    // computes at once.
                    RefBank& cur = ref.banks[ref.current];
                    if (s.selector == "float") cur.centre = s.args[0];
                    if (s.selector == "bw") cur.bandwidth = s.args[0];
                    if (s.selector == "bt") cur.boost = s.args[0];
                    if (s.selector == "setbank") ref.current = std::min(int(s.args[0]), ref.count - 1);
                    if (s.selector == "updatebank")
                        ref.banks[int(s.args[0])].compute(s.args[1], s.args[3], s.args[2], ref.fs);
                    if (s.selector == "clear" || s.selector == "clearsettings")
                        for (RefBank& b : ref.banks) {
                            // clear drops the state only. clearsettings also restores the defaults
                            // and last-used values, after which the flat 440 Hz coefficients are
                            // computed for the current bank, whichever it is, not for bank 0.
                            if (s.selector == "clearsettings") b = RefBank{};
                            b.w1[0] = b.w1[1] = b.w2[0] = b.w2[1] = 0;
                        }
                    if (s.selector == "clearsettings") ref.banks[ref.current].compute(440, 1, 0.1f, ref.fs);
                }
                std::vector<float> in1(block), in2(block), r1(block), r2(block);
                for (int i = 0; i < block; ++i) in1[i] = input(0, at + i), in2[i] = input(1, at + i);
                const auto out = o->process({in1, in2});
                ref.block(in1.data(), in2.data(), r1.data(), r2.data(), block);
                got[0].insert(got[0].end(), out[0].begin(), out[0].end());
                got[1].insert(got[1].end(), out[1].begin(), out[1].end());
                want[0].insert(want[0].end(), r1.begin(), r1.end());
                want[1].insert(want[1].end(), r2.begin(), r2.end());
            }
            EXPECT_TRUE(sameSamples(got[0], want[0])) << "channel 1";
            EXPECT_TRUE(sameSamples(got[1], want[1])) << "channel 2";
            // Rules out a match between two chains that both just pass the input.
            EXPECT_GT(stats(got[0]).peak, 2.0) << "the boosts are heard";
        }
}

// The block in which the perform routine first sees a change of the centre,
// the bandwidth or the boost still runs on the old coefficients; the next one
// runs on the new.
TEST_F(GqTest, ARecomputedBankTakesEffectOneBlockLater) {
    const std::pair<const char*, float> changes[] = {{"float", 2000.0f}, {"bw", 0.5f}, {"bt", 4.0f}};
    for (const auto& [selector, value] : changes) {
        // Two objects get the same input and differ by one message before block 3. Blocks 0 to 3
        // must be equal, since block 3 only notices the change; from block 4 on they must differ.
        auto plain = make({2.0f}), changed = make({2.0f});
        plain->send("bt", {2.0f});  // bank 0 boosting, so that each setting is heard
        changed->send("bt", {2.0f});
        std::vector<float> in(64);
        for (int b = 0; b < 8; ++b) {
            for (int i = 0; i < 64; ++i) in[i] = input(0, b * 64 + i);
            if (b == 3) send(*changed, selector, value);
            const auto p = plain->process({in, in}), c = changed->process({in, in});
            if (b <= 3) {
                EXPECT_EQ(p, c) << selector << ", block " << b;
            } else {
                EXPECT_NE(p[0], c[0]) << selector << ", block " << b;
            }
        }
    }
}

// Only the current bank is recomputed: a bank edited and left before a block
// ran keeps its coefficients until it is current in some block.
TEST_F(GqTest, ABankLeftBeforeABlockWaitsUntilItIsCurrentAgain) {
    auto o = make({4.0f});
    o->process();
    const GraphicEq& q = o->as<GraphicEq>();
    const float before = q.banks[0].b0;
    o->send("bt", {3.0f});
    // After setbank the perform routine compares bank 2 alone, so bank 0 holds boost 3 with the
    // coefficients of boost 1 through both blocks. When it is current again, lastBoost still says
    // 1, which sets off the recomputation.
    o->send("setbank", {2.0f});
    o->process();
    o->process();
    EXPECT_EQ(q.banks[0].b0, before);
    EXPECT_EQ(q.banks[0].boost, 3.0f);
    o->send("setbank", {0.0f});
    o->process();
    EXPECT_NE(q.banks[0].b0, before);
    EXPECT_EQ(q.banks[0].lastBoost, 3.0f);
}

// With every boost 1 the chain passes the input: bank 0 holds the flat
// coefficients of 440 Hz, equal to the input within the rounding of its
// state (its poles lie close to the unit circle, so the state runs about a
// hundred times the input), the others pass it exactly; rf gives exactly 1.
TEST_F(GqTest, FlatBanksPassTheInput) {
    auto o = make({20.0f});
    std::vector<float> in1(64), in2(64);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < 64; ++i) in1[i] = input(0, b * 64 + i), in2[i] = input(1, b * 64 + i);
        const auto out = o->process({in1, in2});
        for (int i = 0; i < 64; ++i) {
            ASSERT_NEAR(out[0][i], in1[i], 1e-4) << b;
            ASSERT_NEAR(out[1][i], in2[i], 1e-4) << b;
        }
    }
    // The answers are exactly 1 because numerator and denominator are built from equal numbers.
    // The list goes from 0 Hz to far above half the sample rate, where the formula still holds.
    for (float hz : {0.0f, 20.0f, 440.0f, 22050.0f, 1e6f}) {
        o->send("rf", {hz});
        ASSERT_EQ(testhost::outletEvents().size(), 1u);
        EXPECT_EQ(testhost::outletEvents().back().values, std::vector<float>{1.0f}) << hz;
        EXPECT_EQ(testhost::outletEvents().back().outlet, o->messageOutlets()[0]);
        testhost::outletEvents().clear();
    }
}

// ---- the response -------------------------------------------------------------

void update(sim::Object& o, float bank, float centre, float bandwidth, float boost) {
    o.send("updatebank", {bank, centre, bandwidth, boost});
}

// The record is emptied first, so that at(0) is this answer; at() throws if the object sent none.
float rf(sim::Object& o, float hz) {
    testhost::outletEvents().clear();
    o.sendFloat(4, hz);  // the rf inlet
    return testhost::outletEvents().at(0).values.at(0);
}

TEST_F(GqTest, ResponseAtTheCentreIsTheBoost) {
    struct Case {
        const char* name;
        std::vector<std::vector<float>> updates;  // updatebank arguments
        float hz, expected;
    } cases[] = {
        {"a boost of 2 at 440 Hz", {{0, 440, 0.1f, 2}}, 440, 2},
        {"1000 Hz cut by half", {{2, 1000, 0.5f, 0.5f}}, 1000, 0.5f},
        {"two banks multiply", {{0, 1000, 0.2f, 2}, {1, 1000, 0.2f, 3}}, 1000, 6},
        {"a bank past the count is left out", {{0, 3000, 0.3f, 2}, {9, 3000, 0.3f, 8}}, 3000, 2},
        {"far from the centre it is flat", {{0, 100, 0.1f, 4}}, 10000, 1},
    };
    for (const auto& c : cases) {
        auto o = make({4.0f});
        // updatebank needs no block before rf sees it. Bank 9 exists in the table of 20 and takes
        // the settings, but with a count of 4 the response doesn't reach it, so 2 is expected and
        // not 16.
        for (const auto& u : c.updates) update(*o, u[0], u[1], u[2], u[3]);
        EXPECT_NEAR(rf(*o, c.hz), c.expected, 2e-3 * c.expected) << c.name;
    }
    // the edge case as a user plays it: setbank 0, bt 2, a block, rf 440
    auto o = make({1.0f});
    o->send("setbank", {0.0f});
    o->send("bt", {2.0f});
    EXPECT_NEAR(rf(*o, 440), 1.0f, 1e-6) << "the flat coefficients until a block has run";
    o->process();
    EXPECT_NEAR(rf(*o, 440), 2.0f, 1e-4);
}

// The response rf reports is the gain a sine is measured to pass with.
TEST_F(GqTest, ResponseMatchesTheMeasuredGain) {
    auto o = make({3.0f});
    update(*o, 0, 1000, 0.5f, 2);
    update(*o, 1, 5000, 0.3f, 0.25f);
    update(*o, 2, 300, 1, 3);
    for (float hz : {100.0f, 300.0f, 1000.0f, 2500.0f, 5000.0f, 12000.0f}) {
        // Without this the ringing of the previous tone would leak into the next measurement.
        o->send("clear");
        const int n = 44100 / 2;
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) x[i] = float(std::sin(2 * M_PI * hz * i / 44100));
        std::vector<float> y;
        for (int at = 0; at < n; at += 64) {
            std::vector<float> in(x.begin() + at, x.begin() + std::min(n, at + 64));
            const auto out = o->process({in, in});
            y.insert(y.end(), out[1].begin(), out[1].end());
        }
        // Comparing only the second halves leaves out the transient at the start, so the ratio of
        // the two rms values is the steady gain.
        const double gain = stats(y, n / 2, n).rms / stats(x, n / 2, n).rms;
        EXPECT_NEAR(gain, rf(*o, hz), 5e-3 * gain) << hz << " Hz";
    }
}

// ---- messages ---------------------------------------------------------------------

TEST_F(GqTest, SetbankSelectsWithinTheCountAndReports) {
    // The argument is cut to a whole number and limited to the banks in use: with 4 banks, 9 and 4
    // give 3, 2.9 gives 2, and -2 and NaN give 0.
    struct Case {
        float arg;
        int bank;
    } cases[] = {{9, 3}, {2.9f, 2}, {3, 3}, {4, 3}, {-2, 0}, {-0.5f, 0}, {kNaN, 0}, {1e30f, 3}, {-kInf, 0}};
    for (const auto& c : cases) {
        auto o = make({4.0f});
        // Gives the target bank settings of its own before it is selected, so that the report
        // shows which bank was read.
        o->send("updatebank", {float(c.bank), 123.5f, 0.25f, 1.5f});
        testhost::clearConsole();
        o->send("setbank", {c.arg});
        EXPECT_EQ(o->as<GraphicEq>().currentBank, c.bank) << c.arg;
        ASSERT_EQ(testhost::outletEvents().size(), 1u);
        const auto& e = testhost::outletEvents()[0];
        EXPECT_TRUE(e.isList);
        EXPECT_EQ(e.outlet, o->messageOutlets()[1]);
        EXPECT_EQ(e.values, (std::vector<float>{123.5f, 0.25f, 1.5f}));
        const std::string b = std::to_string(c.bank);
        EXPECT_EQ(testhost::consoleTexts(), (Lines{"gQ: bank " + b + ": center frequency 123.500000",
                                                   "gQ: bank " + b + ": bandwidth 0.250000",
                                                   "gQ: bank " + b + ": boost 1.500000"}));
    }
    auto o = make({4.0f});  // the edge case: bank 3 at its defaults
    o->send("setbank", {9.0f});
    EXPECT_EQ(testhost::outletEvents().at(0).values, (std::vector<float>{440.0f, 0.1f, 1.0f}));
    o->sendFloat(0, 1234);  // the float, bw and bt now address bank 3
    o->sendFloat(2, 0.7f);
    o->sendFloat(3, 0.2f);
    const EqBank& b = o->as<GraphicEq>().banks[3];
    EXPECT_EQ(b.centre, 1234.0f);
    EXPECT_EQ(b.bandwidth, 0.7f);
    EXPECT_EQ(b.boost, 0.2f);
}

TEST_F(GqTest, UpdatebankOutsideTheTablesChangesNothing) {
    // Unlike setbank, updatebank refuses instead of limiting. -0.5 is refused although cutting it
    // would give 0, so the sign has to be checked before the conversion.
    for (float bank : {20.0f, 20.5f, -1.0f, -0.5f, 1e30f, -kInf, kNaN}) {
        auto o = make({20.0f});
        // Comparing a copy of the whole object byte by byte also covers members that no test
        // names.
        const GraphicEq before = o->as<GraphicEq>();
        o->send("updatebank", {bank, 1000.0f, 0.5f, 0.5f});
        EXPECT_EQ(testhost::consoleTexts(), Lines{"gQ: not a valid bank number"}) << bank;
        EXPECT_EQ(std::memcmp(&before, &o->as<GraphicEq>(), sizeof before), 0) << bank;
    }
    auto o = make({4.0f});  // valid: bank 19.9 is bank 19, the current bank stays
    o->send("setbank", {1.0f});
    testhost::clearConsole();
    // The limit is the table size 20, not the bank count 4, so a bank outside the chain can be set
    // too. 19.9 is cut to 19.
    o->send("updatebank", {19.9f, 1000.0f, 0.5f, 0.5f});
    EXPECT_TRUE(testhost::consoleTexts().empty());
    EXPECT_EQ(o->as<GraphicEq>().currentBank, 1);
    EXPECT_EQ(o->as<GraphicEq>().banks[19].boost, 0.5f);
    o->send("updatebank", {});  // missing arguments arrive as 0: bank 0 at 0 Hz, boost 0
    EXPECT_EQ(o->as<GraphicEq>().banks[0].boost, 0.0f);
}

TEST_F(GqTest, ClearAndClearsettings) {
    auto o = make({3.0f});
    update(*o, 1, 1000, 0.5f, 4);
    o->send("setbank", {2.0f});
    o->send("bt", {3.0f});
    std::vector<float> in(64, 0.5f);
    o->process({in, in});
    o->process({in, in});
    const GraphicEq& q = o->as<GraphicEq>();
    ASSERT_NE(q.banks[1].state1[0], 0.0f);
    testhost::clearConsole();
    o->send("clear");
    EXPECT_EQ(testhost::consoleTexts(), Lines{"gQ: clearing delay lines"});
    for (const EqBank& b : q.banks) EXPECT_EQ(b.state1[0] + b.state1[1] + b.state2[0] + b.state2[1], 0.0f);
    EXPECT_EQ(q.banks[1].boost, 4.0f) << "settings stay";

    o->process({in, in});
    testhost::clearConsole();
    o->send("clearsettings");
    EXPECT_EQ(testhost::consoleTexts(), Lines{"gQ: clearing settings and delay lines"});
    auto fresh = make({3.0f});
    fresh->send("setbank", {2.0f});
    const GraphicEq& f = fresh->as<GraphicEq>();
    // every bank as a fresh object's, the current one (2) with the flat 440 Hz coefficients
    for (int k = 0; k < 20; ++k) {
        const EqBank& b = q.banks[k];
        // In the fresh object bank 0 has the computed flat coefficients and the others are
        // pass-through. After clearsettings the current bank 2 has them instead, so bank 2 is
        // compared with fresh bank 0 and bank 0 with fresh bank 1. The fresh object has run no
        // block, so its last-used values are still the starting ones.
        const EqBank& want = f.banks[k == 2 ? 0 : (k == 0 ? 1 : k)];
        EXPECT_EQ(std::memcmp(&b, &want, sizeof b), 0) << "bank " << k;
    }
    EXPECT_EQ(q.currentBank, 2);
}

TEST_F(GqTest, TheRateOfTheChainIsUsedFromTheNextRecomputation) {
    // Creation knows only the host's rate, here 48000, and dsp brings 96000 later. The reference
    // banks at both rates show which one went into the coefficients.
    testhost::setSampleRate(48000);
    auto o = make({1.0f}, 64, 96000);
    const GraphicEq& q = o->as<GraphicEq>();
    RefBank at48;
    at48.compute(440, 1, 0.1f, 48000);
    EXPECT_EQ(q.banks[0].a2, at48.a2) << "made at the host's rate";
    EXPECT_EQ(q.sampleRate, 96000.0f) << "dsp stores the signal's rate, recomputing nothing";
    EXPECT_EQ(q.banks[0].a2, at48.a2);
    update(*o, 0, 1000, 0.3f, 2);
    RefBank at96;
    at96.compute(1000, 2, 0.3f, 96000);
    EXPECT_EQ(q.banks[0].a2, at96.a2);
    EXPECT_EQ(q.banks[0].b0, at96.b0);
}

// Silence after sound reaches exact 0 without denormals; a NaN or infinity
// that passes is gone from the state a block later; no value sent makes
// anything but finite samples once clearsettings has run.
TEST_F(GqTest, SilenceAndBadInput) {
    auto o = make({20.0f});
    for (int k = 0; k < 20; ++k) update(*o, float(k), 100.0f * float(k + 1), 0.05f, 0.5f + 0.1f * float(k));
    std::vector<float> in1(64), in2(64);
    for (int b = 0; b < 20; ++b) {
        for (int i = 0; i < 64; ++i) in1[i] = input(0, b * 64 + i), in2[i] = input(1, b * 64 + i);
        o->process({in1, in2});
    }
    bool silent = false;
    // 20000 blocks is only a limit; the loop ends with the first block that is exactly 0 on both
    // channels. The blocks on the way are checked too, because denormals would show up late in the
    // decay.
    for (int b = 0; b < 20000 && !silent; ++b) {
        const auto out = o->process();
        ASSERT_TRUE(noDenormals(out[0]) && noDenormals(out[1])) << "block " << b;
        silent = allZero(out[0]) && allZero(out[1]);
    }
    EXPECT_TRUE(silent);

    for (float bad : badValues()) {
        SCOPED_TRACE(bad);
        auto p = make({4.0f});
        std::vector<float> x(64, 0.5f);
        x[10] = bad;
        // The first block lets the bad value in, the second starts by dropping what is not finite
        // from the state, and the third has to be finite throughout.
        p->process({x, x});
        p->process({std::vector<float>(64, 0.5f)});
        EXPECT_TRUE(allFinite(p->process({std::vector<float>(64, 0.5f)})[0]));
        for (const char* sel : {"float", "bw", "bt", "rf", "setbank"}) {
            send(*p, sel, bad);
            p->run(2);
        }
        // Replaces one argument at a time in a set of good ones, so each position meets each bad
        // value.
        for (int arg = 0; arg < 4; ++arg) {
            std::vector<sim::Arg> args = {1.0f, 1000.0f, 0.2f, 2.0f};
            args[arg] = bad;
            p->send("updatebank", args);
            p->run(2);
        }
        // A bad setting lasts in the coefficients, and clearing the state alone would not remove
        // it.
        p->send("clearsettings");
        p->run(2);
        const std::vector<float> clean(64, 0.5f);
        const auto out = p->process({clean, clean});
        EXPECT_TRUE(allFinite(out[0]) && allFinite(out[1]));
    }
}

}  // namespace
