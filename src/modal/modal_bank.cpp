#include "modal/modal_bank.h"

#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ugens/guard.h"
#include "ugens/sample_tables.h"
#include "ugens/lanes.h"

void ModalBank::init(float rate) {
    sampleRate = rate;
    envelope.init();
    for (BiQuad& m : modes) m.init();
    strikeFilter.init();
    vibrato.init(tables::sine, tables::kSineCount, "looping");
    vibrato.setFreq(6.0f, sampleRate);
    vibratoGain = 0.05f;
    directMix = 0.0f;
    excitationGain = 1.0f;
    baseFrequency = 440.0f;
    setMode(0, 1.0f, 0.9997f);
    setMode(1, 1.3f, 0.9997f);
    setMode(2, 1.77f, 0.9997f);
    setMode(3, 2.37f, 0.9997f);
    for (int i = 0; i < kModes; ++i) setModeGain(i, 0.01f);
    clearState();
    for (BiQuad& m : modes) m.setEqualGainZeroes();
}

// A ratio whose frequency lies above half the sample rate is halved until it
// does not; the resonator is tuned to the ratio as given, and the folded one
// reaches it at the next strike, damp or change of base frequency. An
// infinite ratio or base leaves the ratio as it is: halving an infinite ratio
// never ends, and against an infinite base it would reach 0 and lose the mode
// for good. A finite product that overflows still folds.
void ModalBank::setMode(int index, float ratio, float radius) {
    const float half = sampleRate * 0.5f;
    const float product = ratio * baseFrequency;
    if (product < half || std::isinf(ratio) || std::isinf(baseFrequency)) {
        modeRatio[index] = ratio;
    } else {
        float r = ratio;
        while (r * baseFrequency > half) r *= 0.5f;
        modeRatio[index] = r;
    }
    modeRadius[index] = radius;
    modes[index].setResonance(ratio >= 0.0f ? product : -ratio, radius, sampleRate);
}

void ModalBank::setModeGain(int index, float gain) { modes[index].setGain(gain); }

void ModalBank::setBaseFrequency(float frequency) {
    baseFrequency = frequency;
    for (int i = 0; i < kModes; ++i) setMode(i, modeRatio[i], modeRadius[i]);
}

// For amplitudes 0 to 1 the strike filter's input gain equals the amplitude
// and its gain at DC stays 1: a soft strike is dull.
void ModalBank::strike(float amplitude) {
    envelope.setRate(1.0f);
    envelope.setTarget(amplitude);
    strikeFilter.setPole(1.0f - amplitude);
    envelope.tick();  // an envelope at 0 reaches any target up to 1 in this step
    strikeWave.reset();
    for (int i = 0; i < kModes; ++i) modes[i].setResonance(modeFrequency(i), modeRadius[i], sampleRate);
}

void ModalBank::damp(float factor) {
    for (int i = 0; i < kModes; ++i) modes[i].setResonance(modeFrequency(i), modeRadius[i] * factor, sampleRate);
}

void ModalBank::noteOn(float frequency, float amplitude) {
    strike(amplitude);
    setBaseFrequency(frequency);
}

// The envelope keeps the rate of the last strike: it falls within a sample.
void ModalBank::noteOff(float amplitude) {
    damp(static_cast<float>(1.0 - 0.03 * amplitude));
    envelope.setTarget(0.0f);
}

void ModalBank::clearState() {
    strikeFilter.clear();
    for (BiQuad& m : modes) m.clear();
}

// A resonator's two memories are cleared together, and only when both are
// below silence (or one is bad): zeroing one of them alone would kick the
// mode near each zero crossing and keep it ringing far below audibility.
void ModalBank::guardState() {
    guard::states(strikeFilter.previousOutput, strikeFilter.lastOutput);
    for (BiQuad& m : modes)
        if (guard::anyBad(m.state[0], m.state[1]) ||
            (guard::silentOrBad(m.state[0]) && guard::silentOrBad(m.state[1])))
            m.clear();
}

namespace {

using Lanes = lanes::Four;  // one lane per mode

Lanes all(float v) { return Lanes{v, v, v, v}; }

// Up to `count` ticks of the strike sample, their outputs into s, stopping
// after the tick that finishes it; returns the ticks taken. An interpolating
// one-shot player moving forwards at a finite rate takes the same steps as
// its tick() in a loop of their own.
int strikeSamples(HeaderSnd& wave, float* __restrict s, int count) {
    if (wave.data && wave.interpolate == 1 && !wave.looping && !wave.finished && wave.time >= 0.0f &&
        wave.rate > 0.0f && wave.rate <= 3.40282347e38f) {
        const float* const data = wave.data;
        const float rate = wave.rate;
        const int32_t length = wave.length;
        float time = wave.time;
        int k = 0;
        while (k < count) {
            const int32_t i = static_cast<int32_t>(time);
            s[k++] = data[i] + (time - i) * (data[i + 1] - data[i]);
            time = time + rate;
            if (time >= length) {
                wave.finished = 1;
                break;
            }
        }
        wave.time = time;
        if (k > 0) wave.lastOutput = s[k - 1];
        return k;
    }
    for (int k = 0; k < count; ++k) {
        wave.tick();
        s[k] = wave.lastOutput;
        if (wave.finished) return k + 1;
    }
    return count;
}

// The four lanes summed in double, lane 0 first: ((y0 + y1) + y2) + y3.
#if defined(__SSE2__)
double sumInOrder(Lanes y) {
    const __m128d low = _mm_cvtps_pd(y), high = _mm_cvtps_pd(_mm_movehl_ps(y, y));
    double sum = _mm_cvtsd_f64(low) + _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    sum += _mm_cvtsd_f64(high);
    sum += _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
    return sum;
}
#else
double sumInOrder(Lanes y) {
    double sum = y[0];
    sum += y[1];
    sum += y[2];
    sum += y[3];
    return sum;
}
#endif

// The loop of render(), with the vibrato on or off for the whole block. Every
// lane computes exactly what BiQuad::tick computes for its mode, in the same
// order; the strike filter runs in every lane at once, so that its output is
// already in each; the sum over the modes stays in double, mode 0 first.
template <bool Vibrato> void play(ModalBank& bank, float* out, int n, int32_t& repeats) {
    static_assert(ModalBank::kModes == 4, "one lane per mode");
    Lanes gain, a1, a2, b1, b2, s0, s1, y;
    for (int k = 0; k < 4; ++k) {
        const BiQuad& m = bank.modes[k];
        gain[k] = m.gain;
        a1[k] = m.poleCoeffs[0];
        a2[k] = m.poleCoeffs[1];
        b1[k] = m.zeroCoeffs[0];
        b2[k] = m.zeroCoeffs[1];
        s0[k] = m.state[0];
        s1[k] = m.state[1];
        y[k] = m.lastOutput;
    }
    HeaderSnd wave = bank.strikeWave, vibrato = bank.vibrato;
    Envelope envelope = bank.envelope;
    const Lanes pole = all(bank.strikeFilter.pole), inputGain = all(bank.strikeFilter.inputGain);
    const Lanes excitation = all(bank.excitationGain);
    Lanes filtered = all(bank.strikeFilter.previousOutput);
    const double mix = bank.directMix, depth = bank.vibratoGain;

    // One output sample from the strike filter's input times its input gain.
    // `newer` and `older` are a resonator's last two memories; the new one
    // takes the older's place, so that two samples in a row swap their roles
    // instead of moving them.
    auto step = [&](Lanes drive, Lanes& newer, Lanes& older) __attribute__((always_inline)) {
        filtered = pole * filtered + drive;
        const Lanes x = filtered * excitation;
        const Lanes w = gain * x + a1 * newer + a2 * older;
        y = w + b1 * newer + b2 * older;
        older = w;
        double sum = sumInOrder(y);
        sum = sum - sum * mix + x[0] * mix;
        if constexpr (Vibrato) {
            vibrato.tick();
            sum = sum * (1.0 + vibrato.lastOutput * depth);
        }
        return static_cast<float>(2.0 * sum);
    };
    auto sample = [&](Lanes drive) __attribute__((always_inline)) {
        const float v = step(drive, s0, s1);
        const Lanes t = s0;
        s0 = s1;
        s1 = t;
        return v;
    };

    int32_t left = repeats;
    int i = 0;
    while (i < n) {
        if (left > 0 && wave.finished) {
            wave.reset();
            --left;
        }
        if (!wave.finished && envelope.state == 0) {
            // The strike sample plays, to its end or the block's, under an
            // envelope that stays where it is: the sample first, then the
            // resonators on it, two samples at a time.
            constexpr int kRun = 64;
            float s[kRun];
            const int m = strikeSamples(wave, s, n - i < kRun ? n - i : kRun);
            const float e = envelope.value;
            int k = 0;
            for (; k + 1 < m; k += 2) {
                out[i + k] = step(inputGain * all(e * s[k]), s0, s1);
                out[i + k + 1] = step(inputGain * all(e * s[k + 1]), s1, s0);
            }
            if (k < m) out[i + k] = sample(inputGain * all(e * s[k]));
            i += m;
        } else if (!wave.finished) {
            // The same with an envelope on its way, sample by sample.
            do {
                wave.tick();
                const float s = wave.lastOutput;
                const float e = envelope.tick();
                out[i++] = sample(inputGain * all(e * s));
            } while (i < n && !wave.finished);
        } else if (envelope.state != 0) {
            wave.tick();
            const float s = wave.lastOutput;
            const float e = envelope.tick();
            out[i++] = sample(inputGain * all(e * s));
        } else {
            // Nothing moves in the excitation until the next strike.
            const Lanes drive = inputGain * all(envelope.value * wave.lastOutput);
            for (; i + 1 < n; i += 2) {
                out[i] = step(drive, s0, s1);
                out[i + 1] = step(drive, s1, s0);
            }
            if (i < n) out[i++] = sample(drive);
        }
    }
    repeats = left;

    for (int k = 0; k < 4; ++k) {
        BiQuad& m = bank.modes[k];
        m.state[0] = s0[k];
        m.state[1] = s1[k];
        m.lastOutput = y[k];
    }
    if (n > 0) bank.strikeFilter.previousOutput = bank.strikeFilter.lastOutput = filtered[0];
    bank.strikeWave = wave;
    bank.vibrato = vibrato;
    bank.envelope = envelope;
}

}  // namespace

void ModalBank::render(float* out, int n, int32_t* restrikes) {
    int32_t none = 0;
    int32_t& repeats = restrikes ? *restrikes : none;
    if (vibratoGain != 0.0f) play<true>(*this, out, n, repeats);
    else play<false>(*this, out, n, repeats);
}
