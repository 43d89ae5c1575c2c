#include "ugens/delay.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "ugens/wrap.h"

namespace {

// Takes `cells` floats for a line, or reports `message` and leaves it without
// a buffer. A line of fewer than one cell would be written outside its buffer
// by the first tick, so it is refused the same way.
float* allocateCells(int64_t cells, const char* message) {
    void* block = nullptr;
    if (cells >= 1 && cells <= INT32_MAX)
        block = host::allocate(static_cast<std::size_t>(cells) * sizeof(float));
    if (!block) host::error("%s", message);
    return static_cast<float*>(block);
}

void releaseCells(float*& buffer, int32_t length) {
    if (!buffer) return;
    host::release(buffer, static_cast<std::size_t>(length) * sizeof(float));
    buffer = nullptr;
}

// The read position `lag` cells behind the write position, wrapped into the
// line; a lag beyond the line gives the longest delay. NaN and an infinitely
// negative lag have no read position: they act as delay 0.
double positionBehind(int32_t inPoint, int32_t length, float lag, bool wholeCells) {
    if (std::isnan(lag) || lag == -INFINITY) lag = 0.0f;
    if (lag > length - 1) return ugen::wrapPosition(inPoint + 1.0, length);
    // the integer part is taken in double: a huge lag does not fit an int32
    const double behind = wholeCells ? std::trunc(static_cast<double>(lag)) : static_cast<double>(lag);
    return ugen::wrapPosition(inPoint - behind, length);
}

// Every kind starts the same way: buffer, then an empty line read half a line behind.
template <class Line> void initLine(Line& d, int64_t cells, const char* message) {
    d.free();  // a second init gives the first buffer back
    d.buffer = allocateCells(cells, message);
    d.length = cells > 0 && cells <= INT32_MAX ? static_cast<int32_t>(cells) : 0;
    if (!d.buffer) return;
    d.clear();
    d.inPoint = 0;
    d.outPoint = d.length / 2;
}

void zeroCells(float* buffer, int32_t length) {
    if (!buffer) return;
    for (int32_t i = 0; i < length; ++i) buffer[i] = 0.0f;
}

}  // namespace

// ---- DlineA ----

void DlineA::init(int32_t n) { initLine(*this, n, "DlineA: out of memory"); }

void DlineA::clear() {
    zeroCells(buffer, length);
    lastIn = 0.0f;
    lastOutput = 0.0f;
}

void DlineA::setDelay(float lag) {
    if (!buffer) return;
    if (std::isnan(lag)) lag = 0.0f;  // as the shortest delay
    double pointer;
    if (lag > length - 1)
        pointer = inPoint + 1.0;
    else if (lag < 0.1)
        pointer = inPoint + 0.8999999999;
    else
        pointer = inPoint - lag + 1.0;
    pointer = ugen::wrapPosition(pointer, length);
    outPoint = static_cast<int32_t>(pointer);
    alpha = static_cast<float>(1.0 + outPoint - pointer);
    // keep alpha in 0.1..1.1, away from the pole-zero cancellation at 0
    if (alpha < 0.1) {
        if (++outPoint >= length) outPoint = 0;
        alpha = static_cast<float>(alpha + 1.0);
    }
    coeff = (1 - alpha) / (1 + alpha);
}

void DlineA::free() { releaseCells(buffer, length); }

// ---- DlineL ----

// the linear line reports with the allpass line's words
void DlineL::init(int32_t n) { initLine(*this, n, "DlineA: out of memory"); }

void DlineL::clear() {
    zeroCells(buffer, length);
    spare = 0.0f;
    lastOutput = 0.0f;
}

void DlineL::setDelayGeneral(float lag) {
    if (!buffer) return;
    const double pointer = positionBehind(inPoint, length, lag, false);
    outPoint = static_cast<int32_t>(pointer);
    alpha = static_cast<float>(pointer - outPoint);
    omAlpha = static_cast<float>(1.0 - alpha);
}

void DlineL::free() { releaseCells(buffer, length); }

// ---- DlineN ----

void DlineN::init(int32_t n) { initLine(*this, static_cast<int64_t>(n) + 1, "DlineN: out of memory"); }

void DlineN::clear() {
    zeroCells(buffer, length);
    lastOutput = 0.0f;
}

void DlineN::setDelay(float lag) {
    if (!buffer) return;
    outPoint = static_cast<int32_t>(positionBehind(inPoint, length, lag, true));
}

void DlineN::free() { releaseCells(buffer, length); }
