// White noise and the memoryless reed, bow and jet curves.
#pragma once
#include <cmath>

#include "host/random.h"

struct Noise {
    // Stored scale, slightly larger than 1/16384: the output reaches -1.00000006.
    static constexpr double kScale = 6.103516e-05;

    static float tick() {
        const int r = rng::draw();
        return static_cast<float>((r + (-16384.0)) * kScale);
    }
};

struct ReedTable {
    float offset, slope, lastOutput;

    void init();
    float tick(float x) {
        float y = offset + slope * x;
        if (y > 1.0f) y = 1.0f;
        if (y < -1.0f) y = -1.0f;
        lastOutput = y;
        return y;
    }
};

struct BowTable {
    float offset, slope, lastOutput;

    void init();
    float tick(float x) {
        const float s = (x + offset) * slope;
        double y = std::pow(std::fabs(static_cast<double>(s)) + 0.75, -4.0);
        if (y > 1.0) y = 1.0;
        lastOutput = static_cast<float>(y);
        return lastOutput;
    }
};

struct JetTable {
    static float tick(float x) {
        double y = x * (x * x - 1.0);
        if (y > 1.0) y = 1.0;
        if (y < -1.0) y = -1.0;
        return static_cast<float>(y);
    }
};
