// Whole-number settings of the utilities, from the floats Pd delivers.
#pragma once
#include <cstdint>

namespace utility {

// The integer part of x, truncated toward zero. Beyond the int32 range it
// saturates and NaN counts as 0, so no float reaches an undefined conversion.
inline int32_t wholePart(float x) {
    if (!(x == x)) return 0;
    if (x >= 2147483647.0f) return INT32_MAX;
    if (x <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(x);
}

inline int32_t limited(int32_t v, int32_t low, int32_t high) { return v < low ? low : v > high ? high : v; }

}  // namespace utility
