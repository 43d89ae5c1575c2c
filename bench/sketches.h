// Plain per-sample sketches of four instruments' loops, as a user would write
// them in a block-diagram language and compile them: every sample worked
// straight through in float, delay lines on power-of-two rings, the bow's
// curve through pow, no care of denormals or bad state. They do the same
// per-sample work as the objects and are the yardstick the benchmarks hold
// the objects to. sketches.cpp is built with -Ofast, in its own unit.
#pragma once

namespace sketch {

constexpr int kTable = 1024;  // the vibrato's sine table

struct Plucked {
    static constexpr int kRing = 2048;
    float line[kRing];
    int iota;
    float delay, loopGain;
    float filterIn, allpassIn, allpassOut;

    void init(float sampleRate, float frequency);
    void compute(int count, float* out);
};

struct Bowed {
    static constexpr int kRing = 1024;
    float neck[kRing], bridge[kRing], sine[kTable];
    int iota;
    float baseDelay, position, velocity, slope, vibratoRate, vibratoDepth;
    float phase, reflectionPole, reflectionGain, reflection;
    float bodyGain, bodyA1, bodyA2, body1, body2;
    float neckLast, bridgeLast;

    void init(float sampleRate, float frequency);
    void compute(int count, float* out);
};

struct Brass {
    static constexpr int kRing = 32768;
    float bore[kRing], sine[kTable];
    int iota;
    float delay, pressure, depth, vibratoRate, phase;
    float lipA1, lip1, lip2;
    float dcIn, dcOut, allpassIn, allpassOut;

    void init(float sampleRate, float frequency);
    void compute(int count, float* out);
};

struct BowedBar {
    static constexpr int kModes = 4;
    static constexpr int kRing = 4096;
    float lines[kModes][kRing];
    int iota;
    int delays[kModes];
    float gains[kModes], a1[kModes], a2[kModes], weights[kModes];
    float w1[kModes], w2[kModes], last[kModes];
    float velocity, slope, loopGain, leak, velocityInput;

    void init(float sampleRate, float frequency);
    void compute(int count, float* out);
};

}  // namespace sketch
