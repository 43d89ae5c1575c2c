#include "physical/bowedbar.h"

#include <cmath>
#include <limits>

#include "host/cpu.h"
#include "host/host.h"
#include "ugens/guard.h"
#include "ugens/lanes.h"

namespace {

// trunc() of a sample count, kept inside int32 (a zero rate gives 0).
int32_t wholeSamples(double x) {
    if (!(x > 0.0)) return 0;
    if (x >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(x);
}

// The state of M active modes on local copies: the output vector cannot
// alias them, so it stays out of the object.
template <int32_t M> struct Modes {
    static constexpr int32_t kSize = M > 0 ? M : 1;
    DlineN lines[kSize];
    BiQuad filters[kSize];
    float weights[kSize];
    BowTable bow;
    float velocityInput;

    explicit Modes(const BowedBar& b) : bow(b.bowTable), velocityInput(b.velocityInput) {
        for (int32_t m = 0; m < M; ++m) {
            lines[m] = b.modeDelays[m];
            filters[m] = b.bandFilters[m];
            weights[m] = b.modeGains[m];
        }
    }
    void store(BowedBar& b) const {
        for (int32_t m = 0; m < M; ++m) {
            b.modeDelays[m] = lines[m];
            b.bandFilters[m] = filters[m];
        }
        b.bowTable = bow;
        b.velocityInput = velocityInput;
    }

    // The velocity the bow sees, from the leak and the modes' feedback.
    [[gnu::always_inline]] inline double leakedSum(float leak, const double* feedback) const {
        double input = static_cast<double>(leak) * velocityInput;
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) input += feedback[m];
        return input;
    }

    // The shortest line's delay: so many ticks from now on read only cells
    // written before them.
    int32_t readAhead() const {
        int32_t shortest = INT32_MAX;
        for (int32_t m = 0; m < M; ++m) {
            int32_t behind = lines[m].inPoint - lines[m].outPoint;
            if (behind < 0) behind += lines[m].length;
            shortest = behind < shortest ? behind : shortest;
        }
        return shortest;
    }

    // How many ticks from now on no line's write or read position wraps
    // round, up to `count` (at least 1).
    int unwrapped(int count) const {
        for (int32_t m = 0; m < M; ++m) {
            const int32_t room[] = {lines[m].length - lines[m].inPoint, lines[m].length - lines[m].outPoint};
            for (int32_t r : room) count = r < count ? r : count;
        }
        return count;
    }

    // One sample as the algorithm reads.
    [[gnu::always_inline]] inline float step(float velocity, float gain, float leak) {
        double feedback[kSize];
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) feedback[m] = gain * static_cast<double>(lines[m].lastOutput);
        velocityInput = static_cast<float>(leakedSum(leak, feedback));

        const double difference = velocity - static_cast<double>(velocityInput);
        const double friction = bow.tick(static_cast<float>(difference));
        // with no active mode nothing takes the bow's share
        const double injected = M > 0 ? friction * difference / kSize : 0.0;

        double sum = 0.0;
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) {
            const float y = filters[m].tick(static_cast<float>(weights[m] * injected + feedback[m]));
            lines[m].tick(y);
            sum += y;
        }
        return static_cast<float>(4.0 * sum);
    }
};

// The bow on the modes' feedback of one sample: the velocity input is the
// feedback's sum, with the leak's share where it changes anything (see
// modeSteps); then the friction, and each mode's share of what the bow
// injects. False, and nothing changed, where the friction needs pow.
template <int32_t M, bool kNoLeak, class F>
[[gnu::always_inline]] inline bool bowOnFeedback(const BowTable& bow, const F& feedback, float leak, float velocity,
                                                 float& velocityInput, float& friction, double& injected) {
    double input = feedback[0];
#pragma GCC unroll 4
    for (int32_t m = 1; m < M; ++m) input += feedback[m];
    if (!kNoLeak || (input == 0.0 && std::signbit(input)) || !std::isfinite(velocityInput)) {
        input = static_cast<double>(leak) * velocityInput;
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) input += feedback[m];
    }
    const float vi = static_cast<float>(input);
    const double difference = velocity - static_cast<double>(vi);
    float f;
    if (!bow.frictionWithoutPow(static_cast<float>(difference), f)) return false;
    velocityInput = vi;
    friction = f;
    injected = static_cast<double>(f) * difference / M;
    return true;
}

// A run's state from the modes: each line's write and read cells and last
// output, each band filter's coefficients and state, each mode's weight.
template <int32_t M, class V, class W>
[[gnu::always_inline]] inline void loadRun(const Modes<M>& modes, float** write, const float** read, V& last,
                                           V& gain, V& a1, V& a2, V& b1, V& b2, V& w1, V& w2, V& y, W& weights) {
    for (int32_t m = 0; m < M; ++m) {
        const DlineN& line = modes.lines[m];
        const BiQuad& f = modes.filters[m];
        write[m] = line.buffer + line.inPoint;
        read[m] = line.buffer + line.outPoint;
        last[m] = line.lastOutput;
        gain[m] = f.gain, a1[m] = f.poleCoeffs[0], a2[m] = f.poleCoeffs[1];
        b1[m] = f.zeroCoeffs[0], b2[m] = f.zeroCoeffs[1];
        w1[m] = f.state[0], w2[m] = f.state[1], y[m] = f.lastOutput;
        weights[m] = modes.weights[m];
    }
}

// A run's state back into the modes after its `k` ticks: each line k cells
// on with its last output, each band filter's state, the velocity and bow.
template <int32_t M, class V>
[[gnu::always_inline]] inline void storeRun(Modes<M>& modes, int k, const V& last, const V& w1, const V& w2,
                                            const V& y, float velocityInput, float friction) {
    for (int32_t m = 0; m < M; ++m) {
        DlineN& line = modes.lines[m];
        ranFor(line, k);
        line.lastOutput = last[m];
        BiQuad& f = modes.filters[m];
        f.state[0] = w1[m], f.state[1] = w2[m], f.lastOutput = y[m];
    }
    modes.velocityInput = velocityInput;
    modes.bow.lastOutput = friction;
}

// Per-sample steps over ticks in which no line wraps round (see
// Modes::unwrapped), the state held in this small frame with no call in the
// loop, each band filter as scalars (BiQuad::tick's operations), so that it
// stays in registers. It stops before a step whose friction needs pow and
// returns the steps done; the operations and their order are the per-sample
// step's. kNoLeak (a leak of 0): the leak adds a zero to the feedback's sum,
// which changes no sum but one of zeros that are all -0 (whose sign the
// leak's zero then sets), so the velocity is the sum alone; a sum of -0, or
// a velocity before it that is infinite or NaN (whose product with 0 is
// NaN), takes the sum with the leak.
template <int32_t M, bool kNoLeak>
[[gnu::noinline]] ZEMBRATI_V3 int modeSteps(Modes<M>& modes, float* __restrict out, int count, float velocity,
                                            float loopGain, float leak) {
    float* write[M];
    const float* read[M];
    float last[M], gain[M], a1[M], a2[M], b1[M], b2[M], w1[M], w2[M], y[M];
    double weights[M];
    loadRun(modes, write, read, last, gain, a1, a2, b1, b2, w1, w2, y, weights);
    const BowTable bow = modes.bow;
    float velocityInput = modes.velocityInput, friction = bow.lastOutput;
    int k = 0;
    for (; k < count; ++k) {
        double feedback[M];
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) feedback[m] = loopGain * static_cast<double>(last[m]);
        double injected;
        if (!bowOnFeedback<M, kNoLeak>(bow, feedback, leak, velocity, velocityInput, friction, injected)) break;
        double sum = 0.0;
#pragma GCC unroll 4
        for (int32_t m = 0; m < M; ++m) {
            const float x = static_cast<float>(weights[m] * injected + feedback[m]);
            const float w = gain[m] * x + a1[m] * w1[m] + a2[m] * w2[m];
            y[m] = w + b1[m] * w1[m] + b2[m] * w2[m];
            w2[m] = w1[m];
            w1[m] = w;
            write[m][k] = y[m];
            last[m] = read[m][k];
            sum += y[m];
        }
        out[k] = static_cast<float>(4.0 * sum);
    }
    storeRun(modes, k, last, w1, w2, y, velocityInput, friction);
    return k;
}

using Lanes = lanes::Four;          // one lane per mode
using WideLanes = lanes::FourWide;  // the same in double

// modeSteps for all four modes, each in a lane of its own: the band filters
// step side by side, the sums over the modes stay serial in double, mode 0
// first. Each lane does what BiQuad::tick and the line's tick do for its mode.
template <bool kNoLeak>
[[gnu::always_inline]] inline int laneLoop(Modes<4>& modes, float* __restrict out, int count, float velocity,
                                           float loopGain, float leak) {
    float* write[4];
    const float* read[4];
    Lanes last, gain, a1, a2, b1, b2, w1, w2, y;
    WideLanes weights;
    loadRun(modes, write, read, last, gain, a1, a2, b1, b2, w1, w2, y, weights);
    const double g = loopGain;
    const BowTable bow = modes.bow;
    float velocityInput = modes.velocityInput, friction = bow.lastOutput;
    int k = 0;
    for (; k < count; ++k) {
        const WideLanes feedback = g * __builtin_convertvector(last, WideLanes);
        double injected;
        if (!bowOnFeedback<4, kNoLeak>(bow, feedback, leak, velocity, velocityInput, friction, injected)) break;
        const Lanes x = __builtin_convertvector(weights * injected + feedback, Lanes);
        const Lanes w = gain * x + a1 * w1 + a2 * w2;
        y = w + b1 * w1 + b2 * w2;
        w2 = w1;
        w1 = w;
        write[0][k] = y[0], write[1][k] = y[1], write[2][k] = y[2], write[3][k] = y[3];
        last = Lanes{read[0][k], read[1][k], read[2][k], read[3][k]};
        const WideLanes wide = __builtin_convertvector(y, WideLanes);
        double sum = 0.0;
        sum += wide[0];
        sum += wide[1];
        sum += wide[2];
        sum += wide[3];
        out[k] = static_cast<float>(4.0 * sum);
    }
    storeRun(modes, k, last, w1, w2, y, velocityInput, friction);
    return k;
}

// Four samples of a mode, or four modes of a sample.
using namespace lanes;
// Rows a, b, c, d of four become columns.
[[gnu::always_inline]] inline void transpose(Four& a, Four& b, Four& c, Four& d) {
    const Four t0 = ZEMBRATI_PICK4(a, b, 0, 4, 1, 5), t1 = ZEMBRATI_PICK4(a, b, 2, 6, 3, 7);
    const Four t2 = ZEMBRATI_PICK4(c, d, 0, 4, 1, 5), t3 = ZEMBRATI_PICK4(c, d, 2, 6, 3, 7);
    a = ZEMBRATI_PICK4(t0, t2, 0, 1, 4, 5);
    b = ZEMBRATI_PICK4(t0, t2, 2, 3, 6, 7);
    c = ZEMBRATI_PICK4(t1, t3, 0, 1, 4, 5);
    d = ZEMBRATI_PICK4(t1, t3, 2, 3, 6, 7);
}

constexpr int kStretch = 64;

// The run of laneLoop without a leak over `count` samples in which no line
// position wraps round, in stretches of `stretch` samples (a multiple of four
// no longer than kStretch or any line's delay) and as many whole fours as
// are left. Every cell a stretch reads was written before it, so all that
// leads up to the band filters (the feedback, its sum, the bow) is worked out
// first, four samples side by side; then the filters run as the one
// recursion, four modes side by side; then the lines take their outputs and
// the outlet their sum, four samples at a time. The run ends before a sample
// that needs pow, whose feedback sums to -0 or that follows a velocity that
// is not finite (see modeSteps), or at the last whole four; returns the
// samples done. Each operation is the per-sample step's.
[[gnu::always_inline]] inline int stretchLoop(Modes<4>& modes, float* __restrict out, int count, int stretch,
                                              float velocity, float loopGain) {
    alignas(16) float drive[kStretch][4];    // the band filters' inputs, the four modes of a sample
    alignas(16) float outputs[kStretch][4];  // and their outputs
    const float *const r0 = modes.lines[0].buffer + modes.lines[0].outPoint,
                *const r1 = modes.lines[1].buffer + modes.lines[1].outPoint,
                *const r2 = modes.lines[2].buffer + modes.lines[2].outPoint,
                *const r3 = modes.lines[3].buffer + modes.lines[3].outPoint;
    float *const w0 = modes.lines[0].buffer + modes.lines[0].inPoint,
                *const wr1 = modes.lines[1].buffer + modes.lines[1].inPoint,
                *const wr2 = modes.lines[2].buffer + modes.lines[2].inPoint,
                *const wr3 = modes.lines[3].buffer + modes.lines[3].inPoint;
    const double g = loopGain, v = velocity;
    const float offset = modes.bow.offset, slope = modes.bow.slope;
    const FourWide weight0 = FourWide{} + modes.weights[0], weight1 = FourWide{} + modes.weights[1],
                   weight2 = FourWide{} + modes.weights[2], weight3 = FourWide{} + modes.weights[3];
    Four gain, a1, a2, b1, b2, w1, w2, y;
    for (int32_t m = 0; m < 4; ++m) {
        const BiQuad& f = modes.filters[m];
        gain[m] = f.gain, a1[m] = f.poleCoeffs[0], a2[m] = f.poleCoeffs[1];
        b1[m] = f.zeroCoeffs[0], b2[m] = f.zeroCoeffs[1];
        w1[m] = f.state[0], w2[m] = f.state[1], y[m] = f.lastOutput;
    }
    float velocityInput = modes.velocityInput, friction = modes.bow.lastOutput;
    const Four last = {modes.lines[0].lastOutput, modes.lines[1].lastOutput, modes.lines[2].lastOutput,
                       modes.lines[3].lastOutput};

    int done = 0;
    bool cut = !std::isfinite(velocityInput);
    while (!cut && count - done >= 4) {
        const int start = done;
        int end = count - start < stretch ? start + (count - start) / 4 * 4 : start + stretch;
        for (int k = start; k < end; k += 4) {
            // each line's last output before each of the four samples
            Four l0, l1, l2, l3;
            if (k == 0) {
                l0 = ZEMBRATI_PICK4(last, loadFour(r0), 0, 4, 5, 6);
                l1 = ZEMBRATI_PICK4(last, loadFour(r1), 1, 4, 5, 6);
                l2 = ZEMBRATI_PICK4(last, loadFour(r2), 2, 4, 5, 6);
                l3 = ZEMBRATI_PICK4(last, loadFour(r3), 3, 4, 5, 6);
            } else {
                l0 = loadFour(r0 + k - 1), l1 = loadFour(r1 + k - 1);
                l2 = loadFour(r2 + k - 1), l3 = loadFour(r3 + k - 1);
            }
            const FourWide f0 = g * __builtin_convertvector(l0, FourWide);
            const FourWide f1 = g * __builtin_convertvector(l1, FourWide);
            const FourWide f2 = g * __builtin_convertvector(l2, FourWide);
            const FourWide f3 = g * __builtin_convertvector(l3, FourWide);
            FourWide input = f0;
            input += f1;
            input += f2;
            input += f3;
            const Four vi = __builtin_convertvector(input, Four);
            const FourWide difference = v - __builtin_convertvector(vi, FourWide);
            // BowTable::frictionWithoutPow
            Four low, high;
            BowTable::productForm(__builtin_convertvector(difference, Four), offset, slope, low, high);
            const Four f = low < 1.0f ? low : Four{1.0f, 1.0f, 1.0f, 1.0f};
            const FourWide injected = __builtin_convertvector(f, FourWide) * difference / 4;
            Four x0 = __builtin_convertvector(weight0 * injected + f0, Four);
            Four x1 = __builtin_convertvector(weight1 * injected + f1, Four);
            Four x2 = __builtin_convertvector(weight2 * injected + f2, Four);
            Four x3 = __builtin_convertvector(weight3 * injected + f3, Four);
            transpose(x0, x1, x2, x3);
            float* const d = drive[k - start];
            storeFour(d, x0);
            storeFour(d + 4, x1);
            storeFour(d + 8, x2);
            storeFour(d + 12, x3);
            // (a velocity of -0 stands for a sum of -0, or of less that rounds to it: the step is taken on its own)
            const Mask stops = (low != high) | (__builtin_bit_cast(Mask, vi) == INT32_MIN);
            const Mask unfinite = !(vi >= -3.40282347e38f && vi <= 3.40282347e38f);
            const Mask any = stops | unfinite;
            unsigned long long words[2];
            __builtin_memcpy(words, &any, sizeof words);
            int j = 4;
            if (words[0] | words[1]) {
                for (j = 0; j < 4 && !stops[j] && !unfinite[j]; ++j) {
                }
                if (j < 4 && !stops[j]) ++j;  // the sample with the velocity that is not finite is done
                end = k + j;
                cut = true;
            }
            if (j > 0) velocityInput = vi[j - 1], friction = f[j - 1];
            if (cut) break;
        }

        for (int k = 0; k < end - start; ++k) {
            const Four w = gain * loadFour(drive[k]) + a1 * w1 + a2 * w2;
            y = w + b1 * w1 + b2 * w2;
            w2 = w1;
            w1 = w;
            storeFour(outputs[k], y);
        }
        int k = start;
        for (; k + 4 <= end; k += 4) {
            Four o0 = loadFour(outputs[k - start]), o1 = loadFour(outputs[k - start + 1]);
            Four o2 = loadFour(outputs[k - start + 2]), o3 = loadFour(outputs[k - start + 3]);
            transpose(o0, o1, o2, o3);
            storeFour(w0 + k, o0);
            storeFour(wr1 + k, o1);
            storeFour(wr2 + k, o2);
            storeFour(wr3 + k, o3);
            FourWide sum = 0.0 + __builtin_convertvector(o0, FourWide);
            sum += __builtin_convertvector(o1, FourWide);
            sum += __builtin_convertvector(o2, FourWide);
            sum += __builtin_convertvector(o3, FourWide);
            storeFour(out + k, __builtin_convertvector(4.0 * sum, Four));
        }
        for (; k < end; ++k) {  // a stretch cut short
            const float* const o = outputs[k - start];
            w0[k] = o[0], wr1[k] = o[1], wr2[k] = o[2], wr3[k] = o[3];
            double sum = 0.0;
            for (int32_t m = 0; m < 4; ++m) sum += o[m];
            out[k] = static_cast<float>(4.0 * sum);
        }
        done = end;
    }
    if (done == 0) return 0;

    const Four lastRead = {r0[done - 1], r1[done - 1], r2[done - 1], r3[done - 1]};
    storeRun(modes, done, lastRead, w1, w2, y, velocityInput, friction);
    return done;
}

[[gnu::noinline]] int stretchSteps(Modes<4>& modes, float* __restrict out, int count, int stretch, float velocity,
                                   float loopGain) {
    return stretchLoop(modes, out, count, stretch, velocity, loopGain);
}
[[gnu::noinline]] ZEMBRATI_V3 int stretchStepsV3(Modes<4>& modes, float* __restrict out, int count, int stretch,
                                                 float velocity, float loopGain) {
    return stretchLoop(modes, out, count, stretch, velocity, loopGain);
}

// laneLoop in each copy, in a small frame of its own.
template <bool kNoLeak>
[[gnu::noinline]] int laneSteps(Modes<4>& modes, float* __restrict out, int count, float velocity, float loopGain,
                                float leak) {
    return laneLoop<kNoLeak>(modes, out, count, velocity, loopGain, leak);
}
template <bool kNoLeak>
[[gnu::noinline]] ZEMBRATI_V3 int laneStepsV3(Modes<4>& modes, float* __restrict out, int count, float velocity,
                                              float loopGain, float leak) {
    return laneLoop<kNoLeak>(modes, out, count, velocity, loopGain, leak);
}

// M active modes over a block. kV3 (the x86-64-v3 copy) and M = 4 (either
// copy): in runs of call-free steps (see modeSteps, laneLoop), a step that
// needs pow taken on its own.
template <int32_t M, bool kV3>
[[gnu::always_inline]] inline void playModes(BowedBar& b, float* out, int n, float velocity, float gain, float leak) {
    Modes<M> modes(b);
    if constexpr ((kV3 || M == 4) && M > 0) {
        const bool noLeak = leak == 0.0f;
        for (int i = 0; i < n;) {
            int count = modes.unwrapped(n - i);
            int done;
            if constexpr (M == 4) {
                // whole fours of samples in stretches, the rest in lanes
                const int32_t ahead = modes.readAhead();
                const int stretch = (ahead < kStretch ? ahead : kStretch) / 4 * 4;
                if (noLeak && count >= 4 && stretch > 0) {
                    count = count / 4 * 4;
                    done = kV3 ? stretchStepsV3(modes, out + i, count, stretch, velocity, gain)
                               : stretchSteps(modes, out + i, count, stretch, velocity, gain);
                } else if (noLeak) {
                    done = kV3 ? laneStepsV3<true>(modes, out + i, count, velocity, gain, leak)
                               : laneSteps<true>(modes, out + i, count, velocity, gain, leak);
                } else {
                    done = kV3 ? laneStepsV3<false>(modes, out + i, count, velocity, gain, leak)
                               : laneSteps<false>(modes, out + i, count, velocity, gain, leak);
                }
            } else
                done = noLeak ? modeSteps<M, true>(modes, out + i, count, velocity, gain, leak)
                              : modeSteps<M, false>(modes, out + i, count, velocity, gain, leak);
            i += done;
            if (done < count) {  // a step that needs pow or the leak's zero
                out[i] = modes.step(velocity, gain, leak);
                ++i;
            }
        }
    } else {
        for (int i = 0; i < n; ++i) out[i] = modes.step(velocity, gain, leak);
    }
    modes.store(b);
}

}  // namespace

void BowedBar::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("bpos");
    ports.forwardingInlet("bv");
    ports.forwardingInlet("GAIN");
    ports.forwardingInlet("integration_const_");
    ports.forwardingInlet("freq");

    frictionSlope = 0.5f;
    bowPosition = 0.15f;
    appliedBowPosition = std::numeric_limits<float>::quiet_NaN();
    bowVelocity = 0.5f;
    frequency = 440.0f;

    modeRatios[0] = 1.0f;
    modeRatios[1] = 2.756f;
    modeRatios[2] = 5.404f;
    modeRatios[3] = 8.933f;
    baseLength = 100;

    for (int32_t i = 0; i < kModes; ++i) {
        modeGains[i] = static_cast<float>(std::pow(0.9, i));
        modeDelays[i].init(2408);
        modeDelays[i].setDelay(static_cast<float>(wholeSamples(100.0f / modeRatios[i])));
        modeDelays[i].clear();
        bandFilters[i].init();
        bandFilters[i].clear();
    }

    sampleRate = host::sampleRate();
    bowTable.init();
    bowTable.slope = 3.0f;

    // A new object is tuned for its default frequency, so it speaks when bowed.
    applyFrequency(frequency);
    lastFrequency = frequency;
    feedbackGain = 0.999f;
    velocityInput = 0.0f;

    host::post("some people do this for a living...");
}

void BowedBar::destroy() {
    for (DlineN& d : modeDelays) d.free();
}

void BowedBar::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    d.addFastest<&BowedBar::perform, &BowedBar::performV3>(this, d.vector(1), d.length());
}

void BowedBar::applyFrequency(float f) {
    if (!(f >= 20.0f)) f = 20.0f;  // NaN as well
    if (f > 1568.0f) f = 1568.0f;
    frequency = f;

    modeCount = kModes;
    baseLength = wholeSamples(sampleRate / f);  // a float quotient, as the lengths below
    for (int32_t i = 0; i < kModes; ++i) {
        // in float: 689 / 2.756f gives 250, not 249.99999
        const int32_t length = wholeSamples(static_cast<float>(baseLength) / modeRatios[i]);
        if (length <= 4) {
            modeCount = i;
            break;
        }
        modeDelays[i].setDelay(static_cast<float>(length));
        modeDelays[i].clear();
        bandFilters[i].clear();
    }
    for (int32_t i = 0; i < modeCount; ++i) {
        const float radius = static_cast<float>(1.0 + (-0.5) * 6.28318530718 * f * modeRatios[i] / sampleRate);
        bandFilters[i].setResonance(f * modeRatios[i], radius, sampleRate);
        bandFilters[i].setEqualGainZeroes();
        bandFilters[i].setGain(static_cast<float>((1.0 - static_cast<double>(radius) * radius) * 0.5));
        modeDelays[i].clear();
    }
}

// Mode i is weighted by 0.9^i |sin((i + 1) pi p / 2)|.
void BowedBar::applyBowPosition(float p) {
    const double a = p * 6.283185307 * 0.5;
    modeGains[0] = static_cast<float>(std::fabs(std::sin(0.5 * a)));
    modeGains[1] = static_cast<float>(std::fabs(0.9 * std::sin(a)));
    modeGains[2] = static_cast<float>(std::fabs(0.81 * std::sin(1.5 * a)));
    modeGains[3] = static_cast<float>(std::fabs(0.729 * std::sin(2.0 * a)));
}

template <bool kV3> [[gnu::always_inline]] inline void BowedBar::render(float* __restrict out, int n) {
    // A NaN or infinity in one mode reaches every mode through the bow within
    // a sample, so a poisoned bar restarts from rest as a whole.
    bool poisoned = guard::anyBad(velocityInput);
    for (int32_t i = 0; i < modeCount; ++i)
        poisoned |= guard::anyBad(modeDelays[i].lastOutput, bandFilters[i].state[0], bandFilters[i].state[1]);
    if (poisoned) {
        for (int32_t i = 0; i < kModes; ++i) {
            modeDelays[i].clear();
            bandFilters[i].clear();
        }
        velocityInput = 0.0f;
    }
    guard::state(velocityInput);
    for (int32_t i = 0; i < modeCount; ++i) {
        guard::states(bandFilters[i].state[0], bandFilters[i].state[1]);
        guard::line(modeDelays[i]);
    }

    const float slope = frictionSlope, position = bowPosition, velocity = bowVelocity;
    const float gain = feedbackGain, leak = integrationConst, f = frequency;

    if (f != lastFrequency) {
        applyFrequency(f);
        lastFrequency = f;
    }
    bowTable.slope = slope;
    if (!(position == appliedBowPosition)) {
        applyBowPosition(position);
        appliedBowPosition = position;
    }

    for (const DlineN& d : modeDelays)
        if (!d.buffer) {  // a bar missing a mode is silent
            for (int i = 0; i < n; ++i) out[i] = 0.0f;
            return;
        }

    switch (modeCount) {
        case 0: playModes<0, kV3>(*this, out, n, velocity, gain, leak); break;
        case 1: playModes<1, kV3>(*this, out, n, velocity, gain, leak); break;
        case 2: playModes<2, kV3>(*this, out, n, velocity, gain, leak); break;
        case 3: playModes<3, kV3>(*this, out, n, velocity, gain, leak); break;
        default: playModes<4, kV3>(*this, out, n, velocity, gain, leak); break;
    }
}

void BowedBar::perform(float* out, int n) { render<false>(out, n); }
ZEMBRATI_V3 void BowedBar::performV3(float* out, int n) { render<true>(out, n); }

void bowedbar_setup() {
    zpd::Class<BowedBar>("bowedbar~")
        .signalInlet()
        .onFloat<&BowedBar::frictionSlope>()
        .method<&BowedBar::bowPosition>("bpos")
        .method<&BowedBar::bowVelocity>("bv")
        .method<&BowedBar::feedbackGain>("GAIN")
        .method<&BowedBar::integrationConst>("integration_const_")
        .method<&BowedBar::frequency>("freq");
}
