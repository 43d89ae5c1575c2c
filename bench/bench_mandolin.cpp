// mandolin~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while a note sounds, while its loops hold tiny values, and after it has
// died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "physical/mandolin.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kRestoreEvery = 2048;  // blocks: about 3 s

struct Instance {
    std::unique_ptr<sim::Object> object;
    Mandolin saved{};
    std::vector<float> cells[3];
    float out[kBlock];

    explicit Instance(float scale) : object(sim::create("mandolin~")) {
        object->dsp(kBlock, 44100.0f);
        object->send("stringDamping", {0.995f});
        object->send("bodySize", {1.0f});
        object->send("freq", {220.0f});
        object->sendBang();
        object->run(8);
        Mandolin& m = self();
        for (DlineA* s : {&m.string1, &m.string2}) {
            for (int32_t i = 0; i < s->length; ++i) s->buffer[i] *= scale;
            s->lastIn *= scale;
            s->lastOutput *= scale;
        }
        for (OneZero* f : {&m.filter1, &m.filter2}) {
            f->previousInput *= scale;
            f->lastOutput *= scale;
        }
        save();
    }
    Mandolin& self() { return object->as<Mandolin>(); }
    DlineA* strings(int k) { return k == 0 ? &self().string1 : &self().string2; }
    void save() {
        saved = self();
        for (int k = 0; k < 2; ++k) cells[k].assign(strings(k)->buffer, strings(k)->buffer + strings(k)->length);
        cells[2].assign(saved.combDelay.buffer, saved.combDelay.buffer + saved.combDelay.length);
    }
    void restore() {
        self() = saved;
        for (int k = 0; k < 2; ++k) std::memcpy(strings(k)->buffer, cells[k].data(), cells[k].size() * sizeof(float));
        std::memcpy(self().combDelay.buffer, cells[2].data(), cells[2].size() * sizeof(float));
    }
    // Runs until both strings are at rest, or for at most 200 s.
    void decay() {
        Mandolin& m = self();
        for (int b = 0; b < 200 * 44100 / kBlock; ++b) {
            m.perform(out, kBlock);
            if (m.string1.lastOutput == 0.0f && m.string2.lastOutput == 0.0f) break;
        }
        save();
    }
};

void perSample(benchmark::State& state) {
    state.counters["per_sample"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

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
// from here (see bench_plucked.cpp).
[[gnu::noinline]] void runPerform(benchmark::State& state, Instance& inst) {
    long blocks = 0;
    Mandolin& m = inst.self();
    for (auto _ : state) {
        if (++blocks % kRestoreEvery == 0) {
            state.PauseTiming();
            inst.restore();
            state.ResumeTiming();
        }
        m.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Mandolin_Sounding(benchmark::State& state) {
    Instance inst(1.0f);
    runProcess(state, inst);
}
void BM_Mandolin_Tiny(benchmark::State& state) {  // the loops near the guard's threshold
    Instance inst(1e-19f);
    runProcess(state, inst);
}
void BM_Mandolin_Decayed(benchmark::State& state) {
    Instance inst(1.0f);
    inst.decay();
    runProcess(state, inst);
}
void BM_Mandolin_PerformSounding(benchmark::State& state) {
    Instance inst(1.0f);
    runPerform(state, inst);
}
void BM_Mandolin_PerformTiny(benchmark::State& state) {
    Instance inst(1e-19f);
    runPerform(state, inst);
}
void BM_Mandolin_PerformDecayed(benchmark::State& state) {
    Instance inst(1.0f);
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Mandolin_Sounding);
BENCHMARK(BM_Mandolin_Tiny);
BENCHMARK(BM_Mandolin_Decayed);
BENCHMARK(BM_Mandolin_PerformSounding);
BENCHMARK(BM_Mandolin_PerformTiny);
BENCHMARK(BM_Mandolin_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Mandolin_PerformSounding)->Name("BM_Mandolin_CallgrindSounding")->Iterations(20000);
BENCHMARK(BM_Mandolin_PerformTiny)->Name("BM_Mandolin_CallgrindTiny")->Iterations(20000);
BENCHMARK(BM_Mandolin_PerformDecayed)->Name("BM_Mandolin_CallgrindDecayed")->Iterations(20000);
