// Four floats side by side, and four doubles: the compiler splits them into
// what the CPU holds (two halves for the doubles without AVX). The loops that
// step four samples, or four resonators, at once are written with these.
#pragma once

namespace lanes {

using Four = float __attribute__((vector_size(16)));
using FourWide = double __attribute__((vector_size(32)));
using Mask = int __attribute__((vector_size(16)));
using WideMask = long long __attribute__((vector_size(32)));

[[gnu::always_inline]] inline Four loadFour(const float* p) {
    Four v;
    __builtin_memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void storeFour(float* p, Four v) { __builtin_memcpy(p, &v, sizeof v); }

}  // namespace lanes

// The lanes of a and b picked by four constant indices (0-3 a's, 4-7 b's):
// gcc and clang spell it differently.
#if defined(__clang__)
#define ZEMBRATI_PICK4(a, b, i, j, k, l) __builtin_shufflevector(a, b, i, j, k, l)
#else
#define ZEMBRATI_PICK4(a, b, i, j, k, l) __builtin_shuffle(a, b, lanes::Mask{i, j, k, l})
#endif
