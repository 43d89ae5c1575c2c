// flute~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while it speaks, while its loop dies through tiny values, and after it has
// died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/random.h"
#include "physical/flute.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kTinyBlocks = 52;  // from about 1e-19 until the guard has cleared both lines

struct Instance {
    std::unique_ptr<sim::Object> object;
    Flute saved{};
    std::vector<float> savedBore, savedJet;
    float out[kBlock];

    Instance() : object(sim::create("flute~")) {
        rng::seed(1);
        object->dsp(kBlock, 44100.0f);
        object->sendFloat(0, 0.9f);  // the help patch's speaking settings
        object->send("jd", {0.32f});
        object->run(44100 / kBlock);  // one second into the note
    }
    Flute& self() { return object->as<Flute>(); }

    // Breath off and every feedback value scaled down: a note far below audibility.
    void tiny(float s) {
        Flute& f = self();
        f.breathPressure = 0.0f;
        for (DlineL* d : {&f.boreLine, &f.jetLine}) {
            for (int32_t i = 0; i < d->length; ++i) d->buffer[i] *= s;
            d->lastOutput *= s;
        }
        f.reflectionFilter.previousOutput *= s;
        f.dcBlocker.previousOutput *= s;
        f.dcBlocker.previousInput *= s;
        saved = f;
        savedBore.assign(f.boreLine.buffer, f.boreLine.buffer + f.boreLine.length);
        savedJet.assign(f.jetLine.buffer, f.jetLine.buffer + f.jetLine.length);
    }
    void restore() {
        Flute& f = self();
        f = saved;
        std::memcpy(f.boreLine.buffer, savedBore.data(), savedBore.size() * sizeof(float));
        std::memcpy(f.jetLine.buffer, savedJet.data(), savedJet.size() * sizeof(float));
    }

    // Breath off; runs until the outlet has been exactly 0 for a second.
    void decay() {
        object->sendFloat(0, 0.0f);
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
    Flute& f = inst.self();
    for (auto _ : state) {
        f.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Flute_Sounding(benchmark::State& state) {
    Instance inst;
    runProcess(state, inst);
}
// The loop dying from about 1e-19 until the guard clears it, again and again.
void BM_Flute_Tiny(benchmark::State& state) {
    Instance inst;
    inst.tiny(6e-20f);
    for (auto _ : state) {
        state.PauseTiming();
        inst.restore();
        state.ResumeTiming();
        for (int b = 0; b < kTinyBlocks; ++b) benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state, kTinyBlocks);
}
void BM_Flute_Decayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runProcess(state, inst);
}
void BM_Flute_PerformSounding(benchmark::State& state) {
    Instance inst;
    runPerform(state, inst);
}
void BM_Flute_PerformDecayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Flute_Sounding);
BENCHMARK(BM_Flute_Tiny);
BENCHMARK(BM_Flute_Decayed);
BENCHMARK(BM_Flute_PerformSounding);
BENCHMARK(BM_Flute_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Flute_PerformSounding)->Name("BM_Flute_Callgrind")->Iterations(20000);
BENCHMARK(BM_Flute_PerformDecayed)->Name("BM_Flute_CallgrindDecayed")->Iterations(20000);
