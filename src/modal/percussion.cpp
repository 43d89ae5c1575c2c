/*
 * Defines three struck-percussion signal classes from one shared record and a constexpr row of
 * constants for each. Most messages just store a float in the record; at each block play compares
 * four of these with the values applied last, passes on what changed and renders. noteOn and
 * noteOff call the engine at once instead. build runs first, at creation, and gives the engine the
 * strike sample, modes and gains that play works with.
 */
#include "modal/percussion.h"

#include <cmath>

#include "host/host.h"
#include "host/random.h"
#include "ugens/sample_tables.h"

namespace {

constexpr double kPi = 3.1415926535897931;

// One row per class. The creation rate and excitation gain equal the
// hardness rules at 0.5.
constexpr ModalVoice kMarimba{
    .strikeTable = tables::stick,
    .strikeCount = tables::kStickLength,
    .creationRate = 0.5f,
    .modes = {{1.0f, 0.9996f, 0.04f}, {3.99f, 0.9994f, 0.01f}, {10.65f, 0.9994f, 0.01f}, {2443.0f, 0.999f, 0.008f}},
    .directMix = 0.1f,
    .creationExcitation = 1.0f,
    .strikeRate = [](double h) { return 0.25 * std::pow(4.0, h); },
    .excitation = [](double h) { return 0.1 + 1.8 * h; },
    .position = {{0.12, 1.0, 0.0}, {-0.03, 3.9, 0.05}, {0.11, 11.0, -0.05}},
    .restrike = true,
    .greeting = "marimba...",
};

// At hardness 0.5 the rules give 2.0 + 22.66 * 0.5 = 13.33 and 0.2 + 1.6 * 0.5 = 1.0, the same as
// the two creation values.
constexpr ModalVoice kVibraphone{
    .strikeTable = tables::stick,
    .strikeCount = tables::kStickLength,
    .creationRate = 13.33f,
    .modes = {{1.0f, 0.99995f, 0.025f}, {2.01f, 0.99991f, 0.015f}, {3.9f, 0.99992f, 0.015f}, {14.37f, 0.9999f, 0.015f}},
    .directMix = 0.0f,
    .creationExcitation = 1.0f,
    .strikeRate = [](double h) { return 2.0 + 22.66 * h; },
    .excitation = [](double h) { return 0.2 + 1.6 * h; },
    .position = {{0.025, 1.0, 0.0}, {0.015, 2.01, 0.1}, {0.015, 3.95, 0.0}},
    .restrike = false,
    .greeting = "vibraphone...",
};

// Mode 3 is a fixed 3725 Hz.
constexpr ModalVoice kAgogo{
    .strikeTable = tables::bell,
    .strikeCount = tables::kBellLength,
    .creationRate = 7.0f,
    .modes = {{1.0f, 0.999f, 0.06f}, {4.08f, 0.999f, 0.05f}, {6.669f, 0.999f, 0.03f}, {-3725.0f, 0.999f, 0.02f}},
    .directMix = 0.25f,
    .creationExcitation = 1.0f,
    .strikeRate = [](double h) { return 3.0 + 8.0 * h; },
    .excitation = [](double) { return 1.0; },
    .position = {{0.08, 0.7, 0.0}, {0.07, 5.0, 0.1}, {0.04, 7.0, 0.2}},
    .restrike = false,
    .greeting = "agogo...",
};

// Plain float inequality, with NaN counting as unchanged.
bool differs(float value, float applied) { return value < applied || value > applied; }

// The class Pd sees: the shared record with its row of constants.
template <const ModalVoice& V> struct ModalInstrument : ModalPercussion {
    // Must be declared here, not inherited: Create keeps its static description pointer per class
    // named in create's member pointer type, so a create in ModalPercussion would leave all three
    // instruments sharing the pointer of the last one declared.
    void create(zpd::Ports& ports) { build(ports, V); }
    void dsp(zpd::Dsp& d) {
        sampleRate = d.sampleRate();
        // Vector 0 belongs to the signal inlet, so vector 1 is the outlet.
        d.add<&ModalInstrument::perform>(this, d.vector(1), d.length());
    }
    void perform(float* out, int n) { play(V, out, n); }
};

// The temporary Class registers itself in its destructor, at the end of the statement, so every
// binding has to be part of this one chain. The selectors must include those build gives to the
// forwarding inlets.
template <const ModalVoice& V> void declare(const char* name) {
    using T = ModalInstrument<V>;
    zpd::Class<T>(name)
        .signalInlet()
        .template onFloat<&T::hardness>()
        .template method<&T::strikePosition>("spos")
        .template method<&T::strikeAmplitude>("sa")
        .template method<&T::vibratoFreq>("vf")
        .template method<&T::vibratoAmp>("va")
        .template method<&T::frequency>("freq")
        .template method<&T::noteOn>("noteon")
        .template method<&T::noteOff>("noteoff");
}

}  // namespace

void ModalPercussion::build(zpd::Ports& ports, const ModalVoice& voice) {
    ports.signalOutlet();
    for (const char* selector : {"spos", "sa", "vf", "va", "freq"}) ports.forwardingInlet(selector);
    sampleRate = host::sampleRate();
    engine.init(sampleRate);
    engine.strikeWave.init(voice.strikeTable, voice.strikeCount, "oneshot");
    engine.strikeWave.setRate(voice.creationRate);
    for (int i = 0; i < ModalBank::kModes; ++i) engine.setMode(i, voice.modes[i].ratio, voice.modes[i].radius);
    for (int i = 0; i < ModalBank::kModes; ++i) engine.setModeGain(i, voice.modes[i].gain);
    engine.directMix = voice.directMix;
    // The host zeroes the record, so all the last values equal their fields at the start, and play
    // keeps the creation settings until a different value arrives.
    lastFrequency = frequency;
    restrikes = 0;
    engine.excitationGain = voice.creationExcitation;
    host::post("%s", voice.greeting);
}

void ModalPercussion::destroy() {
    engine.strikeWave.free();
    engine.vibrato.free();
}

void ModalPercussion::noteOn() { engine.noteOn(frequency, strikeAmplitude); }

void ModalPercussion::noteOff() { engine.noteOff(strikeAmplitude); }

void ModalPercussion::applyHardness(const ModalVoice& voice, float h) {
    engine.strikeWave.setRate(static_cast<float>(voice.strikeRate(h)));
    engine.excitationGain = static_cast<float>(voice.excitation(h));
}

// Replaces the creation gains of modes 0 to 2. For the marimba at p = 0.5, mode 0 gets 0.12 *
// sin(pi / 2) = 0.12 and mode 2 gets 0.11 * sin(5.5 * pi - 0.05), about -0.11: gains can be
// negative.
void ModalPercussion::applyPosition(const ModalVoice& voice, float p) {
    const double a = p * kPi;
    for (int i = 0; i < 3; ++i) {
        const ModalVoice::PositionGain& g = voice.position[i];
        engine.setModeGain(i, static_cast<float>(g.scale * std::sin(g.multiple * a + g.phase)));
    }
}

void ModalPercussion::play(const ModalVoice& voice, float* out, int n) {
    const float h = hardness, p = strikePosition, a = strikeAmplitude;
    const float vibratoRate = vibratoFreq, depth = vibratoAmp, f = frequency;
    if (differs(f, lastFrequency)) {
        engine.setBaseFrequency(f);
        lastFrequency = f;
    }
    // Hardness and position are applied before the strike below, so a strike in the same block
    // already uses them.
    if (differs(h, lastHardness)) {
        applyHardness(voice, h);
        lastHardness = h;
    }
    if (differs(p, lastStrikePosition)) {
        applyPosition(voice, p);
        lastStrikePosition = p;
    }
    if (differs(a, lastStrikeAmplitude)) {
        // Each strike draws afresh and overwrites a repeat still pending from the one before.
        if (voice.restrike) restrikes = rng::draw() < 2048 ? 1 : 0;
        // A decrease strikes too: 0.8 and then 0.3 in a later block gives two strikes, while 0.8
        // sent twice gives one.
        engine.strike(a);
        lastStrikeAmplitude = a;
    }
    engine.vibrato.setFreq(vibratoRate, sampleRate);
    engine.vibratoGain = depth;
    engine.guardState();
    engine.render(out, n, voice.restrike ? &restrikes : nullptr);
}

void agogo_setup() { declare<kAgogo>("agogo~"); }
void marimba_setup() { declare<kMarimba>("marimba~"); }
void vibraphone_setup() { declare<kVibraphone>("vibraphone~"); }
