// bowedbar~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while the bar is bowed, while its modes hold tiny values, and after the bow
// has been lifted and the modes died away. Run without flush-to-zero, as
// hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <memory>

#include "physical/bowedbar.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;

struct Instance {
    std::unique_ptr<sim::Object> object;
    float out[kBlock];

    Instance() : object(sim::create("bowedbar~")) {
        object->dsp(kBlock, 44100.0f);
        object->sendFloat(0, 3.0f);  // the help patch's settings, four modes at 440 Hz
        object->send("bpos", {0.8f});
        object->send("bv", {0.1f});
        object->run(44100 / kBlock);
    }
    BowedBar& self() { return object->as<BowedBar>(); }

    // Every feedback value scaled down: a note far below audibility.
    void scale(float s) {
        BowedBar& b = self();
        for (int m = 0; m < BowedBar::kModes; ++m) {
            DlineN& d = b.modeDelays[m];
            for (int32_t i = 0; i < d.length; ++i) d.buffer[i] *= s;
            d.lastOutput *= s;
            b.bandFilters[m].state[0] *= s;
            b.bandFilters[m].state[1] *= s;
        }
        b.velocityInput *= s;
        b.bowVelocity *= s;
    }

    // Lifts the bow and lets the modes die away (they reach exactly 0).
    void decay() {
        object->send("bv", {0.0f});
        for (int b = 0; b < 5 * 44100 / kBlock; ++b) self().perform(out, kBlock);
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
    BowedBar& b = inst.self();
    for (auto _ : state) {
        b.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_BowedBar_Sounding(benchmark::State& state) {
    Instance inst;
    runProcess(state, inst);
}
void BM_BowedBar_Tiny(benchmark::State& state) {  // state just above the guard's threshold
    Instance inst;
    inst.scale(1e-19f);
    runProcess(state, inst);
}
void BM_BowedBar_Decayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runProcess(state, inst);
}
void BM_BowedBar_PerformSounding(benchmark::State& state) {
    Instance inst;
    runPerform(state, inst);
}
void BM_BowedBar_PerformTiny(benchmark::State& state) {
    Instance inst;
    inst.scale(1e-19f);
    runPerform(state, inst);
}
void BM_BowedBar_PerformDecayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_BowedBar_Sounding);
BENCHMARK(BM_BowedBar_Tiny);
BENCHMARK(BM_BowedBar_Decayed);
BENCHMARK(BM_BowedBar_PerformSounding);
BENCHMARK(BM_BowedBar_PerformTiny);
BENCHMARK(BM_BowedBar_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_BowedBar_PerformSounding)->Name("BM_BowedBar_Callgrind")->Iterations(20000);
BENCHMARK(BM_BowedBar_PerformDecayed)->Name("BM_BowedBar_CallgrindDecayed")->Iterations(20000);
