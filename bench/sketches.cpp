// The sketches of sketches.h. Built with -Ofast (see CMakeLists.txt): what a
// compiled patch of the same loops would be given.
#include "sketches.h"

#include <cmath>
#include <cstring>

namespace sketch {

namespace {

constexpr float kTwoPi = 6.28318530718f;

// Holds one full cycle with no repeated guard entry at the end, so readers must wrap the index
// themselves, as readSine does.
void fillSine(float* table) {
    for (int i = 0; i < kTable; ++i) table[i] = std::sin(kTwoPi * i / kTable);
}

// The sine table read at a phase in 0..kTable, linearly interpolated.
inline float readSine(const float* table, float phase) {
    // The phase must lie in 0 up to but not including kTable. At 1023.5 the cell is 1023 and its
    // neighbour wraps to 0, halfway between the two.
    const int i = static_cast<int>(phase);
    const float frac = phase - i;
    return table[i] + frac * (table[(i + 1) & (kTable - 1)] - table[i]);
}

// A single subtraction is enough because the rate stays far below kTable: 5 Hz at 44100 Hz steps
// about 0.116 entries a sample.
inline float nextPhase(float phase, float rate) {
    phase += rate;
    return phase >= kTable ? phase - kTable : phase;
}

// A ring read a whole number of samples back and an allpass that takes the
// rest of the delay: the lag to read at, and the allpass's coefficient.
struct Fraction {
    int lag;
    float coeff;
};
inline Fraction fraction(float delay) {
    const int whole = static_cast<int>(delay);
    const float alpha = 1.0f + whole - delay;
    return {whole - 1, (1.0f - alpha) / (1.0f + alpha)};
}

// The bow's friction: min((|x * slope| + 0.75)^-4, 1).
inline float friction(float x, float slope) {
    // Without the cap a difference of 0 would give 0.75^-4, about 3.16. With slope 0.5 the result
    // stays 1 up to |x| = 0.5, and at 2.5 it has fallen to 2^-4 = 0.0625.
    return std::fmin(std::pow(std::fabs(x * slope) + 0.75f, -4.0f), 1.0f);
}

}  // namespace

void Plucked::init(float sampleRate, float frequency) {
    // Clears the ring, iota and the filter states together, so it has to come before any field is
    // set.
    std::memset(this, 0, sizeof *this);
    delay = sampleRate / frequency - 0.5f;
    loopGain = 0.995f + frequency * 5e-06f;
    for (int i = 0; i < kRing; ++i) line[i] = std::sin(0.37f * i) * 0.5f;  // a pluck's worth of sound
}

// One ring closes the loop: the last allpass output is damped, averaged with its predecessor,
// written, and read back lag samples later through the allpass. State stays in the struct, so
// consecutive calls continue the same note.
void Plucked::compute(int count, float* out) {
    const auto [lag, coeff] = fraction(delay);
    for (int i = 0; i < count; ++i) {
        // Half of this sample plus half of the previous one, kept in filterIn, is a two-point
        // average that dulls high partials faster than low ones.
        const float t = 0.5f * (allpassOut * loopGain);
        line[iota & (kRing - 1)] = t + filterIn;
        filterIn = t;
        // The mask also wraps negative indices: with iota 0 and lag 98 it reads cell 1950, so the
        // first pass plays what init put in the ring.
        const float cell = line[(iota - lag) & (kRing - 1)];
        // The right-hand side needs the previous output and previous cell, so allpassIn is
        // replaced only afterwards.
        allpassOut = coeff * cell + allpassIn - coeff * allpassOut;
        allpassIn = cell;
        out[i] = 3.0f * allpassOut;
        ++iota;
    }
}

void Bowed::init(float sampleRate, float frequency) {
    std::memset(this, 0, sizeof *this);
    fillSine(sine);
    baseDelay = sampleRate / frequency - 4.0f;
    position = 0.127236f;
    velocity = 0.5f;
    slope = 0.5f;
    vibratoRate = kTable * 0.5f / sampleRate;
    vibratoDepth = 0.05f;
    reflectionPole = 0.6f - 2205.0f / sampleRate;
    // Scaling by 1 - pole fixes the filter's gain at 0 Hz to 0.95 whatever the sample rate.
    reflectionGain = 0.95f * (1.0f - reflectionPole);
    const float radius = 0.85f;
    bodyGain = 0.2f;
    bodyA1 = 2.0f * radius * std::cos(kTwoPi * 500.0f / sampleRate);
    bodyA2 = -radius * radius;
}

// Two delay lines meet at the bow. Each sample takes what came back from both ends, adds the bow's
// push to both, and crosses them over: the bridge's reflection enters the neck and the neck's
// enters the bridge.
void Bowed::compute(int count, float* out) {
    const float neckDelay = (1.0f - position) * baseDelay, bridgeDelay = position * baseDelay;
    // Vibrato moves only the neck's delay, so the bridge's split into whole and fraction holds for
    // the whole call.
    const int bridgeWhole = static_cast<int>(bridgeDelay);
    const float bridgeFrac = bridgeDelay - bridgeWhole;
    for (int i = 0; i < count; ++i) {
        phase = nextPhase(phase, vibratoRate);
        const float vibrato = readSine(sine, phase);
        reflection = reflectionPole * reflection + reflectionGain * bridgeLast;
        const float bridgeReflection = -reflection, neckReflection = neckLast;
        const float difference = velocity - (neckReflection + bridgeReflection);
        const float injected = difference * friction(difference, slope);
        neck[iota & (kRing - 1)] = bridgeReflection + injected;
        bridge[iota & (kRing - 1)] = neckReflection + injected;
        // The swing is at most 0.05 of baseDelay against a neck share of about 0.87, so the lag
        // stays positive while baseDelay is.
        const float lag = neckDelay + vibrato * vibratoDepth * baseDelay;
        const int whole = static_cast<int>(lag);
        const float frac = lag - whole;
        neckLast = neck[(iota - whole) & (kRing - 1)] * (1.0f - frac) + neck[(iota - whole - 1) & (kRing - 1)] * frac;
        bridgeLast = bridge[(iota - bridgeWhole) & (kRing - 1)] * (1.0f - bridgeFrac) +
                     bridge[(iota - bridgeWhole - 1) & (kRing - 1)] * bridgeFrac;
        const float w = bodyGain * bridgeLast + bodyA1 * body1 + bodyA2 * body2;
        // Subtracting the value from two samples ago cancels 0 Hz and half the sample rate, so it
        // must precede the shift below.
        out[i] = w - body2;
        body2 = body1;
        body1 = w;
        ++iota;
    }
}

void Brass::init(float sampleRate, float frequency) {
    std::memset(this, 0, sizeof *this);
    fillSine(sine);
    delay = (sampleRate / frequency * 2.0f + 3.0f) * 0.5f;
    pressure = 0.15f;
    depth = 0.01f;
    vibratoRate = kTable * 5.0f / sampleRate;
    // 1.994 is twice the pole radius 0.997, whose square is the 0.994009 in compute; change them
    // together. The lips resonate at 0.85 of the played frequency.
    lipA1 = 1.994f * std::cos(kTwoPi * frequency * 0.85f / sampleRate);
}

void Brass::compute(int count, float* out) {
    const auto [lag, coeff] = fraction(delay);
    for (int i = 0; i < count; ++i) {
        phase = nextPhase(phase, vibratoRate);
        const float mouth = 0.3f * (pressure + depth * readSine(sine, phase));
        const float back = 0.85f * allpassOut;
        // the lips: a resonance on the pressure difference, squared, blends mouth and bore
        const float w = 0.03f * (mouth - back) + lipA1 * lip1 - 0.994009f * lip2;
        const float lip = w - lip2;
        lip2 = lip1;
        lip1 = w;
        // Capped at 1 so that the blend stays between its two pressures: a lip value of 0.5 gives
        // 0.25, a quarter mouth and three quarters bore.
        const float t = std::fmin(lip * lip, 1.0f);
        const float blend = t * mouth + (1.0f - t) * back;
        // a DC blocker into the bore
        dcOut = blend - dcIn + 0.99f * dcOut;
        dcIn = blend;
        bore[iota & (kRing - 1)] = dcOut;
        const float cell = bore[(iota - lag) & (kRing - 1)];
        allpassOut = coeff * cell + allpassIn - coeff * allpassOut;
        allpassIn = cell;
        out[i] = allpassOut;
        ++iota;
    }
}

void BowedBar::init(float sampleRate, float frequency) {
    std::memset(this, 0, sizeof *this);
    const float ratios[kModes] = {1.0f, 2.756f, 5.404f, 8.933f};
    const int base = static_cast<int>(sampleRate / frequency);
    const float position = 0.8f * kTwoPi * 0.5f;
    for (int m = 0; m < kModes; ++m) {
        // Truncated to whole samples: at 44100 Hz and 440 Hz, base is 100 and the delays are 100,
        // 36, 18 and 11.
        delays[m] = static_cast<int>(base / ratios[m]);
        const float radius = 1.0f - 0.5f * kTwoPi * frequency * ratios[m] / sampleRate;
        a1[m] = 2.0f * radius * std::cos(kTwoPi * frequency * ratios[m] / sampleRate);
        a2[m] = -radius * radius;
        // With the zeros in compute, this gives each band a peak gain of 1, so loopGain alone
        // keeps the mode's loop just below unity.
        gains[m] = (1.0f - radius * radius) * 0.5f;
        weights[m] = std::fabs(std::pow(0.9f, m) * std::sin((m + 1) * 0.5f * position));
    }
    velocity = 0.1f;
    slope = 3.0f;
    loopGain = 0.999f;
}

// The modes are coupled only through the bow: their last outputs sum to the bar's velocity, which
// sets one push shared out by weights.
void BowedBar::compute(int count, float* out) {
    for (int i = 0; i < count; ++i) {
        float input = leak * velocityInput;
        for (int m = 0; m < kModes; ++m) input += loopGain * last[m];
        velocityInput = input;
        const float difference = velocity - input;
        // On the first sample after init the difference is 0.1, friction gives 1.05^-4, about
        // 0.82, and the push is about 0.021.
        const float injected = friction(difference, slope) * difference * 0.25f;
        float sum = 0.0f;
        for (int m = 0; m < kModes; ++m) {
            // a two-pole band filter with zeros at 0 and half the rate
            const float w = gains[m] * (weights[m] * injected + loopGain * last[m]) + a1[m] * w1[m] + a2[m] * w2[m];
            const float y = w - w2[m];
            w2[m] = w1[m];
            w1[m] = w;
            lines[m][iota & (kRing - 1)] = y;
            // Read after the write, so that a delay of 0 would return this sample's y and not one
            // from a full ring ago.
            last[m] = lines[m][(iota - delays[m]) & (kRing - 1)];
            sum += y;
        }
        out[i] = 4.0f * sum;
        ++iota;
    }
}

}  // namespace sketch
