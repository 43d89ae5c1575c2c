// metashake~: one shaker that plays seven instruments, switched by message:
// each mode is a voice of the collision engine (the guiro its scrape), with
// its own output scaling. A parameter a mode does not watch keeps its old
// copy, so the first block of a mode that watches it reacts.
#include "host/host.h"
#include "host/random.h"
#include "shakers/shakers.h"

namespace shakers {
namespace {
constexpr Voice kMetaSleigh{
    .name = "metashaker: sleigh bells",
    .collisionRange = 1024,
    .resonators = 5,
    .cosFactor = {-1.98, -1.98, -1.98, -1.98, -1.98},
    .coeff2 = {0.9801f, 0.9801f, 0.9801f, 0.9801f, 0.9801f},
    .inputScale = {1.0f, 1.0f, 1.0f, 0.5f, 0.3f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly},
                {ResFreq3, React::CopyOnly},
                {ResFreq4, React::CopyOnly}},
    .gainRule = GainRule::Log,
    .stage = Stage::TwoStepDifference,
    .scale = {5.0f, 1.0f},
    .retune = Retune::Detune,
    .detuneFrom = {ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4},
    .detuneDepth = {0.05, 0.03, 0.03, 0.03, 0.03},
    .objects = 32,
    .gain = -1.0f,
    .initialRule = GainRule::Log,
    .soundDecay = 0.97f,
    .systemDecay = 0.9994f,
    .tuning = {},  // the bells keep their coeff1 until a collision
};

constexpr Voice kMetaBamboo{
    .name = "metashaker: bamboo chimes",
    .collisionRange = 4096,
    .resonators = 3,
    .cosFactor = {-1.99, -1.99, -1.99},
    .coeff2 = {0.990025f, 0.990025f, 0.990025f},
    .inputScale = {1.0f, 1.0f, 1.0f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::CopyOnly},
                {Damp, React::Damp},
                {Max, React::Shake},
                {Spread, React::Limit},
                {Random, React::Limit}},
    .gainRule = GainRule::Log,
    .stage = Stage::Sum,
    .scale = {5.0f, 1.0f},
    .retune = Retune::Bamboo,
    .objects = 5,
    .gain = 0.8f,
    .soundDecay = 0.95f,
    .systemDecay = 0.99995f,
    .tuning = {2800, 2240, 3360},
};

constexpr Voice kMetaGuiro{
    .name = "metashaker: guiro",
    .mechanism = Mechanism::Scrape,
    .collisionRange = 1024,
    .resonators = 2,
    .cosFactor = {-1.94, -1.94},
    .coeff2 = {0.9409f, 0.9409f},
    .inputScale = {1.0f, 1.0f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {ScrapeVel, React::CopyOnly},
                {Max, React::ScrapePosition},
                {ResFreq1, React::Tune, 1}},
    .gainRule = GainRule::None,
    .stage = Stage::DelayedTwoStepDifference,
    .scale = {0.05f, 1.0f},
    .objects = 128,
    .gain = -1.0f,
    .soundDecay = 0.95f,
    .systemDecay = 0.0f,
    .tuning = {2500, 4000},
};

constexpr Voice kMetaTambourine{
    .name = "metashaker: tambourine",
    .collisionRange = 1024,
    .resonators = 3,
    .cosFactor = {-1.92, -1.98, -1.98},
    .coeff2 = {0.9216f, 0.9801f, 0.9801f},
    .inputScale = {0.1f, 0.8f, 1.0f},
    .watches = {{Objects, React::Objects},
                {ResFreq, React::Tune, 0},
                {Damp, React::Damp},
                {Max, React::Shake},
                {ResFreq1, React::CopyOnly},
                {ResFreq2, React::CopyOnly},
                {Random, React::Limit}},
    .gainRule = GainRule::Inverse,
    .stage = Stage::TwoStepDifference,
    .scale = {100.0f, 1.0f},
    .retune = Retune::Detune,
    .firstDetuned = 1,  // the shell is not re-tuned
    .detuneFrom = {kNoParam, ResFreq1, ResFreq2},
    .detuneDepthFrom = Random,
    .objects = 32,
    .gain = 0.75f,
    .soundDecay = 0.95f,
    .systemDecay = 0.9985f,
    .tuning = {2300, 5600, 8100},
};

constexpr Voice kMetaSekere{
    .name = "metashaker: sekere",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.2},
    .coeff2 = {0.36f},
    .inputScale = {1.0f},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By40,
    .stage = Stage::DelayedTwoStepDifference,
    .scale = {10.0f, 10.0f},
    .objects = 64,
    .gain = -1.0f,
    .initialRule = GainRule::Base4By40,
    .soundDecay = 0.96f,
    .systemDecay = 0.999f,
    .tuning = {5500},
};

constexpr Voice kMetaCabasa{
    .name = "metashaker: cabasa",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.4},
    .coeff2 = {0.49f},
    .inputScale = {1.0f},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By120,
    .stage = Stage::FirstDifference,
    .scale = {10.0f, 10.0f},
    .objects = 512,
    .gain = -1.0f,
    .initialRule = GainRule::Base4By120,
    .soundDecay = 0.95f,
    .systemDecay = 0.997f,
    .tuning = {3000},
};

// The mode message sets the gain with the factor 40; a later change of
// numObjects in this mode uses 120.
constexpr Voice kMetaMaraca{
    .name = "metashaker: maraca",
    .collisionRange = 1024,
    .resonators = 1,
    .cosFactor = {-1.92},
    .coeff2 = {0.9216f},
    .inputScale = {1.0f},
    .watches = {{Objects, React::Objects}, {ResFreq, React::Tune, 0}, {Damp, React::Damp}, {Max, React::Shake}},
    .gainRule = GainRule::Base4By120,
    .stage = Stage::FirstDifference,
    .scale = {40.0f, 1.0f},
    .objects = 25,
    .gain = -1.0f,
    .initialRule = GainRule::Base4By40,
    .soundDecay = 0.95f,
    .systemDecay = 0.999f,
    .tuning = {3200},
};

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

void Metashake::create(zpd::Ports& ports) {
    makePorts(ports, 1,
              {"shake_damp", "shake_max", "res_freq", "res_freq1", "res_freq2", "res_freq3", "res_freq4", "scrapeVel",
               "res_spread", "res_random"});
    shaker.rate = host::sampleRate();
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
    shaker.rate = d.sampleRate();
    d.add<&Metashake::perform>(this, d.vector(1), d.length());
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
        power = saturatingInt(std::trunc(argv[i].w.f));
        host::post("shake: setting power: %d", power);
    }
}

void Metashake::perform(float* out, int n) {
    if (power != 0) {
        switch (mode) {
            case Mode::Sleigh: return shaker.perform<kMetaSleigh>(out, n);
            case Mode::Bamboo: return shaker.perform<kMetaBamboo>(out, n);
            case Mode::Guiro: return shaker.perform<kMetaGuiro>(out, n);
            case Mode::Tambourine: return shaker.perform<kMetaTambourine>(out, n);
            case Mode::Sekere: return shaker.perform<kMetaSekere>(out, n);
            case Mode::Cabasa: return shaker.perform<kMetaCabasa>(out, n);
            case Mode::Maraca: return shaker.perform<kMetaMaraca>(out, n);
            case Mode::Off: break;
        }
    }
    // Off, or the power off: every state stays as it is.
    for (int i = 0; i < n; ++i) out[i] = 0.0f;
}

}  // namespace shakers

void metashake_setup() {
    using namespace shakers;
    zpd::Class<Metashake> c("metashake~");
    c.signalInlet().onFloat<&Metashake::numObjects>().onBang<&Metashake::bang>();
    bindParams<Damp, Max, ResFreq, ResFreq1, ResFreq2, ResFreq3, ResFreq4, ScrapeVel, Spread, Random>(
        c, "shake_damp", "shake_max", "res_freq", "res_freq1", "res_freq2", "res_freq3", "res_freq4", "scrapeVel",
        "res_spread", "res_random");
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
