// clarinet~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while it speaks, while its bore dies through tiny values, and after it has
// died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/random.h"
#include "physical/clarinet.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kTinyBlocks = 40;  // from about 1e-19 until the guard has cleared the bore

struct Instance {
    std::unique_ptr<sim::Object> object;
    Clarinet saved{};
    std::vector<float> savedBore;
    float out[kBlock];

    Instance() : object(sim::create("clarinet~")) {
        rng::seed(1);
        object->dsp(kBlock, 44100.0f);
        object->sendFloat(0, -0.3f);  // the help patch's speaking settings
        object->send("maxPressure", {0.8f});
        object->send("freq", {440.0f});
        object->run(44100 / kBlock);  // one second into the note
    }
    Clarinet& self() { return object->as<Clarinet>(); }

    // Pressure off and every feedback value scaled down: a note far below audibility.
    void tiny(float s) {
        Clarinet& c = self();
        c.maxPressure = 0.0f;
        for (int32_t i = 0; i < c.boreLine.length; ++i) c.boreLine.buffer[i] *= s;
        c.boreLine.lastOutput *= s;
        c.reflectionFilter.previousInput *= s;
        saved = c;
        savedBore.assign(c.boreLine.buffer, c.boreLine.buffer + c.boreLine.length);
    }
    void restore() {
        Clarinet& c = self();
        c = saved;
        std::memcpy(c.boreLine.buffer, savedBore.data(), savedBore.size() * sizeof(float));
    }

    // Pressure off; runs until the outlet has been exactly 0 for a second.
    void decay() {
        object->send("maxPressure", {0.0f});
        int quiet = 0;
        for (int b = 0; b < 120 * 44100 / kBlock && quiet < 44100 / kBlock; ++b) {
            self().perform(out, kBlock);
            bool zero = true;
            for (float y : out) zero &= y == 0.0f;
            quiet = zero ? quiet + 1 : 0;
        }
    }
};

void perSample(benchmark::State& state, int blocksPerIteration = 1) {
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * blocksPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Through the in-process host.
void runProcess(benchmark::State& state, Instance& inst) {
    for (auto _ : state) benchmark::DoNotOptimize(inst.object->process());
    perSample(state);
}

// The perform routine alone.
void runPerform(benchmark::State& state, Instance& inst) {
    Clarinet& c = inst.self();
    for (auto _ : state) {
        c.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Clarinet_Sounding(benchmark::State& state) {
    Instance inst;
    runProcess(state, inst);
}
// The bore dying from about 1e-19 until the guard clears it, again and again.
void BM_Clarinet_Tiny(benchmark::State& state) {
    Instance inst;
    inst.tiny(1.5e-19f);
    for (auto _ : state) {
        state.PauseTiming();
        inst.restore();
        state.ResumeTiming();
        for (int b = 0; b < kTinyBlocks; ++b) benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state, kTinyBlocks);
}
void BM_Clarinet_Decayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runProcess(state, inst);
}
void BM_Clarinet_PerformSounding(benchmark::State& state) {
    Instance inst;
    runPerform(state, inst);
}
void BM_Clarinet_PerformDecayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Clarinet_Sounding);
BENCHMARK(BM_Clarinet_Tiny);
BENCHMARK(BM_Clarinet_Decayed);
BENCHMARK(BM_Clarinet_PerformSounding);
BENCHMARK(BM_Clarinet_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Clarinet_PerformSounding)->Name("BM_Clarinet_Callgrind")->Iterations(20000);
BENCHMARK(BM_Clarinet_PerformDecayed)->Name("BM_Clarinet_CallgrindDecayed")->Iterations(20000);
