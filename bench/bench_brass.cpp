// brass~: cost per sample per instance at 44.1 kHz in 64-sample blocks,
// while it speaks, while its loop dies through tiny values, and after it has
// died away. Run without flush-to-zero, as hosts other than Debian's Pd do.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "physical/brass.h"
#include "sim.h"

namespace {

constexpr int kBlock = 64;
constexpr int kTinyBlocks = 8;

struct Instance {
    std::unique_ptr<sim::Object> object;
    Brass saved{};
    std::vector<float> savedBore;
    float out[kBlock];

    Instance() : object(sim::create("brass~")) {
        object->dsp(kBlock, 44100.0f);
        // the help patch's speaking settings
        object->sendFloat(0, 0.85f);
        object->send("maxPressure", {0.15f});
        object->send("vibrGain", {0.01f});
        object->send("freq", {392.0f});
        object->run(44100 / kBlock);  // one second into the note
    }
    Brass& self() { return object->as<Brass>(); }

    void silence() {
        object->send("maxPressure", {0.0f});
        object->send("vibrGain", {0.0f});
    }

    // Mouth closed and every feedback value scaled down: a note far below audibility.
    void tiny(float s) {
        silence();
        Brass& b = self();
        for (int32_t i = 0; i < b.boreLine.length; ++i) b.boreLine.buffer[i] *= s;
        for (float* v : {&b.boreLine.lastIn, &b.boreLine.lastOutput, &b.lips.filter.state[0], &b.lips.filter.state[1],
                         &b.lips.filter.lastOutput, &b.lips.lastOutput, &b.dcBlocker.previousOutput,
                         &b.dcBlocker.previousInput, &b.dcBlocker.lastOutput})
            *v *= s;
        saved = b;
        savedBore.assign(b.boreLine.buffer, b.boreLine.buffer + b.boreLine.length);
    }
    void restore() {
        Brass& b = self();
        b = saved;
        std::memcpy(b.boreLine.buffer, savedBore.data(), savedBore.size() * sizeof(float));
    }

    // Mouth closed; runs until the outlet has been exactly 0 for a second.
    void decay() {
        silence();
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
    Brass& b = inst.self();
    for (auto _ : state) {
        b.perform(inst.out, kBlock);
        benchmark::DoNotOptimize(inst.out);
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void BM_Brass_Sounding(benchmark::State& state) {
    Instance inst;
    runProcess(state, inst);
}
// The loop dying from about 1e-19 to the guard's threshold, again and again.
void BM_Brass_Tiny(benchmark::State& state) {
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
void BM_Brass_TinyReference(benchmark::State& state) {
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
void BM_Brass_Decayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runProcess(state, inst);
}
void BM_Brass_PerformSounding(benchmark::State& state) {
    Instance inst;
    runPerform(state, inst);
}
void BM_Brass_PerformDecayed(benchmark::State& state) {
    Instance inst;
    inst.decay();
    runPerform(state, inst);
}

}  // namespace

BENCHMARK(BM_Brass_Sounding);
BENCHMARK(BM_Brass_Tiny);
BENCHMARK(BM_Brass_TinyReference);
BENCHMARK(BM_Brass_Decayed);
BENCHMARK(BM_Brass_PerformSounding);
BENCHMARK(BM_Brass_PerformDecayed);
// Fixed work for counting instructions under callgrind.
BENCHMARK(BM_Brass_PerformSounding)->Name("BM_Brass_Callgrind")->Iterations(20000);
BENCHMARK(BM_Brass_PerformDecayed)->Name("BM_Brass_CallgrindDecayed")->Iterations(20000);
