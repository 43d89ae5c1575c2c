// One-pole, one-zero, DC blocker, biquad and lip filter.
#include <gtest/gtest.h>

#include <cmath>
#include <type_traits>
#include <vector>

#include "ugens/filters.h"

namespace {

// Trivial and standard-layout together mean that OnePole f{} only zero-fills the record and runs
// no setup code, so a test has to call init() before it can rely on pole or gain.
static_assert(std::is_trivial_v<OnePole> && std::is_standard_layout_v<OnePole>);
static_assert(std::is_trivial_v<BiQuad> && std::is_standard_layout_v<BiQuad>);
static_assert(std::is_trivial_v<LipFilter> && std::is_standard_layout_v<LipFilter>);

// Takes the input by value and overwrites it in order. The lambdas capture their filter by
// reference, so a test can read its state after the run.
template <class F>
std::vector<float> run(F&& tick, std::vector<float> in) {
    for (float& v : in) v = tick(v);
    return in;
}

TEST(OnePole, StepResponseRisesToTheGain) {
    OnePole f{};
    f.init();
    EXPECT_EQ(f.pole, 0.9f);
    EXPECT_EQ(f.inputGain, 0.1f);
    auto y = run([&](float x) { return f.tick(x); }, std::vector<float>(300, 1.0f));
    // With y = inputGain * x + pole * last y, the step gives 0.1, then 0.1 + 0.9 * 0.1 = 0.19,
    // then 0.1 + 0.9 * 0.19 = 0.271. The distance from 1 shrinks by 0.9 a sample, so by sample 299
    // only rounding is left.
    EXPECT_NEAR(y[0], 0.1, 1e-7);
    EXPECT_NEAR(y[1], 0.19, 1e-7);
    EXPECT_NEAR(y[2], 0.271, 1e-7);
    EXPECT_NEAR(y[299], 1.0, 1e-5);
    EXPECT_EQ(f.lastOutput, y[299]);
    EXPECT_EQ(f.previousOutput, y[299]);
    f.clear();
    EXPECT_EQ(f.previousOutput, 0.0f);
    EXPECT_EQ(f.lastOutput, 0.0f);
}

// The input gain keeps the peak response at gain: gain * (1 - pole) for a positive pole, gain * (1
// + pole) otherwise, so gain 3 at pole -0.25 gives 2.25. Each setter has to use the value the
// other stored, hence both call orders.
TEST(OnePole, InputGainNormalisation) {
    struct {
        float gain, pole, inputGain;
        bool setGainLast;
    } cases[] = {
        {1.0f, -0.5f, 0.5f, false},
        {1.0f, 0.5f, 0.5f, false},
        {2.0f, 0.9f, 0.2f, true},
        {1.0f, 0.0f, 1.0f, false},   // pole 0 takes the (1 + p) branch
        {3.0f, -0.25f, 2.25f, true},
    };
    for (const auto& c : cases) {
        OnePole f{};
        f.init();
        if (c.setGainLast) {
            f.setPole(c.pole);
            f.setGain(c.gain);
        } else {
            f.setGain(c.gain);
            f.setPole(c.pole);
        }
        EXPECT_EQ(f.gain, c.gain);
        EXPECT_EQ(f.pole, c.pole);
        EXPECT_NEAR(f.inputGain, c.inputGain, 1e-6) << "gain " << c.gain << " pole " << c.pole;
    }
}

TEST(OnePole, NegativePoleHasTheGainAtHalfTheSampleRate) {
    OnePole f{};
    f.init();
    f.setPole(-0.8f);
    f.setGain(0.5f);
    float y = 0;
    // A negative pole peaks at alternating samples: the input gain 0.5 * (1 - 0.8) = 0.1 builds up
    // to 0.1 / (1 - 0.8) = 0.5. The output alternates in sign too, so its magnitude is compared.
    for (int i = 0; i < 400; ++i) y = f.tick(i % 2 ? -1.0f : 1.0f);
    EXPECT_NEAR(std::fabs(y), 0.5, 1e-5);
}

TEST(OneZero, TwoPointAverage) {
    OneZero f{};
    f.init();
    EXPECT_EQ(f.zero, 1.0f);
    EXPECT_EQ(f.inputGain, 0.5f);
    EXPECT_EQ(run([&](float x) { return f.tick(x); }, {1, 0, 0, 2, 4}),
              (std::vector<float>{0.5f, 0.5f, 0, 1, 3}));
    EXPECT_EQ(f.previousInput, 2.0f);  // the scaled input
    EXPECT_EQ(f.lastOutput, 3.0f);
}

TEST(PoleZero, BlocksDcFromAZeroedRecord) {
    PoleZero f{};
    // No init() is called: y = x - previous x + 0.99 * last y works from zeroes. A step therefore
    // gives 0.99 to the power n, about 2e-9 at n = 1999.
    auto y = run([&](float x) { return f.tick(x); }, std::vector<float>(2000, 1.0f));
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_NEAR(y[1], 0.99, 1e-7);
    EXPECT_NEAR(y[2], 0.9801, 1e-7);
    for (int i = 1; i < 2000; ++i) ASSERT_LT(y[i], y[i - 1]);
    EXPECT_LT(y[1999], 1e-8);
    EXPECT_EQ(f.previousInput, 1.0f);
    EXPECT_EQ(f.lastOutput, y[1999]);
}

TEST(BiQuad, InitIsTheIdentityWithStateAdvancing) {
    BiQuad f{};
    f.poleCoeffs[0] = 3;
    f.state[1] = 7;
    f.init();
    EXPECT_EQ(f.gain, 1.0f);
    for (float x : {0.5f, -2.0f, 3.0f}) EXPECT_EQ(f.tick(x), x);
    EXPECT_EQ(f.state[0], 3.0f);
    EXPECT_EQ(f.state[1], -2.0f);
    EXPECT_EQ(f.lastOutput, 3.0f);
    f.clear();
    EXPECT_EQ(f.state[0], 0.0f);
    EXPECT_EQ(f.state[1], 0.0f);
    EXPECT_EQ(f.lastOutput, 0.0f);
}

// For the impulse w runs 2, 1, 0, -0.25, -0.125, which makes the third output 0 + 1 + 0.5 * 2 = 2.
// These values are sums of powers of two, so exact comparison holds.
TEST(BiQuad, RecursionAddsFeedbackAndZeroTerms) {
    BiQuad f{};
    f.init();
    f.setGain(2.0f);
    f.setPoleCoeffs(0.5f, -0.25f);
    f.setZeroCoeffs(1.0f, 0.5f);
    // w = 2x + 0.5 w1 - 0.25 w2; y = w + w1 + 0.5 w2
    EXPECT_EQ(run([&](float x) { return f.tick(x); }, {1, 0, 0, 0, 0}),
              (std::vector<float>{2, 3, 2, 0.25f, -0.375f}));
    f.setEqualGainZeroes();
    EXPECT_EQ(f.zeroCoeffs[0], 0.0f);
    EXPECT_EQ(f.zeroCoeffs[1], -1.0f);
}

TEST(BiQuad, ResonanceCoefficients) {
    struct {
        float frequency, radius, sampleRate;
        double a1, a2;
    } cases[] = {
        {11025, 0.5f, 0, 0.0, -0.25},  // rate 0 means 44100
        {11025, 0.5f, -1, 0.0, -0.25},
        {11025, 0.5f, 44100, 0.0, -0.25},
        {0, 0.9f, 48000, 1.8, -0.81},
        {12000, 0.99f, 48000, 0.0, -0.9801},
        {8000, 0.8f, 48000, 2 * 0.8 * std::cos(6.283185307 / 6), -0.64},
    };
    for (const auto& c : cases) {
        BiQuad f{};
        f.init();
        // The coefficients are 2 * radius * cos(2 pi * frequency / rate) and minus the radius
        // squared. At 11025 Hz of 44100 the cosine is 0; at 0 Hz it is 1, giving 2 * 0.9 = 1.8.
        f.setResonance(c.frequency, c.radius, c.sampleRate);
        EXPECT_NEAR(f.poleCoeffs[0], c.a1, 1e-7) << c.frequency << " Hz at " << c.sampleRate;
        EXPECT_NEAR(f.poleCoeffs[1], c.a2, 1e-7);
        EXPECT_EQ(f.poleCoeffs[1], -(c.radius * c.radius));
    }
}

TEST(LipFilter, InitAndFrequency) {
    LipFilter lips{};
    lips.init();
    EXPECT_EQ(lips.filter.gain, 1.0f);
    EXPECT_EQ(lips.filter.zeroCoeffs[0], 0.0f);
    EXPECT_EQ(lips.filter.zeroCoeffs[1], 0.0f);

    lips.setFreq(0, 44100);
    EXPECT_EQ(lips.filter.poleCoeffs[0], 1.994f);
    EXPECT_EQ(lips.filter.poleCoeffs[1], -0.994009f);
    EXPECT_EQ(lips.filter.gain, 0.03f);

    // a sample rate below 22050 tunes as 22050
    LipFilter low{};
    low.init();
    low.setFreq(2000, 8000);
    LipFilter ref{};
    ref.init();
    ref.setFreq(2000, 22050);
    EXPECT_EQ(low.filter.poleCoeffs[0], ref.filter.poleCoeffs[0]);
    EXPECT_NEAR(low.filter.poleCoeffs[0], 1.994 * std::cos(6.283185307 * 2000 / 22050), 1e-6);
}

TEST(LipFilter, MixingLaw) {
    LipFilter lips{};
    lips.init();  // identity filter: t = (mouth - bore)^2
    EXPECT_EQ(lips.tick(3.0f, 0.5f), 3.0f);      // t clipped to 1: the mouth pressure passes
    lips.clear();
    lips.filter.state[0] = NAN;  // a NaN is not clipped: it reaches the output
    EXPECT_TRUE(std::isnan(lips.tick(0.5f, 0.25f)));
    lips.clear();
    // The output is t * mouth + (1 - t) * bore: 0.0625 * 0.5 + 0.9375 * 0.25 = 0.265625, exact in
    // binary. The clear() before it drops the NaN, which even zero coefficients would not remove.
    EXPECT_EQ(lips.tick(0.5f, 0.25f), 0.265625f);  // t = 0.0625
    EXPECT_EQ(lips.lastOutput, 0.265625f);

    lips.init();
    lips.setFreq(300, 44100);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(lips.tick(0.4f, 0.4f), 0.4f);  // d = 0: the bore passes
    lips.clear();
    EXPECT_EQ(lips.lastOutput, 0.0f);
    EXPECT_EQ(lips.filter.state[0], 0.0f);
}

}  // namespace
