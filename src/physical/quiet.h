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
// sample written, and nothing while the line is at rest. guard::line scans
// the whole line on every block whose output is quiet, which for a bore of
// thousands of cells costs more than the note itself. This looks only at the
// cells written since the previous block, and clears the line as guard::line
// would: once every cell has been seen below silence, and when its output or
// a cell it looks at is NaN or infinite. An output of exactly 0 is left alone:
// the line is at rest, or whatever is tiny or bad in it reaches the output
// within a pass and is dealt with then (lines that feed each other are
// cleared together when one of them is found bad).
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ugens/guard.h"

class FlushDenormals {
public:
#if defined(__SSE2__)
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
    // The largest magnitude among cells, compared as bit patterns: above that of
    // kSilence is loud, at or above that of infinity is NaN or infinite.
    struct Scan {
        uint32_t top;
        void add(const float* x, int32_t n) {
            int32_t i = 0;
#if defined(__SSE2__)
            // four at a time; the patterns have their sign cleared, so a signed compare serves
            const __m128i mask = _mm_set1_epi32(0x7fffffff);
            __m128i t = _mm_setzero_si128();
            for (; i + 4 <= n; i += 4) {
                const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)), mask);
                const __m128i greater = _mm_cmpgt_epi32(v, t);
                t = _mm_or_si128(_mm_and_si128(greater, v), _mm_andnot_si128(greater, t));
            }
            uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), t);
            for (uint32_t v : lanes) top = v > top ? v : top;
#endif
            for (; i < n; ++i) {
                uint32_t b;
                std::memcpy(&b, &x[i], sizeof b);
                b &= 0x7fffffffu;
                top = b > top ? b : top;
            }
        }
        bool bad() const { return top >= 0x7f800000u; }
        bool loud() const { return top >= bitsOf(guard::kSilence); }
        bool zero() const { return top == 0; }
        static uint32_t bitsOf(float f) {
            uint32_t b;
            std::memcpy(&b, &f, sizeof b);
            return b;
        }
    };
    static void zero(float* x, int32_t n) {
        for (int32_t i = 0; i < n; ++i) x[i] = 0.0f;
    }

    int32_t quietCells;  // the most recently written cells known silent, at most the line's length
    int32_t pending;     // cells the line is written with before the next check

    // Call at block start; `n` is the number of ticks the line gets in this block.
    // Returns true when it has cleared the line for NaN or infinity.
    template <class Line> bool check(Line& d, int32_t n) {
        const int32_t written = pending;
        pending = n > 0 ? n : 0;
        if (!d.buffer) return false;
        if (!guard::silentOrBad(d.lastOutput) || d.lastOutput == 0.0f) {
            quietCells = 0;
            return false;
        }
        if (!(std::fabs(d.lastOutput) <= guard::kLargest)) {
            reset(d);
            return true;
        }
        const int32_t count = written < d.length ? written : d.length;
        // the cells written last: [start, inPoint), wrapping at the end of the buffer
        const int32_t start = d.inPoint - count;
        Scan scan{};
        if (start >= 0) {
            scan.add(d.buffer + start, count);
        } else {
            scan.add(d.buffer + d.length + start, -start);
            scan.add(d.buffer, d.inPoint);
        }
        if (scan.bad()) {
            reset(d);
            return true;
        }
        if (scan.loud()) {
            quietCells = 0;
            return false;
        }
        if (quietCells >= d.length) {
            // the rest of the line is already 0: zero what was just written
            if (!scan.zero()) {
                if (start >= 0) {
                    zero(d.buffer + start, count);
                } else {
                    zero(d.buffer + d.length + start, -start);
                    zero(d.buffer, d.inPoint);
                }
            }
            return false;
        }
        quietCells += count;
        if (quietCells >= d.length) reset(d);
        return false;
    }

    // Clears the line, as for a line that feeds one found bad.
    template <class Line> void reset(Line& d) {
        d.clear();
        quietCells = d.length;
    }
};
