// gen5, gen7 and gen24: tables of breakpoint segments. gen5 and gen7 write
// over what the table held only where their segments reach; gen24 clears it.
#include <algorithm>
#include <cmath>

#include "tablegen/fills.h"
#include "tablegen/frame.h"

namespace tablegen {

namespace {

// table[pos + k] := prev + k × (next − prev) / count for k = 0 … count − 1,
// where pos + k lies within the table (the other steps write nothing, so
// they are not walked through).
void line(float* table, int32_t size, int64_t pos, int64_t count, float prev, float next) {
    const int64_t first = std::max<int64_t>(0, -pos), last = std::min<int64_t>(count, size - pos);
    for (int64_t k = first; k < last; ++k) table[pos + k] = prev + float(k) * (next - prev) / float(count);
}

}  // namespace

// y0 L1 y1 L2 y2 …: linear segments of L entries each.
void fillLinear(float* table, int32_t size, const float* v, int32_t n) {
    int32_t pos = 0;
    float prev = v[0];
    for (int32_t i = 1; i + 1 < n; i += 2) {
        const float len = v[i], next = v[i + 1];
        const int32_t end = whole((len - 1.0f) + (float(pos) + 1.0f));  // in 32-bit float
        if (int64_t(end) >= int64_t(pos) + 1) line(table, size, pos, int64_t(end) - pos, prev, next);
        pos = end;
        prev = next;
    }
}

// y0 L1 y1 L2 y2 …: exponential segments, each entry the one before it times
// the segment's factor.
void fillExponential(float* table, int32_t size, const float* v, int32_t n) {
    int32_t pos = 0;
    float prev = v[0];
    for (int32_t i = 1; i + 1 < n; i += 2) {
        const float next = v[i + 1], len = v[i];
        if (pos >= 0 && pos < size) table[pos] = prev;
        const double factor = std::pow(double(next) / double(prev), 1.0 / double(len));
        const int32_t end = whole(float(pos) + len);
        // A segment that starts before entry 0 has no stored entry to multiply
        // there: entry 0 takes the curve's own value, prev × factor^(0 − pos).
        const int64_t stop = std::min<int64_t>(end, size);
        int64_t j = int64_t(pos) + 1;
        if (j <= 0) {
            if (stop <= 0) j = stop;  // the whole segment lies before the table
            else {
                table[0] = float(double(prev) * std::pow(factor, -double(pos)));
                j = 1;
            }
        }
        for (; j < stop; ++j) table[j] = float(double(table[j - 1]) * factor);
        pos = end;
        prev = next;
    }
}

// t0 y0 t1 y1 … tm ym: linear segments at breakpoint times, scaled so that
// the last time lands just past the end of the table.
void fillBreakpoints(float* table, int32_t size, const float* v, int32_t n) {
    for (int32_t k = 0; k < size; ++k) table[k] = 0.0f;
    if (n < 4) return;  // no segment (and no last time to scale by)
    const float scale = float(size) / v[n - 2];
    int32_t pos = 0;
    float prev = v[1];
    for (int32_t i = 1; i + 2 < n; i += 2) {
        const float t = v[i + 1], next = v[i + 2];
        const int32_t end = whole(1.0 + t * scale);
        if (int64_t(end) >= int64_t(pos) + 1) line(table, size, pos, int64_t(end) - pos, prev, next);
        pos = end;
        prev = next;
    }
}

}  // namespace tablegen
