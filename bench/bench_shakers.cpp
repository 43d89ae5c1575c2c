// The shakers, one instance each at 44.1 kHz in 64-sample blocks, through
// their perform routines as Pd runs them:
//   BM_<Shaker>_Shaken   kept shaking: the state goes back to just after a
//                        shake every 32 blocks (about 46 ms), so collisions
//                        keep sounding;
//   BM_<Shaker>_Rest     never shaken (guiro~: its scrape over; wuter~: its
//                        default four objects); the draws go on.
// BM_StandIn<Shaker>_Shaken and _Rest run the shaker's stand-in
// (standin_shakers.cpp: the same per-sample work as plain C++ built -Ofast)
// in the same states, shaken again every 32 blocks, for bench/peers.sh.
// BM_ShakerDraws/<n> times n draws per sample alone (a noise draw each), the
// share of a shaker's cost that its draws take. The Callgrind variants run
// the same as fixed work for bench/callgrind.sh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench_support.h"
#include "standin_shakers.h"
#include "host/random.h"
#include "sim.h"
#include "ugens/nonlinear.h"

namespace bench {
// Callgrind counts from here, as in bench::counted.
[[gnu::noinline]] void countedStandIn(standin::Shaker& s, float* out) { s.process(out, kBlock); }
}  // namespace bench

namespace {

struct Shaker {
    const char* name;
    const char* className;
    std::vector<std::pair<const char*, float>> shake;  // messages of the shaken state
    std::vector<std::pair<const char*, float>> rest;   // of the resting state
    int restWarmup = 0;                                // blocks played before resting
};

const Shaker kShakers[] = {
    {"Bamboo", "bamboo~", {{"shake_max", 10}}, {}},
    {"Cabasa", "cabasa~", {{"shake_max", 10}}, {}},
    {"Sleigh", "sleigh~", {{"shake_max", 10}}, {}},
    {"Guiro", "guiro~", {{"shake_damp", 0}, {"shake_max", 0.5f}}, {}, 120},  // a scrape held halfway
    {"MetashakeSleigh", "metashake~", {{"shake_max", 10}}, {}},
    {"MetashakeTambourine", "metashake~", {{"tambourine", 0}, {"shake_max", 10}}, {{"tambourine", 0}}},
    {"Sekere", "sekere~", {{"shake_max", 10}}, {}},
    {"Tamb", "tamb~", {{"shake_max", 10}}, {}},
    {"Wuter", "wuter~", {{"float", 400}}, {}},  // a drop every 80 samples or so, each re-tuning as it sounds
    {"Shaker", "shaker~", {{"shake_speed", 5}, {"shake_max", 30}}, {}},
};

constexpr int kRestoreEvery = 32;

void send(sim::Object& o, const std::vector<std::pair<const char*, float>>& messages) {
    for (const auto& [selector, value] : messages) {
        if (std::string(selector) == "float") o.sendFloat(0, value);
        else o.send(selector, {value});  // a mode message takes no argument and ignores it
    }
}

// A shaker with its record saved, to go back to. The generator runs on: a
// sequence repeated every few blocks would let the branch predictor learn
// the collisions.
class Held {
public:
    Held(const Shaker& s, bool shaken) : object_(sim::create(s.className)) {
        object_->dsp(bench::kBlock, bench::kSampleRate);
        bytes_ = sim::describe(s.className)->recordBytes;
        if (shaken) {
            send(*object_, s.shake);
            object_->tick();
        } else {
            send(*object_, s.rest);
            for (int b = 0; b < s.restWarmup; ++b) object_->tick();
        }
        saved_.assign(static_cast<char*>(object_->record()), static_cast<char*>(object_->record()) + bytes_);
    }
    void restore() { std::memcpy(object_->record(), saved_.data(), bytes_); }
    sim::Object& object() { return *object_; }

private:
    std::unique_ptr<sim::Object> object_;
    std::size_t bytes_ = 0;
    std::vector<char> saved_;
};

void run(benchmark::State& state, const Shaker& s, bool shaken, bool counted) {
    Held held(s, shaken);
    int block = 0;
    for (auto _ : state) {
        if (shaken && ++block == kRestoreEvery) {
            state.PauseTiming();
            held.restore();
            block = 0;
            state.ResumeTiming();
        }
        if (counted) bench::counted(held.object(), 1);
        else held.object().tick();
    }
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * bench::kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (counted) state.counters["samples"] = double(state.iterations()) * bench::kBlock;
}

// The stand-ins, each set as its shaker plays: resonators, collision rate, decays.
struct StandIn {
    const char* name;
    standin::Setting setting;
    float shake;
};
standin::Setting standinOf(int resonators, float objects, float systemDecay, float soundDecay) {
    standin::Setting s;
    s.resonators = resonators;
    s.objects = objects;
    s.systemDecay = systemDecay;
    s.soundDecay = soundDecay;
    return s;
}
const StandIn kStandIns[] = {
    {"Cabasa", standinOf(1, 512, 0.997f, 0.95f), 10},
    {"Sekere", standinOf(1, 64, 0.999f, 0.96f), 10},
    {"Shaker",
     [] {
         standin::Setting s = standinOf(1, 1024.0f / 121, 0.999f, 0.95f);  // shaker~'s 8 beans: one draw in 121
         s.enveloped = true;
         s.speed = 0.01f;
         return s;
     }(),
     60},
    {"Guiro",
     [] {
         standin::Setting s = standinOf(2, 128, 1, 0.95f);
         s.scraped = true;
         s.speed = 0;  // held halfway, as BM_Guiro_Shaken
         return s;
     }(),
     0.5f},
    {"Tamb", standinOf(3, 32, 0.9985f, 0.95f), 10},
    {"Sleigh", standinOf(5, 32, 0.9994f, 0.97f), 10},
};

void runStandIn(benchmark::State& state, const StandIn& s, bool shaken, bool counted) {
    auto shaker = standin::make(s.setting);
    float out[bench::kBlock];
    int block = 0;
    if (shaken) shaker->shake(s.shake);
    for (auto _ : state) {
        if (shaken && ++block == kRestoreEvery) {
            shaker->shake(s.shake);
            block = 0;
        }
        if (counted) bench::countedStandIn(*shaker, out);
        else shaker->process(out, bench::kBlock);
        benchmark::DoNotOptimize(out);
    }
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * bench::kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    if (counted) state.counters["samples"] = double(state.iterations()) * bench::kBlock;
}

[[gnu::noinline]] float draws(int perSample) {
    float sum = 0;
    for (int i = 0; i < bench::kBlock; ++i)
        for (int k = 0; k < perSample; ++k) sum += Noise::tick();
    return sum;
}

void drawsOnly(benchmark::State& state) {
    const int perSample = int(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(draws(perSample));
    state.counters["per_sample"] = benchmark::Counter(double(state.iterations()) * bench::kBlock,
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// BM_<prefix><name>_Shaken and _Rest, timed and as fixed work for callgrind.
template <class T, class Run> void registerStates(const T& s, const std::string& prefix, Run runIt) {
    for (bool shaken : {true, false}) {
        const std::string what = prefix + s.name + (shaken ? "_Shaken" : "_Rest");
        benchmark::RegisterBenchmark(("BM_" + what).c_str(),
                                     [&s, shaken, runIt](benchmark::State& st) { runIt(st, s, shaken, false); });
        benchmark::RegisterBenchmark(("BM_Callgrind" + what).c_str(),
                                     [&s, shaken, runIt](benchmark::State& st) { runIt(st, s, shaken, true); })
            ->Iterations(bench::kCallgrindBlocks);
    }
}

const bool kRegistered = [] {
    for (const Shaker& s : kShakers) registerStates(s, "", run);
    for (const StandIn& s : kStandIns) registerStates(s, "StandIn", runStandIn);
    benchmark::RegisterBenchmark("BM_ShakerDraws", drawsOnly)->Arg(2)->Arg(5)->Arg(6)->Arg(7);
    return true;
}();

}  // namespace
