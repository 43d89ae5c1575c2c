// Cost per sample of the processors, one 64-sample block per iteration,
// through their registered perform routines (dcblock~, gQ~ with all 20 banks
// boosting or cutting, scrub~ at its defaults and scrubbing short segments);
// the Callgrind variants run fixed work through bench::counted.
#include <cmath>
#include <functional>

#include "bench_support.h"

namespace {

using Setup = std::function<void(sim::Object&)>;

std::unique_ptr<sim::Object> make(const char* name, std::vector<sim::Arg> args, const Setup& setup) {
    auto o = sim::create(name, args);
    o->dsp(bench::kBlock, bench::kSampleRate, sim::Buffers::Separate);
    setup(*o);
    std::vector<std::vector<float>> in(o->signalInlets(), std::vector<float>(bench::kBlock));
    for (size_t j = 0; j < in.size(); ++j)
        for (int i = 0; i < bench::kBlock; ++i) in[j][i] = 0.5f * std::sin(0.1f * float(i) * float(j + 1));
    o->process(in);  // loads the inputs; from here the perform routines run alone
    return o;
}

void timed(benchmark::State& state, const char* name, std::vector<sim::Arg> args, Setup setup) {
    auto o = make(name, args, setup);
    for (auto _ : state) {
        o->tick();
        benchmark::ClobberMemory();
    }
    bench::perSample(state);
}

void counted(benchmark::State& state, const char* name, std::vector<sim::Arg> args, Setup setup) {
    auto o = make(name, args, setup);
    for (auto _ : state) bench::counted(*o, bench::kCallgrindBlocks);
    state.counters["samples"] = double(state.iterations()) * bench::kCallgrindBlocks * bench::kBlock;
}

void nothing(sim::Object&) {}

void twentyBanks(sim::Object& o) {
    for (int k = 0; k < 20; ++k)
        o.send("updatebank", {float(k), 50.0f * std::pow(1.4f, float(k)), 0.3f, k % 2 ? 0.5f : 2.0f});
}

void scrubbing(sim::Object& o) {
    o.send("delay", {50.0f});
    o.send("overlap", {20.0f});
    o.send("ramp", {15.0f});
    o.sendFloat(0, -1.3f);
}

struct Case {
    const char* label;
    const char* name;
    std::vector<sim::Arg> args;
    Setup setup;
};

// BM_<label> times the perform routine; BM_Callgrind_<label> is fixed work.
const bool registered = [] {
    const Case cases[] = {
        {"DcBlock", "dcblock~", {}, nothing},
        {"GQ_1_Bank", "gQ~", {}, nothing},
        {"GQ_20_Banks", "gQ~", {20.0f}, twentyBanks},
        {"Scrub_Defaults", "scrub~", {}, nothing},
        {"Scrub_ShortSegments", "scrub~", {}, scrubbing},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("BM_") + c.label).c_str(), timed, c.name, c.args, c.setup);
        benchmark::RegisterBenchmark((std::string("BM_Callgrind_") + c.label).c_str(), counted, c.name, c.args,
                                     c.setup)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
