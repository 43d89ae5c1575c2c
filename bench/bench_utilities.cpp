// Cost per sample of the signal utilities, one 64-sample block per iteration,
// through their registered perform routines; the Callgrind variants run a
// fixed number of blocks through bench::counted (see callgrind.sh).
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "bench_support.h"
#include "host_test.h"
#include "sim.h"

namespace {

// One instance with its inputs loaded: sines between -1 and 1, or between
// 0.05 and 0.95 for terrain~, whose positions run from 0 to 1 (it reads a
// 16-row terrain of 512-sample rows).
std::unique_ptr<sim::Object> loaded(const char* name, const std::vector<sim::Arg>& args) {
    const bool terrain = std::string(name) == "terrain~";
    if (terrain) {
        std::vector<float> land(512 * 16);
        for (size_t i = 0; i < land.size(); ++i) land[i] = std::sin(0.01f * float(i));
        testhost::defineArray("bench-land", land);
    }
    auto o = sim::create(name, args);
    o->dsp(bench::kBlock, bench::kSampleRate, sim::Buffers::Separate);
    std::vector<std::vector<float>> in(o->signalInlets(), std::vector<float>(bench::kBlock));
    for (size_t j = 0; j < in.size(); ++j)
        for (int i = 0; i < bench::kBlock; ++i) {
            const float s = std::sin(0.1f * float(i) * float(j + 1));
            in[j][i] = terrain ? 0.5f + 0.45f * s : s;
        }
    o->process(in);  // loads the inputs; each iteration then runs the perform routine alone
    return o;
}

void utility(benchmark::State& state, const char* name, std::vector<sim::Arg> args) {
    auto o = loaded(name, args);
    for (auto _ : state) {
        o->tick();
        benchmark::ClobberMemory();
    }
    bench::perSample(state);
}

void utilityCounted(benchmark::State& state, const char* name, std::vector<sim::Arg> args) {
    auto o = loaded(name, args);
    for (auto _ : state) bench::counted(*o, 1);
    state.counters["samples"] = static_cast<double>(state.iterations()) * bench::kBlock;
}

// utility/<label>, and BM_Utility_<label>_Callgrind for callgrind.sh (which
// tells benchmarks apart by the first part of their names).
#define UTILITY(label, ...)                                                                              \
    BENCHMARK_CAPTURE(utility, label, __VA_ARGS__);                                                      \
    const bool kCounted_##label =                                                                        \
        benchmark::RegisterBenchmark("BM_Utility_" #label "_Callgrind",                                  \
                                     [](benchmark::State& s) { utilityCounted(s, __VA_ARGS__); })        \
            ->Iterations(bench::kCallgrindBlocks) != nullptr

UTILITY(klutz, "klutz~", {});
UTILITY(absmin_single, "absmin~", {0.5f});
UTILITY(absmax_double, "absmax~", {});
UTILITY(flip, "flip~", {});
UTILITY(waffle, "waffle~", {});
UTILITY(chase, "chase~", {});
UTILITY(escalator, "escalator~", {});
UTILITY(weave, "weave~", {});
UTILITY(random, "random~", {});
UTILITY(jitter, "jitter~", {0.1f});
UTILITY(jitter_manual, "jitter~", {0.1f, 1.0f});
UTILITY(terrain, "terrain~", {std::string("bench-land"), 512.0f, 16.0f});

}  // namespace
