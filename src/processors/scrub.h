// scrub~: a scrubbing delay. The input is cut into segments of one delay
// length and recorded in turn into three buffers; while one records, the two
// others play what they hold at the scrub speed, looping within their
// recorded length, with linear fades over the joins.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pd/class.h"

struct Scrub {
    static constexpr int32_t kBufferSamples = 132300;  // also the longest delay
    static constexpr std::size_t kBufferBytes = kBufferSamples * sizeof(float);

    float* buffers[3];     // X, Y, Z
    float speed;           // buffer samples per output sample
    float positions[3];    // read positions pX, pY, pZ
    int32_t write;         // next index to record into
    float gains[3];        // gX, gY, gZ
    int32_t phase;         // the buffer recording: 0 X, 1 Y, 2 Z
    float fade;            // F: playback fades of this segment, samples
    float overlap;         // O: playback fades asked for
    float ramp;            // R: recording fades
    float inverseFade;     // 1/F
    float inverseRamp;     // 1/R
    float lengths[3];      // the length each buffer was last recorded with
    float requestedDelay;  // Dreq
    float delay;           // D: the segment length in force
    float latched;         // Dreq as taken at this segment's start
    int32_t power;
    float sampleRate;
    float samplesPerMs;

    void create(zpd::Ports& ports);
    void destroy();
    void separate();  // a channel of its own: its own buffers, silent
    void dsp(zpd::Dsp& d);
    void perform(const float* in, float* out, int n);

    void setOverlap(float ms);
    void setRamp(float ms);
    void setDelay(float ms);
    void setPower(float on);
    void zero();

    void allocateBuffers();  // cleared, as the host gives them
    void startRecording();   // read positions, gains and lengths as at creation, recording into X
    void startSegment();
    float read(int b);  // buffer b at its read position, which is brought into its length
};

