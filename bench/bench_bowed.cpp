// bowed~: the default bowing with a vibrato of 0.05, and without, one second
// into the note.
#include "bench_support.h"
#include "sketch_support.h"
#include "physical/bowed.h"

namespace {

// Plays a bowed note for the shared harness, which saves it after speak, then releases it and
// either scales it down or plays it out to silence. The percentage is a template argument, so 5
// sends va as 0.05.
template <int VibratoPercent> struct Voice {
    using Type = Bowed;
    static constexpr const char* kClass = "bowed~";
    static void speak(sim::Object& o) {
        o.send("va", {VibratoPercent / 100.0f});
        o.run(bench::kSecond);
    }
    static void release(sim::Object& o) { o.send("bv", {0.0f}); }  // the bow lifted
    static std::vector<bench::Cells> lines(Bowed& b) { return bench::cells(b.neckDelay, b.bridgeDelay); }
    static void scale(Bowed& b, float s) {
        bench::scaleLines(s, b.neckDelay, b.bridgeDelay);
        // Filter memory sits outside the delay lines: left at full level, it would stand far above
        // the tiny peak the lines are scaled to.
        bench::scaleValues(s, b.reflectionFilter.previousOutput, b.bodyFilter.state[0], b.bodyFilter.state[1]);
    }
};
using Vibrato = Voice<5>;
using NoVibrato = Voice<0>;

const bool registered = bench::registerStates<Vibrato>("Bowed");
const bool againstSketch = bench::registerSketch<Vibrato, sketch::Bowed>("Bowed", 440.0f);

}  // namespace

// Without vibrato just the sounding state is measured, so release and scale are not called for
// this voice.
BENCHMARK(bench::sounding<NoVibrato>)->Name("BM_Bowed_SoundingNoVibrato");
BENCHMARK(bench::performSounding<NoVibrato>)->Name("BM_Bowed_PerformSoundingNoVibrato");
BENCHMARK(bench::callgrindSounding<NoVibrato>)->Name("BM_Bowed_CallgrindNoVibrato")->Iterations(bench::kCallgrindBlocks);
