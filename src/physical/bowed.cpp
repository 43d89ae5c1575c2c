#include "physical/bowed.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <type_traits>

#include "host/cpu.h"
#include "host/host.h"
#include "ugens/guard.h"
#include "ugens/lanes.h"

namespace {

constexpr int kChunk = 256;

// Where the neck line reads at each tick of a chunk, as its ticks and the
// vibrato's delay settings move it: the pair of cells and their weights,
// entry k before tick k, entry count after the last.
struct NeckReads {
    int32_t at[kChunk + 1], next[kChunk + 1];
    float alpha[kChunk + 1], omAlpha[kChunk + 1];

    // Fills the entries when the delay of tick k is base + v[k] * depth *
    // length, set after its write. Returns the shortest of those delays, or
    // -1 where one is out of the ordinary (NaN included).
    [[gnu::always_inline]] inline float fill(const DlineL& neck, const float* v, int count, float base,
                                                       float depth, float length) {
        at[0] = neck.outPoint;
        alpha[0] = neck.alpha;
        omAlpha[0] = neck.omAlpha;
        next[0] = at[0] + 1 < neck.length ? at[0] + 1 : 0;
        float lags[kChunk];
        for (int k = 0; k < count; ++k) lags[k] = base + v[k] * depth * length;
        const float longest = neck.length - 1;
        int outside = neck.length <= count;
        int32_t shortest = std::bit_cast<int32_t>(longest);  // ordinary lags order as their bits do
        for (int k = 0; k < count; ++k) {
            outside |= !(lags[k] >= 0.0f) | !(lags[k] <= longest);
            const int32_t bits = std::bit_cast<int32_t>(lags[k]);
            shortest = bits < shortest ? bits : shortest;
        }
        if (!outside) {
            // DlineL::setDelay's inline path, for every tick at once
            for (int k = 0; k < count; ++k) {
                int32_t in = neck.inPoint + k + 1;
                if (in >= neck.length) in -= neck.length;
                double pointer = in - static_cast<double>(lags[k]);
                if (pointer < 0.0) pointer += neck.length;
                if (pointer >= neck.length) pointer = 0.0;  // a tiny negative position
                at[k + 1] = static_cast<int32_t>(pointer);
                next[k + 1] = at[k + 1] + 1 < neck.length ? at[k + 1] + 1 : 0;
                alpha[k + 1] = static_cast<float>(pointer - at[k + 1]);
                omAlpha[k + 1] = static_cast<float>(1.0 - alpha[k + 1]);
            }
            return std::bit_cast<float>(shortest);
        }
        DlineL probe = neck;  // only its positions move
        for (int k = 0; k < count; ++k) {
            if (++probe.inPoint >= probe.length) probe.inPoint = 0;
            probe.setDelay(lags[k]);
            at[k + 1] = probe.outPoint;
            next[k + 1] = at[k + 1] + 1 < neck.length ? at[k + 1] + 1 : 0;
            alpha[k + 1] = probe.alpha;
            omAlpha[k + 1] = probe.omAlpha;
        }
        return -1.0f;
    }

};

// How many of the next `count` ticks read, at `at`, only cells written before
// them: each tick's pair of cells at least two behind its write position.
[[gnu::always_inline]] inline int unwrittenReads(const DlineL& neck, const int32_t* at, int count) {
    for (int k = 0; k < count; ++k) {
        int32_t behind = neck.inPoint + k - at[k];
        if (behind < 0) behind += neck.length;
        if (behind >= neck.length) behind -= neck.length;
        if (behind < k + 2) return k;
    }
    return count;
}

// How many ticks from now on neither line's write position nor the bridge's
// pair of cells wraps round (0 when the bridge's pair wraps at the next).
inline int unwrapped(const DlineL& neck, const DlineL& bridge, int count) {
    const int32_t room[] = {neck.length - neck.inPoint, bridge.length - bridge.inPoint,
                            bridge.length - 1 - bridge.outPoint};
    for (int32_t r : room) count = r < count ? r : count;
    return count;
}

// Per-sample steps under the vibrato, the neck read where `reads` says (from
// entry `from` on), over ticks in which no line wraps round (see unwrapped),
// the state held in this small frame with no call in the loop, so that it
// stays in registers. It stops before a step whose friction needs pow and
// returns the steps done; the operations and their order are the per-sample
// step's.
[[gnu::always_inline]] inline int vibratingLoop(DlineL& neck, DlineL& bridge, OnePole& reflectionFilter,
                                                BiQuad& bodyFilter, BowTable& bowTable, const NeckReads& reads,
                                                int from, float* __restrict out, int count, float velocity) {
    OnePole reflection = reflectionFilter;
    BiQuad body = bodyFilter;
    const BowTable bow = bowTable;
    float* const neckCells = neck.buffer;
    float* const neckWrite = neck.buffer + neck.inPoint;
    float* const bridgeWrite = bridge.buffer + bridge.inPoint;
    const float* const bridgeRead = bridge.buffer + bridge.outPoint;
    const int32_t *const neckAt = reads.at + from, *const neckNext = reads.next + from;
    const float *const neckAlpha = reads.alpha + from, *const neckOmAlpha = reads.omAlpha + from;
    const float bridgeAlpha = bridge.alpha, bridgeOmAlpha = bridge.omAlpha;
    float neckOutput = neck.lastOutput, bridgeOutput = bridge.lastOutput, friction = bow.lastOutput;
    int k = 0;
    for (; k < count; ++k) {
        OnePole reflecting = reflection;
        const double bridgeReflection = -reflecting.tick(bridgeOutput);
        const double neckReflection = neckOutput;
        const double difference = velocity - (neckReflection + bridgeReflection);
        if (!bow.frictionWithoutPow(static_cast<float>(difference), friction)) break;
        reflection = reflecting;
        const double injected = difference * friction;
        // each line's tick: its write, then its pair of cells read
        neckWrite[k] = static_cast<float>(bridgeReflection + injected);
        neckOutput = neckCells[neckAt[k]] * neckOmAlpha[k] + neckCells[neckNext[k]] * neckAlpha[k];
        bridgeWrite[k] = static_cast<float>(neckReflection + injected);
        bridgeOutput = bridgeRead[k] * bridgeOmAlpha + bridgeRead[k + 1] * bridgeAlpha;
        out[k] = body.tick(bridgeOutput);
    }
    neck.inPoint = cellsOn(neck.inPoint, k, neck.length);
    neck.outPoint = neckAt[k];
    neck.alpha = neckAlpha[k];
    neck.omAlpha = neckOmAlpha[k];
    neck.lastOutput = neckOutput;
    bridge.inPoint = cellsOn(bridge.inPoint, k, bridge.length);
    bridge.outPoint += k;
    bridge.lastOutput = bridgeOutput;
    reflectionFilter = reflection;
    bodyFilter = body;
    bowTable.lastOutput = friction;
    return k;
}

// vibratingLoop in each copy, in a small frame of its own.
[[gnu::noinline]] int vibratingSteps(DlineL& neck, DlineL& bridge, OnePole& reflection, BiQuad& body,
                                     BowTable& bow, const NeckReads& reads, int from, float* __restrict out,
                                     int count, float velocity) {
    return vibratingLoop(neck, bridge, reflection, body, bow, reads, from, out, count, velocity);
}
[[gnu::noinline]] ZEMBRATI_V3 int vibratingStepsV3(DlineL& neck, DlineL& bridge, OnePole& reflection, BiQuad& body,
                                                   BowTable& bow, const NeckReads& reads, int from,
                                                   float* __restrict out, int count, float velocity) {
    return vibratingLoop(neck, bridge, reflection, body, bow, reads, from, out, count, velocity);
}

using namespace lanes;

// The bow's friction four samples at once, BowTable::productForm in each lane
// of x: where its bounds cannot decide a lane, `undecided`, and decide() gives
// those lanes (below `lanes`) BowTable::curve's pow.
struct Friction {
    Four f;
    Mask open;
    bool undecided;

    void decide(Four x, float offset, float slope, int lanes) {
        for (int j = 0; j < lanes; ++j)
            if (open[j]) f[j] = BowTable::curve(std::fabs(static_cast<double>((x[j] + offset) * slope)) + 0.75);
    }
};
[[gnu::always_inline]] inline Friction frictionOf(Four x, float offset, float slope) {
    Four low, high;
    BowTable::productForm(x, offset, slope, low, high);
    const Mask open = low != high;
    unsigned long long words[2];
    __builtin_memcpy(words, &open, sizeof words);
    return {low < 1.0f ? low : Four{1.0f, 1.0f, 1.0f, 1.0f}, open, (words[0] | words[1]) != 0};
}

// `m` steps (a multiple of four) under the vibrato, the neck read where
// `reads` says (from entry `from` on), over ticks in which no line wraps
// round and every cell either line reads was written before them (see
// unwrapped, unwrittenReads, DlineL::readAhead). The lines' outputs are then
// known first, and with them the two recursions, the bridge's reflection
// filter and the body filter; the bow, feed-forward, is worked out after them
// four samples side by side, the friction's product form in every lane and
// pow where it cannot decide (BowTable::curve's rule); then the lines take
// their inputs. Every operation is the per-sample step's.
[[gnu::always_inline]] inline void vibratingStretch(DlineL& neck, DlineL& bridge, OnePole& reflection,
                                                    BiQuad& body, BowTable& bow, const NeckReads& reads, int from,
                                                    float* __restrict out, int m, float velocity) {
    alignas(16) float bridgeOut[kChunk], neckBefore[kChunk + 1], reflected[kChunk];
    const float* const bridgeRead = bridge.buffer + bridge.outPoint;
    const float bridgeAlpha = bridge.alpha, bridgeOmAlpha = bridge.omAlpha;
    for (int k = 0; k < m; ++k) bridgeOut[k] = bridgeRead[k] * bridgeOmAlpha + bridgeRead[k + 1] * bridgeAlpha;
    const int32_t *const at = reads.at + from, *const next = reads.next + from;
    const float *const alpha = reads.alpha + from, *const omAlpha = reads.omAlpha + from;
    neckBefore[0] = neck.lastOutput;
    for (int k = 0; k < m; ++k) neckBefore[k + 1] = neck.buffer[at[k]] * omAlpha[k] + neck.buffer[next[k]] * alpha[k];
    // the two recursions, side by side
    OnePole r = reflection;
    BiQuad b = body;
    float last = bridge.lastOutput;
    for (int k = 0; k < m; ++k) {
        reflected[k] = r.tick(last);
        last = bridgeOut[k];
        out[k] = b.tick(last);
    }
    reflection = r;
    body = b;

    const double v = velocity;
    const float offset = bow.offset, slope = bow.slope;
    float friction = bow.lastOutput;
    float* const neckWrite = neck.buffer + neck.inPoint;
    float* const bridgeWrite = bridge.buffer + bridge.inPoint;
    for (int k = 0; k < m; k += 4) {
        const FourWide bridgeReflection = -__builtin_convertvector(loadFour(reflected + k), FourWide);
        const FourWide neckReflection = __builtin_convertvector(loadFour(neckBefore + k), FourWide);
        const FourWide difference = v - (neckReflection + bridgeReflection);
        const Four x = __builtin_convertvector(difference, Four);
        Friction four = frictionOf(x, offset, slope);
        if (four.undecided) four.decide(x, offset, slope, 4);
        const Four f = four.f;
        const FourWide injected = difference * __builtin_convertvector(f, FourWide);
        storeFour(neckWrite + k, __builtin_convertvector(bridgeReflection + injected, Four));
        storeFour(bridgeWrite + k, __builtin_convertvector(neckReflection + injected, Four));
        friction = f[3];
    }

    neck.inPoint = cellsOn(neck.inPoint, m, neck.length);
    neck.outPoint = at[m];
    neck.alpha = alpha[m];
    neck.omAlpha = omAlpha[m];
    neck.lastOutput = neckBefore[m];
    bridge.inPoint = cellsOn(bridge.inPoint, m, bridge.length);
    bridge.outPoint += m;
    bridge.lastOutput = bridgeOut[m - 1];
    bow.lastOutput = friction;
}

// vibratingStretch in each copy, in a small frame of its own.
[[gnu::noinline]] void vibratingStretchSteps(DlineL& neck, DlineL& bridge, OnePole& reflection, BiQuad& body,
                                             BowTable& bow, const NeckReads& reads, int from,
                                             float* __restrict out, int m, float velocity) {
    vibratingStretch(neck, bridge, reflection, body, bow, reads, from, out, m, velocity);
}
[[gnu::noinline]] ZEMBRATI_V3 void vibratingStretchStepsV3(DlineL& neck, DlineL& bridge, OnePole& reflection,
                                                           BiQuad& body, BowTable& bow, const NeckReads& reads,
                                                           int from, float* __restrict out, int m, float velocity) {
    vibratingStretch(neck, bridge, reflection, body, bow, reads, from, out, m, velocity);
}

// Where a tick of the vibrating neck reads, for a lag set after a write at
// `in` (DlineL::setDelay's inline path), and what it reads there.
[[gnu::always_inline]] inline float neckRead(const DlineL& neck, int32_t in, float lag, int32_t& at, float& alpha,
                                             float& omAlpha) {
    double pointer = in - static_cast<double>(lag);
    if (pointer < 0.0) pointer += neck.length;
    if (pointer >= neck.length) pointer = 0.0;  // a tiny negative position
    at = static_cast<int32_t>(pointer);
    const int32_t next = at + 1 < neck.length ? at + 1 : 0;
    alpha = static_cast<float>(pointer - at);
    omAlpha = static_cast<float>(1.0 - alpha);
    return neck.buffer[at] * omAlpha + neck.buffer[next] * alpha;
}

// A chunk of `count` steps under the vibrato (v: its values), or without it
// (v null), when the neck reads at least two cells behind its write position
// and, under the vibrato, every lag is ordinary; false, with nothing done,
// otherwise. The neck's delay being longer than a piece of the chunk, it
// reads only cells written before that piece: its outputs for the piece are
// worked out at once, straight from the lags (or read ahead, as the bridge).
// The bridge then goes in stretches as long as it reads ahead, each with its
// lines' outputs and the two recursions first and the bow after them, four
// samples side by side; a step whose bridge read wraps round goes alone.
// Every operation is the per-sample step's.
template <bool kEight, bool kVibrato>
[[gnu::always_inline]] inline bool stringChunk(DlineL& neckLine, DlineL& bridgeLine, OnePole& reflectionFilter,
                                               BiQuad& bodyFilter, BowTable& bowTable, const float* v, int count,
                                               float base, float depth, float length, float* __restrict out,
                                               float velocity) {
    float lags[kChunk];
    if (neckLine.length <= count || neckLine.readAhead() < 1) return false;
    // the reads of a piece of this many ticks take cells written before it
    int piece = neckLine.readAhead();
    if (kVibrato) {
        for (int k = 0; k < count; ++k) lags[k] = base + v[k] * depth * length;
        const float longest = neckLine.length - 1;
        int outside = 0;
        int32_t shortestBits = std::bit_cast<int32_t>(longest);  // ordinary lags order as their bits do
        for (int k = 0; k < count; ++k) {
            outside |= !(lags[k] >= 0.0f) | !(lags[k] <= longest);
            const int32_t bits = std::bit_cast<int32_t>(lags[k]);
            shortestBits = bits < shortestBits ? bits : shortestBits;
        }
        const float shortest = std::bit_cast<float>(shortestBits);
        if (outside || !(shortest >= 2.0f)) return false;
        piece = static_cast<int>(shortest) - 1;
    }

    // the state in this frame, with no call but pow's in the loop
    DlineL neck = neckLine, bridge = bridgeLine;
    OnePole reflection = reflectionFilter;
    BiQuad body = bodyFilter;
    BowTable bow = bowTable;
    // neckOut[k]: the neck's output after tick k - 1 (k = 0: before the chunk)
    alignas(16) float neckOut[kChunk + 4], bridgeOut[kChunk], reflected[kChunk + 4];
    neckOut[0] = neck.lastOutput;
    const int32_t firstIn = neck.inPoint, neckLength = neck.length;
    float* const neckCells = neck.buffer;
    auto inAfter = [&](int k) {  // the neck's write position after k ticks
        int32_t in = firstIn + k;
        return in >= neckLength ? in - neckLength : in;
    };
    int known = 0;  // ticks whose neck output is in neckOut
    int32_t neckReadAt = neck.outPoint;  // without the vibrato: where the next piece reads
    const double velocityWide = velocity;
    const float offset = bow.offset, slope = bow.slope;
    float friction = bow.lastOutput;

    // the bow on the stretch's ticks k..k + lanes - 1 (lanes 1..4) from tick s,
    // and the lines' inputs; without `withPow`, false and nothing done where
    // a lane needs pow
    auto bowFour = [&](float* neckWrite, float* bridgeWrite, int s, int k, int lanes, bool withPow)
                       __attribute__((always_inline)) {
        Four fromBridge = loadFour(reflected + k), fromNeck = loadFour(neckOut + s + k);
        if (lanes < 4) {  // lanes past the stretch
            const Mask inside = Mask{0, 1, 2, 3} < lanes;
            fromBridge = inside ? fromBridge : Four{};
            fromNeck = inside ? fromNeck : Four{};
        }
        const FourWide bridgeReflection = -__builtin_convertvector(fromBridge, FourWide);
        const FourWide neckReflection = __builtin_convertvector(fromNeck, FourWide);
        const FourWide difference = velocityWide - (neckReflection + bridgeReflection);
        const Four x = __builtin_convertvector(difference, Four);
        Friction four = frictionOf(x, offset, slope);
        if (four.undecided) {
            if (!withPow) return false;
            four.decide(x, offset, slope, lanes);
        }
        const Four f = four.f;
        const FourWide injected = difference * __builtin_convertvector(f, FourWide);
        const Four toNeck = __builtin_convertvector(bridgeReflection + injected, Four);
        const Four toBridge = __builtin_convertvector(neckReflection + injected, Four);
        if (lanes == 4) {
            storeFour(neckWrite + k, toNeck);
            storeFour(bridgeWrite + k, toBridge);
        } else {
            neckWrite[k] = toNeck[0], bridgeWrite[k] = toBridge[0];
            if (lanes > 1) neckWrite[k + 1] = toNeck[1], bridgeWrite[k + 1] = toBridge[1];
            if (lanes > 2) neckWrite[k + 2] = toNeck[2], bridgeWrite[k + 2] = toBridge[2];
        }
        friction = f[lanes - 1];
        return true;
    };

    for (int s = 0; s < count;) {
        if (!kVibrato && s == known) {
            const int end = count - s < piece ? count : s + piece;
            DlineL ahead = neck;  // the neck's read, ticked on without its writes
            ahead.outPoint = neckReadAt;
            ahead.peek(neckOut + s + 1, end - s);
            neckReadAt += end - s;
            if (neckReadAt >= neckLength) neckReadAt -= neckLength;
            known = end;
        }
        if (s == known) {
            const int end = count - s < piece ? count : s + piece;
            int k = s;
            if (k == 0) {  // the read set before the chunk
                const int32_t at = neck.outPoint, next = at + 1 < neckLength ? at + 1 : 0;
                neckOut[1] = neckCells[at] * neck.omAlpha + neckCells[next] * neck.alpha;
                k = 1;
            }
            // Eight or four at a time, in float: for a lag of at least 2 and
            // below 2^23, in - lag is a whole number less the lag's fraction,
            // so that with c the lag rounded up, the read is at in - c, alpha
            // is c - lag and omAlpha 1 - alpha, each exact: neckRead's values.
            auto readLanes = [&]<class F, class I>(int k, std::type_identity<F>, std::type_identity<I>)
                                 __attribute__((always_inline)) {
                constexpr int kLanes = sizeof(F) / sizeof(float);
                I lanes;
                for (int j = 0; j < kLanes; ++j) lanes[j] = j;
                F lag, here, there;
                __builtin_memcpy(&lag, lags + k - 1, sizeof lag);
                const I whole = __builtin_convertvector(lag, I);
                const I up = whole - (__builtin_convertvector(whole, F) < lag);  // true is -1
                const F alpha = __builtin_convertvector(up, F) - lag;
                const F omAlpha = 1.0f - alpha;
                I in = firstIn + k + lanes;
                in = in >= neckLength ? in - neckLength : in;
                I at = in - up;
                at = at < 0 ? at + neckLength : at;
                const I inStep = (at - lanes) == at[0];
                unsigned long long words[kLanes / 2];
                __builtin_memcpy(words, &inStep, sizeof words);
                unsigned long long all = ~0ull;
                for (unsigned long long w : words) all &= w;
                if (all == ~0ull && at[0] + kLanes < neckLength) {
                    // the usual case: neighbouring pairs, in kLanes + 1 cells
                    __builtin_memcpy(&here, neckCells + at[0], sizeof here);
                    __builtin_memcpy(&there, neckCells + at[0] + 1, sizeof there);
                } else {
                    const I next = at + 1 < neckLength ? at + 1 : I{};
                    for (int j = 0; j < kLanes; ++j) here[j] = neckCells[at[j]], there[j] = neckCells[next[j]];
                }
                const F y = here * omAlpha + there * alpha;
                __builtin_memcpy(neckOut + k + 1, &y, sizeof y);
            };
            using Eight = float __attribute__((vector_size(32)));
            using EightInts = int __attribute__((vector_size(32)));
            if (kEight)  // where eight lanes are one register
                for (; k + 8 <= end; k += 8) readLanes(k, std::type_identity<Eight>{}, std::type_identity<EightInts>{});
            for (; k + 4 <= end; k += 4) readLanes(k, std::type_identity<Four>{}, std::type_identity<Mask>{});
            for (; k < end; ++k) {
                int32_t at;
                float alpha, omAlpha;
                neckOut[k + 1] = neckRead(neck, inAfter(k), lags[k - 1], at, alpha, omAlpha);
            }
            known = end;
        }
        const int32_t bridgeAhead = bridge.readAhead();
        int m = unwrapped(neck, bridge, known - s);
        if (bridgeAhead < m) m = bridgeAhead;
        if (m > 4) m = m / 4 * 4;
        if (m <= 0) {  // one step alone: the bridge's pair wraps round, or it reads no cell ahead
            const double bridgeReflection = -reflection.tick(bridge.lastOutput);
            const double neckReflection = neckOut[s];
            const double difference = velocity - (neckReflection + bridgeReflection);
            bow.lastOutput = friction;
            const double injected = difference * bow.tick(static_cast<float>(difference));
            friction = bow.lastOutput;
            neckCells[neck.inPoint] = static_cast<float>(bridgeReflection + injected);
            if (++neck.inPoint >= neckLength) neck.inPoint = 0;
            bridge.tick(static_cast<float>(neckReflection + injected));
            out[s] = body.tick(bridge.lastOutput);
            ++s;
            continue;
        }
        const float* const bridgeRead = bridge.buffer + bridge.outPoint;
        const float bridgeAlpha = bridge.alpha, bridgeOmAlpha = bridge.omAlpha;
        for (int k = 0; k < m; ++k) bridgeOut[k] = bridgeRead[k] * bridgeOmAlpha + bridgeRead[k + 1] * bridgeAlpha;
        float last = bridge.lastOutput;
#pragma GCC unroll 2
        for (int k = 0; k < m; ++k) {
            reflected[k] = reflection.tick(last);
            last = bridgeOut[k];
            out[s + k] = body.tick(last);
        }
        float* const neckWrite = neckCells + neck.inPoint;
        float* const bridgeWrite = bridge.buffer + bridge.inPoint;
        const int whole = m / 4 * 4;
        for (int k = 0;;) {  // pow's call kept out of the inner loop
            while (k < whole && bowFour(neckWrite, bridgeWrite, s, k, 4, false)) k += 4;
            if (k >= whole) break;
            bowFour(neckWrite, bridgeWrite, s, k, 4, true);
            k += 4;
        }
        if (whole < m) bowFour(neckWrite, bridgeWrite, s, whole, m - whole, true);
        neck.inPoint = cellsOn(neck.inPoint, m, neckLength);
        bridge.inPoint = cellsOn(bridge.inPoint, m, bridge.length);
        bridge.outPoint += m;
        bridge.lastOutput = bridgeOut[m - 1];
        s += m;
    }
    if (kVibrato) {  // the read the last tick's delay setting leaves
        int32_t at;
        float alpha, omAlpha;
        neckRead(neck, inAfter(count), lags[count - 1], at, alpha, omAlpha);
        neck.outPoint = at;
        neck.alpha = alpha;
        neck.omAlpha = omAlpha;
    } else {
        neck.outPoint = neckReadAt;
    }
    neck.lastOutput = neckOut[count];
    bow.lastOutput = friction;
    neckLine = neck;
    bridgeLine = bridge;
    reflectionFilter = reflection;
    bodyFilter = body;
    bowTable = bow;
    return true;
}

// stringChunk in each copy, in a small frame of its own.
template <bool kVibrato>
[[gnu::noinline]] bool stringChunkSteps(DlineL& neck, DlineL& bridge, OnePole& reflection, BiQuad& body,
                                        BowTable& bow, const float* v, int count, float base, float depth,
                                        float length, float* __restrict out, float velocity) {
    return stringChunk<false, kVibrato>(neck, bridge, reflection, body, bow, v, count, base, depth, length, out,
                                        velocity);
}
template <bool kVibrato>
[[gnu::noinline]] ZEMBRATI_V3 bool stringChunkStepsV3(DlineL& neck, DlineL& bridge, OnePole& reflection,
                                                      BiQuad& body, BowTable& bow, const float* v, int count,
                                                      float base, float depth, float length,
                                                      float* __restrict out, float velocity) {
    return stringChunk<true, kVibrato>(neck, bridge, reflection, body, bow, v, count, base, depth, length, out,
                                       velocity);
}

}  // namespace

void Bowed::create(zpd::Ports& ports) {
    ports.signalOutlet();
    ports.forwardingInlet("bpos");
    ports.forwardingInlet("bv");
    ports.forwardingInlet("vf");
    ports.forwardingInlet("va");
    ports.forwardingInlet("freq");

    frictionSlope = 0.5f;
    bowPosition = 0.15f;
    bowVelocity = 0.5f;
    vibratoFreq = 0.5f;
    vibratoAmp = 0.05f;
    frequency = 440.0f;

    sampleRate = host::sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;

    neckDelay.init(882);
    bridgeDelay.init(441);
    vibrato.init();
    neckDelay.clear();
    bridgeDelay.clear();
    reflectionFilter.init();
    bowTable.slope = 3.0f;
    neckDelay.setDelay(100.0f);
    bridgeDelay.setDelay(29.0f);
    reflectionFilter.setPole(static_cast<float>(0.6 - 2205.0 / sampleRate));
    reflectionFilter.setGain(0.95f);
    bodyFilter.init();
    bodyFilter.setResonance(500.0f, 0.85f, sampleRate);
    bodyFilter.setEqualGainZeroes();
    bodyFilter.setGain(0.2f);

    applyFrequency(frequency);  // appliedBowPosition is still 0 here
    vibrato.rate = 1024.0f * 5.925f * oneOverSampleRate;
    appliedBowPosition = 0.127236f;
    lastFrequency = frequency;

    host::post("scritch, scritch, SCRITCH...");
}

void Bowed::destroy() {
    bridgeDelay.free();
    neckDelay.free();
}

void Bowed::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    oneOverSampleRate = 1.0f / sampleRate;
    reflectionFilter.setPole(static_cast<float>(0.6 - 2205.0 * oneOverSampleRate));
    d.addFastest<&Bowed::perform, &Bowed::performV3>(this, d.vector(1), d.length());
}

void Bowed::applyFrequency(float f) {
    if (f < 20.0f) f = 20.0f;
    baseDelay = static_cast<float>(sampleRate / f - 4.0);
    bridgeDelay.setDelay(appliedBowPosition * baseDelay);
    neckDelay.setDelay((1.0f - appliedBowPosition) * baseDelay);
}

// The block is worked in stretches over which neither side of the string
// reads a cell the stretch writes: the bridge side is read ahead, and the
// neck side's outputs for a piece of the chunk are worked out first, from its
// vibrato's delay settings or read ahead as the bridge's (stringChunk). Over a
// stretch only the bridge's reflection filter and the body filter are
// recursions; the bow is feed-forward. Every operation is the one the
// per-sample step does. A neck whose delay is under two samples, or one that
// the vibrato swings out of its line, takes the paths below stringChunk:
// under the vibrato stretches of whole fours between single steps, with the
// neck's read positions still worked out first, and without it stretches as
// long as both sides read ahead.
template <bool kV3>
[[gnu::always_inline]] inline void Bowed::render(float* __restrict out, int n) {
    // A NaN or infinity anywhere in the loop reaches every part of it within
    // a sample, so a poisoned string restarts from rest as a whole.
    if (guard::anyBad(neckDelay.lastOutput, bridgeDelay.lastOutput, reflectionFilter.previousOutput,
                      bodyFilter.state[0], bodyFilter.state[1])) {
        neckDelay.clear();
        bridgeDelay.clear();
        reflectionFilter.clear();
        bodyFilter.clear();
    }
    guard::states(reflectionFilter.previousOutput, bodyFilter.state[0], bodyFilter.state[1]);
    guard::line(neckDelay);
    guard::line(bridgeDelay);

    const float slope = frictionSlope, position = bowPosition, velocity = bowVelocity;
    const float vibratoRate = vibratoFreq, depth = vibratoAmp, f = frequency;

    if (f != lastFrequency) {
        applyFrequency(f);
        lastFrequency = f;
    }
    vibrato.rate = 1024.0f * oneOverSampleRate * vibratoRate;
    bowTable.slope = slope;
    if (position != appliedBowPosition) {
        appliedBowPosition = position;
        bridgeDelay.setDelay(baseDelay * position);
        neckDelay.setDelay(baseDelay * (1.0f - appliedBowPosition));
    }

    if (!neckDelay.buffer || !bridgeDelay.buffer) {  // a string without both halves is silent
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }

    // Local copies: the output vector cannot alias them, so the loop state
    // stays in registers.
    DlineL neck = neckDelay, bridge = bridgeDelay;
    OnePole reflection = reflectionFilter;
    BiQuad body = bodyFilter;
    BowTable bow = bowTable;
    const float neckLength = (1.0f - appliedBowPosition) * baseDelay, length = baseDelay;
    const bool vibrate = depth > 0.0f;
    // One sample as the algorithm reads, with the vibrato's value for it.
    auto step = [&](float* y, float v) __attribute__((always_inline)) {
        const double bridgeReflection = -reflection.tick(bridge.lastOutput);
        const double neckReflection = neck.lastOutput;
        const double difference = velocity - (neckReflection + bridgeReflection);
        const double injected = difference * bow.tick(static_cast<float>(difference));
        neck.tick(static_cast<float>(bridgeReflection + injected));
        bridge.tick(static_cast<float>(neckReflection + injected));
        if (vibrate) neck.setDelay(neckLength + v * depth * length);
        *y = body.tick(bridge.lastOutput);
    };
    // without the vibrato the neck is read ahead as the bridge is (the
    // vibrating paths look at each chunk)
    const int32_t ahead = vibrate ? 0 : std::max(0, std::min(bridge.readAhead(), neck.readAhead()));
    float v[kChunk], reflected[kChunk], neckBefore[kChunk], bridgeIn[kChunk], neckIn[kChunk];
    float neckOut[kChunk], bridgeOut[kChunk];
    NeckReads reads;  // where the vibrating neck reads in the chunk
    for (int c = 0; c < n; c += kChunk) {
        const int size = n - c < kChunk ? n - c : kChunk;
        if (vibrate) {
            vibrato.ticks<kV3>(v, size);
            if (kV3 ? stringChunkStepsV3<true>(neck, bridge, reflection, body, bow, v, size, neckLength, depth,
                                               length, out + c, velocity)
                    : stringChunkSteps<true>(neck, bridge, reflection, body, bow, v, size, neckLength, depth, length,
                                             out + c, velocity))
                continue;
            const int32_t bridgeAhead = bridge.readAhead();
            // the neck's reads far enough behind for any stretch (but the
            // first, whose read was set before the chunk), or each looked at
            const bool farBehind = reads.fill(neck, v, size, neckLength, depth, length) >= bridgeAhead + 2;
            for (int s = 0; s < size;) {
                const int room = unwrapped(neck, bridge, size - s);
                int m = room < bridgeAhead ? room : bridgeAhead;
                if (m >= 4 && (!farBehind || s == 0)) m = unwrittenReads(neck, reads.at + s, m);
                m = m / 4 * 4;  // whole fours: no stretch ends in part of one
                if (m >= 4) {
                    if (kV3) vibratingStretchStepsV3(neck, bridge, reflection, body, bow, reads, s, out + c + s, m, velocity);
                    else vibratingStretchSteps(neck, bridge, reflection, body, bow, reads, s, out + c + s, m, velocity);
                    s += m;
                    continue;
                }
                // a bridge too short for stretches, or a wrap or a recent cell near
                const int count = bridgeAhead < 4 || room < 4 ? room : 4;
                const int done =
                    kV3 ? vibratingStepsV3(neck, bridge, reflection, body, bow, reads, s, out + c + s, count, velocity)
                        : vibratingSteps(neck, bridge, reflection, body, bow, reads, s, out + c + s, count, velocity);
                s += done;
                if (s < size && (done < count || count == room)) {  // a step that needs pow, or that wraps
                    step(out + c + s, v[s]);
                    ++s;
                }
            }
            continue;
        }
        if (kV3 ? stringChunkStepsV3<false>(neck, bridge, reflection, body, bow, nullptr, size, 0.0f, 0.0f, 0.0f,
                                            out + c, velocity)
                : stringChunkSteps<false>(neck, bridge, reflection, body, bow, nullptr, size, 0.0f, 0.0f, 0.0f,
                                          out + c, velocity))
            continue;
        // without the vibrato: stretches as long as both sides read ahead
        for (int s = 0; s < size;) {
            const int m = size - s < ahead ? size - s : ahead;
            if (m == 0) {
                step(out + c + s, 0.0f);
                ++s;
                continue;
            }
            bridge.peek(bridgeOut, m);
            neck.peek(neckOut, m);
            float last = bridge.lastOutput;
            for (int k = 0; k < m; ++k) {
                reflected[k] = reflection.tick(last);
                last = bridgeOut[k];
            }
            neckBefore[0] = neck.lastOutput;
            for (int k = 1; k < m; ++k) neckBefore[k] = neckOut[k - 1];
            double difference[kChunk];
            for (int k = 0; k < m; ++k) {
                difference[k] = velocity - (static_cast<double>(neckBefore[k]) + -static_cast<double>(reflected[k]));
                bridgeIn[k] = static_cast<float>(difference[k]);
            }
            bow.ticks(bridgeIn, neckIn, m);  // the friction, in neckIn for now
            for (int k = 0; k < m; ++k) {
                const double injected = difference[k] * neckIn[k];
                neckIn[k] = static_cast<float>(-static_cast<double>(reflected[k]) + injected);
                bridgeIn[k] = static_cast<float>(static_cast<double>(neckBefore[k]) + injected);
            }
            neck.commit(neckIn, m, neckOut[m - 1]);
            bridge.commit(bridgeIn, m, bridgeOut[m - 1]);
            for (int k = 0; k < m; ++k) out[c + s + k] = body.tick(bridgeOut[k]);
            s += m;
        }
    }
    neckDelay = neck;
    bridgeDelay = bridge;
    reflectionFilter = reflection;
    bodyFilter = body;
    bowTable = bow;
}

void Bowed::perform(float* out, int n) { render<false>(out, n); }
ZEMBRATI_V3 void Bowed::performV3(float* out, int n) { render<true>(out, n); }

void bowed_setup() {
    zpd::Class<Bowed>("bowed~")
        .signalInlet()
        .onFloat<&Bowed::frictionSlope>()
        .method<&Bowed::bowPosition>("bpos")
        .method<&Bowed::bowVelocity>("bv")
        .method<&Bowed::vibratoFreq>("vf")
        .method<&Bowed::vibratoAmp>("va")
        .method<&Bowed::frequency>("freq");
}
