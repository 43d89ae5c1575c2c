// Cost per sample of the signal utilities, one 64-sample block per iteration,
// through their registered perform routines.
#include <benchmark/benchmark.h>

#include <cmath>

#include "sim.h"

namespace {

void utility(benchmark::State& state, const char* name, std::vector<sim::Arg> args) {
    auto o = sim::create(name, args);
    o->dsp(64, 44100, sim::Buffers::Separate);
    std::vector<std::vector<float>> in(o->signalInlets(), std::vector<float>(64));
    for (size_t j = 0; j < in.size(); ++j)
        for (int i = 0; i < 64; ++i) in[j][i] = std::sin(0.1f * float(i) * float(j + 1));
    o->process(in);  // loads the inputs; each iteration then runs the perform routine alone
    for (auto _ : state) {
        o->tick();
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_sample"] = benchmark::Counter(double(state.iterations()) * 64,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK_CAPTURE(utility, klutz, "klutz~", {});
BENCHMARK_CAPTURE(utility, absmin_single, "absmin~", {0.5f});
BENCHMARK_CAPTURE(utility, absmax_double, "absmax~", {});
BENCHMARK_CAPTURE(utility, flip, "flip~", {});
BENCHMARK_CAPTURE(utility, waffle, "waffle~", {});

}  // namespace
