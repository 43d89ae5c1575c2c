// marimba~, vibraphone~ and agogo~: struck at 440 Hz with amplitude 0.8, eight
// blocks after the strike (the strike sample has ended); released with
// "noteoff". The Striking variants time the strike's first eight blocks,
// while the strike sample still plays; the Vibrato variants ring with "va" 0.1.
#include "bench_support.h"
#include "worst_block.h"
#include "modal/percussion.h"

namespace {

constexpr char kMarimba[] = "marimba~", kVibraphone[] = "vibraphone~", kAgogo[] = "agogo~";

template <const char* Name, bool Vibrato = false, int After = 8> struct Voice {
    using Type = ModalPercussion;
    static constexpr const char* kClass = Name;
    static constexpr bool kTinyByDecay = true;  // no delay lines to scale: the note is played down
    static void speak(sim::Object& o) {
        bench::send(o, {{"freq", 440.0f}, {"sa", 0.8f}});
        if (Vibrato) bench::send(o, {{"vf", 5.0f}, {"va", 0.1f}});
        o.run(After);
    }
    static void release(sim::Object& o) { o.send("noteoff"); }
    static std::vector<bench::Cells> lines(ModalPercussion&) { return {}; }
};

// From the strike on: every 8 blocks the state goes back to the strike.
template <const char* Name, bench::Loop L> void striking(benchmark::State& state) {
    bench::Instance<Voice<Name, false, 0>> inst;
    const auto start = inst.save();
    long blocks = 0;
    for (auto _ : state) {
        if (blocks++ % 8 == 0) {
            state.PauseTiming();
            inst.restore(start);
            state.ResumeTiming();
        }
        inst.block(L);
    }
    bench::perSample(state);
    if (L == bench::Loop::Counted) state.counters["samples"] = static_cast<double>(state.iterations()) * bench::kBlock;
}

const bool registered = bench::registerStates<Voice<kMarimba>>("Marimba") &&
                        bench::registerStates<Voice<kVibraphone>>("Vibraphone") &&
                        bench::registerStates<Voice<kAgogo>>("Agogo");
// a new strike of the ringing bar
const bool worstBlocks =
    bench::registerWorstBlock<Voice<kMarimba>>("Marimba", [](sim::Object& o) { o.send("sa", {0.8f}); });

}  // namespace

BENCHMARK(striking<kMarimba, bench::Loop::Perform>)->Name("BM_Marimba_PerformStriking");
BENCHMARK(striking<kMarimba, bench::Loop::Counted>)->Name("BM_Marimba_CallgrindStriking")->Iterations(8000);
BENCHMARK(striking<kAgogo, bench::Loop::Perform>)->Name("BM_Agogo_PerformStriking");
BENCHMARK(striking<kAgogo, bench::Loop::Counted>)->Name("BM_Agogo_CallgrindStriking")->Iterations(8000);
BENCHMARK(bench::performSounding<Voice<kVibraphone, true>>)->Name("BM_Vibraphone_PerformVibrato");
BENCHMARK(bench::callgrindSounding<Voice<kVibraphone, true>>)
    ->Name("BM_Vibraphone_CallgrindVibrato")
    ->Iterations(bench::kCallgrindBlocks);
