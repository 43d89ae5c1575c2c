// Stand-ins for the shakers: what a user would write instead, as plain C++
// compiled -Ofast in a translation unit of its own (bench/CMakeLists.txt). Each
// does the per-sample work of its shaker the straightforward way: an energy
// that decays, a noise draw that decides a collision, a noise excitation whose
// level each collision raises, two-pole resonators and an output difference.
// The bells and jingles are re-tuned at each collision, the scraper's scrape
// and ratchet move every sample, the maraca's shake is an envelope. Not bit-compatible with the library: only
// the amount of work is the same.
#include "standin_shakers.h"

#include <cmath>
#include <cstdint>

namespace standin {
namespace {

struct Noise {
    std::uint32_t seed = 1;
    std::uint32_t next() {
        seed = seed * 1103515245u + 12345u;
        return seed;
    }
    float bipolar() { return float(std::int32_t(next())) * 4.656613e-10f; }
    float below(float range) { return float(next() >> 8) * (range / 16777216.0f); }  // 0 .. range
};

struct TwoPole {
    float c1 = 0, c2 = 0, y1 = 0, y2 = 0;
    void tune(float hz, float radius, float rate) {
        c1 = -2.0f * radius * std::cos(6.2831853f * hz / rate);
        c2 = radius * radius;
    }
    float tick(float x) {
        const float y = x - c1 * y1 - c2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// x[n] - x[n-2]: zeros at 0 Hz and at half the rate.
struct TwoStepDifference {
    float last = 0, beforeLast = 0;
    float tick(float x) {
        const float y = x - beforeLast;
        beforeLast = last;
        last = x;
        return y;
    }
};

template <int N> struct Bank {
    TwoPole pole[N];
    float scale[N];
    float tick(float x) {
        float sum = 0;
        for (int k = 0; k < N; ++k) sum += pole[k].tick(x * scale[k]);
        return sum;
    }
};

// N resonators, the last `Retuned` of them re-tuned at random at each
// collision. The state is worked on as a local copy, so that the output
// cannot alias it.
template <int N, int Retuned> struct Shake final : Shaker {
    struct State {
        Noise noise;
        Bank<N> bank;
        float base[N];
        float energy, level, gain, systemDecay, soundDecay, objects, range, rate, radius;
        TwoStepDifference difference;
    } st;

    Shake(const Setting& s) {
        st = {{}, {}, {}, 0, 0, s.gain, s.systemDecay, s.soundDecay, s.objects, s.range, s.rate, s.radius, {}};
        for (int k = 0; k < N; ++k) {
            st.base[k] = s.hz[k];
            st.bank.scale[k] = s.scale[k];
            st.bank.pole[k].tune(st.base[k], st.radius, st.rate);
        }
    }
    void shake(float amount) override { st.energy = std::fmin(1.0f, st.energy + 0.1f * amount); }
    void process(float* out, int n) override {
        State s = st;
        for (int i = 0; i < n; ++i) {
            s.energy *= s.systemDecay;
            if (s.noise.below(s.range) < s.objects) {
                s.level += s.gain * s.energy;
                for (int k = N - Retuned; k < N; ++k)
                    s.bank.pole[k].tune(s.base[k] * (1.0f + 0.05f * s.noise.bipolar()), s.radius, s.rate);
            }
            const float x = s.noise.bipolar() * s.level;
            s.level *= s.soundDecay;
            out[i] = s.difference.tick(s.bank.tick(x));
        }
        st = s;
    }
};

// Two resonators excited by a scrape moving along a ratchet.
struct Scrape final : Shaker {
    struct State {
        Noise noise;
        Bank<2> bank;
        float position, speed, ratchet, ratchetStep, level, soundDecay, objects, range;
        TwoStepDifference difference;
    } st;

    Scrape(const Setting& s) {
        st = {{}, {}, 1, s.speed, 0, s.ratchetStep, 0, s.soundDecay, s.objects, s.range, {}};
        for (int k = 0; k < 2; ++k) {
            st.bank.scale[k] = s.scale[k];
            st.bank.pole[k].tune(s.hz[k], s.radius, s.rate);
        }
    }
    void shake(float at) override { st.position = at; }
    void process(float* out, int n) override {
        State s = st;
        for (int i = 0; i < n; ++i) {
            if (s.position >= 1.0f) {
                out[i] = 0;
                continue;
            }
            s.position += s.speed;
            s.ratchet -= s.ratchetStep + 0.002f * s.position;
            if (s.ratchet < 0) s.ratchet = 1;
            if (s.noise.below(s.range) < s.objects) s.level += 512.0f * s.ratchet * s.position;
            const float x = s.noise.bipolar() * s.ratchet * s.level;
            s.level *= s.soundDecay;
            out[i] = s.difference.tick(s.bank.tick(x));
        }
        st = s;
    }
};

// One resonance with zeros at 0 Hz and half the rate, whose shake is an
// attack-decay envelope that the energy follows.
struct Envelope final : Shaker {
    struct State {
        Noise noise;
        TwoPole pole;
        TwoStepDifference zeros;
        float envelope, step, attack, decay, height, energy, damping, level, gain, soundDecay, objects, range;
        bool rising;
    } st;

    Envelope(const Setting& s) {
        st = {{}, {}, {}, 0, 0, s.speed, s.speed, 1, 0, s.systemDecay, 0, s.gain, s.soundDecay, s.objects, s.range, false};
        st.pole.tune(s.hz[0], s.radius, s.rate);
    }
    void shake(float amount) override {
        st.height = amount;
        st.rising = true;
    }
    void process(float* out, int n) override {
        State s = st;
        for (int i = 0; i < n; ++i) {
            if (s.rising) {
                s.envelope += s.attack;
                if (s.envelope >= 1) s.envelope = 1, s.rising = false;
            } else {
                s.envelope = s.envelope > s.decay ? s.envelope - s.decay : 0;
            }
            s.energy = std::fmax(s.energy, s.envelope * s.height) * s.damping;
            if (s.noise.below(s.range) < s.objects) s.level += s.gain * s.energy;
            const float x = s.noise.bipolar() * s.level;
            s.level *= s.soundDecay;
            out[i] = s.pole.tick(s.zeros.tick(x));
        }
        st = s;
    }
};

}  // namespace

std::unique_ptr<Shaker> make(const Setting& s) {
    if (s.scraped) return std::make_unique<Scrape>(s);
    if (s.enveloped) return std::make_unique<Envelope>(s);
    switch (s.resonators) {
        case 1: return std::make_unique<Shake<1, 0>>(s);
        case 3: return std::make_unique<Shake<3, 2>>(s);
        case 5: return std::make_unique<Shake<5, 5>>(s);
    }
    return nullptr;
}

}  // namespace standin
