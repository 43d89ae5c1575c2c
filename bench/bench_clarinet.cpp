// clarinet~: the help patch's speaking settings at 440 Hz, one second into the note.
#include "bench_support.h"
#include "physical/clarinet.h"

namespace {

// Benchmarks one clarinet note. The bore line serves twice: its cells are saved and restored with
// the object's fields, and their peak sets the factor passed to scale, so a peak of 0.5 gives
// 1e-19 / 0.5 = 2e-19.
struct Voice {
    using Type = Clarinet;
    static constexpr const char* kClass = "clarinet~";
    static void speak(sim::Object& o) {
        o.sendFloat(0, -0.3f);
        bench::send(o, {{"maxPressure", 0.8f}, {"freq", 440.0f}});
        o.run(bench::kSecond);
    }
    static void release(sim::Object& o) { o.send("maxPressure", {0.0f}); }
    static std::vector<bench::Cells> lines(Clarinet& c) { return bench::cells(c.boreLine); }
    static void scale(Clarinet& c, float s) {
        bench::scaleLines(s, c.boreLine);
        bench::scaleValues(s, c.reflectionFilter.previousInput);
    }
};

const bool registered = bench::registerStates<Voice>("Clarinet");

}  // namespace
