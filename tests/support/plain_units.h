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
    float previous = 0.0f, last = 0.0f;
    float tick(float x) {
        const float t = 0.5f * x, y = t + 1.0f * previous;
        previous = t;
        return last = y;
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
    float a1 = 0, a2 = 0, b1 = 0, b2 = 0, gain = 1, w1 = 0, w2 = 0, last = 0;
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
        return last = y;
    }
};

// The lips: the filter's output squared (in double) and clipped mixes mouth and bore.
struct Lips {
    BiQuad filter;
    float last = 0;
    void setFreq(float f, float sr) {
        filter.a1 = float(1.994 * std::cos(6.283185307 * f / (sr >= 22050 ? sr : 22050.0)));
        filter.a2 = -0.994009f;
        filter.gain = 0.03f;
    }
    float tick(float mouth, float bore) {
        double t = filter.tick(mouth - bore);
        t = t * t;
        if (t > 1.0) t = 1.0;
        return last = float(t * mouth + (1.0 - t) * bore);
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

// With a record of the last value, for the classes that keep one.
inline float bow(float offset, float slope, float x, float& last) {
    const float s = (x + offset) * slope;
    const double y = std::pow(std::fabs(double(s)) + 0.75, -4.0);
    return last = float(y > 1.0 ? 1.0 : y);
}
inline float bow(float offset, float slope, float x) {
    float last;
    return bow(offset, slope, x, last);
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

// The same bits, but any NaN matches any NaN (its sign is not arithmetic's to keep).
inline bool sameBits(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::signbit(a) == std::signbit(b) && a == b;
}

// A state word of the object against the reference's: `what` names it.
#define EXPECT_SAME_WORD(object, reference) \
    EXPECT_TRUE(plain::sameBits(object, reference)) << #object << " is " << (object) << ", not " << (reference)

// A library filter against a plain one: the state its ticks leave.
template <class F> void expectSameFilter(const F& f, const OnePole& r) {
    EXPECT_SAME_WORD(f.previousOutput, r.previous);
    EXPECT_SAME_WORD(f.lastOutput, r.previous);
}
template <class F> void expectSameFilter(const F& f, const PoleZero& r) {
    EXPECT_SAME_WORD(f.previousInput, r.previousIn);
    EXPECT_SAME_WORD(f.previousOutput, r.previousOut);
    EXPECT_SAME_WORD(f.lastOutput, r.previousOut);
}
template <class F> void expectSameFilter(const F& f, const BiQuad& r) {
    EXPECT_SAME_WORD(f.state[0], r.w1);
    EXPECT_SAME_WORD(f.state[1], r.w2);
    EXPECT_SAME_WORD(f.lastOutput, r.last);
}

// A library delay line against a plain one: positions, interpolation, last
// output and every cell.
template <class Line, class Plain> void expectSameLine(const Line& d, const Plain& r, const char* name) {
    SCOPED_TRACE(name);
    EXPECT_EQ(d.inPoint, r.in);
    EXPECT_EQ(d.outPoint, r.out);
    EXPECT_SAME_WORD(d.lastOutput, r.last);
    if constexpr (requires { r.omAlpha; }) {
        EXPECT_SAME_WORD(d.alpha, r.alpha);
        EXPECT_SAME_WORD(d.omAlpha, r.omAlpha);
    }
    if constexpr (requires { r.coeff; }) {
        EXPECT_SAME_WORD(d.lastIn, r.lastIn);
        EXPECT_SAME_WORD(d.coeff, r.coeff);
    }
    ASSERT_EQ(d.length, r.length);
    for (int32_t i = 0; i < d.length; ++i)
        if (!sameBits(d.buffer[i], r.cells[i])) {
            ADD_FAILURE() << "cell " << i << " is " << d.buffer[i] << ", not " << r.cells[i];
            return;
        }
}

// A reference's handlers: the value of a message stored in the field its selector names.
struct Field {
    const char* selector;
    float* field;
};
inline void store(const std::string& selector, float value, std::initializer_list<Field> fields) {
    for (const Field& f : fields)
        if (selector == f.selector) *f.field = value;
}

// The plucked instruments' own messages: "bang" asks for a pluck at the next
// block, "setmic" picks one of the twelve body responses at once.
inline void storePluck(const std::string& selector, float value, bool& pending, int& mic) {
    if (selector == "bang") pending = true;
    if (selector == "setmic") mic = (int(value) % 12 + 12) % 12;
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

// Both copies of the perform routines where this build and CPU run both
// (host/cpu.h), each under a trace: `check(copyName)`.
inline void forEachCopy(const std::function<void(const char*)>& check) {
    for (cpu::Copy copy : {cpu::Copy::Second, cpu::Copy::First}) {
        if (copy == cpu::Copy::Second && !cpu::secondCopiesRun()) continue;
        const char* name = copy == cpu::Copy::First ? "first" : "second";
        cpu::forced = copy;
        SCOPED_TRACE(::testing::Message() << name << " copy");
        check(name);
        cpu::forced = cpu::Copy::Chosen;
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
            // and the state the run leaves, where the reference can show it
            if constexpr (requires { reference.expectSameState(*o); }) reference.expectSameState(*o);
            check(got, 64);
        }
    });
}

// With a NaN or an infinity reaching its state mid-block, `className` plays
// the same on both copies of its perform routine (NaN matching NaN), in
// blocks of 64 and of 1000: `speak` sets it playing, `poison` breaks it
// after 30 blocks of 64.
template <class State>
void expectCopiesAgreeWhenPoisoned(const std::string& className, const std::function<void(sim::Object&)>& speak,
                                   const std::function<void(State&)>& poison) {
    if (!cpu::secondCopiesRun()) GTEST_SKIP() << "one copy only here";
    for (int blockSize : {64, 1000}) {
        std::vector<float> played[2];
        for (int copy = 0; copy < 2; ++copy) {
            cpu::forced = copy == 1 ? cpu::Copy::First : cpu::Copy::Second;
            rng::seed(1);
            auto o = itest::makeAt(className, 44100, blockSize);
            speak(*o);
            o->run(30 * 64 / blockSize + 1);
            poison(o->as<State>());
            played[copy] = o->run(8000 / blockSize + 1);
            cpu::forced = cpu::Copy::Chosen;
        }
        ASSERT_EQ(played[0].size(), played[1].size());
        int bad = 0;
        for (std::size_t i = 0; i < played[0].size(); ++i) {
            ASSERT_TRUE(sameBits(played[0][i], played[1][i]))
                << className << " in blocks of " << blockSize << ", sample " << i << ": " << played[0][i] << " and "
                << played[1][i];
            bad += !std::isfinite(played[0][i]);
        }
        EXPECT_GT(bad, 0) << "the poison reached the output";
    }
}

}  // namespace plain
