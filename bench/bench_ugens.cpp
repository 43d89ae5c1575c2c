// Cost of one tick of each unit generator, reported as time per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "host/random.h"
#include "ugens/delay.h"
#include "ugens/envelope.h"
#include "ugens/filters.h"
#include "ugens/nonlinear.h"
#include "ugens/wavetable.h"

namespace {

// Both the inputs ticked per iteration and the factor perTick multiplies by, so the time per tick
// stays right if it changes.
constexpr int kBlock = 256;

const std::vector<float>& input() {
    // Built once, at the first call, and shared by the benchmarks that follow: a sine with peak
    // 0.7, 0.05 radians a step.
    static const std::vector<float> in = [] {
        std::vector<float> v(kBlock);
        for (int i = 0; i < kBlock; ++i) v[i] = 0.7f * static_cast<float>(std::sin(0.05 * i));
        return v;
    }();
    return in;
}

void perTick(benchmark::State& state) {
    // kIsRate divides the tick count by the elapsed time and kInvert turns that over into seconds
    // per tick: 1000 iterations are 256000 ticks, and in 0.512 ms that gives 2 ns.
    state.counters["per_tick"] = benchmark::Counter(static_cast<double>(state.iterations()) * kBlock,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Runs `tick(x)` over a block of input per iteration.
template <class Tick>
void runBlocks(benchmark::State& state, Tick&& tick) {
    // Fetched ahead of the timed loop, so that building the sine is never measured.
    const auto& in = input();
    for (auto _ : state) {
        // Each result is handed to DoNotOptimize, or the compiler could drop a tick whose value
        // nobody reads. The unit keeps its state between blocks while the input starts over; 256
        // steps are 12.8 radians, not a whole number of cycles, so the input jumps there.
        for (int i = 0; i < kBlock; ++i) benchmark::DoNotOptimize(tick(in[i]));
        benchmark::ClobberMemory();
    }
    perTick(state);
}

void BM_Noise(benchmark::State& state) {
    // The generator state is global, so a fixed seed gives the same draws whichever benchmarks ran
    // before.
    rng::seed(1);
    runBlocks(state, [](float) { return Noise::tick(); });
}

void BM_ReedTable(benchmark::State& state) {
    ReedTable t{};
    t.init();
    runBlocks(state, [&](float x) { return t.tick(x); });
}

void BM_BowTable(benchmark::State& state) {
    BowTable t{};
    t.init();
    t.slope = 3.0f;
    runBlocks(state, [&](float x) { return t.tick(x); });
}

void BM_JetTable(benchmark::State& state) {
    runBlocks(state, [](float x) { return JetTable::tick(x); });
}

void BM_OnePole(benchmark::State& state) {
    OnePole f{};
    f.init();
    runBlocks(state, [&](float x) { return f.tick(x); });
}

void BM_OneZero(benchmark::State& state) {
    OneZero f{};
    f.init();
    runBlocks(state, [&](float x) { return f.tick(x); });
}

void BM_PoleZero(benchmark::State& state) {
    PoleZero f{};
    runBlocks(state, [&](float x) { return f.tick(x); });
}

void BM_BiQuad(benchmark::State& state) {
    BiQuad f{};
    f.init();
    // A pole radius below 1 makes the resonance decay, so the output stays bounded however many
    // iterations run.
    f.setResonance(440, 0.99f, 44100);
    f.setEqualGainZeroes();
    runBlocks(state, [&](float x) { return f.tick(x); });
}

void BM_LipFilter(benchmark::State& state) {
    LipFilter f{};
    f.init();
    f.setFreq(220, 44100);
    runBlocks(state, [&](float x) { return f.tick(0.3f, x); });
}

void BM_DlineA(benchmark::State& state) {
    DlineA d{};
    d.init(1024);
    d.setDelay(99.7f);
    runBlocks(state, [&](float x) { return d.tick(x); });
    d.free();
}

void BM_DlineL(benchmark::State& state) {
    DlineL d{};
    d.init(1024);
    d.setDelay(99.7f);
    runBlocks(state, [&](float x) { return d.tick(x); });
    d.free();
}

void BM_DlineN(benchmark::State& state) {
    DlineN d{};
    d.init(1024);
    // A whole number of samples, where the DlineA and DlineL runs use a fractional 99.7.
    d.setDelay(99.0f);
    runBlocks(state, [&](float x) { return d.tick(x); });
    d.free();
}

void BM_DlineA_SetDelay(benchmark::State& state) {
    DlineA d{};
    d.init(1024);
    runBlocks(state, [&](float x) {
        // Inputs within 0.7 of zero keep the delay between 220 and 780, below the 1024 given to
        // init. Returning the coefficient gives DoNotOptimize a value that depends on the call.
        d.setDelay(500.0f + 400.0f * x);
        return d.coeff;
    });
    d.free();
}

void BM_Envelope(benchmark::State& state) {
    Envelope e{};
    e.init();
    e.setRate(1e-9f);
    e.setTarget(1.0f);  // ramps for the whole run
    runBlocks(state, [&](float) { return e.tick(); });
}

void BM_VibratoOsc(benchmark::State& state) {
    VibratoOsc v{};
    v.init();
    // 5.7 cycles a second over 1024 positions, at 44100 ticks a second: about 0.132 positions a
    // tick.
    v.rate = 1024 * 5.7f / 44100;
    runBlocks(state, [&](float) { return v.tick(); });
}

void BM_HeaderSnd(benchmark::State& state, const char* mode, float rate) {
    std::vector<float> table(2048);
    // The phase starts one step in, so the last entry, not the first, falls on the zero at the end
    // of the cycle.
    for (int i = 0; i < 2048; ++i) table[i] = static_cast<float>(std::sin(6.283185307 * (i + 1) / 2048));
    HeaderSnd s{};
    s.init(table.data(), 2048, mode);
    s.setRate(rate);
    runBlocks(state, [&](float) {
        // Starting over when tick() reports true keeps the one-shot case playing through the run
        // instead of sitting at its end.
        if (s.tick()) s.reset();
        return s.lastOutput;
    });
    s.free();
}

}  // namespace

BENCHMARK(BM_Noise);
BENCHMARK(BM_ReedTable);
BENCHMARK(BM_BowTable);
BENCHMARK(BM_JetTable);
BENCHMARK(BM_OnePole);
BENCHMARK(BM_OneZero);
BENCHMARK(BM_PoleZero);
BENCHMARK(BM_BiQuad);
BENCHMARK(BM_LipFilter);
BENCHMARK(BM_DlineA);
BENCHMARK(BM_DlineL);
BENCHMARK(BM_DlineN);
BENCHMARK(BM_DlineA_SetDelay);
BENCHMARK(BM_Envelope);
BENCHMARK(BM_VibratoOsc);
// A step of 1.37 lands between table entries, while 1.0 in the one-shot case moves by whole
// entries.
BENCHMARK_CAPTURE(BM_HeaderSnd, looping_interpolated, "looping", 1.37f);
BENCHMARK_CAPTURE(BM_HeaderSnd, oneshot_whole, "oneshot", 1.0f);
