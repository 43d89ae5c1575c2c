// The shakers: each class is the collision engine (shakers/engine.h) with its
// voice, plus the fields of its own mechanism where it has one.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "pd/class.h"
#include "shakers/engine.h"
#include "ugens/filters.h"

namespace shakers {

// What every shaker binds: the engine first in the record, a float method
// that sets the number of objects and one handler per parameter.
struct ShakerObject {
    Shaker shaker;

    template <Param P> void set(float v) { shaker.param[P] = v; }
    void objects(float f) { shaker.param[Objects] = wholeCount(f); }
};

// Creates the outlets, then a forwarding inlet per selector.
void makePorts(zpd::Ports& ports, int outlets, std::initializer_list<const char*> inlets);

// Binds selector names[i] to parameter P_i.
template <Param... P, class T, class... S> void bindParams(zpd::Class<T>& c, S... names) {
    (c.template method<&ShakerObject::set<P>>(names), ...);
}

struct Bamboo : ShakerObject {
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
};

struct Cabasa : ShakerObject {
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
};

struct Sleigh : ShakerObject {
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
};

struct Guiro : ShakerObject {
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
};

enum class Mode : int32_t { Sleigh = 10, Bamboo, Guiro, Tambourine, Sekere, Cabasa, Maraca, Off };

struct Metashake : ShakerObject {
    Mode mode;
    int32_t power;
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang() { shaker.zero("metashake"); }
    void numObjects(float f) { shaker.param[Objects] = f; }  // not truncated here
    void setPower(int argc, const zpd::Atom* argv);
    template <Mode M> void select();
};

// The control-inlet shakers take one creation argument and ignore it.
struct Sekere : ShakerObject {
    void create(zpd::Ports& ports, float ignored);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
    void resCoeff(float f);
};

struct Tamb : ShakerObject {
    void create(zpd::Ports& ports, float ignored);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
};

struct Wuter : ShakerObject {
    float dropGain[3];
    float dropFrequency[3];
    float panLeft, panRight;
    void create(zpd::Ports& ports, float ignored);
    void dsp(zpd::Dsp& d);
    void perform(float* left, float* right, int n);
    void bang();
};

// shaker~'s shaking envelope: attack to 1, decay to the sustain level.
struct ADSR {
    float target, value, rate, attackRate, decayRate, sustainLevel;
    int32_t stage;  // 0 attack, 1 decay, 2 sustain

    void setAllTimes(float attack, float decay, float sustain, float sampleRate);
    void keyOn() {
        rate = attackRate;
        target = 1.0f;
        stage = 0;
    }
    float tick() {
        if (stage == 0) {
            const float v = value + rate;
            if (target >= v) {
                value = v;
            } else {
                value = target;
                stage = 1;
                rate = decayRate;
                target = sustainLevel;
            }
        } else if (stage == 1) {
            const float v = value - decayRate;
            if (sustainLevel >= v) {
                value = sustainLevel;
                stage = 2;
                rate = 0.0f;
            } else {
                value = v;
            }
        }
        return value;
    }
};

// shaker~, named for what it plays (`Shaker` is the engine).
struct Maraca : ShakerObject {
    int32_t numObjects, numObjectsCopy;  // beans as sent; 129 minus that once acted on
    int32_t collisionThreshold;
    BiQuad resonance;
    ADSR envelope;
    void create(zpd::Ports& ports, float ignored);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void bang();
    void beans(float f) { numObjects = saturatingInt(std::trunc(f)); }
};

}  // namespace shakers

void bamboo_setup();
void cabasa_setup();
void guiro_setup();
void metashake_setup();
void sekere_setup();
void shaker_setup();
void sleigh_setup();
void tamb_setup();
void wuter_setup();
