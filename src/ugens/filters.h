// One-pole, one-zero, DC-blocking, biquad and lip filters.
#pragma once

struct OnePole {
    float pole, gain, inputGain, previousOutput, lastOutput;

    void init();
    void setPole(float p);
    void setGain(float g);
    void clear();
    float tick(float x) {
        const float y = pole * previousOutput + inputGain * x;
        previousOutput = y;
        lastOutput = y;
        return y;
    }
};

struct OneZero {
    float zero, gain, inputGain, previousInput, lastOutput;

    void init();
    float tick(float x) {
        const float t = inputGain * x;
        // previousInput holds the input already scaled. With init's values this averages two
        // neighbouring samples: a steady input passes at full level, an alternating one cancels.
        const float y = t + zero * previousInput;
        previousInput = t;
        lastOutput = y;
        return y;
    }
};

// No initialiser: a zeroed record is at rest.
struct PoleZero {
    float previousOutput, previousInput, lastOutput;

    float tick(float x) {
        // A steady input makes the difference 0, so the output then shrinks by 0.99 a sample
        // towards 0.
        const float y = static_cast<float>(x - previousInput + 0.99 * previousOutput);
        previousOutput = y;
        previousInput = x;
        lastOutput = y;
        return y;
    }
};

struct BiQuad {
    // state keeps the last two values of w, not of x or y, so one pair of cells serves both the
    // poles and the zeroes.
    float poleCoeffs[2], zeroCoeffs[2], state[2], lastOutput, gain;

    void init();
    void setPoleCoeffs(float a1, float a2);
    void setZeroCoeffs(float b1, float b2);
    void setGain(float g);
    void setResonance(float frequency, float radius, float sampleRate);
    void setEqualGainZeroes();
    void clear();
    // Feedback coefficients are added, not subtracted.
    float tick(float x) {
        const float w = gain * x + poleCoeffs[0] * state[0] + poleCoeffs[1] * state[1];
        const float y = w + zeroCoeffs[0] * state[0] + zeroCoeffs[1] * state[1];
        // The older cell is filled first; the other order would lose the previous w.
        state[1] = state[0];
        state[0] = w;
        lastOutput = y;
        return y;
    }
};

struct LipFilter {
    float coeffs[2];
    BiQuad filter;
    float lastOutput;

    void init();
    void setFreq(float frequency, float sampleRate);
    void clear();
    // Crossfades between the two inputs by the squared, filtered difference: a filter output of
    // 0.5 gives t = 0.25, so y is a quarter mouth and three quarters bore. The cap at 1 keeps the
    // weight of bore from going negative.
    float tick(float mouth, float bore) {
        const float d = mouth - bore;
        const double f = filter.tick(d);
        double t = f * f;  // squared in double: a dying loop never makes denormals here
        t = 1.0 < t ? 1.0 : t;  // NaN stays NaN
        const float y = static_cast<float>(t * mouth + (1.0 - t) * bore);
        lastOutput = y;
        return y;
    }
};
