#include "ugens/wavetable.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "host/host.h"

void HeaderSnd::init(const float* source, int32_t n, const char* mode) {
    free();  // a second init gives the first copy back
    // A table needs at least one playable sample plus its guard; with fewer
    // the guard would be written before the copy. Such a player stays empty.
    if (!source || n < 2) {
        length = 0;
        return;
    }
    length = n - 1;
    data = static_cast<float*>(host::allocate(static_cast<std::size_t>(n) * sizeof(float)));
    if (!data) {
        host::post("HeaderSnd: out of memory!");
        return;
    }
    for (int32_t i = 0; i < length; ++i) data[i] = source[i];  // source[n-1] is not used

    if (mode && std::strcmp(mode, "looping") == 0) {
        looping = 1;
        data[length] = data[0];
    } else {
        if (!mode || std::strcmp(mode, "oneshot") != 0)
            host::post("HeaderSnd: Unsupported mode, defaulting to one-shot");
        looping = 0;
        data[length] = data[length - 1];
    }
    time = 0.0f;
    interpolate = 0;
    finished = 0;
    rate = 1.0f;
    lastOutput = 0.0f;

    float peak = 0.0f;
    for (int32_t i = 0; i < length; ++i)
        if (std::fabs(data[i]) > peak) peak = std::fabs(data[i]);
    if (peak > 0.0f) {
        const double scale = 1.0 / peak;
        for (int32_t i = 0; i <= length; ++i) data[i] = static_cast<float>(data[i] * scale);
    }
}

// A negative rate leaves interpolation off: its remainder is negative.
void HeaderSnd::setRate(float r) {
    rate = r;
    interpolate = std::fmod(static_cast<double>(r), 1.0) > 0.0 ? 1 : 0;
}

void HeaderSnd::setRates(HeaderSnd* players, int count, float r) {
    if (count <= 0) return;
    players[0].setRate(r);
    for (int k = 1; k < count; ++k) {
        players[k].rate = players[0].rate;
        players[k].interpolate = players[0].interpolate;
    }
}

void HeaderSnd::setFreq(float frequency, float sampleRate) {
    setRate((length / sampleRate) * frequency);
}

void HeaderSnd::reset() {
    finished = 0;
    time = 0.0f;
    lastOutput = 0.0f;
}

void HeaderSnd::free() {
    if (!data) return;
    host::release(data, static_cast<std::size_t>(length + 1) * sizeof(float));
    data = nullptr;
}
