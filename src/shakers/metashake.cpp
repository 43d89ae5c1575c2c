// metashake~: one shaker that plays seven instruments, switched by message:
// each mode is a voice of the collision engine (the guiro its scrape), with
// its own output scaling. A parameter a mode does not watch keeps its old
// copy, so the first block of a mode that watches it reacts.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"
#include "shakers/voices.h"

namespace shakers {
namespace {
// A mode is a single shaker's row under its own name, with its output scaled
// (by two factors where it is multiplied twice).
constexpr Voice mode(Voice v, const char* name, double scale, double again = 1.0) {
    v.name = name;
    v.scale[0] = scale;
    v.scale[1] = again;
    return v;
}

constexpr Voice kMetaSleigh = [] {
    Voice v = mode(kSleigh, "metashaker: sleigh bells", 5);
    v.gain = -1;
    v.initialRule = GainRule::Log;  // 3.2491 for 32 bells
    for (float& hz : v.tuning) hz = 0;  // the bells keep their coeff1 until a collision
    return v;
}();

constexpr Voice kMetaBamboo = [] {
    Voice v = mode(kBamboo, "metashaker: bamboo chimes", 5);
    v.watches[4].react = React::Limit;  // res_spread and res_random within 0..0.4
    v.watches[5].react = React::Limit;
    return v;
}();

constexpr Voice kMetaGuiro = [] {
    Voice v = mode(kGuiro, "metashaker: guiro", 0.05);
    v.watches[2] = {ScrapeVel, React::CopyOnly};  // the loop reads scrapeVel; shake_damp does nothing
    v.watches[4] = {ResFreq1, React::Tune, 1};    // the second resonance follows res_freq1
    return v;
}();

constexpr Voice kMetaTambourine = [] {
    Voice v = mode(kTamb, "metashaker: tambourine", 100);
    v.detuneDepthFrom = Random;  // the jingles move by res_random, not by 5 per cent
    v.watches[6] = {Random, React::Limit};
    return v;
}();

constexpr Voice kMetaSekere = mode(kSekere, "metashaker: sekere", 10, 10);

constexpr Voice kMetaCabasa = mode(kCabasa, "metashaker: cabasa", 10, 10);

// The maraca is the cabasa's mechanism with its own resonance and numbers. Its
// mode message sets the gain with the factor 40; a later change of numObjects
// uses the cabasa's 120.
constexpr Voice kMetaMaraca = [] {
    Voice v = mode(kCabasa, "metashaker: maraca", 40);
    v.cosFactor[0] = -1.92;
    v.coeff2[0] = 0.9216f;
    v.objects = 25;
    v.gain = -1;
    v.initialRule = GainRule::Base4By40;
    v.soundDecay = 0.95f;
    v.systemDecay = 0.999f;
    v.tuning[0] = 3200;
    return v;
}();

constexpr const Voice* voiceOf(Mode m) {
    switch (m) {
        case Mode::Sleigh: return &kMetaSleigh;
        case Mode::Bamboo: return &kMetaBamboo;
        case Mode::Guiro: return &kMetaGuiro;
        case Mode::Tambourine: return &kMetaTambourine;
        case Mode::Sekere: return &kMetaSekere;
        case Mode::Cabasa: return &kMetaCabasa;
        case Mode::Maraca: return &kMetaMaraca;
        case Mode::Off: break;
    }
    return nullptr;
}
}  // namespace

// its inlets, left to right
constexpr Binding kMetashakeInlets[] = {{"shake_damp", Damp},  {"shake_max", Max},        {"res_freq", ResFreq},
                                      {"res_freq1", ResFreq1}, {"res_freq2", ResFreq2},  {"res_freq3", ResFreq3},
                                      {"res_freq4", ResFreq4}, {"scrapeVel", ScrapeVel}, {"res_spread", Spread},
                                      {"res_random", Random}};

void Metashake::create(zpd::Ports& ports) {
    makePorts(ports, 1, kMetashakeInlets);
    shaker.setRate(host::sampleRate());
    mode = Mode::Sleigh;
    power = 1;
    shaker.setParam(Damp, 0.9f);
    shaker.setParam(Max, 0.9f);
    for (Param p : {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4}) shaker.setParam(p, 2220.0f);
    shaker.copy[ResFreq4] = 0.0f;  // so the first block in sleigh mode takes it
    shaker.setParam(ScrapeVel, 0.00015f);
    shaker.ratchetOffset = 0.0005f;
    shaker.apply(kMetaSleigh);
    rng::seed(0);
}

void Metashake::dsp(zpd::Dsp& d) {
    shaker.setRate(d.sampleRate());
    d.addFastest<&Metashake::perform, &Metashake::performV3>(this, d.vector(1), d.length());
}

template <Mode M> void Metashake::select() {
    if constexpr (M == Mode::Off) host::post("metashaker: turning off");
    else host::post("%s", voiceOf(M)->name);
    shaker.zero("metashake");
    if constexpr (M != Mode::Guiro) shaker.soundLevel = 0.0f;  // the guiro keeps it
    mode = M;
    if constexpr (M != Mode::Off) shaker.apply(*voiceOf(M));
    if constexpr (M == Mode::Guiro) {
        shaker.scrapePosition = 0.0f;
        shaker.param[ScrapeVel] = 0.00015f;
        shaker.ratchet = 0.0f;
    }
}

void Metashake::setPower(int argc, const zpd::Atom* argv) {
    for (int i = 0; i < argc; ++i) {
        if (argv[i].type != zpd::Atom::Float) continue;
        power = saturatingInt(std::trunc(argv[i].number()));
        host::post("shake: setting power: %d", power);
    }
}

template <bool V3> void Metashake::play(float* out, int n) {
    auto play = [&]<const Voice& V>() {
        if constexpr (V3) shaker.performV3<V>(out, n);
        else shaker.perform<V>(out, n);
    };
    if (power != 0) {
        switch (mode) {
            case Mode::Sleigh: return play.template operator()<kMetaSleigh>();
            case Mode::Bamboo: return play.template operator()<kMetaBamboo>();
            case Mode::Guiro: return play.template operator()<kMetaGuiro>();
            case Mode::Tambourine: return play.template operator()<kMetaTambourine>();
            case Mode::Sekere: return play.template operator()<kMetaSekere>();
            case Mode::Cabasa: return play.template operator()<kMetaCabasa>();
            case Mode::Maraca: return play.template operator()<kMetaMaraca>();
            case Mode::Off: break;
        }
    }
    // Off, or the power off: every state stays as it is.
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

void Metashake::perform(float* out, int n) { play<false>(out, n); }
void Metashake::performV3(float* out, int n) { play<true>(out, n); }

}  // namespace shakers

void metashake_setup() {
    using namespace shakers;
    zpd::Class<Metashake> c("metashake~");
    c.signalInlet().onFloat<&Metashake::numObjects>().onBang<&Metashake::bang>();
    bindParams<kMetashakeInlets>(c);
    c.method<&Metashake::select<Mode::Sleigh>>("sleigh")
        .method<&Metashake::select<Mode::Bamboo>>("bamboo")
        .method<&Metashake::select<Mode::Guiro>>("guiro")
        .method<&Metashake::select<Mode::Tambourine>>("tambourine")
        .method<&Metashake::select<Mode::Sekere>>("sekere")
        .method<&Metashake::select<Mode::Cabasa>>("cabasa")
        .method<&Metashake::select<Mode::Maraca>>("maraca")
        .method<&Metashake::select<Mode::Off>>("off")
        .method<&Metashake::setPower>("power")
        .help("help-metashake~.pd");
}
