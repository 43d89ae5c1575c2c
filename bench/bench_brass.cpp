// brass~: the help patch's speaking settings at 392 Hz, one second into the note.
#include "bench_support.h"
#include "sketch_support.h"
#include "physical/brass.h"

namespace {

// Blows a note for a second and gives the harness the means to save, silence and shrink it. The
// scale factor is worked out from the bore cells alone, a peak of 0.1 giving 1e-18, so scale also
// has to cover the lip and DC blocker memories.
struct Voice {
    using Type = Brass;
    static constexpr const char* kClass = "brass~";
    static void speak(sim::Object& o) {
        o.sendFloat(0, 0.85f);
        bench::send(o, {{"maxPressure", 0.15f}, {"vibrGain", 0.01f}, {"freq", 392.0f}});
        o.run(bench::kSecond);
    }
    // Both are zeroed because the decayed state needs output of exactly 0 for 689 blocks in a row.
    static void release(sim::Object& o) { bench::send(o, {{"maxPressure", 0.0f}, {"vibrGain", 0.0f}}); }
    static std::vector<bench::Cells> lines(Brass& b) { return bench::cells(b.boreLine); }
    static void scale(Brass& b, float s) {
        bench::scaleLines(s, b.boreLine);
        bench::scaleValues(s, b.lips.filter.state[0], b.lips.filter.state[1], b.lips.filter.lastOutput, b.lips.lastOutput,
                           b.dcBlocker.previousOutput, b.dcBlocker.previousInput, b.dcBlocker.lastOutput);
    }
};

const bool registered = bench::registerStates<Voice>("Brass");
// Repeats the freq sent in speak, so the two change together.
const bool againstSketch = bench::registerSketch<Voice, sketch::Brass>("Brass", 392.0f);

}  // namespace
