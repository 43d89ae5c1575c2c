// mandolin~: two strings at 220 Hz, eight blocks after the pluck.
#include "bench_support.h"
#include "physical/mandolin.h"

namespace {

struct Voice {
    using Type = Mandolin;
    static constexpr const char* kClass = "mandolin~";
    static void speak(sim::Object& o) {
        bench::send(o, {{"stringDamping", 0.995f}, {"bodySize", 1.0f}, {"freq", 220.0f}});
        o.sendBang();
        o.run(8);
    }
    // The strings die by themselves once the body response (721 samples) has played.
    static void release(sim::Object& o) { o.run(8); }
    static std::vector<bench::Cells> lines(Mandolin& m) { return bench::cells(m.string1, m.string2, m.combDelay); }
    // Not the comb: it holds the body response's last value, which it cancels.
    static void scale(Mandolin& m, float s) {
        bench::scaleLines(s, m.string1, m.string2);
        bench::scaleValues(s, m.filter1.previousInput, m.filter1.lastOutput, m.filter2.previousInput,
                           m.filter2.lastOutput);
    }
};

const bool registered = bench::registerStates<Voice>("Mandolin");

}  // namespace
