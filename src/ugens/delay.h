// Circular delay lines: allpass-interpolated, linearly interpolated and whole-sample.
// A line without a buffer (never initialised, or its allocation failed) outputs 0
// and touches nothing.
#pragma once
#include <cstdint>

// `count` cells from `from` on, wrapping at `length`, out to y; and back in
// from x, `at` moving on past them. In runs that need no wrap.
[[gnu::always_inline]] inline void copyOut(const float* buffer, int32_t length, int32_t from, float* __restrict y,
                                           int32_t count) {
    for (int32_t k = 0; k < count;) {
        const int32_t run = count - k < length - from ? count - k : length - from;
        for (int32_t i = 0; i < run; ++i) y[k + i] = buffer[from + i];
        k += run;
        from = 0;
    }
}
[[gnu::always_inline]] inline void copyIn(float* buffer, int32_t length, int32_t& at, const float* __restrict x,
                                          int32_t count) {
    for (int32_t k = 0; k < count;) {
        const int32_t run = count - k < length - at ? count - k : length - at;
        for (int32_t i = 0; i < run; ++i) buffer[at + i] = x[k + i];
        k += run;
        at += run;
        if (at >= length) at = 0;
    }
}

struct DlineA {
    float* buffer;
    int32_t inPoint, outPoint, length;
    float alpha, coeff, lastIn, lastOutput;

    void init(int32_t n);
    void clear();
    void setDelay(float lag);
    void free();

    // A stretch of ticks whose reads all take cells written before it (0
    // without a buffer): their cells are known before their inputs.
    int32_t readAhead() const {
        if (!buffer) return 0;
        const int32_t behind = inPoint - outPoint;
        return behind < 0 ? behind + length : behind;
    }
    // The outputs of the next `count` ticks (at most readAhead()), ticking
    // nothing but the allpass: its state then is that of the last of them.
    [[gnu::always_inline]] inline void peek(float* __restrict y, int32_t count) {
        cells(y, count);
        float in = lastIn, out = lastOutput;
        for (int32_t k = 0; k < count; ++k) y[k] = pass(y[k], in, out);
        lastIn = in;
        lastOutput = out;
    }
    // peek in two halves, for a caller that runs the allpass beside its own
    // recursion: the cells of the next `count` ticks, then the allpass step
    // on each in turn (in and out start as lastIn and lastOutput and go back
    // into them after the last).
    [[gnu::always_inline]] inline void cells(float* __restrict y, int32_t count) const {
        copyOut(buffer, length, outPoint, y, count);
    }
    float pass(float t, float& in, float& out) const {
        out = coeff * t + in - coeff * out;
        in = t;
        return out;
    }
    // The inputs of the `count` ticks that peek gave.
    [[gnu::always_inline]] inline void commit(const float* __restrict x, int32_t count) {
        copyIn(buffer, length, inPoint, x, count);
        outPoint += count;
        if (outPoint >= length) outPoint -= length;
    }

    float tick(float x) {
        if (!buffer) return 0.0f;
        buffer[inPoint] = x;
        if (++inPoint >= length) inPoint = 0;
        const float t = buffer[outPoint];
        if (++outPoint >= length) outPoint = 0;
        const float y = coeff * t + lastIn - coeff * lastOutput;
        lastIn = t;
        lastOutput = y;
        return y;
    }
};

struct DlineL {
    float* buffer;
    int32_t inPoint, outPoint, length;
    float alpha, omAlpha, spare, lastOutput;

    void init(int32_t n);
    void clear();
    // Inline for ordinary lags (a vibrato moves the delay every sample); the
    // same result as setDelayGeneral, which takes every other value.
    void setDelay(float lag) {
        if (!(buffer && lag >= 0.0f && lag <= length - 1)) return setDelayGeneral(lag);
        setOrdinaryDelay(lag);
    }
    // setDelay on a line with a buffer, for a lag in 0..length - 1.
    void setOrdinaryDelay(float lag) {
        double pointer = inPoint - static_cast<double>(lag);
        if (pointer < 0.0) {
            pointer += length;
            if (pointer >= length) pointer = 0.0;  // a tiny negative position
        }
        outPoint = static_cast<int32_t>(pointer);
        alpha = static_cast<float>(pointer - outPoint);
        omAlpha = static_cast<float>(1.0 - alpha);
    }
    void setDelayGeneral(float lag);
    void free();

    // A stretch of ticks whose reads all take cells written before it: up to
    // this many outputs are known before their inputs (0 without a buffer).
    int32_t readAhead() const {
        if (!buffer) return 0;
        const int32_t behind = inPoint - outPoint;
        return (behind < 0 ? behind + length : behind) - 1;
    }
    // The outputs of the next `count` ticks (at most readAhead()), ticking nothing.
    [[gnu::always_inline]] inline void peek(float* __restrict y, int32_t count) const {
        int32_t o = outPoint, k = 0;
        while (k < count) {
            const int32_t run = count - k < length - 1 - o ? count - k : length - 1 - o;
            for (int32_t i = 0; i < run; ++i) y[k + i] = buffer[o + i] * omAlpha + buffer[o + i + 1] * alpha;
            k += run;
            o += run;
            if (k < count) {  // the pair that wraps to cell 0
                y[k++] = buffer[o] * omAlpha + buffer[0] * alpha;
                o = 0;
            }
        }
    }
    // The `count` ticks whose outputs peek gave (the last being `last`), with inputs x.
    [[gnu::always_inline]] inline void commit(const float* __restrict x, int32_t count, float last) {
        copyIn(buffer, length, inPoint, x, count);
        outPoint += count;
        if (outPoint >= length) outPoint -= length;
        lastOutput = last;
    }
    // `count` ticks on inputs known beforehand, their outputs into y: in
    // stretches of readAhead() where the delay allows, else one by one.
    [[gnu::always_inline]] inline void ticks(const float* __restrict x, float* __restrict y, int32_t count) {
        const int32_t ahead = readAhead();
        if (ahead <= 0) {
            for (int32_t k = 0; k < count; ++k) y[k] = tick(x[k]);
            return;
        }
        for (int32_t s = 0; s < count; s += ahead) {
            const int32_t m = count - s < ahead ? count - s : ahead;
            peek(y + s, m);
            commit(x + s, m, y[s + m - 1]);
        }
    }

    float tick(float x) {
        if (!buffer) return 0.0f;
        buffer[inPoint] = x;
        if (++inPoint >= length) inPoint = 0;
        float y = buffer[outPoint] * omAlpha;
        ++outPoint;
        if (outPoint < length) {
            y += buffer[outPoint] * alpha;
        } else {
            y += buffer[0] * alpha;
            outPoint -= length;
        }
        lastOutput = y;
        return y;
    }
};

struct DlineN {
    float* buffer;
    int32_t inPoint, outPoint, length;
    float lastOutput;

    void init(int32_t n);  // n + 1 cells: delays of 0..n samples
    void clear();
    void setDelay(float lag);
    void free();
    float tick(float x) {
        if (!buffer) return 0.0f;
        buffer[inPoint] = x;
        if (++inPoint >= length) inPoint = 0;
        const float y = buffer[outPoint];
        lastOutput = y;
        if (++outPoint >= length) outPoint = 0;
        return y;
    }
};

// A line's position `count` cells on after a run taken straight on its buffer
// in which it did not wrap round: at the line's end it is back at 0.
inline int32_t cellsOn(int32_t point, int32_t count, int32_t length) {
    point += count;
    return point >= length ? 0 : point;
}
// Both of a line's positions after such a run of `count` ticks.
template <class Line> inline void ranFor(Line& line, int32_t count) {
    line.inPoint = cellsOn(line.inPoint, count, line.length);
    line.outPoint = cellsOn(line.outPoint, count, line.length);
}
