// munger~: a granular processor. The input is recorded into a circular
// buffer; at a steady but randomly varied rate short grains start that read
// it back at their own speed, direction, position, gain and stereo place.
#pragma once
#include <cstdint>

#include "pd/class.h"

struct MungerVoice {
    int32_t length;    // samples
    double increment;  // buffer samples per output sample, always positive
    double position;   // in the buffer
    int32_t direction;  // +1 forward, -1 backward
    int32_t active;
    int32_t counter;  // samples played
    float leftPan, rightPan;
    float rampLength;  // samples of fade-in and of fade-out
    float rampStep;    // 1 / rampLength
    float gain;
};

struct Munger {
    static constexpr int32_t kVoiceSlots = 100;
    static constexpr int32_t kScaleSize = 100;

    // Grain parameters.
    float grate;  // ms between grain starts
    float grate_var;
    float glen;  // ms
    float glen_var;
    float gpitch;
    float gpitch_var;
    float gpan_spread;
    float scaleTable[kScaleSize];  // semitone offsets of scale mode
    float semitone;
    int16_t smoothPitch;  // 1 smooth mode, 0 scale mode
    float gain;
    float rand_gain;
    float position;  // -1 random, else 0..1

    // Buffer and lengths, in samples.
    int32_t bufferLength;
    float maxGrainSpan;
    float minGrainLength;
    float delayLength;
    int32_t maxvoices;
    float rampTime;

    MungerVoice voice[kVoiceSlots];

    // Scheduler and recorder.
    int32_t voices;
    float grainInterval;
    float* buffer;  // nullptr: silent
    int32_t record;
    int32_t writeIndex;
    int32_t triggerCounter;
    int32_t power;
    int16_t ambidirectional;  // 0 random, -1 backward, else forward
    float sampleRate;
    float samplesPerMs;

    void create(zpd::Ports& ports, float maxDelay);
    void destroy();
    void separate();  // a channel of its own: its own buffer, no grain playing
    void allocateBuffer();
    void resetVoices();
    void dsp(zpd::Dsp& d);
    void perform(const float* in, float* left, float* right, int n);

    // Selectors that do more than store their float.
    void setRampTime(float ms);
    void hanning();
    void tempered();
    void smooth();
    void setScale(float semitones);
    void setDelayLength(float seconds);
    void setDelayLengthMs(float ms);
    void setVoices(float count);
    void setMaxVoices(float count);
    void setMinSize(float samples);
    void setPower(float on);
    void setAmbidirectional(float mode);
    void setRecord(float on);
    void setGain(float g);
    void setRandGain(float g);
    void setPosition(float p);

    // The engine, one step at a time (also driven by the tests).
    float grainLength(MungerVoice& v);  // sets v.increment
    double startGrain(MungerVoice& v);  // returns the start position
    float read(double& x) const;        // wraps x into the buffer first
    static float envelope(const MungerVoice& v);

private:
    void applyDelayLength(double samples);
};

void munger_setup();
