// One row per collision shaker: what differs between them, and nothing else.
// metashake~'s modes are these rows with their own names, scaling and a few
// changed rules (metashake.cpp).
#pragma once
#include "shakers/engine.h"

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

}  // namespace shakers
