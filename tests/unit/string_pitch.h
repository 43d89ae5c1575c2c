// Measuring the pitch of a rendered string tone.
#pragma once
#include <cmath>
#include <cstddef>
#include <vector>

namespace stringpitch {

// |DTFT|^2 of a (windowed) segment at `hz` (Goertzel, in double).
inline double power(const std::vector<double>& x, double hz, double sr) {
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / sr);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency of the strongest partial within +-3% of `guess`, in the
// Hann-windowed segment [from, from + count): a coarse scan, then a
// golden-section search on the spectral peak.
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, double guess, double sr) {
    std::vector<double> w(count);
    for (std::size_t i = 0; i < count; ++i) w[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / count));
    double best = guess, bestPower = -1;
    const double step = sr / count / 4;
    for (double f = guess * 0.97; f <= guess * 1.03; f += step) {
        const double p = power(w, f, sr);
        if (p > bestPower) bestPower = p, best = f;
    }
    double a = best - step, b = best + step;
    const double r = (std::sqrt(5.0) - 1) / 2;
    double c = b - r * (b - a), d = a + r * (b - a);
    double pc = power(w, c, sr), pd = power(w, d, sr);
    while (b - a > 1e-6) {
        if (pc > pd) {
            b = d, d = c, pd = pc;
            c = b - r * (b - a);
            pc = power(w, c, sr);
        } else {
            a = c, c = d, pc = pd;
            d = a + r * (b - a);
            pd = power(w, d, sr);
        }
    }
    return (a + b) / 2;
}

inline double cents(double measured, double expected) { return 1200.0 * std::log2(measured / expected); }

}  // namespace stringpitch
