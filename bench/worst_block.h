// The block in which a note starts against a mean sounding block:
//   bench::registerWorstBlock<Voice>("Plucked", [](sim::Object& o) { o.sendBang(); });
// BM_<Name>_WorstBlock plays from the sounding state, sends the trigger and
// times the next kAfter blocks one by one, and times as many sounding blocks
// one by one; at each block index it keeps the fastest time over all
// iterations, and takes off what reading the clock costs. worst_block is the
// slowest block after the trigger over the mean sounding block, first_block
// the trigger's own block over it. The perform routines run as the CPU runs
// them (or the baseline copies under ZEMBRATI_BENCH_BASELINE=1).
#pragma once
#include <algorithm>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "bench_support.h"

namespace bench {

constexpr int kAfter = 16;

// The fastest of many clock readings around nothing.
inline double clockCost() {
    double fastest = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 10000; ++i) {
        const Clock::time_point start = Clock::now();
        fastest = std::min(fastest, since(start));
    }
    return fastest;
}

template <class V> void worstBlock(benchmark::State& state, void (*trigger)(sim::Object&)) {
    Instance<V> inst;
    constexpr double kNever = std::numeric_limits<double>::infinity();
    std::vector<double> after(kAfter, kNever), sounding(kAfter, kNever);
    for (auto _ : state) {
        inst.restore(inst.sounding());
        inst.timeEachBlock(Loop::Perform, sounding);
        inst.restore(inst.sounding());
        trigger(inst.object());
        inst.timeEachBlock(Loop::Perform, after);
    }
    const double clock = clockCost();
    const double mean = std::accumulate(sounding.begin(), sounding.end(), 0.0) / kAfter - clock;
    state.counters["worst_block"] = (*std::max_element(after.begin(), after.end()) - clock) / mean;
    state.counters["first_block"] = (after[0] - clock) / mean;
    state.counters["mean_ns"] = mean * 1e9;
}

template <class V> bool registerWorstBlock(const std::string& name, void (*trigger)(sim::Object&)) {
    benchmark::RegisterBenchmark(("BM_" + name + "_WorstBlock").c_str(),
                                 [trigger](benchmark::State& s) { worstBlock<V>(s, trigger); })
        ->Iterations(2000);
    return true;
}

}  // namespace bench
