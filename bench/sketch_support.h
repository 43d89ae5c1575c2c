// An instrument against its plain sketch (sketches.h), as
//   bench::registerSketch<Voice, sketch::Plucked>("Plucked", 440.0f);
// BM_<Name>_VsSketch: paired wall time, the object's perform routines (as
// the CPU runs them, or the baseline copies under ZEMBRATI_BENCH_BASELINE=1)
// and the sketch taking turns over the same number of blocks, nine rounds;
// its counters are the medians of the rounds. BM_<Name>_CallgrindSketch: the
// sketch as fixed work for callgrind, beside BM_<Name>_CallgrindSounding.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "bench_support.h"
#include "sketches.h"

namespace bench {

// Callgrind counts from here too: --toggle-collect='bench::counted*' (a
// plain function: a template's name would start with its return type).
using Compute = void (*)(void* sketch, int count, float* out);
[[gnu::noinline]] inline void countedSketch(Compute compute, void* s, float* out, int blocks) {
    for (int b = 0; b < blocks; ++b) compute(s, kBlock, out);
}
// (its lambda is named after the function it is in, and must not match)
template <class S> void runSketch(S& s, float* out, int blocks) {
    countedSketch([](void* p, int count, float* y) { static_cast<S*>(p)->compute(count, y); }, &s, out, blocks);
}

inline double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

constexpr int kRounds = 9;

template <class V, class S> void vsSketch(benchmark::State& state, float frequency) {
    Instance<V> inst;
    static S s;  // large: not on the stack
    float out[kBlock];
    std::vector<double> ours, theirs, ratios;
    for (auto _ : state) {
        for (int round = 0; round < kRounds; ++round) {
            double t[2] = {0.0, 0.0};
            for (int turn = 0; turn < 2; ++turn) {
                const bool sketchTurn = (turn == 0) == (round % 2 == 0);
                if (sketchTurn) {
                    s.init(kSampleRate, frequency);
                    const Clock::time_point start = Clock::now();
                    runSketch(s, out, kRestoreEvery);
                    t[1] = since(start);
                    benchmark::DoNotOptimize(out);
                } else {
                    inst.restore(inst.sounding());
                    t[0] = inst.timeBlocks(Loop::Perform, kRestoreEvery);
                }
            }
            ours.push_back(t[0]);
            theirs.push_back(t[1]);
            ratios.push_back(t[0] / t[1]);
        }
    }
    const double samples = double(kRestoreEvery) * kBlock;
    state.counters["ours_ns"] = median(ours) / samples * 1e9;
    state.counters["sketch_ns"] = median(theirs) / samples * 1e9;
    state.counters["ratio"] = median(ratios);
}

// kCallgrindBlocks blocks, the sketch started afresh every kRestoreEvery (so
// that its note never fades into denormals).
template <class S> void callgrindSketch(benchmark::State& state, float frequency) {
    static S s;
    float out[kBlock];
    for (auto _ : state) {
        for (int done = 0; done < kCallgrindBlocks; done += kRestoreEvery) {
            s.init(kSampleRate, frequency);
            runSketch(s, out, std::min(kRestoreEvery, kCallgrindBlocks - done));
            benchmark::DoNotOptimize(out);
        }
    }
    state.counters["samples"] = double(kCallgrindBlocks) * kBlock;
}

template <class V, class S> bool registerSketch(const std::string& name, float frequency) {
    benchmark::RegisterBenchmark(("BM_" + name + "_VsSketch").c_str(),
                                 [frequency](benchmark::State& s) { vsSketch<V, S>(s, frequency); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("BM_" + name + "_CallgrindSketch").c_str(),
                                 [frequency](benchmark::State& s) { callgrindSketch<S>(s, frequency); })
        ->Iterations(1);
    return true;
}

}  // namespace bench
