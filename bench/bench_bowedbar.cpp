// bowedbar~: the help patch's settings, four modes at 440 Hz, one second into the note.
#include "bench_support.h"
#include "sketch_support.h"
#include "physical/bowedbar.h"

namespace {

// Bows the bar for one second of blocks (44100 / 64 = 689), after which the harness saves the
// sounding state. The tiny state starts from that save: release first, then scale by the tiny peak
// over the loudest delay cell, so a peak of 0.5 gives s = 2e-19.
struct Voice {
    using Type = BowedBar;
    static constexpr const char* kClass = "bowedbar~";
    static void speak(sim::Object& o) {
        o.sendFloat(0, 3.0f);
        bench::send(o, {{"bpos", 0.8f}, {"bv", 0.1f}});
        o.run(bench::kSecond);
    }
    static void release(sim::Object& o) { o.send("bv", {0.0f}); }  // the bow lifted
    static std::vector<bench::Cells> lines(BowedBar& b) { return bench::cells(b.modeDelays); }
    static void scale(BowedBar& b, float s) {
        bench::scaleLines(s, b.modeDelays);
        for (BiQuad& f : b.bandFilters) bench::scaleValues(s, f.state[0], f.state[1]);
        // Kept outside the delays, so it takes the same factor to stay in proportion with them.
        bench::scaleValues(s, b.velocityInput);
    }
};

const bool registered = bench::registerStates<Voice>("BowedBar");
const bool againstSketch = bench::registerSketch<Voice, sketch::BowedBar>("BowedBar", 440.0f);

}  // namespace
