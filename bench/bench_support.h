// What the instrument benchmarks share: one instance of a class driven through
// the in-process host at 44.1 kHz in 64-sample blocks, its states (sounding,
// tiny, decayed), the timed loops and the fixed-work callgrind variants.
// Run without flush-to-zero, as hosts other than Debian's Pd do.
//
// A bench file describes its instrument as a voice V:
//   using Type = Plucked;                      the object's struct
//   static constexpr const char* kClass;      its class name
//   static void speak(sim::Object&);           settings and start of a sounding note
//   static void release(sim::Object&);         takes the excitation away: the note dies
//   static std::vector<bench::Cells> lines(Type&);  every delay line (saved with the state)
//   static void scale(Type&, float s);         multiplies the feedback state by s
//                                              (bench::scaleLines, bench::scaleValues)
//     or, in its place,
//   static constexpr bool kTinyByDecay = true; the tiny state is reached by playing on
// and registers bench::registerStates<V>("Plucked") plus anything of its own.
#pragma once
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/cpu.h"
#include "host/random.h"
#include "sim.h"

namespace bench {

// ZEMBRATI_BENCH_BASELINE=1 in the environment times the first (baseline)
// copies of the perform routines on a CPU that would run the x86-64-v3 ones.
inline const bool kBaselineCopies = [] {
    const char* v = std::getenv("ZEMBRATI_BENCH_BASELINE");
    const bool first = v && *v && *v != '0';
    if (first) cpu::forced = cpu::Copy::First;
    return first;
}();

constexpr int kBlock = 64;
constexpr float kSampleRate = 44100.0f;
constexpr int kSecond = 44100 / kBlock;  // in blocks
// Sounding and decayed loops go back to their state this often: about 3 s,
// long before a plucked note has faded.
constexpr int kRestoreEvery = 2048;
// The tiny state's loudest cell: ten times the guard's silence threshold.
constexpr float kTinyPeak = 1e-19f;
// Silence is output of exactly 0 for this long; a decay must reach it within kLongest.
constexpr int kQuiet = kSecond;
constexpr int kLongest = 200 * kSecond;
// Blocks timed one by one after a dying note has fallen silent.
constexpr int kTail = 32;
constexpr int kCallgrindBlocks = 20000;
constexpr int kCallgrindNotes = 10;

// The cells of one delay line.
struct Cells {
    float* data;
    int32_t count;
};

// The cells of delay lines, or of arrays of them.
template <class... L> std::vector<Cells> cells(L&... lines) {
    std::vector<Cells> all;
    auto add = [&all](auto& self, auto& line) -> void {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(line)>>)
            for (auto& l : line) self(self, l);
        else if (line.buffer)
            all.push_back({line.buffer, line.length});
    };
    (add(add, lines), ...);
    return all;
}

// Multiplies by s every cell of the lines (or arrays of lines), their last
// output and, where they keep one, their last input.
template <class... L> void scaleLines(float s, L&... lines) {
    auto scale = [s](auto& self, auto& line) -> void {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(line)>>) {
            for (auto& l : line) self(self, l);
        } else {
            for (int32_t i = 0; line.buffer && i < line.length; ++i) line.buffer[i] *= s;
            line.lastOutput *= s;
            if constexpr (requires { line.lastIn; }) line.lastIn *= s;
        }
    };
    (scale(scale, lines), ...);
}
template <class... F> void scaleValues(float s, F&... values) { ((values *= s), ...); }

// Sends float messages in order.
inline void send(sim::Object& o, std::initializer_list<std::pair<const char*, float>> settings) {
    for (const auto& [selector, value] : settings) o.send(selector, {value});
}

// Callgrind counts from here: --toggle-collect='bench::counted*'.
[[gnu::noinline]] inline void counted(sim::Object& o, int blocks) {
    for (int b = 0; b < blocks; ++b) o.tick();
}

enum class Loop {
    Process,  // through the host: inputs copied in, outputs copied out
    Perform,  // the registered perform routines alone, on the buffers as they are
    Counted,  // the same through bench::counted, for callgrind
};

using Clock = std::chrono::steady_clock;
inline double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <class V> class Instance {
public:
    using T = typename V::Type;

    // Object fields, line cells and the shared generator: all a block depends on.
    struct Snapshot {
        T fields{};
        std::vector<std::vector<float>> cells;
        std::uint32_t random = 1;
    };

    Instance() : object_(sim::create(V::kClass)) {
        rng::seed(1);
        object_->dsp(kBlock, kSampleRate);
        V::speak(*object_);
        sounding_ = save();
    }

    sim::Object& object() { return *object_; }
    T& self() { return object_->template as<T>(); }

    Snapshot save() {
        Snapshot s{self(), {}, rng::state};
        for (const Cells& c : V::lines(self())) s.cells.emplace_back(c.data, c.data + c.count);
        return s;
    }
    void restore(const Snapshot& s) {
        self() = s.fields;
        rng::state = s.random;
        const std::vector<Cells> now = V::lines(self());
        for (size_t k = 0; k < now.size(); ++k)
            std::memcpy(now[k].data, s.cells[k].data(), s.cells[k].size() * sizeof(float));
    }

    const Snapshot& sounding() const { return sounding_; }

    // The released note with its state scaled down until its loudest cell is
    // kTinyPeak; or played on until a block's loudest output is below it.
    const Snapshot& tiny() {
        if (!tiny_) {
            restore(sounding_);
            V::release(*object_);
            if constexpr (requires { V::kTinyByDecay; }) {
                for (int b = 0; b < kLongest; ++b)
                    if (loudestOutput() < kTinyPeak) break;
            } else {
                float peak = 0.0f;
                for (const Cells& c : V::lines(self()))
                    for (int32_t i = 0; i < c.count; ++i) peak = std::max(peak, std::fabs(c.data[i]));
                V::scale(self(), peak > 0.0f ? kTinyPeak / peak : 1.0f);
            }
            tiny_ = save();
            dyingBlocks_ = untilSilent();
        }
        return *tiny_;
    }
    // Blocks from the tiny state until the output is exactly 0 for good (that
    // first silent block included); 0 when it is not silent within kLongest.
    int dyingBlocks() {
        tiny();
        return dyingBlocks_;
    }

    // The released note once its output has been exactly 0 for kQuiet blocks;
    // nothing when it never falls silent.
    const std::optional<Snapshot>& decayed() {
        if (!decayedTried_) {
            decayedTried_ = true;
            restore(sounding_);
            V::release(*object_);
            if (untilSilent() > 0) decayed_ = save();
        }
        return decayed_;
    }

    void block(Loop loop) {
        if (loop == Loop::Process)
            benchmark::DoNotOptimize(object_->process());
        else if (loop == Loop::Perform)
            object_->tick();
        else
            counted(*object_, 1);
    }

    // Times blocks one by one from the current state, keeping the fastest
    // time seen at each block index.
    void timeEachBlock(Loop loop, std::vector<double>& fastest) {
        for (double& t : fastest) {
            const Clock::time_point start = Clock::now();
            block(loop);
            t = std::min(t, since(start));
        }
    }

    // Seconds for `blocks` blocks from the current state.
    double timeBlocks(Loop loop, int blocks) {
        const Clock::time_point start = Clock::now();
        for (int b = 0; b < blocks; ++b) block(loop);
        return since(start);
    }

private:
    // Runs a block; the largest magnitude on any outlet.
    float loudestOutput() {
        float loudest = 0.0f;
        for (const std::vector<float>& outlet : object_->process())
            for (float y : outlet) loudest = std::max(loudest, std::fabs(y));
        return loudest;
    }
    // Runs until the output has been exactly 0 for kQuiet blocks; returns the
    // blocks up to the first of them, or 0 when that takes longer than kLongest.
    int untilSilent() {
        int quiet = 0;
        for (int b = 1; b <= kLongest; ++b) {
            quiet = loudestOutput() == 0.0f ? quiet + 1 : 0;
            if (quiet == kQuiet) return b - kQuiet + 1;
        }
        return 0;
    }

    std::unique_ptr<sim::Object> object_;
    Snapshot sounding_;
    std::optional<Snapshot> tiny_;
    int dyingBlocks_ = 0;
    std::optional<Snapshot> decayed_;
    bool decayedTried_ = false;
};

inline void perSample(benchmark::State& state, double blocksPerIteration = 1) {
    state.counters["per_sample"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBlock * blocksPerIteration,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

enum class Held { Sounding, Decayed };

// One block per iteration in a held state. Counted, it is fixed work for
// callgrind, and the samples counter is what callgrind counted.
template <class V, Held H, Loop L> void steady(benchmark::State& state) {
    Instance<V> inst;
    const typename Instance<V>::Snapshot* start = &inst.sounding();
    if (H == Held::Decayed) {
        if (!inst.decayed()) return state.SkipWithError("the released note never falls silent");
        start = &*inst.decayed();
    }
    inst.restore(*start);
    long blocks = 0;
    for (auto _ : state) {
        if (++blocks % kRestoreEvery == 0) {
            state.PauseTiming();
            inst.restore(*start);
            state.ResumeTiming();
        }
        inst.block(L);
    }
    perSample(state);
    if (L == Loop::Counted) state.counters["samples"] = static_cast<double>(state.iterations()) * kBlock;
}

// A dying note, from the tiny state to exact silence, per iteration (manual
// time: nothing else is timed). per_sample is the average over the whole
// decay and vs_sounding its ratio to as many sounding blocks, run between
// the iterations. worst_block is the decay's slowest block (at each index the
// fastest of all iterations) over a typical sounding block timed alone.
template <class V, Loop L> void dying(benchmark::State& state) {
    Instance<V> inst;
    const int n = inst.dyingBlocks();
    if (n == 0) return state.SkipWithError("the tiny state never falls silent");
    constexpr double kNever = std::numeric_limits<double>::infinity();
    std::vector<double> dyingAlone(n + kTail, kNever), soundingAlone(std::min(n, 256), kNever);
    double dyingTime = 0.0, soundingTime = 0.0;
    int comparisons = 0;
    auto compare = [&] {
        ++comparisons;
        inst.restore(inst.sounding());
        soundingTime += inst.timeBlocks(L, n);
        inst.restore(inst.tiny());
        inst.timeEachBlock(L, dyingAlone);
        inst.restore(inst.sounding());
        inst.timeEachBlock(L, soundingAlone);
    };
    for (auto _ : state) {
        inst.restore(inst.tiny());
        const double t = inst.timeBlocks(L, n);
        state.SetIterationTime(t);
        dyingTime += t;
        state.PauseTiming();
        compare();
        state.ResumeTiming();
    }
    for (int64_t pass = state.iterations(); pass < 5; ++pass) compare();  // a short run's maximum is noise
    const size_t middle = soundingAlone.size() / 2;
    std::nth_element(soundingAlone.begin(), soundingAlone.begin() + middle, soundingAlone.end());
    perSample(state, n);
    state.counters["blocks"] = n;
    state.counters["vs_sounding"] =
        dyingTime / static_cast<double>(state.iterations()) / (soundingTime / comparisons);
    state.counters["worst_block"] = *std::max_element(dyingAlone.begin(), dyingAlone.end()) / soundingAlone[middle];
}

template <class V> void sounding(benchmark::State& s) { steady<V, Held::Sounding, Loop::Process>(s); }
template <class V> void decayed(benchmark::State& s) { steady<V, Held::Decayed, Loop::Process>(s); }
template <class V> void tiny(benchmark::State& s) { dying<V, Loop::Process>(s); }
template <class V> void performSounding(benchmark::State& s) { steady<V, Held::Sounding, Loop::Perform>(s); }
template <class V> void performDecayed(benchmark::State& s) { steady<V, Held::Decayed, Loop::Perform>(s); }
template <class V> void performTiny(benchmark::State& s) { dying<V, Loop::Perform>(s); }

template <class V> void callgrindSounding(benchmark::State& s) { steady<V, Held::Sounding, Loop::Counted>(s); }
template <class V> void callgrindDecayed(benchmark::State& s) { steady<V, Held::Decayed, Loop::Counted>(s); }
// Fixed work for callgrind: whole dying notes.
template <class V> void callgrindTiny(benchmark::State& state) {
    Instance<V> inst;
    const int n = inst.dyingBlocks();
    if (n == 0) return state.SkipWithError("the tiny state never falls silent");
    for (auto _ : state) {
        inst.restore(inst.tiny());
        counted(inst.object(), n);
    }
    state.counters["samples"] = static_cast<double>(state.iterations()) * n * kBlock;
}

// Registers the standard set as BM_<prefix>_Sounding, _Tiny, _Decayed, their
// Perform variants and their Callgrind variants.
template <class V> bool registerStates(const std::string& prefix) {
    auto add = [&prefix](const char* what, void (*fn)(benchmark::State&)) {
        return benchmark::RegisterBenchmark(("BM_" + prefix + "_" + what).c_str(), fn);
    };
    add("Sounding", sounding<V>);
    add("Tiny", tiny<V>)->UseManualTime();
    add("Decayed", decayed<V>);
    add("PerformSounding", performSounding<V>);
    add("PerformTiny", performTiny<V>)->UseManualTime();
    add("PerformDecayed", performDecayed<V>);
    add("CallgrindSounding", callgrindSounding<V>)->Iterations(kCallgrindBlocks);
    add("CallgrindTiny", callgrindTiny<V>)->Iterations(kCallgrindNotes);
    add("CallgrindDecayed", callgrindDecayed<V>)->Iterations(kCallgrindBlocks);
    return true;
}

}  // namespace bench
