// plucked~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while a note sounds, while its loop holds tiny values, and after it has
// died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/random.h"
#include "physical/plucked.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kRestoreEvery = 2048;  // blocks: about 3 s, far from silence

struct Instance {
    std::unique_ptr<sim::Object> object;
    Plucked saved{};
    std::vector<float> savedCells;
    float out[kBlock];

    explicit Instance(double scale) : object(sim::create("plucked~")) {
        rng::seed(1);
        object->dsp(kBlock, 44100.0f);
        object->send("freq", {440.0f});
        object->sendBang();
        object->run(8);
        Plucked& p = self();
        // scale the whole loop state: a note far down its decay
        for (int32_t i = 0; i < p.delayLine.length; ++i) p.delayLine.buffer[i] *= static_cast<float>(scale);
        p.delayLine.lastIn *= static_cast<float>(scale);
        p.delayLine.lastOutput *= static_cast<float>(scale);
        p.loopFilter.previousInput *= static_cast<float>(scale);
        p.loopFilter.lastOutput *= static_cast<float>(scale);
        save();
    }
    Plucked& self() { return object->as<Plucked>(); }
    void save() {
        saved = self();
        savedCells.assign(saved.delayLine.buffer, saved.delayLine.buffer + saved.delayLine.length);
    }
    void restore() {
        Plucked& p = self();
        p = saved;
        std::memcpy(p.delayLine.buffer, savedCells.data(), savedCells.size() * sizeof(float));
    }
    // Runs until the guard has cleared the string.
    void decay() {
        Plucked& p = self();
        for (int b = 0; b < 200 * 44100 / kBlock; ++b) {
            p.perform(out, kBlock);
            if (p.delayLine.lastOutput != 0.0f) continue;
            bool rest = true;
            for (int32_t i = 0; i < p.delayLine.length && rest; ++i) rest = p.delayLine.buffer[i] == 0.0f;
            if (rest) break;
        }
        save();
    }
};

void perSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Through the in-process host, as the brief's figures are taken.
void runProcess(benchmark::State& state, Instance& inst) {
    long blocks = 0;
    for (auto _ : state) {
        if (++blocks % kRestoreEvery == 0) {
            state.PauseTiming();
            inst.restore();
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state);
}

// The perform routine alone. Kept out of line so that callgrind can count
// from here: valgrind --tool=callgrind --toggle-collect='*runPerform*'
//   zembrati_bench --benchmark_filter='^BM_Plucked_CallgrindSounding/'
// then (inclusive instructions of perform) / (its calls * 64).
[[gnu::noinline]] void runPerform(benchmark::State& state, Instance& inst) {
    long blocks = 0;
    Plucked& p = inst.self();
    for (auto _ : state) {
        if (++blocks % kRestoreEvery == 0) {
            state.PauseTiming();
            inst.restore();
            state.ResumeTiming();
        }
        p.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Plucked_Sounding(benchmark::State& state) {
    Instance inst(1.0);
    runProcess(state, inst);
}
void BM_Plucked_Tiny(benchmark::State& state) {  // the loop near the guard's threshold
    Instance inst(1e-19);
    runProcess(state, inst);
}
void BM_Plucked_Decayed(benchmark::State& state) {
    Instance inst(1.0);
    inst.decay();
    runProcess(state, inst);
}
void BM_Plucked_PerformSounding(benchmark::State& state) {
    Instance inst(1.0);
    runPerform(state, inst);
}
void BM_Plucked_PerformTiny(benchmark::State& state) {
    Instance inst(1e-19);
    runPerform(state, inst);
}
void BM_Plucked_PerformDecayed(benchmark::State& state) {
    Instance inst(1.0);
    inst.decay();
    runPerform(state, inst);
}
// A burst of 1024 noise samples through the pick filter into the string.
void BM_Plucked_Pluck(benchmark::State& state) {
    Instance inst(1.0);
    Plucked& p = inst.self();
    for (auto _ : state) {
        p.pluck(1.0f);
        benchmark::ClobberMemory();
    }
}

}  // namespace

BENCHMARK(BM_Plucked_Sounding);
BENCHMARK(BM_Plucked_Tiny);
BENCHMARK(BM_Plucked_Decayed);
BENCHMARK(BM_Plucked_PerformSounding);
BENCHMARK(BM_Plucked_PerformTiny);
BENCHMARK(BM_Plucked_PerformDecayed);
BENCHMARK(BM_Plucked_Pluck);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Plucked_PerformSounding)->Name("BM_Plucked_CallgrindSounding")->Iterations(20000);
BENCHMARK(BM_Plucked_PerformTiny)->Name("BM_Plucked_CallgrindTiny")->Iterations(20000);
BENCHMARK(BM_Plucked_PerformDecayed)->Name("BM_Plucked_CallgrindDecayed")->Iterations(20000);
