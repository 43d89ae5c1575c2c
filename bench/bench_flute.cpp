// flute~: the help patch's speaking settings, one second into the note.
#include "bench_support.h"
#include "physical/flute.h"

namespace {

// Benchmarks one flute note, which the float on inlet 0 both starts and ends.
struct Voice {
    using Type = Flute;
    static constexpr const char* kClass = "flute~";
    static void speak(sim::Object& o) {
        o.sendFloat(0, 0.9f);
        o.send("jd", {0.32f});
        o.run(bench::kSecond);
    }
    static void release(sim::Object& o) { o.sendFloat(0, 0.0f); }  // breath off
    // Both lines count towards the peak that sets the scale: with boreLine at 0.5 and jetLine at
    // 0.2, the factor is 2e-19 and jetLine ends at 4e-20.
    static std::vector<bench::Cells> lines(Flute& f) { return bench::cells(f.boreLine, f.jetLine); }
    static void scale(Flute& f, float s) {
        bench::scaleLines(s, f.boreLine, f.jetLine);
        bench::scaleValues(s, f.reflectionFilter.previousOutput, f.dcBlocker.previousOutput, f.dcBlocker.previousInput);
    }
};

const bool registered = bench::registerStates<Voice>("Flute");

}  // namespace
