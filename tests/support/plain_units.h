// The unit generators as their algorithms read, in plain code of their own:
// the step-by-step references the instrument tests compare the classes with.
// Nothing here calls the library's unit generators, so a fault in one of them
// shows in every instrument built on it. Wraps are the plain while loops,
// with no guards: the scripted sequences stay where those loops are safe.
// Where a step is computed in double, it says so; everything stored is a float.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "host/cpu.h"
#include "host/random.h"
#include "instrument_testing.h"
#include "sim.h"

namespace plain {

inline float noise() { return float((rng::draw() + (-16384.0)) * 6.103516e-05); }

struct Vibrato {
    float table[1024];
    float rate = 1.0f, phase = 0.0f;
    Vibrato() {
        for (int i = 0; i < 1024; ++i) table[i] = float(std::sin(6.283185307 * i / 1024));
    }
    float tick() {
        phase = phase + rate;
        while (phase >= 1024) phase -= 1024;
        while (phase < 0) phase += 1024;
        const int i = int(phase);
        const float frac = phase - i;
        const float next = i == 1023 ? table[0] : table[i + 1];
        return table[i] + frac * (next - table[i]);
    }
};

struct OnePole {
    float pole = 0.9f, gain = 1.0f, inputGain = 0.1f, previous = 0.0f;
    void setPole(float p) { pole = p, inputGain = p > 0 ? gain * (1 - p) : gain * (1 + p); }
    void setGain(float g) { gain = g, inputGain = pole > 0 ? g * (1 - pole) : g * (1 + pole); }
    float tick(float x) { return previous = pole * previous + inputGain * x; }
};

struct OneZero {  // always the two-point average
    float previous = 0.0f;
    float tick(float x) {
        const float t = 0.5f * x, y = t + 1.0f * previous;
        previous = t;
        return y;
    }
};

struct PoleZero {
    float previousIn = 0.0f, previousOut = 0.0f;
    float tick(float x) {
        const float y = float(x - previousIn + 0.99 * previousOut);
        previousIn = x, previousOut = y;
        return y;
    }
};

struct BiQuad {
    float a1 = 0, a2 = 0, b1 = 0, b2 = 0, gain = 1, w1 = 0, w2 = 0;
    void resonance(float f, float radius, float sr) {
        a2 = -(radius * radius);
        a1 = float(2.0 * radius * std::cos(6.283185307 * f / (sr > 0 ? sr : 44100.0)));
    }
    void equalGainZeroes() { b1 = 0.0f, b2 = -1.0f; }
    void clear() { w1 = w2 = 0.0f; }
    float tick(float x) {
        const float w = gain * x + a1 * w1 + a2 * w2;
        const float y = w + b1 * w1 + b2 * w2;
        w2 = w1, w1 = w;
        return y;
    }
};

// The lips: the filter's output squared (in double) and clipped mixes mouth and bore.
struct Lips {
    BiQuad filter;
    void setFreq(float f, float sr) {
        filter.a1 = float(1.994 * std::cos(6.283185307 * f / (sr >= 22050 ? sr : 22050.0)));
        filter.a2 = -0.994009f;
        filter.gain = 0.03f;
    }
    float tick(float mouth, float bore) {
        double t = filter.tick(mouth - bore);
        t = t * t;
        if (t > 1.0) t = 1.0;
        return float(t * mouth + (1.0 - t) * bore);
    }
};

inline float jet(float x) {
    const double v = x;
    double y = v * (v * v - 1.0);
    return float(y > 1.0 ? 1.0 : y < -1.0 ? -1.0 : y);
}

inline float reed(float offset, float slope, float x) {
    float y = offset + slope * x;
    if (y > 1.0f) y = 1.0f;
    if (y < -1.0f) y = -1.0f;
    return y;
}

inline float bow(float offset, float slope, float x) {
    const float s = (x + offset) * slope;
    const double y = std::pow(std::fabs(double(s)) + 0.75, -4.0);
    return float(y > 1.0 ? 1.0 : y);
}

// The three delay lines: write, then read.
struct Line {
    std::vector<float> cells;
    int32_t in = 0, out = 0, length;
    float last = 0.0f;
    explicit Line(int32_t n) : cells(n), out(n / 2), length(n) {}
    void advance(int32_t& p) const {
        if (++p >= length) p = 0;
    }
};

struct LinearLine : Line {
    float alpha = 0.0f, omAlpha = 0.0f;
    using Line::Line;
    void setDelay(float lag) {
        double p = lag > length - 1 ? in + 1.0 : in - double(lag);
        while (p < 0) p += length;
        while (p >= length) p -= length;
        out = int32_t(p);
        alpha = float(p - out);
        omAlpha = float(1.0 - alpha);
    }
    float tick(float x) {
        cells[in] = x;
        advance(in);
        float y = cells[out] * omAlpha;
        ++out;
        if (out < length) {
            y += cells[out] * alpha;
        } else {
            y += cells[0] * alpha;
            out -= length;
        }
        return last = y;
    }
};

struct AllpassLine : Line {
    float alpha = 0.0f, coeff = 0.0f, lastIn = 0.0f;
    using Line::Line;
    void setDelay(float lag) {
        double p = lag > length - 1 ? in + 1.0 : lag < 0.1 ? in + 0.8999999999 : in - lag + 1.0;
        if (p < 0) p += length;
        if (p >= length) p -= length;
        out = int32_t(p);
        alpha = float(1.0 + out - p);
        if (alpha < 0.1) {
            advance(out);
            alpha = float(alpha + 1.0);
        }
        coeff = (1 - alpha) / (1 + alpha);
    }
    float tick(float x) {
        cells[in] = x;
        advance(in);
        const float t = cells[out];
        advance(out);
        last = coeff * t + lastIn - coeff * last;
        lastIn = t;
        return last;
    }
};

struct WholeLine : Line {
    explicit WholeLine(int32_t n) : Line(n + 1) {}
    void setDelay(float lag) {
        out = lag > length - 1 ? in + 1 : in - int32_t(lag);
        while (out < 0) out += length;
        while (out >= length) out -= length;
    }
    void clear() {
        std::fill(cells.begin(), cells.end(), 0.0f);
        last = 0.0f;
    }
    float tick(float x) {
        cells[in] = x;
        advance(in);
        last = cells[out];
        advance(out);
        return last;
    }
};

// A one-shot table of `length` samples and its guard.
struct OneShot {
    std::vector<float> data;
    int32_t length;
    bool finished = false, interpolate = false;
    float time = 0, rate = 1, last = 0;
    explicit OneShot(std::vector<float> d) : data(std::move(d)), length(int32_t(data.size()) - 1) {}
    void setRate(float r) { rate = r, interpolate = std::fmod(double(r), 1.0) > 0; }
    void reset() { finished = false, time = 0, last = 0; }
    void tick() {
        if (finished) return;
        const int32_t i = int32_t(time);
        last = interpolate ? data[i] + (time - i) * (data[i + 1] - data[i]) : data[i];
        time = time + rate;
        if (time >= length) finished = true;
        else if (time < 0) time = 0;
    }
};

// ---- scripted comparison ---------------------------------------------------

// A reference's handlers: the value of a message stored in the field its selector names.
struct Field {
    const char* selector;
    float* field;
};
inline void store(const std::string& selector, float value, std::initializer_list<Field> fields) {
    for (const Field& f : fields)
        if (selector == f.selector) *f.field = value;
}

// A message before block `block`, to the object and to the reference.
struct Cue {
    int block;
    std::string selector;  // "float", "bang" or a selector
    float value = 0;
};

// Plays `cues` over `blocks` blocks of `blockSize` into `object` and into
// `reference` (`set(selector, value)` stores, `block(out, n)` renders one block
// and appends it), each from the same state of the shared generator, and
// returns both renderings.
template <class Reference>
std::pair<std::vector<float>, std::vector<float>> renderBoth(sim::Object& object, Reference& reference,
                                                            const std::vector<Cue>& cues, int blocks,
                                                            int blockSize) {
    std::vector<float> got, want;
    for (int b = 0; b < blocks; ++b) {
        for (const Cue& c : cues)
            if (c.block == b) itest::send(object, c.selector, c.value), reference.set(c.selector, c.value);
        const std::uint32_t seed = rng::state;
        const auto y = object.process()[0];
        got.insert(got.end(), y.begin(), y.end());
        const std::uint32_t after = rng::state;
        rng::state = seed;
        reference.block(want, blockSize);
        if (rng::state != after) ADD_FAILURE() << "block " << b << " drew a different count of noise";
        rng::state = after;
    }
    return {got, want};
}

// The cues and length of a script written for blocks of 64, for blocks of
// `blockSize`: each cue at the block that holds its sample.
inline std::vector<Cue> forBlockSize(std::vector<Cue> cues, int blockSize) {
    for (Cue& c : cues) c.block = c.block * 64 / blockSize;
    return cues;
}

// Both copies of the perform routines where this build and CPU have both
// (host/cpu.h), each under a trace: `check(copyName)`.
inline void forEachCopy(const std::function<void(const char*)>& check) {
    for (bool baseline : {false, true}) {
        if (!baseline && !cpu::useV3()) continue;
        cpu::baselineOnly = baseline;
        SCOPED_TRACE(baseline ? "baseline copy" : "x86-64-v3 copy");
        check(baseline ? "baseline" : "x86-64-v3");
        cpu::baselineOnly = false;
    }
}

struct Run {
    float rate;
    int blockSize;
};

// The block sizes and rates the comparisons run: Pd's default block, then
// sizes from 1 to 2048 that meet the instruments' stretches differently, at
// four rates.
inline const std::vector<Run>& runs() {
    static const std::vector<Run> runs = {{44100, 64},  {48000, 37},  {44100, 1},    {22050, 2},
                                          {48000, 3},   {96000, 17},
                                          {44100, 100}, {48000, 128}, {22050, 255},  {96000, 256},
                                          {44100, 511}, {48000, 1000}, {44100, 2048}, {96000, 2048}};
    return runs;
}

// A fresh `className` against a fresh Reference(rate), bit for bit over the
// cues (written for blocks of 64 and moved to each block size), for every
// run and both copies of the perform routine; `prepare` may fill in what both
// must share before the first block, `check` looks at what was played (that it
// sounded where it should), in blocks of 64.
template <class Reference>
void expectSamplesAsWritten(const std::string& className, const std::vector<Cue>& cues, int blocks,
                            const std::function<void(const std::vector<float>&, int blockSize)>& check,
                            const std::function<void(sim::Object&)>& prepare = {},
                            const std::vector<Run>& runs = plain::runs()) {
    forEachCopy([&](const char*) {
        for (const Run& r : runs) {
            SCOPED_TRACE(::testing::Message() << className << " at " << r.rate << " in blocks of " << r.blockSize);
            auto o = itest::makeAt(className, r.rate, r.blockSize);
            if (prepare) prepare(*o);
            Reference reference(r.rate);
            const int count = (blocks * 64 + r.blockSize - 1) / r.blockSize;
            auto [got, want] = renderBoth(*o, reference, forBlockSize(cues, r.blockSize), count, r.blockSize);
            got.resize(std::size_t(blocks) * 64);
            want.resize(got.size());
            EXPECT_TRUE(itest::sameSamples(got, want));
            check(got, 64);
        }
    });
}

}  // namespace plain
