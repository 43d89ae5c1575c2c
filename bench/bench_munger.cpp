// munger~ per sample: with every one of its 100 voices sounding (a start is
// tried every sample and finds them busy), with 20 busy, and with its defaults.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

std::unique_ptr<sim::Object> munger(int voices) {
    auto o = sim::create("munger~");
    o->dsp(bench::kBlock, bench::kSampleRate);
    if (voices > 0) {
        bench::send(*o, {{"maxvoices", float(voices)},
                         {"voices", float(voices)},
                         {"glen", 500.0f},
                         {"gpitch_var", 0.5f},
                         {"gpan_spread", 1.0f}});
        o->sendFloat(0, 0.0f);
    }
    std::vector<float> in(bench::kBlock);
    for (int b = 0; b < 200; ++b) {  // past the start of every slot
        for (int i = 0; i < bench::kBlock; ++i) in[i] = std::sin(0.05f * float(b * bench::kBlock + i));
        o->process({in});
    }
    return o;  // its input vector keeps the last block
}

void timed(benchmark::State& state, int voices) {
    auto o = munger(voices);
    for (auto _ : state) o->tick();
    bench::perSample(state);
}

// One name each: bench/callgrind.sh runs a benchmark by its name alone.
void counted(benchmark::State& state, int voices) {
    auto o = munger(voices);
    for (auto _ : state) bench::counted(*o, 1);
    state.counters["samples"] = static_cast<double>(state.iterations()) * bench::kBlock;
}

const bool registered = [] {
    const struct {
        const char* name;
        int voices;  // 0: the defaults
    } runs[] = {{"AllVoices", 100}, {"TwentyVoices", 20}, {"Defaults", 0}};
    for (const auto& r : runs) {
        const int voices = r.voices;
        benchmark::RegisterBenchmark((std::string("BM_Munger_") + r.name).c_str(),
                                     [voices](benchmark::State& s) { timed(s, voices); });
        benchmark::RegisterBenchmark((std::string("BM_Munger_Callgrind") + r.name).c_str(),
                                     [voices](benchmark::State& s) { counted(s, voices); })
            ->Iterations(bench::kCallgrindBlocks);
    }
    return true;
}();

}  // namespace
