// Keeping a dying loop cheap.
//
// FlushDenormals: while one is alive, results below the smallest normal float
// become 0 and such inputs read as 0, as in a Pd built with flush-to-zero
// (Debian's is). A dying loop makes denormals within a block (the lips square
// values near 1e-19, a short bore decays far below 1e-20 before a long line
// has been seen silent), which no block-start guard can catch; each costs a
// micro-coded assist on hosts that leave the mode off. The caller's mode is
// restored when the scope ends.
//
// LineWatch: block-start care of a long delay line that costs one look per
// sample written. guard::line scans the whole line on every block whose
// output is quiet, which for a bore of thousands of cells costs more than the
// note itself. This looks only at the cells written since the previous block
// and leaves the line as guard::line would: cleared once every cell has been
// seen below silence, and cleared when its output or a cell it looks at is
// NaN or infinite.
#pragma once
#include <cmath>
#include <cstdint>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "ugens/guard.h"

class FlushDenormals {
public:
#if defined(__SSE__)
    FlushDenormals() : saved_(_mm_getcsr()) { _mm_setcsr(saved_ | 0x8040u); }  // FTZ | DAZ
    ~FlushDenormals() { _mm_setcsr(saved_); }

private:
    unsigned saved_;
#elif defined(__aarch64__)
    FlushDenormals() : saved_(__builtin_aarch64_get_fpcr()) { __builtin_aarch64_set_fpcr(saved_ | (1u << 24)); }
    ~FlushDenormals() { __builtin_aarch64_set_fpcr(saved_); }

private:
    unsigned saved_;
#else
    FlushDenormals() = default;
#endif
public:
    FlushDenormals(const FlushDenormals&) = delete;
    FlushDenormals& operator=(const FlushDenormals&) = delete;
};

struct LineWatch {
    int32_t quietCells;  // the most recently written cells known silent, at most the line's length
    int32_t pending;     // cells the line is written with before the next check

    // Call at block start; `n` is the number of ticks the line gets in this block.
    template <class Line> void check(Line& d, int32_t n) {
        const int32_t written = pending;
        pending = n > 0 ? n : 0;
        if (!d.buffer) return;
        if (!guard::silentOrBad(d.lastOutput)) {
            quietCells = 0;
            return;
        }
        if (!(std::fabs(d.lastOutput) <= guard::kLargest)) {
            guard::line(d);
            quietCells = 0;
            return;
        }
        const int32_t count = written < d.length ? written : d.length;
        float peak = 0.0f;
        bool bad = false;
        for (int32_t k = 0, i = d.inPoint; k < count; ++k) {
            if (--i < 0) i = d.length - 1;
            const float m = std::fabs(d.buffer[i]);
            peak = m > peak ? m : peak;
            bad |= !(m <= guard::kLargest);
        }
        if (bad) {
            d.clear();
            quietCells = d.length;
            return;
        }
        if (peak >= guard::kSilence) {
            quietCells = 0;
            return;
        }
        if (quietCells >= d.length) {
            // the rest of the line is already 0: zero what was just written
            if (peak > 0.0f)
                for (int32_t k = 0, i = d.inPoint; k < count; ++k) {
                    if (--i < 0) i = d.length - 1;
                    d.buffer[i] = 0.0f;
                }
            return;
        }
        quietCells += count;
        if (quietCells >= d.length) {
            quietCells = d.length;
            d.clear();
        }
    }
};
