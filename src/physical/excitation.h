// The plucked instruments' excitation: the body's impulse response, scaled by
// the amplitude, less itself delayed by the comb whose delay the pluck
// position sets (the notches of plucking away from the end).
#pragma once

#include "ugens/delay.h"
#include "ugens/wavetable.h"

// `count` samples of it into e (t: room for the scaled response), as a
// sample-by-sample `t = response * amplitude; e = t - comb.tick(t)` gives.
[[gnu::always_inline]] inline void combedResponse(HeaderSnd& response, DlineL& comb, float amplitude,
                                                  float* __restrict t, float* __restrict e, int count) {
    response.ticks(t, count);
    for (int k = 0; k < count; ++k) t[k] = t[k] * amplitude;
    comb.ticks(t, e, count);
    for (int k = 0; k < count; ++k) e[k] = t[k] - e[k];
}
