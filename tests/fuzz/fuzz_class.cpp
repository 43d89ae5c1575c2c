// A fuzzer of one class over the in-process host (the class named by
// ZEMBRATI_FUZZ_CLASS). The input bytes (fuzz_input.h) create the object and
// then drive it as a patch could: any bound message with edge or raw floats,
// lists of any length and symbols, floats at every inlet, signal blocks of
// edge values, silence and noise, DSP restarts at block sizes 1 ... 8192 and
// rates 1 Hz ... 768 kHz on both code paths, refused allocations, arrays
// defined, resized, renamed and deleted under it, and deletion.
//
// Besides what the sanitizers report, an input fails (aborts, with a line on
// stderr saying why) when a perform routine allocates, releases, posts or
// sends; when an object's memory is not returned exactly at its deletion;
// or when, afterwards, the object does not answer plain messages as a new
// one does (it refuses a bang or a float it binds, or sends nothing, or
// values that are not finite, where that one sends finite ones).
// A hang is caught by the fuzzer's time limit per input.
#include <sanitizer/common_interface_defs.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>

#include "fuzz_input.h"
#include "host/cpu.h"
#include "host_test.h"
#include "sim.h"

// The sanitizers' allocator hooks (gcc ships no header for them).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, std::size_t),
                                                         void (*onFree)(const volatile void*));

namespace {

using fuzz::Reader;

// The work one input may ask for: samples run through the object, all blocks
// together, and messages it sends (a table generator sends one per entry),
// each of which costs as much as a few dozen samples.
constexpr long kBudget = 1L << 17;
constexpr long kMessageCost = 32;
constexpr int kMaxOps = 256;

std::string gClass;
const zpd::ClassDesc* gDesc = nullptr;
// Only a class that takes a symbol can name an array. (The twin keeps every
// array it made, so that no handle is given out twice: for the others the
// arrays would only cost a leak check after each input.)
bool gNamesArrays = false;
long gPerformMallocs = 0;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "zembrati-fuzz: %s: %s\n", gClass.c_str(), what);
    std::abort();
}

// Every malloc and free of the process is seen here; those made while
// perform routines run are faults. Only the thread that runs the objects
// counts (the fuzzer has others). The first such call of a block shows its stack.
thread_local bool tRunsObjects = false;
void seenInPerform() {
    if (!tRunsObjects || !testhost::performing()) return;
    if (gPerformMallocs++ == 0) {
        std::fprintf(stderr, "zembrati-fuzz: %s: malloc or free in a perform routine, at:\n", gClass.c_str());
        __sanitizer_print_stack_trace();
    }
}
void onMalloc(const volatile void*, std::size_t) { seenInPerform(); }
void onFree(const volatile void*) { seenInPerform(); }

void checkPerformCalls() {
    const testhost::PerformCalls c = testhost::performCalls();
    if (c.allocations) fail("a perform routine asked the host for memory");
    if (c.releases) fail("a perform routine released memory");
    if (c.lines) fail("a perform routine posted to the console");
    if (c.outlets) fail("a perform routine sent a message");
    if (gPerformMallocs) fail("a perform routine called malloc or free");
}

std::vector<sim::Arg> creationArguments(Reader& in) {
    std::vector<sim::Arg> args;
    for (int i = 0; i < gDesc->ctorArgCount; ++i) {
        if (gDesc->ctorArgs[i] == zpd::Arg::Symbol) args.emplace_back(in.symbol());
        else args.emplace_back(in.number());
    }
    return args;
}

std::vector<sim::Arg> messageArguments(Reader& in, const zpd::MethodDesc& m) {
    std::vector<sim::Arg> args;
    if (m.argCount == 1 && m.args[0] == zpd::Arg::List) {
        const int n = in.listLength();
        for (int i = 0; i < n; ++i) {
            const std::uint8_t b = in.byte();
            if (b == 255) args.emplace_back(in.symbol());
            else args.emplace_back(in.floatFrom(b));
        }
        return args;
    }
    for (int i = 0; i < m.argCount; ++i) {
        if (m.args[i] == zpd::Arg::Symbol) args.emplace_back(in.symbol());
        else args.emplace_back(in.number());
    }
    return args;
}

std::vector<float> signalBlock(Reader& in, int n) {
    std::vector<float> v(std::size_t(n), 0.0f);
    const int source = in.byte() % fuzz::kSources;
    switch (source) {
    case fuzz::Silence: break;
    case fuzz::Constant: std::fill(v.begin(), v.end(), in.number()); break;
    case fuzz::Noise:
    case fuzz::ScaledNoise: {
        std::minstd_rand rng(in.byte() + 1u);
        std::uniform_real_distribution<float> d(-1.0f, 1.0f);
        const float scale = source == fuzz::ScaledNoise ? in.number() : 1.0f;
        for (float& s : v) s = d(rng) * scale;
        break;
    }
    case fuzz::Impulse: {
        const float value = in.number();
        v[std::size_t(in.below(n))] = value;
        break;
    }
    case fuzz::Ramp:
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = float(i) / float(n);
        break;
    case fuzz::EdgeCycle: {
        const auto& t = fuzz::floatTable();
        const int start = in.byte();
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = t[std::size_t(start + i) % 64];
        break;
    }
    case fuzz::RawFloats: {
        float raw[16];
        for (float& r : raw) r = fuzz::bitsToFloat(in.bytes(4));
        for (int i = 0; i < n; ++i) v[std::size_t(i)] = raw[i % 16];
        break;
    }
    }
    return v;
}

void changeArray(Reader& in) {
    const int what = in.byte() % fuzz::kArrayOps;
    const std::string name = in.symbol();
    switch (what) {
    case fuzz::Define: {
        const int length = in.byte() < 200 ? in.below(4097) : in.below(1 << 18);
        const float value = in.number();
        std::vector<float> samples(static_cast<std::size_t>(length));
        for (int i = 0; i < length; ++i) samples[std::size_t(i)] = (i & 1) ? value : float(i) / float(length);
        testhost::defineArray(name, samples);
        break;
    }
    case fuzz::Resize: testhost::resizeArray(name, in.below(1 << 16) - 2); break;
    case fuzz::Delete: testhost::deleteArray(name); break;
    case fuzz::Rename: testhost::renameArray(name, in.symbol()); break;
    case fuzz::Unreadable: testhost::setArrayUnreadable(name, in.byte() & 1); break;
    }
}

// One object's life, from its creation to its deletion.
class Run {
public:
    explicit Run(Reader& in) : in_(in) {}

    void create() {
        createdAt_ = in_.rate();
        testhost::setSampleRate(createdAt_);
        const std::uint8_t refuse = in_.byte();
        args_ = creationArguments(in_);
        // One creation in eight runs with refused allocations (and any made
        // in a step that refuses them).
        refused_ = refusing_ || refuse < 32;
        if (refuse < 32) testhost::failAllocationsAfter(refuse % 8, 1 + refuse / 8);
        object_ = sim::create(gClass, args_);
        testhost::failAllocationsAfter(0, 0);
        if (!object_) fail("the class is not registered");
        // Pd rebuilds the DSP graph when an object is made while it runs.
        if (dspOn_) object_->dsp(block_, rate_, layout_);
    }

    void destroy() {
        object_.reset();
        if (testhost::liveBytes() != 0 || testhost::liveBlocks() != 0)
            fail("memory not returned at deletion");
        if (testhost::badReleases() != 0) fail("a release of the wrong size or block");
    }

    // The object must still answer: given the same plain messages, a bang
    // and a float as a new one made with the same arguments, it must take
    // them, and send where that one sends, finite values where that one's
    // are. (After a refused allocation it may rightly stay silent: then it
    // must only take them.) Its sound is not compared: a signal object keeps
    // state that no message resets (a segment under way, a resonance's pitch
    // until its next drop), and a value sent again is no change.
    void probe() {
        testhost::failAllocationsAfter(0, 0);
        cpu::forced = cpu::Copy::Chosen;
        const Answer mine = answer(*object_);
        if (refused_) return;
        testhost::setSampleRate(createdAt_);
        auto fresh = sim::create(gClass, args_);
        const Answer theirs = answer(*fresh);
        fresh.reset();
        if (theirs.sent && !mine.sent) fail("no longer answers: sends nothing where a new object sends");
        if (theirs.finite && !mine.finite) fail("no longer answers: sends values that are not finite");
    }

    bool spent() const { return spent_ >= kBudget; }

    void step() {
        doStep();
        // Messages are counted, not kept; nor are console lines.
        spent_ += kMessageCost * long(testhost::outletEvents().size());
        testhost::outletEvents().clear();
        testhost::clearConsole();
    }

private:
    void doStep() {
        const int kind = in_.byte() % fuzz::kOpKinds;
        switch (kind) {
        case fuzz::Message: {
            if (gDesc->methodCount == 0) break;
            const zpd::MethodDesc& m = gDesc->methods[in_.below(gDesc->methodCount)];
            object_->send(m.selector, messageArguments(in_, m));
            break;
        }
        case fuzz::InletFloat: {
            const int inlet = in_.below(object_->inletCount());
            object_->sendFloat(inlet, in_.number());
            break;
        }
        case fuzz::Bang: object_->sendBang(); break;
        case fuzz::Blocks: blocks(1 + in_.byte() % 8); break;
        case fuzz::Restart: restart(); break;
        case fuzz::Refuse: {
            refused_ = refusing_ = true;
            const int passing = in_.byte() % 16, count = 1 + in_.byte() % 4;
            testhost::failAllocationsAfter(passing, count);
            if (!in_.done()) doStep();
            testhost::failAllocationsAfter(0, 0);
            refusing_ = false;
            break;
        }
        case fuzz::ArrayChange:
            if (gNamesArrays) changeArray(in_);
            break;
        case fuzz::Recreate:
            destroy();
            create();
            break;
        }
    }

    void restart() {
        block_ = in_.blockSize();
        rate_ = in_.rate();
        const std::uint8_t layout = in_.byte();
        layout_ = sim::Buffers(layout % 3);
        cpu::forced = layout & 4 ? cpu::Copy::First : cpu::Copy::Chosen;
        // Pd's own rate follows the DSP's, except under a resampling block~.
        testhost::setSampleRate(layout & 8 ? in_.rate() : rate_);
        if (!gDesc->dsp) return;
        object_->dsp(block_, rate_, layout_);
        dspOn_ = true;
    }

    void blocks(int count) {
        if (!dspOn_) return;
        const int ins = object_->signalInlets();
        for (int b = 0; b < count && spent_ + block_ <= kBudget; ++b) {
            std::vector<std::vector<float>> inputs;
            for (int i = 0; i < ins; ++i) inputs.push_back(signalBlock(in_, block_));
            const auto outputs = play(*object_, inputs);
            spent_ += block_;
            // Every output sample must be readable, whatever its value.
            volatile float sink = 0;
            for (const auto& o : outputs)
                for (float s : o) sink = sink + s;
            (void)sink;
        }
    }

    static std::vector<std::vector<float>> play(sim::Object& o, const std::vector<std::vector<float>>& inputs) {
        testhost::clearPerformCalls();
        gPerformMallocs = 0;
        auto outputs = o.process(inputs);
        checkPerformCalls();
        return outputs;
    }

    struct Answer {
        bool sent = false, finite = true;
    };

    // Each bound message with a plain value, a bang and a float, then a few
    // blocks of noise, twice; what it sent the second time (the first may
    // still show state that a later message of the round resets).
    static Answer answer(sim::Object& o) {
        testhost::setSampleRate(44100.0f);
        if (gDesc->dsp) o.dsp();
        for (int round = 0; round < 2; ++round) {
            testhost::outletEvents().clear();
            for (int m = 0; m < gDesc->methodCount; ++m) {
                const zpd::MethodDesc& md = gDesc->methods[m];
                std::vector<sim::Arg> args;
                // A list that fills a whole table (a segment generator keeps what lies past its segments).
                if (md.argCount == 1 && md.args[0] == zpd::Arg::List) args = {1.0f, 32768.0f, 0.5f};
                else
                    for (int a = 0; a < md.argCount; ++a)
                        md.args[a] == zpd::Arg::Symbol ? args.emplace_back("t1")
                                                       : args.emplace_back(m % 2 ? 0.5f : 440.0f);
                o.send(md.selector, args);
            }
            if (gDesc->bangMethod && !o.sendBang()) fail("a bound bang was refused");
            if (gDesc->floatMethod && !o.sendFloat(0, 1.0f)) fail("a bound float was refused");
            if (!gDesc->dsp) continue;
            std::minstd_rand rng(7);
            std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
            for (int b = 0; b < 8; ++b) {
                std::vector<std::vector<float>> inputs(std::size_t(o.signalInlets()), std::vector<float>(64));
                for (auto& v : inputs)
                    for (float& x : v) x = noise(rng);
                play(o, inputs);
            }
        }
        Answer a;
        for (const auto& e : testhost::outletEvents()) {
            a.sent = true;
            for (float v : e.values) a.finite &= std::isfinite(v);
        }
        testhost::outletEvents().clear();
        return a;
    }

    Reader& in_;
    std::unique_ptr<sim::Object> object_;
    bool dspOn_ = false;
    int block_ = 64;
    float rate_ = 44100.0f;
    sim::Buffers layout_ = sim::Buffers::Separate;
    long spent_ = 0;
    std::vector<sim::Arg> args_;  // of the last creation
    float createdAt_ = 44100.0f;  // the host's rate then
    bool refused_ = false;        // an allocation refused since
    bool refusing_ = false;       // in a step that refuses them
};

void resetHost() {
    testhost::failAllocationsAfter(0, 0);
    testhost::resetMemory();
    testhost::clearConsole();
    testhost::outletEvents().clear();
    testhost::deleteAllArrays();
    testhost::setSampleRate(44100.0f);
    cpu::forced = cpu::Copy::Chosen;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("ZEMBRATI_FUZZ_CLASS");
    if (!name || !*name) {
        std::fprintf(stderr, "zembrati-fuzz: set ZEMBRATI_FUZZ_CLASS to a class name\n");
        std::exit(2);
    }
    gClass = name;
    gDesc = sim::describe(gClass);
    if (!gDesc) {
        std::fprintf(stderr, "zembrati-fuzz: no class %s\n", name);
        std::exit(2);
    }
    for (int i = 0; i < gDesc->ctorArgCount; ++i) gNamesArrays |= gDesc->ctorArgs[i] == zpd::Arg::Symbol;
    for (int m = 0; m < gDesc->methodCount; ++m)
        for (int a = 0; a < gDesc->methods[m].argCount; ++a)
            gNamesArrays |= gDesc->methods[m].args[a] == zpd::Arg::Symbol;
    __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    tRunsObjects = true;
    resetHost();
    Reader in(data, size);
    Run run(in);
    run.create();
    for (int ops = 0; ops < kMaxOps && !in.done() && !run.spent(); ++ops) run.step();
    run.probe();
    run.destroy();
    // The console and outlet records grow with the input: keep no more than one input's.
    resetHost();
    return 0;
}
