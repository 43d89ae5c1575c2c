// plucked~: one string at 440 Hz, eight blocks after the pluck.
#include "bench_support.h"
#include "sketch_support.h"
#include "worst_block.h"
#include "physical/plucked.h"

namespace {

struct Voice {
    using Type = Plucked;
    static constexpr const char* kClass = "plucked~";
    static void speak(sim::Object& o) {
        o.send("freq", {440.0f});
        o.sendBang();
        o.run(8);
    }
    static void release(sim::Object&) {}  // the string dies by itself
    static std::vector<bench::Cells> lines(Plucked& p) { return bench::cells(p.delayLine); }
    static void scale(Plucked& p, float s) {
        bench::scaleLines(s, p.delayLine);
        bench::scaleValues(s, p.loopFilter.previousInput, p.loopFilter.lastOutput);
    }
};

// A burst of 1024 noise samples through the pick filter into the string.
void BM_Plucked_Pluck(benchmark::State& state) {
    bench::Instance<Voice> inst;
    for (auto _ : state) {
        inst.self().pluck(1.0f);
        benchmark::ClobberMemory();
    }
}

const bool registered = bench::registerStates<Voice>("Plucked");
const bool worstBlock = bench::registerWorstBlock<Voice>("Plucked", [](sim::Object& o) { o.sendBang(); });
const bool againstSketch = bench::registerSketch<Voice, sketch::Plucked>("Plucked", 440.0f);

}  // namespace

BENCHMARK(BM_Plucked_Pluck);
