// The shakers: each class is the collision engine (shakers/engine.h) with its
// voice, plus the fields of its own mechanism where it has one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

#include "host/host.h"
#include "host/random.h"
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

// A collision shaker whose class is its voice and nothing more: the row
// below is all that tells one such class from another, and one template
// (Collision) is the glue of every one of them.
struct Binding {
    const char* selector = nullptr;
    Param param = kNoParam;
    bool tunesAtOnce = false;  // tunes resonator 0 now; its copy stays, so the next block tunes again
};
struct Start {
    Param param = kNoParam;
    float value = 0.0f;
    bool withCopy = true;  // the copy too, so the first block sees no change
};
enum class OnBang : uint8_t {
    Zero,             // zeroes the resonators and the output stage
    ZeroAndRestore,   // the same, then the voice's objects, gain and silence
    Scrape,           // starts a scrape from 0
};

struct ShakerClass {
    const char* name;
    const Voice& voice;
    bool signalInlet;             // a first inlet that takes (and ignores) audio
    bool ignoredArgument;         // one creation argument, ignored
    Binding methods[8];           // each with its forwarding inlet, left to right
    int8_t bindOrder[8] = {-1};   // the methods' order of binding, where not that of the inlets
    Start start[8];               // set before the voice is applied
    OnBang onBang = OnBang::Zero;
    bool followsRate = true;      // false: tuned at the creation rate for good
};

// wuter~, shaker~ and metashake~ bind their parameters from a table of their
// own: a forwarding inlet per entry, left to right, each bound to its
// selector, so that the table is said once, in the class.

// Creates the outlets, then an inlet per entry of the table.
template <std::size_t N> void makePorts(zpd::Ports& ports, int outlets, const Binding (&inlets)[N]) {
    for (int i = 0; i < outlets; ++i) ports.signalOutlet();
    for (const Binding& inlet : inlets)
        if (inlet.selector) ports.forwardingInlet(inlet.selector);  // a row's table ends at the first empty entry
}

// Binds each entry's selector to its parameter.
template <const auto& Inlets, class T> void bindParams(zpd::Class<T>& c) {
    [&c]<std::size_t... I>(std::index_sequence<I...>) {
        (c.template method<&ShakerObject::set<Inlets[I].param>>(Inlets[I].selector), ...);
    }(std::make_index_sequence<std::size(Inlets)>{});
}

template <const ShakerClass& C, class... Ignored> struct Collision : ShakerObject {
    void create(zpd::Ports& ports, Ignored...) {
        makePorts(ports, 1, C.methods);
        shaker.setRate(host::sampleRate());
        for (const Start& s : C.start) {
            if (s.param == kNoParam) break;
            shaker.param[s.param] = s.value;
            if (s.withCopy) shaker.copy[s.param] = s.value;
        }
        shaker.apply(C.voice);
        rng::seed(0);
    }
    void dsp(zpd::Dsp& d) {
        if constexpr (C.followsRate) shaker.setRate(d.sampleRate());
        d.addFastest<&Collision::perform, &Collision::performV3>(this, d.vector(C.signalInlet ? 1 : 0), d.length());
    }
    void perform(float* out, int n) { shaker.perform<C.voice>(out, n); }
    void performV3(float* out, int n) { shaker.performV3<C.voice>(out, n); }
    void bang() {
        if constexpr (C.onBang == OnBang::Scrape) {
            host::post("%s: scraping", C.voice.name);
            shaker.scrapePosition = 0.0f;
        } else {
            shaker.zero(C.voice.name);
        }
        if constexpr (C.onBang == OnBang::ZeroAndRestore) {
            shaker.param[Objects] = C.voice.objects;
            shaker.gain = C.voice.gain;
            shaker.soundLevel = 0.0f;
        }
    }
    template <int I> void bound(float v) {
        constexpr Binding b = C.methods[I];
        shaker.param[b.param] = v;
        if constexpr (b.tunesAtOnce) shaker.res[0].tune(C.voice.cosFactor[0], v, shaker.rate);
    }

    static void declare() {
        zpd::Class<Collision> c(C.name);
        if constexpr (C.signalInlet) c.signalInlet();
        c.template onFloat<&Collision::objects>().template onBang<&Collision::bang>();
        bindAll(c, std::make_index_sequence<countOf(C.methods)>{});
    }

private:
    static constexpr std::size_t countOf(const Binding (&methods)[8]) {
        std::size_t n = 0;
        while (n < 8 && methods[n].selector) ++n;
        return n;
    }
    template <std::size_t... I> static void bindAll(zpd::Class<Collision>& c, std::index_sequence<I...>) {
        constexpr auto order = [](std::size_t i) { return C.bindOrder[0] < 0 ? i : std::size_t(C.bindOrder[i]); };
        (c.template method<&Collision::template bound<order(I)>>(C.methods[order(I)].selector), ...);
    }
};

// Registers the class of row C.
template <const ShakerClass& C> void declare() {
    if constexpr (C.ignoredArgument) Collision<C, float>::declare();
    else Collision<C>::declare();
}

enum class Mode : int32_t { Sleigh = 10, Bamboo, Guiro, Tambourine, Sekere, Cabasa, Maraca, Off };

struct Metashake : ShakerObject {
    Mode mode;
    int32_t power;
    void create(zpd::Ports& ports);
    void dsp(zpd::Dsp& d);
    void perform(float* out, int n);
    void performV3(float* out, int n);  // the same for x86-64-v3
    template <bool V3> void play(float* out, int n);
    void bang() { shaker.zero("metashake"); }
    void numObjects(float f) { shaker.param[Objects] = f; }  // not truncated here
    void setPower(int argc, const zpd::Atom* argv);
    template <Mode M> void select();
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
    void performV3(float* out, int n);  // the same for x86-64-v3
    [[gnu::always_inline]] void render(float* out, int n);
    void bang();
    void beans(float f) { numObjects = saturatingInt(std::trunc(f)); }
};

}  // namespace shakers
