// The shakers as their algorithms read, step by step, in plain code of the
// tests' own: a generator of their own, parameters by selector name, each
// instrument's block-start check and sample written out. The classes must
// give the same samples.
//
// Precision as the library computes: tunings, gain rules, re-tuned
// frequencies and decimal constants in double, the per-sample state in float.
#pragma once
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "sim.h"

namespace ref {

// The shared generator, restarted at 0 as every shaker's constructor does.
struct Lcg {
    std::uint32_t state = 0;
    // One step yields 15 bits, 0 to 32767, and unsigned overflow is the intended modulus 2^32.
    // From state 0 the first two results are 38 and 7719. Models must make the same draws in the
    // same order as the class under test, since one extra or missing draw shifts all later
    // samples.
    int draw() {
        state = state * 214013u + 2531011u;
        return int((state >> 16) & 0x7FFF);
    }
    // Maps a draw onto 0 to n - 1 by multiplying before dividing, in 64 bits so that the product
    // can't overflow. With n = 1024 the first draw, 38, gives 38 * 1024 / 32768 = 1.
    int scaled(int n) { return int(std::int64_t(draw()) * n / 32768); }
    // Runs from about -1 to just under 1; the first draw, 38, gives about -0.9977.
    float noise() { return float((draw() - 16384.0) * 6.103516e-05); }
};

// Two-pole resonance: c2 is the squared pole radius and c1 is -2 * radius * cos(angle). tune()
// sets c1 alone, so whoever sets c2 must pass the matching factor: c2 = 0.990025 is 0.995 squared
// and goes with -1.99.
struct Resonator {
    float c1 = 0, c2 = 0, o1 = 0, o2 = 0;
    // The frequency arrives as float, so callers' double expressions are rounded once before the
    // cosine, which is itself taken in double and rounded to float at the end.
    void tune(double cosFactor, float f, float rate) { c1 = float(cosFactor * std::cos(6.283185307 * f / rate)); }
    float tick(float x) {
        const float y = x - c1 * o1 - c2 * o2;
        o2 = o1;
        o1 = y;
        return y;
    }
};

// State shared by the instruments. Messages write into p; the block-start check compares p with c,
// the value last acted on, and acts on a difference. The generator is borrowed, so it must outlive
// the model.
struct Model {
    Lcg* rng = nullptr;
    float rate = 44100;
    float energy = 0, level = 0, gain = 0, soundDecay = 0, systemDecay = 0;
    float objects = 0, objectsCopy = 0;
    std::vector<Resonator> r;
    float h[3] = {0, 0, 0};
    std::map<std::string, float> p, c;  // parameters and their copies, by selector
    int collisions = 0;

    // Writes both maps, so a starting value doesn't count as a change. The tuning or decay set
    // beside it stays in force until a different value arrives.
    void set(const std::string& name, float v) { p[name] = c[name] = v; }
    // Reports a difference once and marks it as handled. Resending the value already in force
    // therefore does nothing. A selector found in neither map is created as 0 in both and reports
    // no change.
    bool changed(const std::string& name) {
        if (p[name] == c[name]) return false;
        c[name] = p[name];
        return true;
    }
    // Clears resonator outputs and the output stage's history; tuning, energy and level survive.
    void zero() {
        for (auto& x : r) x.o1 = x.o2 = 0;
        h[0] = h[1] = h[2] = 0;
    }
    // Adds the resonators' latest outputs. Called before tick() it gives the previous sample's
    // sum, which the delayed output stage relies on.
    float sum(std::size_t count) const {
        float s = 0;
        for (std::size_t k = 0; k < count; ++k) s += r[k].o1;
        return s;
    }
    // numObjects at the block start: at least 1, and the copy.
    bool objectsChanged() {
        // The raised value goes into both fields, so 0 is handled once and becomes 1. Sending 0
        // again differs from the stored 1 and reports another change.
        if (objects == objectsCopy) return false;
        objects = objectsCopy = objects > 1 ? objects : 1;
        return true;
    }
    // Maps 0..1 onto a decay of 0.998..1, so 0.9 gives 0.9998. The constructors' own decay, such
    // as 0.9994, holds until shake_damp moves off its starting value.
    void damp() {
        if (changed("shake_damp")) systemDecay = float(0.998 + 0.002 * p["shake_damp"]);
    }
    // Each new value adds a tenth of itself to the energy, capped at 1: 1.0 sent to a resting
    // model gives 0.1. A repeated value adds nothing, because the change test fails first.
    void shake() {
        if (!changed("shake_max")) return;
        energy = float(energy + 0.1 * p["shake_max"]);
        if (energy > 1) energy = 1;
    }
};

// Gain for a count v of at least 1: 30 * ln(5) / 5 is about 9.66, and 32 gives about 3.25. A count
// of 1 gives 0, so collisions then add no level.
inline double logRule(double v) { return 30 * std::log(v) / v; }
// Same shape with a base-4 logarithm: factor 120 and 512 objects give 120 * 4.5 / 512 = 1.0546875,
// the cabasa's starting gain.
inline double base4(double factor, double v) { return factor * (std::log(v) / std::log(4.0)) / v; }

// The engine's sample: decay, collision (with `retune`), excitation, then the
// resonators; `out(S, P)` is the output stage on their sum S (P: their last
// outputs before this sample).
inline float engineSample(Model& m, int range, const std::vector<double>& inputScale,
                          const std::function<void()>& retune, const std::function<float(float, float)>& out) {
    // The order from here on is fixed. The collision draw comes first, then any draws inside
    // retune, then the noise draw; swapping them would hand each step a different random number.
    m.energy = m.energy * m.systemDecay;
    // The chance of a collision is objects over range: 32 of 1024 accepts draws below 1024, one
    // sample in 32 on average. The level grows before retune() and before the noise, so a hit
    // sounds in the same sample.
    if (m.rng->scaled(range) < m.objects) {
        ++m.collisions;
        m.level = m.level + m.gain * m.energy;
        retune();
    }
    const float x = m.rng->noise() * m.level;
    m.level = m.level * m.soundDecay;
    // Has to be read before the ticks below overwrite the outputs. The length of inputScale
    // decides how many resonators run, so m.r needs at least that many.
    const float P = m.sum(inputScale.size());
    float S = 0;
    for (std::size_t k = 0; k < inputScale.size(); ++k) S += m.r[k].tick(float(x * inputScale[k]));
    return out(S, P);
}

inline float sumStage(Model&, float S, float) { return S; }
// S minus the previous S; h[0] holds that previous sum.
inline float firstDifference(Model& m, float S, float) {
    const float y = S - m.h[0];
    m.h[0] = S;
    return y;
}
// Gives the sum from two samples ago minus the present one: sums 1, 0, 0 come out as -1, 0, 1.
// h[1] must be shifted from h[0] before h[0] is overwritten.
inline float twoStepDifference(Model& m, float S, float) {
    const float y = m.h[1] - S;
    m.h[1] = m.h[0];
    m.h[0] = S;
    return y;
}
// Works on P, the sum before this sample, so the result lags by one sample and has the opposite
// sign to twoStepDifference: S[n-1] - S[n-3]. The S argument is ignored, which is why the guiros
// can pass 0.
inline float delayedTwoStepDifference(Model& m, float, float P) {
    const float y = P - m.h[1];
    m.h[1] = m.h[0];
    m.h[0] = P;
    return y;
}

inline float whole(float v);
struct Instrument;
Instrument instrument(Lcg& g, float rate);

inline float whole(float v) {
    // Has to come first: fmin and fmax drop a NaN in favour of the other operand, so it would
    // otherwise turn into 2147483648.
    if (std::isnan(v)) return 0;
    // Examples: -2.7 becomes -2 and 1e12 becomes 2147483648, the float nearest the largest 32-bit
    // integer.
    return std::trunc(std::fmax(-2147483648.0f, std::fmin(v, 2147483648.0f)));
}

// An instrument as a model: messages go to `p` (or objects), block() renders.
struct Instrument {
    Model m;
    std::function<void(Model&)> check;
    std::function<float(Model&)> sample;
    std::function<void(Model&)> bang;
    std::function<void(Model&, const std::string&, float)> message;  // defaults to storing
    bool wholeObjects = true;  // the float truncated toward zero, saturated to 32 bits

    // By default a value is just stored, and the next block's check or a later collision picks it
    // up. Of several values for one selector between blocks, the last one counts.
    void send(const std::string& selector, float v) {
        if (selector == "float") m.objects = wholeObjects ? whole(v) : v;
        else if (selector == "bang") bang(m);
        else if (message) message(m, selector, v);
        else m.p[selector] = v;
    }
    // After the check, state that has died away below 1e-20 is set to 0:
    // the library's guard against denormals.
    void block(std::vector<float>& out, int n) {
        // Runs once per block, before the first sample, so parameter changes land on block
        // boundaries. The block size therefore affects the result and must match the class being
        // compared.
        check(m);
        auto quiet = [](float& v) {
            if (std::fabs(v) < 1e-20f) v = 0;
        };
        quiet(m.energy), quiet(m.level);
        for (auto& x : m.r) quiet(x.o1), quiet(x.o2);
        for (float& v : m.h) quiet(v);
        // Samples are appended, so successive calls build one continuous signal.
        for (int i = 0; i < n; ++i) out.push_back(sample(m));
    }
};


// Common start for the factories below. None of them draws from g, so creating a model leaves the
// random sequence untouched.
inline Instrument instrument(Lcg& g, float rate) {
    Instrument I;
    I.m.rng = &g;
    I.m.rate = rate;
    return I;
}

// bamboo~, sleigh~, cabasa~, sekere~ and tamb~ as written; `rate` is the
// rate at creation and at the dsp call alike.
inline Instrument bamboo(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(3);
    for (auto& x : m.r) x.c2 = 0.990025f;
    m.gain = 0.8f, m.soundDecay = 0.95f, m.systemDecay = 0.99995f, m.objects = m.objectsCopy = 5;
    m.set("res_freq", 4000), m.set("shake_damp", 0.9f), m.set("shake_max", 0), m.set("res_spread", 0),
        m.set("res_random", 0);
    // These tunings hold until the first collision, which moves all three to values computed from
    // res_freq. They are 2800 times 1, 0.8 and 1.2.
    m.r[0].tune(-1.99, 2800, rate), m.r[1].tune(-1.99, 2240, rate), m.r[2].tune(-1.99, 3360, rate);
    I.check = [](Model& m) {
        if (m.objectsChanged()) m.gain = float(logRule(m.objects));
        // Only updates the copy: the collision code reads res_freq straight from p, so there is
        // nothing to re-tune here. The spread and random parameters below work the same way.
        m.changed("res_freq");
        m.damp();
        m.shake();
        m.changed("res_spread"), m.changed("res_random");
    };
    I.sample = [](Model& m) {
        return engineSample(
            m, 4096, {1, 1, 1},
            [&m] {
                // With f = 2800, s = 0.2 and r = 0 the three resonances land on 2800, 2240 and
                // 3920 Hz. The three noise values are drawn even when r is 0, since skipping them
                // would shift the sequence.
                const double f = m.p["res_freq"], s = m.p["res_spread"], r = m.p["res_random"];
                const float u1 = m.rng->noise();
                m.r[0].tune(-1.99, float(f * (1 + r * u1)), m.rate);
                const float u2 = m.rng->noise();
                m.r[1].tune(-1.99, float(f * (1 - s + r * u2)), m.rate);
                const float u3 = m.rng->noise();
                m.r[2].tune(-1.99, float(f * (1 + 2 * s + 2 * r * u3)), m.rate);
            },
            [&m](float S, float P) { return sumStage(m, S, P); });
    };
    // The copy of the count is left alone. If it is still 5, the gain of 0.8 stays; if another
    // count was in force, the next check sees a change and sets the gain by logRule, about 9.66.
    I.bang = [](Model& m) {
        m.zero();
        m.objects = 5, m.gain = 0.8f, m.level = 0;
    };
    return I;
}

inline Instrument cabasa(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(1);
    m.r[0].c2 = 0.49f;
    m.r[0].tune(-1.4, 3000, rate);
    m.gain = 1.0546875f, m.soundDecay = 0.95f, m.systemDecay = 0.997f, m.objects = m.objectsCopy = 512;
    m.set("res_freq", 2000), m.set("shake_damp", 0.9f), m.set("shake_max", 0.9f);
    I.check = [](Model& m) {
        if (m.objectsChanged()) m.gain = float(base4(120, m.objects));
        // The resonance moves here and not at collisions, so the retune step is empty and a sample
        // costs exactly two draws.
        if (m.changed("res_freq")) m.r[0].tune(-1.4, m.p["res_freq"], m.rate);
        m.damp();
        m.shake();
    };
    I.sample = [](Model& m) {
        return engineSample(m, 1024, {1}, [] {}, [&m](float S, float P) { return firstDifference(m, S, P); });
    };
    I.bang = [](Model& m) { m.zero(); };
    return I;
}

inline Instrument sleigh(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(5);
    const char* names[] = {"res_freq", "res_freq1", "res_freq2", "res_freq3", "res_freq4"};
    const float hz[] = {2500, 5300, 6500, 8300, 9800};
    for (int k = 0; k < 5; ++k) {
        m.r[k].c2 = 0.9801f;
        m.r[k].tune(-1.98, hz[k], rate);
        m.set(names[k], hz[k]);
    }
    // The gain of 0.25 holds until the count changes; from then on logRule decides, and going back
    // to 32 gives about 3.25.
    m.gain = 0.25f, m.soundDecay = 0.97f, m.systemDecay = 0.9994f, m.objects = m.objectsCopy = 32;
    m.set("shake_damp", 0.9f), m.set("shake_max", 0.9f);
    I.check = [](Model& m) {
        if (m.objectsChanged()) m.gain = float(logRule(m.objects));
        m.changed("res_freq");
        m.damp();
        m.shake();
        for (const char* n : {"res_freq1", "res_freq2", "res_freq3", "res_freq4"}) m.changed(n);
    };
    I.sample = [](Model& m) {
        return engineSample(
            m, 1024, {1, 1, 1, 0.5, 0.3},
            [&m] {
                // Each collision draws one noise value per resonance, in index order, and moves it
                // by up to 5 percent for the first and 3 percent for the others. At 2500 Hz that
                // is 2375 to 2625.
                const char* names[] = {"res_freq", "res_freq1", "res_freq2", "res_freq3", "res_freq4"};
                for (int k = 0; k < 5; ++k) {
                    const double depth = k == 0 ? 0.05 : 0.03;
                    const float u = m.rng->noise();
                    const float f = float(m.p[names[k]] * (1 + depth * u));
                    // Written out instead of calling tune() because multiplying by a float
                    // reciprocal rounds differently from dividing by the rate, and the last bits
                    // of c1 would differ.
                    m.r[k].c1 = float(-1.98 * std::cos(f * 6.283185307 * (1.0f / m.rate)));  // by the stored 1/rate
                }
            },
            [&m](float S, float P) { return twoStepDifference(m, S, P); });
    };
    I.bang = [](Model& m) { m.zero(); };
    return I;
}

inline Instrument sekere(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(1);
    m.r[0].c2 = 0.36f;
    m.r[0].tune(-1.2, 5500, rate);
    m.gain = 1.875f, m.soundDecay = 0.96f, m.systemDecay = 0.999f, m.objects = m.objectsCopy = 64;
    m.set("res_coeff", 3000), m.set("shake_dump", 0.9f), m.set("shake_max", 0.9f);
    I.check = [](Model& m) {
        if (m.objectsChanged()) m.gain = float(base4(40, m.objects));
        if (m.changed("res_coeff")) m.r[0].tune(-1.2, m.p["res_coeff"], m.rate);
        // Spelled out because damp() listens to shake_damp, while this instrument's selector is
        // shake_dump.
        if (m.changed("shake_dump")) m.systemDecay = float(0.998 + 0.002 * m.p["shake_dump"]);
        m.shake();
    };
    I.sample = [](Model& m) {
        return engineSample(m, 1024, {1}, [] {}, [&m](float S, float P) { return delayedTwoStepDifference(m, S, P); });
    };
    I.bang = [](Model& m) { m.zero(); };
    I.message = [](Model& m, const std::string& s, float v) {
        m.p[s] = v;
        // Matters when the value equals the stored copy: the resonator starts at 5500 Hz while
        // res_coeff starts at 3000, so sending 3000 passes the check unnoticed but is tuned here.
        if (s == "res_coeff") m.r[0].tune(-1.2, v, m.rate);  // at once
    };
    return I;
}

inline Instrument tamb(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(3);
    m.r[0].c2 = 0.9216f, m.r[1].c2 = m.r[2].c2 = 0.9801f;
    m.r[0].tune(-1.92, 2300, rate), m.r[1].tune(-1.98, 5600, rate), m.r[2].tune(-1.98, 8100, rate);
    m.gain = 0.75f, m.soundDecay = 0.95f, m.systemDecay = 0.9985f, m.objects = m.objectsCopy = 32;
    m.set("res_freq", 3000), m.set("res_freq1", 3000), m.set("res_freq2", 3000);
    m.set("shake_dump", 0.9f), m.set("shake_max", 0.9f);
    I.check = [](Model& m) {
        // 32 objects give 0.75, the starting gain.
        if (m.objectsChanged()) m.gain = float(24.0 / m.objects);
        // The first resonance follows its parameter at the block start; the other two are re-tuned
        // at collisions, by up to 5 percent around res_freq1 and res_freq2.
        if (m.changed("res_freq")) m.r[0].tune(-1.92, m.p["res_freq"], m.rate);
        if (m.changed("shake_dump")) m.systemDecay = float(0.998 + 0.002 * m.p["shake_dump"]);
        m.shake();
        m.changed("res_freq1"), m.changed("res_freq2");
    };
    I.sample = [](Model& m) {
        return engineSample(
            m, 1024, {0.1, 0.8, 1.0},
            [&m] {
                const float u1 = m.rng->noise();
                m.r[1].tune(-1.98, float(m.p["res_freq1"] * (1 + 0.05 * u1)), m.rate);
                const float u2 = m.rng->noise();
                m.r[2].tune(-1.98, float(m.p["res_freq2"] * (1 + 0.05 * u2)), m.rate);
            },
            [&m](float S, float P) { return twoStepDifference(m, S, P); });
    };
    I.bang = [](Model& m) { m.zero(); };
    return I;
}

// guiro~: the scrape and the ratchet, tuning always at the creation rate.
inline Instrument guiro(Lcg& g, float rate) {
    Instrument I = instrument(g, rate);
    Model& m = I.m;
    m.r.resize(2);
    m.r[0].c2 = m.r[1].c2 = 0.9409f;
    m.r[0].tune(-1.94, 2500, rate), m.r[1].tune(-1.94, 4000, rate);
    m.soundDecay = 0.95f, m.objects = m.objectsCopy = 128;
    m.set("res_freq", 2000), m.set("res_freq2", 3500), m.set("shake_damp", 0.9f), m.set("shake_max", 0.9f);
    m.p["position"] = 0, m.p["velocity"] = 0.00015f, m.p["ratchet"] = 0;
    I.check = [](Model& m) {
        // No gain depends on the count here, but the call still raises it to at least 1 for the
        // collision test.
        m.objectsChanged();
        if (m.changed("res_freq")) m.r[0].tune(-1.94, m.p["res_freq"], m.rate);
        // shake_damp sets the step per sample and shake_max the point from which the scrape goes
        // on; 0.9 leaves the last tenth.
        if (m.changed("shake_damp")) m.p["velocity"] = m.p["shake_damp"];
        if (m.changed("shake_max")) m.p["position"] = m.p["shake_max"];
        if (m.changed("res_freq2")) m.r[1].tune(-1.94, m.p["res_freq2"], m.rate);
    };
    I.sample = [](Model& m) {
        // References into a std::map stay valid when other keys are added, so the lookups below
        // can't break them.
        float& pos = m.p["position"];
        float& ratchet = m.p["ratchet"];
        // A finished scrape returns before any draw, so the generator stands still along with the
        // resonators. At the starting velocity of 0.00015 a full pass takes about 6667 samples.
        if (pos >= 1.0f) return 0.0f;
        pos = pos + m.p["velocity"];
        // The fall per sample grows with position, so the teeth get shorter: at 0.5 it is 0.001,
        // about 1000 samples per tooth. Dropping below 0 wraps to 1, which also happens on the
        // first sample, as ratchet starts at 0.
        const float t = float(ratchet - (0.002 * pos + 0.0));
        ratchet = t >= 0 ? t : 1.0f;
        if (m.rng->scaled(1024) < m.objects) {
            ++m.collisions;
            m.level = m.level + 512 * ratchet * pos;
        }
        const float x = m.rng->noise() * ratchet * m.level;
        m.level = m.level * m.soundDecay;
        const float P = m.r[0].o1 + m.r[1].o1;
        m.r[0].tick(x), m.r[1].tick(x);
        return delayedTwoStepDifference(m, 0, P);
    };
    // Restarts the scrape and leaves the resonators ringing.
    I.bang = [](Model& m) { m.p["position"] = 0; };
    return I;
}


// wuter~: drops at a fixed rate, each starting one of three rising resonances.
struct Drops {
    Lcg* rng;
    float rate;
    Resonator r[3];
    float level = 0, gain[3] = {0, 0, 0}, freq[3] = {0, 0, 0};
    // dump and max feed spread and randomness, which start at 0.25 and are replaced once a value
    // other than 0.9 arrives. resFreq has no copy because each drop reads it afresh.
    float objects = 4, objectsCopy = 4, resFreq = 500, dump = 0.9f, dumpCopy = 0.9f, max = 0.9f, maxCopy = 0.9f;
    float spread = 0.25f, randomness = 0.25f, left = 0.76f, right = 0.76f;
    float h[2] = {0, 0};
    int drops = 0;

    Drops(Lcg& g, float sr) : rng(&g), rate(sr) {
        const float hz[] = {600, 1200, 1800};
        // Silent tunings at first: all gains start at 0, and a drop gives its resonance a new
        // frequency before exciting it.
        for (int k = 0; k < 3; ++k) r[k].c2 = 0.997002f, r[k].tune(-1.997, hz[k], rate);
    }
    void send(const std::string& selector, float v) {
        if (selector == "float") objects = whole(v);
        else if (selector == "res_freq") resFreq = v;
        else if (selector == "shake_dump") dump = v;
        else if (selector == "shake_max") max = v;
        else if (selector == "bang") {
            for (auto& x : r) x.o1 = x.o2 = 0;
            h[0] = h[1] = 0;
        }
    }
    void block(std::vector<float>& L, std::vector<float>& R, int n) {
        if (objects != objectsCopy) objects = objectsCopy = objects > 1 ? objects : 1;
        if (dump != dumpCopy) spread = dumpCopy = dump;
        if (max != maxCopy) randomness = maxCopy = max;
        auto quiet = [](float& v) {
            if (std::fabs(v) < 1e-20f) v = 0;
        };
        quiet(level);
        for (auto& x : r) quiet(x.o1), quiet(x.o2);
        quiet(h[0]), quiet(h[1]);
        for (int i = 0; i < n; ++i) {
            // With objects = 4 the test accepts draws 0 to 4, five in 32768, or about 6.7 drops a
            // second at 44100 Hz.
            if (rng->scaled(32767) < objects) {
                ++drops;
                level = 1;
                // A drop uses four more draws in this order: pan, resonance, frequency, gain. The
                // pan weights sum to 1 from the first drop on; until then both are 0.76.
                left = float(rng->draw() * 3.0519e-05);
                right = 1 - left;
                const int j = rng->scaled(3);
                const double u = rng->noise(), sp = spread, ra = randomness;
                // With resFreq 500, spread 0.25 and u = 0 the three choices give 375, 500 and 750
                // Hz. Only the chosen resonance changes; the others keep ringing.
                const double m = j == 0 ? 1 - sp + ra * u : j == 1 ? 1 + ra * u : 1 + 2 * sp + 2 * ra * u;
                freq[j] = float(resFreq * m);
                gain[j] = std::fabs(rng->noise());
            }
            for (int k = 0; k < 3; ++k) {
                // The gain shrinks each sample and the pitch climbs while it is above 0.001. From
                // a gain of 1 that lasts about 4600 samples, in which the frequency rises by a
                // factor of about 1.58.
                gain[k] = float(gain[k] * 0.9985);
                if (gain[k] > 0.001) {
                    freq[k] = float(freq[k] * 1.0001);
                    r[k].tune(-1.997, freq[k], rate);
                }
            }
            level = level * 0.95f;
            const float x = rng->noise() * level;
            const float y0 = r[0].tick(x * gain[0]), y1 = r[1].tick(x * gain[1]), y2 = r[2].tick(x * gain[2]);
            const float S = 4.0f * (y0 + y1 + y2);
            const float out = h[1] - S;
            h[1] = h[0], h[0] = S;
            L.push_back(out * left);
            R.push_back(out * right);
        }
    }
};

// shaker~: the envelope drives the energy; one BiQuad resonance.
struct Maraca {
    Lcg* rng;
    float rate;
    int beans = 8, beansCopy = -1, threshold = 4096;
    float resFreq = 3200, dump = 0.999f, speed = 0.001f, max = 0;
    // Copies of -1 differ from the starting values, so the first block handles all parameters as
    // new and starts the envelope.
    float resCopy = -1, dumpCopy = -1, speedCopy = -1, maxCopy = -1;
    float energy = 0, level = 0;
    // the ADSR
    float target = 0, value = 0, step = 0, attack = 0, decay = 0, sustain = 0;
    int stage = 0;
    // the BiQuad: w = x + a1 w1 + a2 w2, y = w - w2
    float a1 = 0, a2 = 0, w1 = 0, w2 = 0;
    int collisions = 0;

    Maraca(Lcg& g, float sr) : rng(&g), rate(sr) {
        resonance(3200);
        times(0.001f);
    }
    void resonance(float f) {
        a2 = -(0.96f * 0.96f);
        a1 = float(2.0 * 0.96f * std::cos(6.283185307 * f / rate));
    }
    // Sets slopes per sample, not durations. At 44100 Hz, t = 0.001 gives an attack step of
    // 0.0005, 2000 samples up to 1, and a decay step of 0.001, 1000 samples down.
    void times(float t) {
        attack = float(std::fabs(t) * 22050.0 / rate);
        decay = std::fabs(t);
        sustain = 0;
    }
    void send(const std::string& selector, float v) {
        if (selector == "float") beans = int(whole(v) >= 2147483647.0f ? 2147483647 : whole(v));
        else if (selector == "res_freq") resFreq = v;
        else if (selector == "shake_dump") dump = v;
        else if (selector == "shake_speed") speed = v;
        else if (selector == "shake_max") max = v;
        else if (selector == "bang") w1 = w2 = 0;
    }
    // Stage 0 climbs to target, stage 1 falls to sustain and stage 2 holds. A restart doesn't
    // reset value, so the climb goes on from wherever the envelope stands.
    float envelope() {
        if (stage == 0) {
            const float v = value + step;
            if (target >= v) value = v;
            else value = target, stage = 1, step = decay, target = sustain;
        } else if (stage == 1) {
            const float v = value - decay;
            if (sustain >= v) value = sustain, stage = 2, step = 0;
            else value = v;
        }
        return value;
    }
    void block(std::vector<float>& out, int n) {
        // Read before the checks below rewrite the members, so the block that receives a message
        // runs on the raw value and later ones on the mapped value. A dump of 0.999 gives K =
        // 0.999 first, then 0.99998; reading after the checks would change the samples.
        const float M = max, K = dump, s = speed;
        if (beans != beansCopy) {
            // The count is replaced by 129 minus itself: 8 becomes 121 and the threshold 32768 /
            // 121 = 270, so about one sample in 121 collides. At 128 each sample collides; from
            // 129 up none does.
            const double D = 129.0 - beans;
            beans = beansCopy = int(D);
            threshold = D > 0 ? int(32768 / D) : 0;
        }
        if (resFreq != resCopy) resCopy = resFreq, resonance(resFreq);
        if (dump != dumpCopy) dump = dumpCopy = float(0.98 + 0.02 * dump);
        if (speed != speedCopy) speed = speedCopy = float(0.002 * speed), times(s);
        // Must follow the speed check, since its times() call overrides the slopes set there. A
        // new max is also what starts the envelope again.
        if (max != maxCopy) {
            max = maxCopy = 2 * max;
            times(float(s + 0.0001 * (M - 1.0)));
            step = attack, target = 1, stage = 0;
        }
        auto quiet = [](float& v) {
            if (std::fabs(v) < 1e-20f) v = 0;
        };
        quiet(energy), quiet(level), quiet(w1), quiet(w2);
        for (int i = 0; i < n; ++i) {
            const float e = envelope() * M;
            // A peak follower: the energy jumps up to the envelope when that is higher and
            // otherwise decays by K.
            energy = (energy < e ? e : energy) * K;
            if (rng->draw() < threshold) ++collisions, level = level + energy * 0.0005f * float(beans);
            const float x = rng->noise() * level;
            level = level * 0.95f;
            const float w = x + a1 * w1 + a2 * w2;
            out.push_back(w + 0.0f * w1 + -1.0f * w2);
            w2 = w1, w1 = w;
        }
    }
};


// metashake~: seven instruments by mode, each scaled; power and off freeze it.
struct Meta {
    Model m;
    std::string mode = "sleigh";
    int power = 1;
    float position = 0, ratchet = 0;
    std::vector<std::string> console;

    Meta(Lcg& g, float rate) {
        m.rng = &g;
        m.rate = rate;
        m.r.resize(5);
        // c1 stays 0 here. In sleigh mode the level is 0 until a collision raises it, and that
        // same collision tunes all five before the noise reaches them.
        for (auto& x : m.r) x.c2 = 0.9801f;
        m.objects = m.objectsCopy = 32;
        m.gain = float(logRule(32)), m.soundDecay = 0.97f, m.systemDecay = 0.9994f;
        m.set("shake_damp", 0.9f), m.set("shake_max", 0.9f);
        for (const char* n : {"res_freq", "res_freq1", "res_freq2", "res_freq3", "res_freq4"}) m.set(n, 2220);
        m.c["res_freq4"] = 0;
        m.set("res_spread", 0), m.set("res_random", 0), m.set("scrapeVel", 0.00015f);
    }
    void tune(int k, double cosFactor, float c2, float hz) {
        m.r[k].c2 = c2;
        m.r[k].tune(cosFactor, hz, m.rate);
    }
    // Switching resets state and the instrument's own constants but keeps the parameters in p. A
    // name outside the table makes at() throw.
    void select(const std::string& name) {
        const std::map<std::string, std::string> texts = {
            {"sleigh", "sleigh bells"}, {"bamboo", "bamboo chimes"}, {"guiro", "guiro"},
            {"tambourine", "tambourine"}, {"sekere", "sekere"},       {"cabasa", "cabasa"},
            {"maraca", "maraca"},       {"off", "turning off"}};
        console.push_back("metashaker: " + texts.at(name));
        console.push_back("metashake: zeroing delay lines");
        m.zero();
        // The guiro alone inherits the level of the previous instrument.
        if (name != "guiro") m.level = 0;
        mode = name;
        // Sets count and copy together, so the next check doesn't recompute the gain given here.
        auto values = [&](float objects, float gain, float sd, float sysd) {
            m.objects = m.objectsCopy = objects;
            m.gain = gain, m.soundDecay = sd, m.systemDecay = sysd;
        };
        if (name == "sleigh") {
            values(32, float(logRule(32)), 0.97f, 0.9994f);
            for (auto& x : m.r) x.c2 = 0.9801f;
        } else if (name == "bamboo") {
            values(5, 0.8f, 0.95f, 0.99995f);
            tune(0, -1.99, 0.990025f, 2800), tune(1, -1.99, 0.990025f, 2240), tune(2, -1.99, 0.990025f, 3360);
        } else if (name == "guiro") {
            position = 0, m.p["scrapeVel"] = 0.00015f, ratchet = 0;
            m.objects = m.objectsCopy = 128, m.soundDecay = 0.95f;
            tune(0, -1.94, 0.9409f, 2500), tune(1, -1.94, 0.9409f, 4000);
        } else if (name == "tambourine") {
            values(32, 0.75f, 0.95f, 0.9985f);
            tune(0, -1.92, 0.9216f, 2300), tune(1, -1.98, 0.9801f, 5600), tune(2, -1.98, 0.9801f, 8100);
        } else if (name == "sekere") {
            values(64, float(base4(40, 64)), 0.96f, 0.999f);
            tune(0, -1.2, 0.36f, 5500);
        } else if (name == "cabasa") {
            values(512, float(base4(120, 512)), 0.95f, 0.997f);
            tune(0, -1.4, 0.49f, 3000);
        } else if (name == "maraca") {
            values(25, float(base4(40, 25)), 0.95f, 0.999f);
            tune(0, -1.92, 0.9216f, 3200);
        }
    }
    void send(const std::string& selector, float v) {
        if (selector == "float") m.objects = v;
        else if (selector == "bang") m.zero(), console.push_back("metashake: zeroing delay lines");
        else if (selector == "power") power = int(std::trunc(v)), console.push_back("shake: setting power: " + std::to_string(power));
        else if (m.p.count(selector)) m.p[selector] = v;
        else select(selector);
    }
    void limit(const char* name) {
        if (!m.changed(name)) return;
        float& v = m.p[name];
        // Keeps the value within 0 to 0.4: 0.7 becomes 0.4, while -1 and NaN become 0. The result
        // goes into the copy too, so the clamping itself isn't seen as a change in the next block.
        v = v > 0.4f ? 0.4f : v >= 0 ? v : 0;
        m.c[name] = v;
    }
    void check() {
        // Called once for all modes, so the count is raised to at least 1 even where no gain
        // follows from it.
        const bool objects = m.objectsChanged();
        auto tuneOn = [&](const char* name, int k, double cosFactor) {
            if (m.changed(name)) m.r[k].tune(cosFactor, m.p[name], m.rate);
        };
        if (mode == "sleigh") {
            if (objects) m.gain = float(logRule(m.objects));
            m.changed("res_freq"), m.damp(), m.shake();
            for (const char* n : {"res_freq1", "res_freq2", "res_freq3", "res_freq4"}) m.changed(n);
        } else if (mode == "bamboo") {
            if (objects) m.gain = float(logRule(m.objects));
            m.changed("res_freq"), m.damp(), m.shake(), limit("res_spread"), limit("res_random");
        } else if (mode == "guiro") {
            // The guiro leaves shake_damp unread, so a value sent now stays pending until a mode
            // that calls damp() is selected.
            tuneOn("res_freq", 0, -1.94);
            m.changed("scrapeVel");
            if (m.changed("shake_max")) position = m.p["shake_max"];
            tuneOn("res_freq1", 1, -1.94);
        } else if (mode == "tambourine") {
            if (objects) m.gain = float(24.0 / m.objects);
            tuneOn("res_freq", 0, -1.92), m.damp(), m.shake();
            m.changed("res_freq1"), m.changed("res_freq2"), limit("res_random");
        } else {
            // Cabasa and maraca share the factor 120 here. The maraca's starting gain in select()
            // uses 40, so its first new count also switches the rule.
            const double factor = mode == "sekere" ? 40 : 120;
            if (objects) m.gain = float(base4(factor, m.objects));
            tuneOn("res_freq", 0, mode == "sekere" ? -1.2 : mode == "cabasa" ? -1.4 : -1.92);
            m.damp(), m.shake();
        }
    }
    float sample() {
        // Rounds to float after each factor. Two steps of 10 can differ in the last bit from one
        // step of 100, so the pairs must not be merged.
        auto scaled = [](float y, double a, double b) { return float(float(y * a) * b); };
        if (mode == "sleigh")
            return scaled(engineSample(m, 1024, {1, 1, 1, 0.5, 0.3},
                                       [this] {
                                           const char* n[] = {"res_freq", "res_freq1", "res_freq2", "res_freq3",
                                                              "res_freq4"};
                                           for (int k = 0; k < 5; ++k) {
                                               const float u = m.rng->noise();
                                               const float f = float(m.p[n[k]] * (1 + (k ? 0.03 : 0.05) * u));
                                               m.r[k].c1 = float(-1.98 * std::cos(f * 6.283185307 * (1.0f / m.rate)));
                                           }
                                       },
                                       [this](float S, float P) { return twoStepDifference(m, S, P); }),
                          5, 1);
        // Borrows the sample function of a temporary bamboo and runs it on this object's model.
        // Building the temporary draws nothing, so the sequence is unaffected.
        if (mode == "bamboo")
            return scaled(bamboo(*m.rng, m.rate).sample(m), 5, 1);
        if (mode == "tambourine")
            return scaled(engineSample(m, 1024, {0.1, 0.8, 1.0},
                                       [this] {
                                           const double depth = m.p["res_random"];
                                           const float u1 = m.rng->noise();
                                           m.r[1].tune(-1.98, float(m.p["res_freq1"] * (1 + depth * u1)), m.rate);
                                           const float u2 = m.rng->noise();
                                           m.r[2].tune(-1.98, float(m.p["res_freq2"] * (1 + depth * u2)), m.rate);
                                       },
                                       [this](float S, float P) { return twoStepDifference(m, S, P); }),
                          100, 1);
        if (mode == "sekere")
            return scaled(engineSample(m, 1024, {1}, [] {},
                                       [this](float S, float P) { return delayedTwoStepDifference(m, S, P); }),
                          10, 10);
        if (mode == "cabasa" || mode == "maraca")
            return scaled(engineSample(m, 1024, {1}, [] {}, [this](float S, float P) { return firstDifference(m, S, P); }),
                          mode == "cabasa" ? 10 : 40, mode == "cabasa" ? 10 : 1);
        // guiro
        if (!(position < 1.0f)) return 0;
        position = position + m.p["scrapeVel"];
        // Unlike in guiro(), a constant 0.0005 is added to the fall: at position 0.5 the ratchet
        // loses 0.0015 per sample. The constant is a float widened to double, and its rounding is
        // part of the result.
        const float t = float(ratchet - (0.002 * position + double(0.0005f)));
        ratchet = t >= 0 ? t : 1.0f;
        if (m.rng->scaled(1024) < m.objects) ++m.collisions, m.level = m.level + 512 * ratchet * position;
        const float x = m.rng->noise() * ratchet * m.level;
        m.level = m.level * m.soundDecay;
        const float P = m.r[0].o1 + m.r[1].o1;
        m.r[0].tick(x), m.r[1].tick(x);
        return float(delayedTwoStepDifference(m, 0, P) * 0.05);
    }
    void block(std::vector<float>& out, int n) {
        // Returning before check() leaves messages pending in p and keeps the generator, the
        // resonators and the scrape where they are, so sound resumes from that point.
        if (power == 0 || mode == "off") {
            out.insert(out.end(), n, 0.0f);
            return;
        }
        check();
        auto quiet = [](float& v) {
            if (std::fabs(v) < 1e-20f) v = 0;
        };
        quiet(m.energy), quiet(m.level);
        for (auto& x : m.r) quiet(x.o1), quiet(x.o2);
        for (float& v : m.h) quiet(v);
        for (int i = 0; i < n; ++i) out.push_back(sample());
    }
};

// The class and its model side by side: `deliver(message)` hands each message
// timed for block b to both before that block; returns (class, model) samples.
template <class Model, class Messages, class Deliver>
std::pair<std::vector<float>, std::vector<float>> playBoth(sim::Object& o, Model& model, int blocks, int blockSize,
                                                           const Messages& messages, Deliver deliver) {
    // Any model with block(std::vector<float>&, int) fits; the template parameter hides ref::Model
    // here. Only the object's first output is collected, so Drops, with its two output vectors,
    // needs a loop of its own.
    std::vector<float> got, want;
    for (int b = 0; b < blocks; ++b) {
        // Messages for the same block go out in list order, and those timed at or past the last
        // block are not delivered.
        for (const auto& m : messages)
            if (m.block == b) deliver(m);
        const auto y = o.process()[0];
        got.insert(got.end(), y.begin(), y.end());
        model.block(want, blockSize);
    }
    return {got, want};
}

}  // namespace ref
