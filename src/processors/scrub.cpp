/*
 * Records the input in segments into three buffers in turn while playing the two recorded before,
 * at a variable speed. perform starts a segment whenever write is 0: startSegment moves phase to
 * the next buffer and takes over the requested delay and overlap. A buffer is thus recorded for
 * one segment, fades in at the start of the next, fades out at the end of the one after, and is
 * then recorded over.
 */
#include "processors/scrub.h"

#include <cmath>
#include <cstring>

#include "host/host.h"
#include "ugens/wrap.h"

namespace {

constexpr float kDefaultFade = 4410.0f;  // samples, whatever the rate
constexpr float kShortestMs = 10.0f;

// The argument in samples, at least 10 ms (NaN counts as 10 ms too).
float atLeastTenMs(float ms, float samplesPerMs) { return (ms > kShortestMs ? ms : kShortestMs) * samplesPerMs; }

// Truncation toward zero, saturated (NaN gives 0).
int32_t truncated(float v) {
    if (!(v > -2147483648.0f)) return v < 0.0f ? INT32_MIN : 0;
    if (!(v < 2147483648.0f)) return INT32_MAX;
    return int32_t(v);
}

}  // namespace

void Scrub::create(zpd::Ports& ports) {
    ports.forwardingInlet("scrub");
    ports.signalOutlet();
    sampleRate = host::sampleRate();
    samplesPerMs = float(sampleRate * 0.001);
    allocateBuffers();
    speed = 1.0f;
    startRecording();
    fade = overlap = ramp = kDefaultFade;
    inverseFade = inverseRamp = 1.0f / kDefaultFade;
    requestedDelay = delay = latched = float(kBufferSamples);
    power = 1;
    for (float* b : buffers)
        if (b) std::memset(b, 0, kBufferBytes);
}

void Scrub::allocateBuffers() {
    // All three are cleared before the first allocation. In a copy they still hold the other
    // object's buffers, and if an allocation failed midway, destroy would release those.
    for (float*& b : buffers) b = nullptr;
    for (float*& b : buffers) {
        b = static_cast<float*>(host::allocate(kBufferBytes));
        if (!b) {
            host::error("scrub: out of memory");
            break;
        }
    }
}

// A copy of another scrub~ (a channel of a multichannel cord): the same
// settings, its own silent buffers, recording from the start.
void Scrub::separate() {
    allocateBuffers();
    startRecording();
}

// As write is 0, the first sample calls startSegment, which moves phase on: recording begins in
// buffer 1.
void Scrub::startRecording() {
    for (int b = 0; b < 3; ++b) {
        positions[b] = 0.0f;
        gains[b] = 0.0f;
        lengths[b] = float(kBufferSamples);
    }
    write = 0;
    phase = 0;
}

void Scrub::destroy() {
    for (float*& b : buffers)
        if (b) {
            host::release(b, kBufferBytes);
            b = nullptr;
        }
}

void Scrub::dsp(zpd::Dsp& d) {
    sampleRate = d.sampleRate();
    samplesPerMs = float(sampleRate * 0.001);
    d.add<&Scrub::perform>(this, d.vector(0), d.vector(1), d.length());
}

// Heard from the next segment on, as only startSegment derives fade from it.
void Scrub::setOverlap(float ms) { overlap = atLeastTenMs(ms, samplesPerMs); }

void Scrub::setRamp(float ms) {
    // Takes effect at once, so the limit is half of the segment now running, which keeps its two
    // ramps apart.
    const float v = atLeastTenMs(ms, samplesPerMs), half = 0.5f * latched;
    ramp = v > half ? half : v;
    inverseRamp = 1.0f / ramp;
}

// Only requested here: the segment being recorded needs one length from start to end. The upper
// limit keeps write inside the buffer.
void Scrub::setDelay(float ms) {
    const float v = atLeastTenMs(ms, samplesPerMs);
    requestedDelay = v > float(kBufferSamples) ? float(kBufferSamples) : v;
}

void Scrub::setPower(float on) {
    power = truncated(on);
    host::post("scrub: setting power: %d", power);
}

void Scrub::zero() {
    host::post("scrub: zeroing delay lines");
    for (float* b : buffers)
        if (b) std::memset(b, 0, kBufferBytes);
}

// fade is limited but overlap is kept, so a longer delay later brings the full overlap back; ramp
// itself is shortened and stays so. A delay of 4410 samples with an overlap of 4410 gives a fade
// of 2205.
void Scrub::startSegment() {
    phase = phase == 2 ? 0 : phase + 1;
    delay = requestedDelay;
    const float half = 0.5f * requestedDelay;
    if (ramp > half) ramp = half;
    fade = overlap > half ? half : overlap;
    inverseRamp = 1.0f / ramp;
    inverseFade = 1.0f / fade;
    latched = requestedDelay;
}

[[gnu::always_inline]] inline float Scrub::read(int b) {
    // Each buffer wraps at the length it was recorded with, so a new delay leaves older recordings
    // intact. With a length of 441, position 440.5 mixes cell 440 with cell 0.
    const float length = lengths[b];
    const float p = ugen::wrapPosition(positions[b], length);
    positions[b] = p;
    const int32_t k = int32_t(p);
    const float f = p - float(k);
    const float* cells = buffers[b];
    const float next = float(k + 1) >= length ? cells[0] : cells[k + 1];
    return (1.0f - f) * cells[k] + f * next;
}

void Scrub::perform(const float* in, float* out, int n) {
    // Each sample uses all three buffers, so one missing is enough for silence.
    if (!power || !buffers[0] || !buffers[1] || !buffers[2]) {
        for (int i = 0; i < n; ++i) out[i] = 0.0f;
        return;
    }
    const float s = speed;
    for (int i = 0; i < n; ++i) {
        const float x = in[i];
        for (float& p : positions) p += s;
        if (write == 0) startSegment();

        const float w = float(write);
        const float left = float(int32_t(delay - w));  // D - W > 0 within a segment
        const float fadeIn = w < fade ? w * inverseFade : 1.0f;
        const float fadeOut = left < fade ? left * inverseFade : 1.0f;
        float recorded = x;
        // The recording is ramped at both ends because playback loops over it: the jump from its
        // end to its start then happens near silence.
        if (w < ramp) recorded = x * w * inverseRamp;
        else if (left < ramp) recorded = x * left * inverseRamp;

        // The recording buffer, the one recorded before it (fading in) and
        // the one recorded before that (fading out).
        const int recording = phase, fadingIn = phase == 0 ? 2 : phase - 1, fadingOut = phase == 2 ? 0 : phase + 1;
        buffers[recording][write] = recorded;
        // delay need not be whole: at 441.5 the last cell written is 441, and the next sample
        // starts a segment.
        if (float(++write) >= delay) write = 0;
        lengths[recording] = latched;
        // The new recording takes over the position of the buffer now fading in, so when the roles
        // move on, both playing buffers continue from the same place.
        positions[recording] = positions[fadingIn];
        gains[recording] = 0.0f;
        gains[fadingIn] = fadeIn;
        gains[fadingOut] = fadeOut;
        out[i] = read(fadingIn) * fadeIn + read(fadingOut) * fadeOut;
    }
}

// A float in the first inlet and the scrub message both set speed, which perform reads once per
// block.
void scrub_setup() {
    zpd::Class<Scrub>("scrub~")
        .signalInlet()
        .onFloat<&Scrub::speed>()
        .method<&Scrub::speed>("scrub")
        .method<&Scrub::setOverlap>("overlap")
        .method<&Scrub::setRamp>("ramp")
        .method<&Scrub::setDelay>("delay")
        .method<&Scrub::setPower>("power")
        .method<&Scrub::zero>("zero")
        .perChannel()
        .help("help-scrub~.pd");
}
