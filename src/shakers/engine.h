// The collision engine every shaker is built on. Shaking puts energy in; it
// drains a little every sample; at every sample a draw from the shared
// generator decides whether a particle collides, and each collision raises a
// noise excitation in proportion to the energy left. The excitation drives a
// few two-pole resonators, and an output stage of zeros shapes their sum.
//
// An instrument is a Voice: one constexpr row of constants (resonators,
// re-tuning rule, watched parameters, gain rule, output stage). The per-sample
// step is one loop, Shaker::run, whose phases come from a mechanism: Shaking
// is the engine as it stands, Scraping replaces the shake by a scrape and a
// ratchet; the drops of wuter~ and the envelope of shaker~ are mechanisms of
// their own classes.
#pragma once
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "host/cpu.h"
#include "host/random.h"
#include "ugens/guard.h"
#include "ugens/nonlinear.h"
#include "ugens/lanes.h"

namespace shakers {

struct ShakerResonator {
    float coeff1, coeff2, out1, out2;

    // cosFactor is -2R for the pole radius R.
    void tune(double cosFactor, float frequency, float rate) {
        coeff1 = static_cast<float>(cosFactor * std::cos(6.283185307 * frequency / rate));
    }
    // The same through the stored reciprocal of the rate.
    void tuneByReciprocal(double cosFactor, float frequency, float oneOverRate) {
        coeff1 = static_cast<float>(cosFactor * std::cos(frequency * 6.283185307 * oneOverRate));
    }
    float tick(float x) {
        const float y = x - coeff1 * out1 - coeff2 * out2;
        out2 = out1;
        out1 = y;
        return y;
    }
};
static_assert(sizeof(ShakerResonator) == 4 * sizeof(float));

// Every parameter a shaker can have, with its remembered copy. Objects is
// `numObjects`: a whole number, except in metashake~.
enum Param : int8_t { Objects, ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4, Damp, Max, Spread, Random,
                      ScrapeVel, Speed, kParams, kNoParam = -1 };

enum class GainRule : uint8_t { None, Log, Base4By120, Base4By40, Inverse };
enum class Stage : uint8_t { Sum, FirstDifference, TwoStepDifference, DelayedTwoStepDifference };
enum class Retune : uint8_t { None, Bamboo, Detune };
enum class Mechanism : uint8_t { Shake, Scrape };

// What the block-start check does when a watched parameter has changed.
enum class React : uint8_t {
    End,             // closes a watch list
    Objects,         // at least 1; the gain rule
    CopyOnly,        // acted on where it is read
    Tune,            // tunes one resonator
    Damp,            // systemDecay := 0.998 + 0.002 v
    Shake,           // shakeEnergy += 0.1 v, at most 1
    Limit,           // kept within 0..0.4
    ScrapeVelocity,  // the guiro's speed, kept in ScrapeVel
    ScrapePosition,  // starts a scrape at v
    DropSpread,      // wuter~'s spread of its three pitches
    DropRandomness,  // wuter~'s random detuning
};

struct Watch {
    Param param;
    React react;
    int8_t resonator = 0;
};

struct Voice {
    const char* name;  // what the console lines begin with
    Mechanism mechanism = Mechanism::Shake;
    int32_t collisionRange;
    int resonators;
    double cosFactor[5];
    float coeff2[5];
    double inputScale[5];  // decimal factors: x × scale is rounded once
    Watch watches[9];
    GainRule gainRule;
    Stage stage;
    double scale[2] = {1.0, 1.0};  // applied after the stage, one after the other, each rounded to a float
    Retune retune = Retune::None;
    // Detune: resonator k (from firstDetuned on) goes to param detuneFrom[k] × (1 + depth × u).
    int8_t firstDetuned = 0;
    Param detuneFrom[5] = {kNoParam, kNoParam, kNoParam, kNoParam, kNoParam};
    double detuneDepth[5] = {};
    Param detuneDepthFrom = kNoParam;  // a parameter as the depth instead
    bool detuneByReciprocal = false;   // the bells multiply by the stored 1/rate
    // What creation (or metashake~'s mode message) sets.
    float objects;
    float gain;                           // unless initialRule says otherwise; < 0: none
    GainRule initialRule = GainRule::None;
    float soundDecay;
    float systemDecay;                    // 0: none
    float tuning[5];                      // Hz; 0 leaves coeff1 as it is
};

// The float method's count, truncated toward zero and held as a float with a
// whole value. Beyond the 32-bit range it saturates at -2^31 and 2^31 (the
// float nearest the largest integer); NaN counts as 0.
inline float wholeCount(float f) {
    if (!(f == f)) return 0.0f;
    if (f >= 2147483648.0f) return 2147483648.0f;
    if (f <= -2147483648.0f) return -2147483648.0f;
    return std::trunc(f);
}
int32_t saturatingInt(double v);

double gainFor(GainRule rule, float v);

// ⌊r × n / 32768⌋ for a draw r: 0 .. n - 1.
inline int32_t scaledDraw(int32_t n) {
    return static_cast<int32_t>((static_cast<int64_t>(rng::draw()) * n) >> 15);
}

// The samples a block is worked in: the draws of one are computed ahead.
constexpr int kChunk = 64;

using Lanes = lanes::Four;

// Noise::tick() of four draws at once, in float: (r - 16384) × 2^-14 is
// exact, and the stored scale, a little above 2^-14, moves every other value
// one step away from 0 (its excess is 0.515 to 1.03 of a half step).
inline Lanes noiseOf(rng::Values r) {
    const Lanes x = __builtin_convertvector(r - 16384, Lanes) * 0.00006103515625f;
    return Lanes(rng::Values(x) - rng::Values(x != 0.0f));  // a true comparison is -1
}

// A chunk's draws from the shared generator, computed ahead and taken in the
// order the per-sample code takes them. Each sample takes a collision draw,
// tested as ⌊r × Range / 32768⌋ < the block's bound, and a noise draw.
// finish() leaves the generator where taking each in its turn would have
// left it.
template <int32_t Range> inline Lanes scaledOf(rng::Values r) {
    static_assert(Range > 0 && Range <= 32768);
    return __builtin_convertvector((r * Range) >> 15, Lanes);
}

// DrawsPaired: exactly those two a sample.
template <int32_t Range> struct DrawsPaired {
    float hit[kChunk], noise[kChunk];  // hit: 1 or 0
    std::uint32_t from;
    int taken;

    [[gnu::always_inline]] void start(int samples, float bound) {
        from = rng::state;
        taken = 0;
        float* __restrict h = hit;
        float* __restrict nz = noise;
        const Lanes below = Lanes{} + bound, one = Lanes{} + 1.0f;
        rng::ahead<2>(from, samples, [h, nz, below, one](int k, rng::Values c, rng::Values w) {
            const Lanes y = Lanes(rng::Values(scaledOf<Range>(c) < below) & rng::Values(one)), z = noiseOf(w);
            __builtin_memcpy(h + k, &y, sizeof y);
            __builtin_memcpy(nz + k, &z, sizeof z);
        });
    }
    float collides() const { return hit[taken]; }
    float noiseSample() { return noise[taken++]; }
    void finish() const {
        constexpr rng::Jump whole = rng::jump(2 * kChunk);
        rng::resume(taken == kChunk ? from * whole.a + whole.c : rng::after(from, 2u * unsigned(taken)));
    }
};

// DrawsAhead: a collision may take Spare more, all noise, for a re-tuning
// (replenish() makes as many again).
template <int32_t Range, int Spare> struct DrawsAhead {
    static_assert(Spare >= 0 && Spare <= 8);
    static constexpr int kMost = 2 * kChunk + Spare * (kChunk + 1) + 8;
    float scaled[kMost], noise[kMost];
    float bound;
    std::uint32_t from, next;  // the states before the first draw and after the last one made
    int taken = 0, made = 0;

    void start(int samples, float b) {
        bound = b;
        from = rng::state;
        const int count = 2 * samples + Spare;
        constexpr rng::Jump whole = rng::jump(2 * kChunk + Spare);
        next = samples == kChunk ? from * whole.a + whole.c : rng::after(from, unsigned(count));
        make(from, count);
    }
    bool collides() { return scaled[taken++] < bound; }
    float noiseSample() { return noise[taken++]; }
    void replenish() {
        constexpr rng::Jump spare = rng::jump(Spare);
        make(next, Spare);
        next = next * spare.a + spare.c;
    }
    void finish() const { rng::resume(rng::after(from, unsigned(taken))); }

private:
    [[gnu::always_inline]] void make(std::uint32_t at, int count) {
        float* __restrict sc = scaled + made;
        float* __restrict nz = noise + made;
        rng::ahead<1>(at, count, [sc, nz](int k, rng::Values r, rng::Values) {
            const Lanes y = scaledOf<Range>(r), z = noiseOf(r);
            __builtin_memcpy(sc + k, &y, sizeof y);
            __builtin_memcpy(nz + k, &z, sizeof z);
        });
        made += count;
    }
};

// The generator itself, for mechanisms that draw as they go.
struct DrawsLive {
    void start(int, float) {}
    void finish() const {}
};

struct Shaker {
    float shakeEnergy, soundLevel, gain, soundDecay, systemDecay;
    ShakerResonator res[5];
    float history[3];
    float param[kParams], copy[kParams];
    float scrapePosition, ratchet, ratchetOffset;
    float dropSpread, dropRandomness;
    float rate, oneOverRate;

    void setRate(float r) {
        rate = r;
        oneOverRate = 1.0f / r;
    }

    // A parameter and its copy together.
    void setParam(Param p, float v) { param[p] = copy[p] = v; }

    // The voice's values, resonators tuned at the current rate.
    void apply(const Voice& v);
    // The resonators and the output stage at rest.
    void zero();
    void zero(const char* who);  // says so first
    // Compares each watched parameter with its copy and reacts to a change.
    void check(const Voice& v);
    // True when no watched parameter differs from its copy (NaN differs from
    // itself): check(V) would do nothing.
    template <const Voice& V> [[gnu::always_inline]] bool unchanged() const {
        bool same = true;
        [&]<int... W>(std::integer_sequence<int, W...>) {
            ((same &= V.watches[W].react == React::End ||
                      param[V.watches[W].param] == copy[V.watches[W].param]),
             ...);
        }(std::make_integer_sequence<int, 9>{});
        return same;
    }
    // Feedback state that has died away or gone bad becomes 0: that of the
    // first `resonators` (those the voice plays; the others rest at 0).
    void guard(int resonators = 5);
    // True when guard(R) would change nothing: every state it keeps 0 or
    // within its range (-0 is not: it becomes 0), every tuning finite.
    template <int R> [[gnu::always_inline]] bool settled() const {
        using Bits = rng::Values;
        const Lanes low = Lanes{} + guard::kSilence, high = Lanes{} + guard::kLargest;
        const auto magnitude = [](Lanes v) { return Lanes(Bits(v) & 0x7FFFFFFF); };
        const auto kept = [&](Lanes v) {
            const Lanes m = magnitude(v);
            return ((m >= low) & (m <= high)) | (Bits(v) == 0);
        };
        Bits ok = kept(Lanes{history[0], history[1], history[2], shakeEnergy}) &
                  kept(Lanes{soundLevel, 0.0f, 0.0f, 0.0f}) &
                  (magnitude(Lanes{ratchet, 0.0f, 0.0f, 0.0f}) <= high);
        for (int k = 0; k < R; ++k) {
            Lanes r;  // coeff1, coeff2, out1, out2
            __builtin_memcpy(&r, &res[k], sizeof r);
            ok &= (kept(r) | Bits{-1, -1, 0, 0}) & ((magnitude(r) <= high) | Bits{0, -1, -1, -1});
        }
        return (ok[0] & ok[1] & ok[2] & ok[3]) != 0;
    }

    // One block, written by `emit(i, sample)`: the mechanism's phases per
    // sample, with the draws from its M::Draws. A mechanism that falls silent stays
    // silent to the end of the block (nothing it does moves it on).
    template <class M, class Emit> [[gnu::always_inline]] void run(M& mechanism, int n, Emit emit) {
        // A mechanism with lanes of its own (begin, end) works on a local
        // copy, which can stay in registers; the others in place, where
        // `emit` may read them.
        if constexpr (requires(Shaker& s) { mechanism.begin(s); }) {
            M m = mechanism;
            steps(m, n, emit);
            mechanism = m;
        } else {
            steps(mechanism, n, emit);
        }
    }
    template <class M, class Emit> [[gnu::always_inline]] void steps(M& m, int n, Emit emit) {
        Shaker s = *this;  // a local copy: the output cannot alias it
        if constexpr (requires { m.begin(s); }) m.begin(s);
        int i = 0;
        while (i < n && m.sounding(s)) {
            const int end = n - i < kChunk ? n : i + kChunk;
            typename M::Draws d;
            d.start(end - i, m.bound(s));
            for (; i < end && m.sounding(s); ++i) {
                m.advance(s);
                m.collide(s, d);
                const float x = m.excite(s, d);
                emit(i, m.resonate(s, x));
            }
            d.finish();
        }
        for (; i < n; ++i) emit(i, 0.0f);
        if constexpr (requires { m.end(s); }) m.end(s);
        *this = s;
    }
    // The perform routine of a collision instrument, in its baseline and
    // x86-64-v3 copies (host/cpu.h).
    template <const Voice& V> [[gnu::always_inline]] void render(float* out, int n);
    template <const Voice& V> void perform(float* out, int n) { render<V>(out, n); }
    template <const Voice& V> ZEMBRATI_V3 void performV3(float* out, int n) { render<V>(out, n); }
};

// The output stage on the sum S (P: the resonators' last outputs before this sample).
template <Stage St> float outputStage(float (&h)[3], float S, float P) {
    if constexpr (St == Stage::Sum) {
        return S;
    } else if constexpr (St == Stage::FirstDifference) {
        const float y = S - h[0];
        h[0] = S;
        return y;
    } else if constexpr (St == Stage::TwoStepDifference) {
        const float y = h[1] - S;
        h[1] = h[0];
        h[0] = S;
        return y;
    } else {
        const float y = P - h[1];
        h[1] = h[0];
        h[0] = P;
        return y;
    }
}

// The engine as it stands: energy decays, collisions raise the level.
template <const Voice& V> struct Shaking {
    static bool sounding(const Shaker&) { return true; }
    static void advance(Shaker& s) { s.shakeEnergy *= s.systemDecay; }

    // The draws a collision's re-tuning takes.
    static constexpr int kRetuneDraws = V.retune == Retune::Bamboo   ? 3
                                        : V.retune == Retune::Detune ? V.resonators - V.firstDetuned
                                                                     : 0;
    using Draws = std::conditional_t<kRetuneDraws == 0, DrawsPaired<V.collisionRange>,
                                     DrawsAhead<V.collisionRange, kRetuneDraws>>;
    static float bound(const Shaker& s) { return s.param[Objects]; }

    static void retune(Shaker& s, Draws& d) {
        if constexpr (V.retune == Retune::Bamboo) {
            const double f = s.param[ResFreq], spread = s.param[Spread], random = s.param[Random];
            const float u1 = d.noiseSample();
            s.res[0].tune(V.cosFactor[0], float(f * (1.0 + random * u1)), s.rate);
            const float u2 = d.noiseSample();
            s.res[1].tune(V.cosFactor[1], float(f * (1.0 - spread + random * u2)), s.rate);
            const float u3 = d.noiseSample();
            s.res[2].tune(V.cosFactor[2], float(f * (1.0 + 2.0 * spread + 2.0 * random * u3)), s.rate);
        } else if constexpr (V.retune == Retune::Detune) {
            for (int k = V.firstDetuned; k < V.resonators; ++k) {
                const double depth = V.detuneDepthFrom == kNoParam ? V.detuneDepth[k] : s.param[V.detuneDepthFrom];
                const float u = d.noiseSample();
                const float f = static_cast<float>(s.param[V.detuneFrom[k]] * (1.0 + depth * u));
                if constexpr (V.detuneByReciprocal) s.res[k].tuneByReciprocal(V.cosFactor[k], f, s.oneOverRate);
                else s.res[k].tune(V.cosFactor[k], f, s.rate);
            }
        }
    }
    void collide(Shaker& s, Draws& d) {
        const auto collides = d.collides();
        if constexpr (V.retune == Retune::None) {
            // Without a re-tuning, no branch: with half the samples colliding it
            // would be mispredicted. (× 1 is exact; × 0 adds nothing.)
            s.soundLevel += s.gain * s.shakeEnergy * static_cast<float>(collides);
        } else if (collides) {
            s.soundLevel += s.gain * s.shakeEnergy;
            retune(s, d);
            d.replenish();
            if constexpr (kLanes)
                for (int k = 0; k < kInLanes; ++k) c1[k] = s.res[k].coeff1;
        }
    }
    static float excite(Shaker& s, Draws& d) {
        const float x = d.noiseSample() * s.soundLevel;
        s.soundLevel *= s.soundDecay;
        return x;
    }
    // The input of resonator k: x × its scale, rounded once (a power of 2
    // scales exactly in float too).
    template <int K> static float input(float x) {
        constexpr double scale = V.inputScale[K];
        if constexpr (scale == 1.0 || scale == 0.5 || scale == 0.25) return x * static_cast<float>(scale);
        else return static_cast<float>(x * scale);
    }

    // Three to five resonators: the first four side by side in vector lanes,
    // each lane computing what ShakerResonator::tick computes; begin() and
    // end() move them between the record and the lanes.
    static constexpr bool kLanes = V.resonators >= 3;
    static constexpr int kInLanes = V.resonators < 4 ? V.resonators : 4;
    Lanes c1{}, c2{}, o1{}, o2{};
    void begin(const Shaker& s) {
        if constexpr (kLanes)
            for (int k = 0; k < kInLanes; ++k) {
                c1[k] = s.res[k].coeff1;
                c2[k] = s.res[k].coeff2;
                o1[k] = s.res[k].out1;
                o2[k] = s.res[k].out2;
            }
    }
    void end(Shaker& s) const {
        if constexpr (kLanes)
            for (int k = 0; k < kInLanes; ++k) {
                s.res[k].out1 = o1[k];
                s.res[k].out2 = o2[k];
            }
    }

    float resonate(Shaker& s, float x) {
        if constexpr (kLanes) {
            static_assert(V.stage != Stage::DelayedTwoStepDifference);
            const Lanes in = [x]<int... K>(std::integer_sequence<int, K...>) {
                return Lanes{(K < kInLanes ? input<K>(x) : 0.0f)...};
            }(std::make_integer_sequence<int, 4>{});
            const Lanes y = in - c1 * o1 - c2 * o2;
            o2 = o1;
            o1 = y;
            float S = y[0];
            for (int k = 1; k < kInLanes; ++k) S += y[k];
            if constexpr (V.resonators == 5) S += s.res[4].tick(input<4>(x));
            return scaled(outputStage<V.stage>(s.history, S, 0.0f));
        }
        float P = 0.0f;
        if constexpr (V.stage == Stage::DelayedTwoStepDifference) {
            P = s.res[0].out1;
            for (int k = 1; k < V.resonators; ++k) P += s.res[k].out1;
        }
        float S = s.res[0].tick(static_cast<float>(x * V.inputScale[0]));
        for (int k = 1; k < V.resonators; ++k) S += s.res[k].tick(static_cast<float>(x * V.inputScale[k]));
        return scaled(outputStage<V.stage>(s.history, S, P));
    }
    static float scaled(float y) {
        if constexpr (V.scale[0] != 1.0) y = static_cast<float>(y * V.scale[0]);
        if constexpr (V.scale[1] != 1.0) y = static_cast<float>(y * V.scale[1]);
        return y;
    }
};

// The guiro: the scrape moves through the instrument and a ratchet pulses
// the excitation; collisions, resonators and output stage stay.
template <const Voice& V> struct Scraping : Shaking<V> {
    float velocity;  // per block: the loop reads the parameter

    // A position of 1 or more (or NaN) has ended the scrape: nothing happens.
    static bool sounding(const Shaker& s) { return s.scrapePosition < 1.0f; }
    void advance(Shaker& s) const {
        s.scrapePosition += velocity;
        const float t = static_cast<float>(s.ratchet - (0.002 * s.scrapePosition + s.ratchetOffset));
        s.ratchet = t >= 0.0f ? t : 1.0f;
    }
    using Draws = typename Shaking<V>::Draws;
    static_assert(!Shaking<V>::kLanes);
    static void collide(Shaker& s, Draws& d) {
        if (d.collides()) s.soundLevel += 512.0f * s.ratchet * s.scrapePosition;
    }
    static float excite(Shaker& s, Draws& d) {
        const float x = d.noiseSample() * s.ratchet * s.soundLevel;
        s.soundLevel *= s.soundDecay;
        return x;
    }
};

// The perform routine of a collision instrument: the block-start check, the
// guard, then the voice's mechanism for every sample.
template <const Voice& V> inline void Shaker::render(float* out, int n) {
    if (!unchanged<V>()) check(V);
    if (!settled<V.resonators>()) guard(V.resonators);
    auto write = [out](int i, float y) { out[i] = y; };
    if constexpr (V.mechanism == Mechanism::Scrape) {
        Scraping<V> m{{}, param[ScrapeVel]};
        run(m, n, write);
    } else {
        Shaking<V> m;
        run(m, n, write);
    }
}

}  // namespace shakers
