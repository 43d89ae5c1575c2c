// Bringing a read position back into 0 <= p < n.
//
// For ordinary values these give exactly what the step-by-step loops give
// ("while p >= n: p -= n; while p < 0: p += n"): one step is taken directly,
// and a position several cycles out is reduced with one fmod, which is exact
// and equals the result of repeated exact subtraction. A position that is not
// finite (from an infinite or NaN rate or delay) becomes 0 instead of hanging
// the loop or reaching a float-to-integer conversion. A tiny negative position
// whose sum with n rounds up to n also becomes 0, so the integer part of the
// result is always a valid cell index.
#pragma once
#include <cmath>
#include <cstdint>

namespace ugen {

inline float wrapPosition(float p, int32_t n) {
    const float size = static_cast<float>(n);
    if (p >= 0.0f && p < size) return p;
    if (!(p >= -size && p < 2.0f * size)) {
        if (!std::isfinite(p)) return 0.0f;
        p = std::fmod(p, size);
    }
    if (p >= size) p -= size;
    if (p < 0.0f) p += size;
    if (p >= size) p = 0.0f;
    return p;
}

inline double wrapPosition(double p, int32_t n) {
    const double size = n;
    if (p >= 0.0 && p < size) return p;
    if (!(p >= -size && p < 2.0 * size)) {
        if (!std::isfinite(p)) return 0.0;
        p = std::fmod(p, size);
    }
    if (p >= size) p -= size;
    if (p < 0.0) p += size;
    if (p >= size) p = 0.0;
    return p;
}

// The same for a length that need not be whole (a segment of so many
// milliseconds). Up to eight lengths out, the steps are taken one by one, so
// the result rounds as the plain loops' does; farther out one fmod brings it
// back. A length that is not positive leaves nothing to play but the first
// cell: the position is 0.
inline float wrapPosition(float p, float size) {
    if (p >= 0.0f && p < size) return p;
    if (!(size > 0.0f) || !std::isfinite(p)) return 0.0f;
    for (int step = 0; step < 8 && p < 0.0f; ++step) p += size;
    for (int step = 0; step < 8 && p >= size; ++step) p -= size;
    if (p < 0.0f || p >= size) {
        p = std::fmod(p, size);
        if (p < 0.0f) p += size;
        if (p >= size) p = 0.0f;
    }
    return p;
}

}  // namespace ugen
