// marimba~, vibraphone~ and agogo~: struck percussion on the four-mode engine.
// One record, one set of inlets and handlers and one perform routine; the
// classes differ only in a row of constants (percussion.cpp) and in the
// marimba's occasional doubled strike.
#pragma once
#include <cstdint>

#include "modal/modal_bank.h"
#include "pd/class.h"

// What distinguishes one modal instrument from another.
struct ModalVoice {
    struct Mode {
        float ratio, radius, gain;  // gain at creation
    };
    // A strike position p sets a mode's gain to scale * sin(multiple * pi * p + phase).
    struct PositionGain {
        double scale, multiple, phase;
    };
    const float* strikeTable;
    int32_t strikeCount;
    float creationRate;  // of the strike sample; the hardness rule at 0.5
    Mode modes[ModalBank::kModes];
    float directMix;
    float creationExcitation;
    double (*strikeRate)(double hardness);
    double (*excitation)(double hardness);
    PositionGain position[3];  // modes 0 to 2; mode 3 keeps its gain
    bool restrike;  // one strike in 16 plays the strike sample twice
    const char* greeting;
};

struct ModalPercussion {
    float hardness;
    float strikePosition;
    float strikeAmplitude;  // a change strikes
    float vibratoFreq;
    float vibratoAmp;
    float frequency;
    float lastFrequency, lastHardness, lastStrikePosition, lastStrikeAmplitude;  // applied last
    ModalBank engine;
    int32_t restrikes;  // pending repeats of the strike sample
    float sampleRate;   // for the vibrato

    void destroy();
    void noteOn();   // acts at once
    void noteOff();  // acts at once

protected:
    void build(zpd::Ports& ports, const ModalVoice& voice);
    void play(const ModalVoice& voice, float* out, int n);
    void applyHardness(const ModalVoice& voice, float h);
    void applyPosition(const ModalVoice& voice, float p);
};

void agogo_setup();
void marimba_setup();
void vibraphone_setup();
