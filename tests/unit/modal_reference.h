// The four-mode engine and the modal instruments' block routine as their
// algorithms read, step by step, in plain code of their own (no engine or
// unit-generator code): what the library must match sample for sample.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

namespace modalref {

// A table copied without its last value, given a guard sample, normalised
// to a peak of 1, and played once or in a loop.
struct Wave {
    std::vector<float> data;
    int32_t length = 0;
    bool looping = false, finished = false, interpolate = false;
    float time = 0, rate = 1, out = 0;

    // Needs n of at least 2, because the guard is copied from a sample already stored.
    void load(const float* source, int n, bool loop) {
        length = n - 1;
        looping = loop;
        data.assign(source, source + length);
        // The guard lets tick() read data[i + 1] at i = length - 1: a loop blends into its first
        // sample, a one-shot holds its last one.
        data.push_back(loop ? data[0] : data[length - 1]);
        float m = 0;
        for (int i = 0; i < length; ++i) m = std::fmax(m, std::fabs(data[i]));
        // An all-zero table stays as it is, which avoids dividing by zero.
        if (m > 0) {
            const double k = 1.0 / m;
            for (float& v : data) v = float(v * k);
        }
    }
    void setRate(float r) {
        rate = r;
        // A whole rate reads samples directly, and so does a negative one, whose fmod is never
        // above 0; int(time) then drops any fraction left in time.
        interpolate = std::fmod(double(r), 1.0) > 0;
    }
    void setFreq(float f, float sr) { setRate((length / sr) * f); }
    void reset() {
        finished = false;
        time = 0;
        out = 0;
    }
    void tick() {
        // A finished one-shot leaves `out` at its last sample until reset(). With length 3 and
        // rate 1, three ticks read samples 0, 1 and 2, and the third sets `finished`.
        if (finished) return;
        const int i = int(time);
        out = interpolate ? data[i] + (time - i) * (data[i + 1] - data[i]) : data[i];
        time = time + rate;
        if (looping) {
            while (time >= length) time -= length;
            while (time < 0) time += length;
        } else if (time >= length) {
            finished = true;
        } else if (time < 0) {
            time = 0;
        }
    }
};

// One strike drives four resonators in parallel: the strike table times the envelope passes a
// one-pole filter, feeds each mode, and the modes' sum is mixed with the filtered strike and
// scaled by the vibrato. init() has to come before tick(), which reads both tables.
struct Bank {
    // envelope
    float value = 0, target = 0, envRate = 0.001f;
    bool ramping = false;
    Wave strike, vibrato;
    // resonators
    float a1[4] = {}, a2[4] = {}, b1[4] = {}, b2[4] = {}, gain[4] = {1, 1, 1, 1}, s0[4] = {}, s1[4] = {};
    // strike filter
    float pole = 0.9f, filterGain = 1.0f, inputGain = 0.1f, previous = 0;
    float sampleRate = 0, vibratoGain = 0, excitationGain = 0, directMix = 0, baseFrequency = 0;
    float ratio[4] = {}, radius[4] = {};

    static constexpr double kTwoPi = 6.283185307;

    void resonance(int i, float f, float r) {
        const double rate = sampleRate > 0 ? sampleRate : 44100.0;
        a2[i] = -(r * r);
        a1[i] = float(2.0 * r * std::cos(kTwoPi * f / rate));
    }
    // A negative ratio is a fixed frequency in Hz, independent of the base: -500 gives 500 Hz.
    float frequencyOf(int i) const { return ratio[i] >= 0 ? ratio[i] * baseFrequency : -ratio[i]; }
    void setPole(float p) {
        pole = p;
        // Scaling by the pole keeps the filter's peak gain at filterGain, at DC for a positive
        // pole and at half the sample rate for a negative one.
        inputGain = p > 0 ? filterGain * (1 - p) : filterGain * (1 + p);
    }
    void setTarget(float t) {
        target = t;
        if (value != t) ramping = true;
    }
    float envelopeTick() {
        if (!ramping) return value;
        if (target > value) {
            value = value + envRate;
            // Landing exactly on the target cuts off any overshoot and ends the ramp.
            if (value >= target) value = target, ramping = false;
        } else {
            value = value - envRate;
            if (value <= target) value = target, ramping = false;
        }
        return value;
    }

    // The vibrato sine and the strike table (count n) to play once.
    void init(float sr, const float* sine, const float* strikeTable, int n) {
        sampleRate = sr;
        vibrato.load(sine, 2048, true);
        vibrato.setFreq(6.0f, sampleRate);
        vibratoGain = 0.05f, directMix = 0, excitationGain = 1, baseFrequency = 440;
        const float ratios[4] = {1.0f, 1.3f, 1.77f, 2.37f};
        // setMode() reads sampleRate and baseFrequency, so both are set before this loop.
        for (int i = 0; i < 4; ++i) setMode(i, ratios[i], 0.9997f);
        for (int i = 0; i < 4; ++i) gain[i] = 0.01f;
        // These zeroes make each mode output w minus w two samples ago, cancelling DC and half the
        // sample rate.
        for (int i = 0; i < 4; ++i) b1[i] = 0.0f, b2[i] = -1.0f;
        strike.load(strikeTable, n, false);
    }
    void setMode(int i, float r, float rad) {
        const float half = sampleRate * 0.5f;
        if (r * baseFrequency < half) {
            ratio[i] = r;
        } else {
            // The stored ratio is halved until it fits: at 44100 Hz with base 8000, ratio 3 (24000
            // Hz) becomes 1.5 (12000 Hz). setBaseFrequency() passes the stored value back, so a
            // folded ratio stays folded.
            float folded = r;
            while (folded * baseFrequency > half) folded *= 0.5f;
            ratio[i] = folded;
        }
        radius[i] = rad;
        resonance(i, r >= 0 ? r * baseFrequency : -r, rad);
    }
    void setBaseFrequency(float f) {
        baseFrequency = f;
        for (int i = 0; i < 4; ++i) setMode(i, ratio[i], radius[i]);
    }
    void hit(float amplitude) {
        // A step of 1 lets the single envelopeTick() below reach the target when it is at most 1
        // away. The rate stays for noteOff(), whose fall to 0 is then as quick.
        envRate = 1.0f;
        setTarget(amplitude);
        // A harder hit filters less: amplitude 0.75 gives pole 0.25 and input gain 0.75.
        setPole(1 - amplitude);
        envelopeTick();
        strike.reset();
        // Recomputing from the stored radius undoes an earlier damp(), which changes only the
        // coefficients.
        for (int i = 0; i < 4; ++i) resonance(i, frequencyOf(i), radius[i]);
    }
    void damp(float factor) {
        for (int i = 0; i < 4; ++i) resonance(i, frequencyOf(i), radius[i] * factor);
    }
    void noteOn(float f, float a) {
        hit(a);
        setBaseFrequency(f);
    }
    void noteOff(float a) {
        // Amplitude 1 scales each radius by 0.97, so the modes die away faster.
        damp(float(1.0 - 0.03 * a));
        setTarget(0);
    }
    float tick() {
        strike.tick();
        const float s = strike.out;
        const float e = envelopeTick();
        const float filtered = pole * previous + inputGain * (e * s);
        previous = filtered;
        const float x = filtered * excitationGain;
        double y = 0;
        for (int i = 0; i < 4; ++i) {
            const float w = gain[i] * x + a1[i] * s0[i] + a2[i] * s1[i];
            const float out = w + b1[i] * s0[i] + b2[i] * s1[i];
            s1[i] = s0[i];
            s0[i] = w;
            // The first mode is assigned, not added to 0, so a negative zero keeps its sign.
            y = i == 0 ? double(out) : y + out;
        }
        y = y - y * directMix + x * double(directMix);
        // At zero gain the vibrato table does not advance, so its phase waits.
        if (vibratoGain != 0) {
            vibrato.tick();
            y = y * (1.0 + vibrato.out * double(vibratoGain));
        }
        return float(2.0 * y);
    }
};

// One modal instrument's constants, as its description lists them.
struct Voice {
    const float* table;
    int count;
    float rate;
    float ratio[4], radius[4], gain[4];
    float directMix;
    bool restrike;
    double (*strikeRate)(double);
    double (*excitation)(double);
    double (*position)(int mode, double a);  // modes 0 to 2
};

// The instrument's record and block routine.
struct Instrument {
    // Held by reference, so the Voice must outlive the instrument.
    const Voice& voice;
    float hardness = 0, position = 0, amplitude = 0, vibratoFreq = 0, vibratoAmp = 0, frequency = 0;
    float lastFrequency = 0, lastHardness = 0, lastPosition = 0, lastAmplitude = 0;
    Bank bank;
    int32_t restrikes = 0;
    float sampleRate;
    uint32_t random;  // the shared generator's state, followed here

    Instrument(const Voice& v, const float* sine, float sr, uint32_t seed) : voice(v), sampleRate(sr), random(seed) {
        bank.init(sr, sine, v.table, v.count);
        bank.strike.setRate(v.rate);
        for (int i = 0; i < 4; ++i) bank.setMode(i, v.ratio[i], v.radius[i]);
        for (int i = 0; i < 4; ++i) bank.gain[i] = v.gain[i];
        bank.directMix = v.directMix;
    }
    // Both comparisons are false for NaN, so a NaN control is not applied.
    static bool changed(float now, float applied) { return now < applied || now > applied; }
    int draw() {
        random = random * 214013u + 2531011u;
        return int((random >> 16) & 0x7FFF);
    }
    void noteOn() { bank.noteOn(frequency, amplitude); }
    void noteOff() { bank.noteOff(amplitude); }
    void block(std::vector<float>& out, int n) {
        // Frequency goes first, so that a hit in the same block tunes the modes to the new base.
        if (changed(frequency, lastFrequency)) bank.setBaseFrequency(frequency), lastFrequency = frequency;
        if (changed(hardness, lastHardness)) {
            bank.strike.setRate(float(voice.strikeRate(hardness)));
            bank.excitationGain = float(voice.excitation(hardness));
            lastHardness = hardness;
        }
        if (changed(position, lastPosition)) {
            const double a = position * 3.1415926535897931;
            // Mode 3 keeps its gain whatever the position.
            for (int i = 0; i < 3; ++i) bank.gain[i] = float(voice.position(i, a));
            lastPosition = position;
        }
        if (changed(amplitude, lastAmplitude)) {
            // Draws only for restriking voices, keeping the generator in step; 2048 of 32768
            // values give a 1 in 16 chance.
            if (voice.restrike) restrikes = draw() < 2048 ? 1 : 0;
            bank.hit(amplitude);
            lastAmplitude = amplitude;
        }
        // Set every block; only the rate changes, so the phase runs on.
        bank.vibrato.setFreq(vibratoFreq, sampleRate);
        bank.vibratoGain = vibratoAmp;
        for (int i = 0; i < n; ++i) {
            // Checked before each tick, so the second strike starts on the sample after the first
            // one's last.
            if (voice.restrike && restrikes > 0 && bank.strike.finished) bank.strike.reset(), --restrikes;
            out.push_back(bank.tick());
        }
    }
};

}  // namespace modalref
