// One row per collision shaker: what differs between them, and nothing else.
// Each voice is followed by its class's row (ports, bindings, starting
// values: shakers.h). metashake~'s modes are the voices with their own names,
// scaling and a few changed rules (metashake.cpp).
#pragma once
#include "shakers/engine.h"
#include "shakers/shakers.h"

namespace shakers {

inline constexpr Voice kBamboo{
    .name = "bamboo",
    .collisionRange = 4096,
    .resonators = 3,
    .cosFactor = {-1.99, -1.99, -1.99},
    .coeff2 = {0.990025f, 0.990025f, 0.990025f},
    .inputScale = {1.0, 1.0, 1.0},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::Damp},
                {Max, React::Shake},
                {Spread, React::CopyOnly},
                {Random, React::CopyOnly}},
    .gainRule = GainRule::Log,
    .stage = Stage::Sum,
    .retune = Retune::Bamboo,
    .objects = 5,
    .gain = 0.8f,  // not the rule's value for 5: the rule acts only on a change
    .soundDecay = 0.95f,
    .systemDecay = 0.99995f,
    .tuning = {2800, 2240, 3360},
};

// bamboo~: bamboo chimes. Three resonators, all re-tuned at random around
// res_freq at every collision. A bang leaves the copy of numObjects as it is:
// after a change of objects, the next block sees 5 as a change and applies
// the gain rule.
inline constexpr ShakerClass kBambooClass{
    .name = "bamboo~",
    .voice = kBamboo,
    .signalInlet = true,
    .ignoredArgument = false,
    .methods = {{"res_freq", ResFreq},
                {"shake_damp", Damp},
                {"shake_max", Max},
                {"res_spread", Spread},
                {"res_random", Random}},
    .start = {{ResFreq, 4000.0f}, {Damp, 0.9f}},
    .onBang = OnBang::ZeroAndRestore,
};

inline constexpr Voice kCabasa{
    .name = "cabasa",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.4},
    .coeff2 = {0.49f},
    .inputScale = {1.0},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By120,
    .stage = Stage::FirstDifference,
    .objects = 512,
    .gain = 1.0546875f,
    .soundDecay = 0.95f,
    .systemDecay = 0.997f,
    .tuning = {3000},  // until res_freq changes from 2000
};

// cabasa~: one broad resonance, many particles, a first-difference output
// (y[n] - y[n-1] of the resonator: a bang zeroes its past with it).
inline constexpr ShakerClass kCabasaClass{
    .name = "cabasa~",
    .voice = kCabasa,
    .signalInlet = true,
    .ignoredArgument = false,
    .methods = {{"res_freq", ResFreq}, {"shake_damp", Damp}, {"shake_max", Max}},
    .start = {{ResFreq, 2000.0f}, {Damp, 0.9f}, {Max, 0.9f}},
};

inline constexpr Voice kSleigh{
    .name = "sleigh",
    .collisionRange = 1024,
    .resonators = 5,
    .cosFactor = {-1.98, -1.98, -1.98, -1.98, -1.98},
    .coeff2 = {0.9801f, 0.9801f, 0.9801f, 0.9801f, 0.9801f},
    .inputScale = {1.0, 1.0, 1.0, 0.5, 0.3},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly},
                {ResFreq3, React::CopyOnly},
                {ResFreq4, React::CopyOnly}},
    .gainRule = GainRule::Log,
    .stage = Stage::TwoStepDifference,
    .retune = Retune::Detune,
    .detuneFrom = {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4},
    .detuneDepth = {0.05, 0.03, 0.03, 0.03, 0.03},
    .detuneByReciprocal = true,
    .objects = 32,
    .gain = 0.25f,  // not the rule's value for 32: the rule acts only on a change
    .soundDecay = 0.97f,
    .systemDecay = 0.9994f,
    .tuning = {2500, 5300, 6500, 8300, 9800},
};

// sleigh~: sleigh bells. Five bell resonances, each re-tuned by a few per
// cent at every collision.
inline constexpr ShakerClass kSleighClass{
    .name = "sleigh~",
    .voice = kSleigh,
    .signalInlet = true,
    .ignoredArgument = false,
    .methods = {{"res_freq", ResFreq},
                {"shake_damp", Damp},
                {"shake_max", Max},
                {"res_freq1", ResFreq1},
                {"res_freq2", ResFreq2},
                {"res_freq3", ResFreq3},
                {"res_freq4", ResFreq4}},
    .start = {{ResFreq, kSleigh.tuning[0]},
              {ResFreq1, kSleigh.tuning[1]},
              {ResFreq2, kSleigh.tuning[2]},
              {ResFreq3, kSleigh.tuning[3]},
              {ResFreq4, kSleigh.tuning[4]},
              {Damp, 0.9f},
              {Max, 0.9f}},
};

inline constexpr Voice kGuiro{
    .name = "guiro",
    .mechanism = Mechanism::Scrape,
    .collisionRange = 1024,
    .resonators = 2,
    .cosFactor = {-1.94, -1.94},
    .coeff2 = {0.9409f, 0.9409f},
    .inputScale = {1.0, 1.0},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {Damp, React::ScrapeVelocity},
                {Max, React::ScrapePosition},
                {ResFreq2, React::Tune, 1}},
    .gainRule = GainRule::None,
    .stage = Stage::DelayedTwoStepDifference,
    .objects = 128,
    .gain = -1.0f,
    .soundDecay = 0.95f,
    .systemDecay = 0.0f,
    .tuning = {2500, 4000},  // until res_freq and res_freq2 change from 2000 and 3500
};

// guiro~: a scraper. The scrape moves through the instrument at a set speed
// and a ratchet pulses the excitation; it always tunes at the creation rate.
inline constexpr ShakerClass kGuiroClass{
    .name = "guiro~",
    .voice = kGuiro,
    .signalInlet = true,
    .ignoredArgument = false,
    .methods = {{"res_freq", ResFreq}, {"shake_damp", Damp}, {"shake_max", Max}, {"res_freq2", ResFreq2}},
    .start = {{ResFreq, 2000.0f},
              {ResFreq2, 3500.0f},
              {Damp, 0.9f},
              {Max, 0.9f},
              {ScrapeVel, 0.00015f, false}},  // the scrape's speed
    .onBang = OnBang::Scrape,
    .followsRate = false,
};

inline constexpr Voice kSekere{
    .name = "sekere",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.2},
    .coeff2 = {0.36f},
    .inputScale = {1.0},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By40,
    .stage = Stage::DelayedTwoStepDifference,
    .objects = 64,
    .gain = -1.0f,
    .initialRule = GainRule::Base4By40,
    .soundDecay = 0.96f,
    .systemDecay = 0.999f,
    .tuning = {5500},  // until res_coeff is sent
};

// sekere~: one resonance and a delayed two-step difference output. Like the
// other control-inlet shakers it takes one creation argument and ignores it.
inline constexpr ShakerClass kSekereClass{
    .name = "sekere~",
    .voice = kSekere,
    .signalInlet = false,
    .ignoredArgument = true,
    .methods = {{"res_coeff", ResFreq, true}, {"shake_dump", Damp}, {"shake_max", Max}},
    .start = {{ResFreq, 3000.0f}, {Damp, 0.9f}, {Max, 0.9f}},
};

inline constexpr Voice kTamb{
    .name = "tamb",
    .collisionRange = 1024,
    .resonators = 3,
    .cosFactor = {-1.92, -1.98, -1.98},
    .coeff2 = {0.9216f, 0.9801f, 0.9801f},
    .inputScale = {0.1, 0.8, 1.0},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly}},
    .gainRule = GainRule::Inverse,
    .stage = Stage::TwoStepDifference,
    .retune = Retune::Detune,
    .firstDetuned = 1,  // the shell is not re-tuned
    .detuneFrom = {kNoParam, ResFreq1, ResFreq2},
    .detuneDepth = {0.0, 0.05, 0.05},
    .objects = 32,
    .gain = 0.75f,
    .soundDecay = 0.95f,
    .systemDecay = 0.9985f,
    .tuning = {2300, 5600, 8100},  // the shell until res_freq changes, the jingles until a collision
};

// tamb~: a tambourine. A fixed shell resonance and two jingles re-tuned
// within 5 per cent of their frequencies at every collision.
inline constexpr ShakerClass kTambClass{
    .name = "tamb~",
    .voice = kTamb,
    .signalInlet = false,
    .ignoredArgument = true,
    .methods = {{"res_freq", ResFreq},
                {"shake_dump", Damp},
                {"shake_max", Max},
                {"res_freq1", ResFreq1},
                {"res_freq2", ResFreq2}},
    .bindOrder = {0, 3, 4, 1, 2},  // the frequencies first
    .start = {{ResFreq, 3000.0f}, {ResFreq1, 3000.0f}, {ResFreq2, 3000.0f}, {Damp, 0.9f}, {Max, 0.9f}},
};

}  // namespace shakers
