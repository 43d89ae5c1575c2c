// White noise and the memoryless reed, bow and jet curves.
#pragma once
#include <cmath>
#include <cstdint>

#include "host/random.h"
#include "ugens/lanes.h"

struct Noise {
    // Stored scale, slightly larger than 1/16384: the output reaches -1.00000006.
    static constexpr double kScale = 6.103516e-05;

    static float tick() {
        const int r = rng::draw();
        return static_cast<float>((r + (-16384.0)) * kScale);
    }
    // `count` ticks at once.
    [[gnu::always_inline]] static inline void ticks(float* __restrict w, int count) {
        int r[kMost];
        for (int k = 0; k < count; k += kMost) {
            const int m = count - k < kMost ? count - k : kMost;
            rng::draws(r, m);
            for (int i = 0; i < m; ++i) w[k + i] = static_cast<float>((r[i] + (-16384.0)) * kScale);
        }
    }
    static constexpr int kMost = 256;
};

struct ReedTable {
    float offset, slope, lastOutput;

    void init();
    float tick(float x) {
        lastOutput = value(x);
        return lastOutput;
    }
    // The curve at x, without recording it.
    float value(float x) const {
        float y = offset + slope * x;
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        return y;
    }
};

struct BowTable {
    float offset, slope, lastOutput;

    void init();
    float tick(float x) {
        const float s = (x + offset) * slope;
        lastOutput = curve(std::fabs(static_cast<double>(s)) + 0.75);
        return lastOutput;
    }

    // b^-4 by products and a division, rounded to float from just below and
    // just above: where the two agree, that float is pow's (see curve).
    [[gnu::always_inline]] inline void productForm(float x, float& low, float& high) const {
        const double b = std::fabs(static_cast<double>((x + offset) * slope)) + 0.75;
        const double b2 = b * b, q = 1.0 / (b2 * b2);
        low = static_cast<float>(q * (1.0 - 1e-15));
        high = static_cast<float>(q * (1.0 + 1e-15));
    }
    // productForm in four lanes, with the offset and slope as the caller
    // holds them.
    [[gnu::always_inline]] static inline void productForm(lanes::Four x, float offset, float slope, lanes::Four& low,
                                                          lanes::Four& high) {
        using lanes::FourWide;
        const FourWide s = __builtin_convertvector((x + offset) * slope, FourWide);
        const FourWide b = __builtin_bit_cast(FourWide, __builtin_bit_cast(lanes::WideMask, s) & INT64_MAX) + 0.75;
        const FourWide b2 = b * b, q = 1.0 / (b2 * b2);
        low = __builtin_convertvector(q * (1.0 - 1e-15), lanes::Four);
        high = __builtin_convertvector(q * (1.0 + 1e-15), lanes::Four);
    }
    // tick's value where the product form decides the curve (curve's rule),
    // recording nothing: false, y left as it was, where it would take pow.
    bool frictionWithoutPow(float x, float& y) const {
        float low, high;
        productForm(x, low, high);
        if (low != high) return false;
        y = low < 1.0f ? low : 1.0f;
        return true;
    }

    // `count` ticks at once, on inputs x: the product form for all of them,
    // and pow for every one where that form cannot decide (curve's rule).
    [[gnu::always_inline]] inline void ticks(const float* __restrict x, float* __restrict y, int count) {
        bool decided = true;
        for (int k = 0; k < count; ++k) {
            float low, high;
            productForm(x[k], low, high);
            decided &= low == high;
            y[k] = low < 1.0f ? low : 1.0f;
        }
        if (!decided)
            for (int k = 0; k < count; ++k) y[k] = curve(std::fabs(static_cast<double>((x[k] + offset) * slope)) + 0.75);
        if (count > 0) lastOutput = y[count - 1];
    }

    // min(b^-4, 1) in double, rounded to float. The product form is within
    // four double roundings of the exact value (pow within one): where no
    // value that close rounds to another float it gives pow's float exactly;
    // otherwise pow itself decides. NaN fails the comparison and takes pow.
    static float curve(double b) {
        const double b2 = b * b, y = 1.0 / (b2 * b2);
        const float low = static_cast<float>(y * (1.0 - 1e-15)), high = static_cast<float>(y * (1.0 + 1e-15));
        if (low == high) return low < 1.0f ? low : 1.0f;
        double exact = std::pow(b, -4.0);
        if (exact > 1.0) exact = 1.0;
        return static_cast<float>(exact);
    }
};

struct JetTable {
    static float tick(float x) {
        const double v = x;  // cubed in double: tiny inputs never make denormals
        double y = v * (v * v - 1.0);
        if (y > 1.0) y = 1.0;
        if (y < -1.0) y = -1.0;
        return static_cast<float>(y);
    }
};
