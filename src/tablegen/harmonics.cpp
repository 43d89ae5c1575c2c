// gen9, gen10 and gen17: tables that are sums of sine partials or of
// Chebyshev polynomials, accumulated into a cleared table.
#include <cmath>

#include "tablegen/fills.h"
#include "tablegen/frame.h"

namespace tablegen {

namespace {

constexpr double kTwoPi = 6.2831853;
constexpr double kPerDegree = 0.0027777777777777779;  // 1/360

void clear(float* table, int32_t size) {
    for (int32_t j = 0; j < size; ++j) table[j] = 0.0f;
}

}  // namespace

// Triples (partial number, amplitude, phase in degrees), taken from the end of the list.
void fillPartials(float* table, int32_t size, const float* v, int32_t n) {
    clear(table, size);
    for (int32_t t = n - 3; t >= 0; t -= 3) {
        const float p = v[t], a = v[t + 1], phase = v[t + 2];
        if (a == 0.0f) continue;
        const double cycle = double(size) / double(p);  // entries per cycle
        for (int32_t j = 0; j < size; ++j)
            table[j] = float(table[j] + a * std::sin(kTwoPi * (phase * kPerDegree + j / cycle)));
    }
}

// Amplitudes of harmonics 1, 2, 3, …; each harmonic's period is the whole
// number of entries size ÷ h, so one that does not divide the size runs a
// little sharp. A harmonic above the size has a period of 0 entries and is
// left out.
void fillHarmonics(float* table, int32_t size, const float* v, int32_t n) {
    clear(table, size);
    for (int32_t h = n; h >= 1; --h) {
        const float a = v[h - 1];
        const int32_t period = size / h;
        if (a == 0.0f || period == 0) continue;
        for (int32_t j = 0; j < size; ++j) table[j] = float(table[j] + a * std::sin(kTwoPi * j / period));
    }
}

// Weights of T1, T2, … over x from −1 to 1: a waveshaping transfer function.
void fillChebyshev(float* table, int32_t size, const float* v, int32_t n) {
    const double half = double(size / 2) - 0.5;
    for (int32_t j = 0; j < size; ++j) {
        const double x = j / half - 1.0;
        table[j] = 0.0f;
        double before = 1.0, t = x;
        for (int32_t k = 0; k < n; ++k) {
            table[j] = float(table[j] + v[k] * t);
            const double following = 2.0 * x * t - before;
            before = t;
            t = following;
        }
    }
}

}  // namespace tablegen
