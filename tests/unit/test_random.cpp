// The library-wide generator: its recurrence, its draws and its seeding.
#include <gtest/gtest.h>

#include "host/random.h"

namespace {

// Seeding with 1 makes the first new state 214013 + 2531011 = 2745024, and 2745024 / 65536 is
// 41.9, hence 41. Later values depend on the draws before them, so these lines must keep their
// order.
TEST(Random, FirstDrawsFromTheLoadState) {
    rng::seed(1);
    EXPECT_EQ(rng::draw(), 41);
    EXPECT_EQ(rng::draw(), 18467);
    EXPECT_EQ(rng::draw(), 6334);
}

TEST(Random, RecurrenceWrapsModulo2To32AndDrawsBits16To30) {
    const std::uint32_t starts[] = {0u, 1u, 0x7FFFFFFFu, 0xFFFFFFFFu, 123456789u};
    for (std::uint32_t s : starts) {
        rng::seed(s);
        std::uint64_t state = s;
        for (int i = 0; i < 1000; ++i) {
            // A 64-bit state holds the product, below 2^50, without overflow, so the modulo is
            // written out instead of left to wraparound.
            state = (state * 214013u + 2531011u) % (1ull << 32);
            const int r = rng::draw();
            ASSERT_EQ(r, int((state >> 16) & 0x7FFF)) << "seed " << s << " draw " << i;
            ASSERT_EQ(rng::state, std::uint32_t(state));
            ASSERT_GE(r, 0);
            ASSERT_LE(r, 32767);
        }
    }
}

TEST(Random, SeedingZeroRestartsTheSequence) {
    rng::seed(0);
    const int a = rng::draw(), b = rng::draw();
    rng::draw();
    rng::seed(0);
    EXPECT_EQ(rng::draw(), a);
    EXPECT_EQ(rng::draw(), b);
    EXPECT_EQ(a, 38);  // 2531011 >> 16
}

}  // namespace
