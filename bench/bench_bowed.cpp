// bowed~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while the string is bowed (with and without vibrato), while its state
// holds tiny values, and after the bow has been lifted and the note died away.
// Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "physical/bowed.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;

struct Instance {
    std::unique_ptr<sim::Object> object;
    float out[kBlock];

    explicit Instance(float vibratoAmp) : object(sim::create("bowed~")) {
        object->dsp(kBlock, 44100.0f);
        object->send("va", {vibratoAmp});
        object->run(44100 / kBlock);  // one second into the note
    }
    Bowed& self() { return object->as<Bowed>(); }

    // Every feedback value scaled down: a note far below audibility.
    void scale(float s) {
        Bowed& b = self();
        for (DlineL* d : {&b.neckDelay, &b.bridgeDelay}) {
            for (int32_t i = 0; i < d->length; ++i) d->buffer[i] *= s;
            d->lastOutput *= s;
        }
        b.reflectionFilter.previousOutput *= s;
        b.bodyFilter.state[0] *= s;
        b.bodyFilter.state[1] *= s;
        b.bowVelocity *= s;
    }

    // Lifts the bow and lets the note die away for ten seconds (the bridge
    // side falls to about 1e-19 and stays there; the neck side keeps ringing
    // without reaching the outlet).
    void decay() {
        object->send("bv", {0.0f});
        for (int b = 0; b < 10 * 44100 / kBlock; ++b) self().perform(out, kBlock);
    }
};

void perSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runProcess(benchmark::State& state, Instance& inst) {
    for (auto _ : state) benchmark::DoNotOptimize(inst.object->process());
    perSample(state);
}

void runPerform(benchmark::State& state, Instance& inst) {
    Bowed& b = inst.self();
    for (auto _ : state) {
        b.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Bowed_Sounding(benchmark::State& state) {
    Instance inst(0.05f);
    runProcess(state, inst);
}
void BM_Bowed_SoundingNoVibrato(benchmark::State& state) {
    Instance inst(0.0f);
    runProcess(state, inst);
}
void BM_Bowed_Tiny(benchmark::State& state) {  // state just above the guard's threshold
    Instance inst(0.05f);
    inst.scale(1e-19f);
    runProcess(state, inst);
}
void BM_Bowed_Decayed(benchmark::State& state) {
    Instance inst(0.05f);
    inst.decay();
    runProcess(state, inst);
}
void BM_Bowed_PerformSounding(benchmark::State& state) {
    Instance inst(0.05f);
    runPerform(state, inst);
}
void BM_Bowed_PerformSoundingNoVibrato(benchmark::State& state) {
    Instance inst(0.0f);
    runPerform(state, inst);
}
void BM_Bowed_PerformTiny(benchmark::State& state) {
    Instance inst(0.05f);
    inst.scale(1e-19f);
    runPerform(state, inst);
}
void BM_Bowed_PerformDecayed(benchmark::State& state) {
    Instance inst(0.05f);
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Bowed_Sounding);
BENCHMARK(BM_Bowed_SoundingNoVibrato);
BENCHMARK(BM_Bowed_Tiny);
BENCHMARK(BM_Bowed_Decayed);
BENCHMARK(BM_Bowed_PerformSounding);
BENCHMARK(BM_Bowed_PerformSoundingNoVibrato);
BENCHMARK(BM_Bowed_PerformDecayed);
BENCHMARK(BM_Bowed_PerformTiny);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Bowed_PerformSounding)->Name("BM_Bowed_Callgrind")->Iterations(20000);
BENCHMARK(BM_Bowed_PerformSoundingNoVibrato)->Name("BM_Bowed_CallgrindNoVibrato")->Iterations(20000);
BENCHMARK(BM_Bowed_PerformDecayed)->Name("BM_Bowed_CallgrindDecayed")->Iterations(20000);
