// The library-wide linear-congruential generator shared by every object.
#pragma once
#include <cstdint>

namespace rng {

extern std::uint32_t state;  // 1 when the library is loaded

inline void seed(std::uint32_t s) { state = s; }

// An integer 0..32767.
inline int draw() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

}  // namespace rng
