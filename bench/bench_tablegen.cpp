// The table generators on a full 32768-entry table: the fill routines alone
// (with the rescaling that follows them), and one whole bang through the
// in-process host, whose outlet records every pair (its own cost included).
// Counters: per_entry, the time per table entry; entries, for callgrind.
#include <benchmark/benchmark.h>

#include <vector>

#include "sim.h"
#include "tablegen/fills.h"
#include "tablegen/frame.h"

namespace bench {
// Callgrind counts from here: --toggle-collect='bench::counted*'.
[[gnu::noinline]] void countedFill(tablegen::Fill fill, float* table, const std::vector<float>& list) {
    fill(table, tablegen::kCapacity, list.data(), int32_t(list.size()));
    tablegen::normalise(table, tablegen::kCapacity);
}
}  // namespace bench

namespace {

constexpr int32_t kEntries = tablegen::kCapacity;

void perEntry(benchmark::State& state) {
    state.counters["per_entry"] = benchmark::Counter(double(state.iterations()) * kEntries,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["entries"] = double(state.iterations()) * kEntries;
}

void fill(benchmark::State& state, tablegen::Fill f, std::vector<float> list) {
    std::vector<float> table(kEntries, 0.0f);
    for (auto _ : state) {
        bench::countedFill(f, table.data(), list);
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    perEntry(state);
}

// Lists of a typical length for each kind.
const std::vector<float> kSegments = {0, 8192, 1, 8192, 0.25f, 8192, -1, 8192, 0};
const std::vector<float> kExponential = {0.001f, 8192, 1, 8192, 0.25f, 8192, 0.5f, 8192, 0.001f};
const std::vector<float> kBreakpoints = {0, 0, 1, 1, 2, 0.25f, 3, -1, 4, 0};
const std::vector<float> kPartials = {1, 1, 0, 2.5f, 0.5f, 90, 4.2f, 0.25f, 30, 7, 0.125f, 0};
const std::vector<float> kHarmonics = {1, 0.5f, 0.33f, 0.25f, 0.2f, 0.16f, 0.14f, 0.125f};
const std::vector<float> kWeights = {1, 0.5f, 0.33f, 0.25f, 0.2f, 0.16f, 0.14f, 0.125f};

// Each fill timed, and run as fixed work (ten tables) for callgrind:
//   valgrind --tool=callgrind --toggle-collect='bench::counted*' zembrati_bench --benchmark_filter=fill/Callgrind/gen10/
// then the instructions collected / 327680 is the count per entry.
#define FILL(name, routine, list)                    \
    BENCHMARK_CAPTURE(fill, name, routine, list);    \
    BENCHMARK_CAPTURE(fill, Callgrind/name, routine, list)->Iterations(10)
FILL(gen5, tablegen::fillExponential, kExponential);
FILL(gen7, tablegen::fillLinear, kSegments);
FILL(gen24, tablegen::fillBreakpoints, kBreakpoints);
FILL(gen9, tablegen::fillPartials, kPartials);
FILL(gen10, tablegen::fillHarmonics, kHarmonics);
FILL(gen17, tablegen::fillChebyshev, kWeights);

// One bang: fill, rescale and 32768 lists sent.
void bang(benchmark::State& state, const char* name, std::vector<float> list) {
    auto o = sim::create(name, {float(kEntries)});
    if (!list.empty()) o->send("list", std::vector<sim::Arg>(list.begin(), list.end()));
    auto& events = testhost::outletEvents();
    for (auto _ : state) {
        o->sendBang();
        state.PauseTiming();
        events.clear();
        state.ResumeTiming();
    }
    perEntry(state);
}

BENCHMARK_CAPTURE(bang, gen5, "gen5", kExponential)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen7, "gen7", kSegments)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen24, "gen24", kBreakpoints)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen9, "gen9", kPartials)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen10, "gen10", kHarmonics)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen17, "gen17", kWeights)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(bang, gen25, "gen25", {})->Unit(benchmark::kMillisecond);

}  // namespace
