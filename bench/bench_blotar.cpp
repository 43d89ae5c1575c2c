// blotar~: the help patch's blown settings at 440 Hz, one second into the
// note; and its pluck.
#include "bench_support.h"
#include "physical/blotar.h"

namespace {

void common(sim::Object& o) {
    bench::send(o, {{"freq", 440}, {"jd", 880}, {"jr", 0.3f}, {"er", 0.7f}, {"ng", 0.02f}, {"va", 0.02f}, {"vf", 5}});
}

struct Voice {
    using Type = Blotar;
    static constexpr const char* kClass = "blotar~";
    static void speak(sim::Object& o) {
        common(o);
        o.send("bp", {0.9f});
        o.run(bench::kSecond);
    }
    static void release(sim::Object& o) { o.send("bp", {0.0f}); }
    static std::vector<bench::Cells> lines(Blotar& b) { return bench::cells(b.boreLine, b.jetLine, b.combDelay); }
    // Its filters hold the level the body response leaves standing (at a body
    // size of 0 it stays on its first value): scaled, they would ring again.
    static constexpr bool kTinyByDecay = true;
};

struct Pluck : Voice {
    static void speak(sim::Object& o) {
        common(o);
        bench::send(o, {{"jr", 0.0f}, {"er", 0.99f}, {"bodySize", 1.0f}});
        o.sendFloat(0, 1.0f);
    }
};

// A pluck rings, then repeats: each iteration is the first 8 blocks after a bang.
void BM_Blotar_Plucked(benchmark::State& state) {
    constexpr int kBlocks = 8;
    bench::Instance<Pluck> inst;
    for (auto _ : state) {
        inst.object().sendBang();
        for (int b = 0; b < kBlocks; ++b) inst.block(bench::Loop::Process);
    }
    bench::perSample(state, kBlocks);
}

const bool registered = bench::registerStates<Voice>("Blotar");

}  // namespace

BENCHMARK(BM_Blotar_Plucked);
