// The library-wide linear-congruential generator shared by every object.
#pragma once
#include <array>
#include <cstdint>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace rng {

extern std::uint32_t state;  // 1 when the library is loaded

inline void seed(std::uint32_t s) { state = s; }

// An integer 0..32767.
inline int draw() {
    state = state * 214013u + 2531011u;
    return static_cast<int>((state >> 16) & 0x7FFF);
}

// The value a draw that leaves the generator in state s returns.
inline int valueOf(std::uint32_t s) { return static_cast<int>((s >> 16) & 0x7FFF); }

// k steps of the generator at once: s(j + k) = a s(j) + c (mod 2^32).
struct Jump {
    std::uint32_t a, c;
};
constexpr Jump jump(int k) {
    Jump p{1u, 0u};
    for (int i = 0; i < k; ++i) p = {p.a * 214013u, p.c * 214013u + 2531011u};
    return p;
}

// Four states of the generator side by side. SSE2 has no 32-bit lane
// multiply: there the states are the low halves of the 64-bit lanes of two
// vectors (draws 0, 1 and 2, 3), which its 32 × 32 → 64-bit multiply steps.
using Values = std::int32_t __attribute__((vector_size(16)));
struct Quad {
#if defined(__SSE2__)
    __m128i low, high;

    static Quad of(std::uint32_t s0, std::uint32_t s1, std::uint32_t s2, std::uint32_t s3) {
        return {_mm_set_epi32(0, int(s1), 0, int(s0)), _mm_set_epi32(0, int(s3), 0, int(s2))};
    }
    // Each state stepped k draws on, for the jump j = jump(k).
    Quad operator*(Jump j) const {
        const __m128i a = _mm_set1_epi32(int(j.a)), c = _mm_set1_epi32(int(j.c));
        return {_mm_add_epi32(_mm_mul_epu32(low, a), c), _mm_add_epi32(_mm_mul_epu32(high, a), c)};
    }
    // The values of the draws that leave these states, in order.
    Values values() const {
        const __m128i s = _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(low), _mm_castsi128_ps(high), 0x88));
        return Values(_mm_and_si128(_mm_srli_epi32(s, 16), _mm_set1_epi32(0x7FFF)));
    }
#else
    using States = std::uint32_t __attribute__((vector_size(16)));
    States s;

    static Quad of(std::uint32_t s0, std::uint32_t s1, std::uint32_t s2, std::uint32_t s3) {
        return {States{s0, s1, s2, s3}};
    }
    Quad operator*(Jump j) const { return {s * j.a + j.c}; }
    Values values() const { return Values((s >> 16) & 0x7FFF); }
#endif
};

// The values of draws computed ahead, four at a time: put(k, v, w) for
// k = 0, 4, 8 .. below count, v holding the values of draws Stride × (k + j)
// + 1 after the state `from` (j = 0 .. 3; Stride 1: every draw in turn, 2:
// every other one, from the first) and w those of the draws after them
// (with Stride 1, the same). The generator does not move: a consumer that
// has taken m draws continues the one sequence with resume(after(from, m)).
template <int Stride, class Put> [[gnu::always_inline]] inline void ahead(std::uint32_t from, int count, Put put) {
    static_assert(Stride == 1 || Stride == 2);
    constexpr Jump j0 = jump(1), j1 = jump(Stride + 1), j2 = jump(2 * Stride + 1), j3 = jump(3 * Stride + 1);
    Quad lanes = Quad::of(j0.a * from + j0.c, j1.a * from + j1.c, j2.a * from + j2.c, j3.a * from + j3.c);
    constexpr Jump next = jump(1), step = jump(4 * Stride);
    for (int k = 0; k < count; k += 4) {
        if constexpr (Stride == 1) put(k, lanes.values(), lanes.values());
        else put(k, lanes.values(), (lanes * next).values());
        lanes = lanes * step;
    }
}

// The state `count` draws after s, by the generator's powers of two.
inline std::uint32_t after(std::uint32_t s, unsigned count) {
    constexpr auto powers = [] {
        std::array<Jump, 32> p{};
        p[0] = jump(1);
        for (int b = 1; b < 32; ++b) p[b] = {p[b - 1].a * p[b - 1].a, p[b - 1].c * p[b - 1].a + p[b - 1].c};
        return p;
    }();
    for (int b = 0; count != 0; ++b, count >>= 1)
        if (count & 1u) s = s * powers[b].a + powers[b].c;
    return s;
}
inline void resume(std::uint32_t s) { state = s; }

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
