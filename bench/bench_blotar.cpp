// blotar~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// blown and plucked, while its loop dies through tiny values, and after it
// has died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "host/random.h"
#include "physical/blotar.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kTinyBlocks = 8;

struct Instance {
    std::unique_ptr<sim::Object> object;
    Blotar saved{};
    std::vector<float> savedLines[3];
    float out[kBlock];

    explicit Instance(bool plucked = false) : object(sim::create("blotar~")) {
        rng::seed(1);
        object->dsp(kBlock, 44100.0f);
        // the help patch's blown settings, or its pluck
        for (const auto& [selector, value] : std::vector<std::pair<const char*, float>>{
                 {"freq", 440}, {"jd", 880}, {"jr", 0.3f}, {"er", 0.7f}, {"ng", 0.02f}, {"va", 0.02f}, {"vf", 5}})
            object->send(selector, {value});
        if (plucked) {
            object->send("jr", {0.0f});
            object->send("er", {0.99f});
            object->send("bodySize", {1.0f});
            object->sendFloat(0, 1.0f);
            object->sendBang();
        } else {
            object->send("bp", {0.9f});
            object->run(44100 / kBlock);  // one second into the note
        }
    }
    Blotar& self() { return object->as<Blotar>(); }
    DlineL* lines() { return &self().boreLine; }  // bore, jet, comb lie in a row

    // Breath and reflections kept, every feedback value scaled down: a note far below audibility.
    void tiny(float s) {
        object->send("bp", {0.0f});
        Blotar& b = self();
        for (DlineL* d : {&b.boreLine, &b.jetLine, &b.combDelay}) {
            for (int32_t i = 0; i < d->length; ++i) d->buffer[i] *= s;
            d->lastOutput *= s;
        }
        for (float* v : {&b.lowpass.previousOutput, &b.lowpass.lastOutput, &b.averager.previousInput,
                         &b.averager.lastOutput, &b.dcBlocker.previousOutput, &b.dcBlocker.previousInput,
                         &b.dcBlocker.lastOutput})
            *v *= s;
        for (HeaderSnd& h : b.body) h.lastOutput *= s;
        saved = b;
        DlineL* d[] = {&b.boreLine, &b.jetLine, &b.combDelay};
        for (int k = 0; k < 3; ++k) savedLines[k].assign(d[k]->buffer, d[k]->buffer + d[k]->length);
    }
    void restore() {
        Blotar& b = self();
        b = saved;
        DlineL* d[] = {&b.boreLine, &b.jetLine, &b.combDelay};
        for (int k = 0; k < 3; ++k) std::memcpy(d[k]->buffer, savedLines[k].data(), savedLines[k].size() * sizeof(float));
    }

    // Breath off; runs until the outlet has been exactly 0 for a second.
    void decay() {
        object->send("bp", {0.0f});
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

void runProcess(benchmark::State& state, Instance& inst) {
    for (auto _ : state) benchmark::DoNotOptimize(inst.object->process());
    perSample(state);
}

void runPerform(benchmark::State& state, Instance& inst) {
    Blotar& b = inst.self();
    for (auto _ : state) {
        b.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Blotar_Sounding(benchmark::State& state) {
    Instance inst;
    runProcess(state, inst);
}
// A pluck rings, then repeats: each iteration is the first 8 blocks after a bang.
void BM_Blotar_Plucked(benchmark::State& state) {
    Instance inst(true);
    for (auto _ : state) {
        inst.object->sendBang();
        for (int b = 0; b < kTinyBlocks; ++b) benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state, kTinyBlocks);
}
// The loop dying from about 1e-19 to the guard's threshold, again and again.
void BM_Blotar_Tiny(benchmark::State& state) {
    Instance inst;
    inst.tiny(1e-19f);
    for (auto _ : state) {
        state.PauseTiming();
        inst.restore();
        state.ResumeTiming();
        for (int b = 0; b < kTinyBlocks; ++b) benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state, kTinyBlocks);
}
// The same, at full size: what the restore and the timer pauses cost.
void BM_Blotar_TinyReference(benchmark::State& state) {
    Instance inst;
    inst.tiny(1.0f);
    for (auto _ : state) {
        state.PauseTiming();
        inst.restore();
        state.ResumeTiming();
        for (int b = 0; b < kTinyBlocks; ++b) benchmark::DoNotOptimize(inst.object->process());
    }
    perSample(state, kTinyBlocks);
}
void BM_Blotar_Decayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runProcess(state, inst);
}
void BM_Blotar_PerformSounding(benchmark::State& state) {
    Instance inst;
    runPerform(state, inst);
}
void BM_Blotar_PerformDecayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Blotar_Sounding);
BENCHMARK(BM_Blotar_Plucked);
BENCHMARK(BM_Blotar_Tiny);
BENCHMARK(BM_Blotar_TinyReference);
BENCHMARK(BM_Blotar_Decayed);
BENCHMARK(BM_Blotar_PerformSounding);
BENCHMARK(BM_Blotar_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Blotar_PerformSounding)->Name("BM_Blotar_Callgrind")->Iterations(20000);
BENCHMARK(BM_Blotar_PerformDecayed)->Name("BM_Blotar_CallgrindDecayed")->Iterations(20000);
