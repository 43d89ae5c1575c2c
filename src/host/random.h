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

// `count` draws into r, the same numbers in the same order as `count` calls
// of draw(), leaving the same state. Eight states step at once by the
// generator's eighth power: s(k + 8) = A8 s(k) + C8 (mod 2^32).
[[gnu::always_inline]] inline void draws(int* __restrict r, int count) {
    constexpr std::uint32_t a = 214013u, c = 2531011u;
    constexpr std::uint32_t a2 = a * a, a4 = a2 * a2, A8 = a4 * a4;
    constexpr std::uint32_t C8 = c * (1u + a) * (1u + a2) * (1u + a4);
    std::uint32_t s = state;
    int k = 0;
    if (count >= 16) {
        std::uint32_t lane[8];
        for (int j = 0; j < 8; ++j) lane[j] = s = s * a + c;
        for (; k + 8 <= count; k += 8) {
            for (int j = 0; j < 8; ++j) r[k + j] = static_cast<int>((lane[j] >> 16) & 0x7FFF);
            s = lane[7];
            for (int j = 0; j < 8; ++j) lane[j] = lane[j] * A8 + C8;
        }
    }
    for (; k < count; ++k) {
        s = s * a + c;
        r[k] = static_cast<int>((s >> 16) & 0x7FFF);
    }
    state = s;
}

}  // namespace rng
