// What the instruments' tests share: a fixture that checks memory, objects
// made at a rate, checks and measurements on rendered audio (also used on
// what Pd renders), and the loops over bad input, poisoned state, the first
// inlet and rebuilt chains. Each test file keeps its own numbers and cases.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/random.h"
#include "host_test.h"
#include "sim.h"

namespace itest {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kSmallestNormal = 1.17549435e-38f;

// ---- fixtures and objects ---------------------------------------------------

// Every block taken during a test is given back with its size, and no
// allocation is left set to fail.
class MemoryCheckedTest : public ::testing::Test {
protected:
    void SetUp() override {
        testhost::failNextAllocations(0);
        testhost::clearConsole();
        bytesBefore = testhost::liveBytes();
        badBefore = testhost::badReleases();
    }
    void TearDown() override {
        testhost::failNextAllocations(0);
        EXPECT_EQ(testhost::liveBytes(), bytesBefore);
        EXPECT_EQ(testhost::badReleases(), badBefore);
    }
    std::size_t bytesBefore = 0;
    int badBefore = 0;
};

// The same, with the host at 44.1 kHz and the random generator at its load state.
class InstrumentTest : public MemoryCheckedTest {
protected:
    void SetUp() override {
        MemoryCheckedTest::SetUp();
        testhost::setSampleRate(44100.0f);
        rng::seed(1);
    }
    void TearDown() override {
        MemoryCheckedTest::TearDown();
        testhost::setSampleRate(44100.0f);
    }
};

using Make = std::function<std::unique_ptr<sim::Object>()>;

// A fresh `className` made while the host runs at `rate` (the rate a class
// reads when it is made), with its chain built at that rate.
inline std::unique_ptr<sim::Object> makeAt(const std::string& className, float rate = 44100.0f, int blockSize = 64,
                                           sim::Buffers layout = sim::Buffers::Separate) {
    testhost::setSampleRate(rate);
    auto o = sim::create(className);
    testhost::setSampleRate(44100.0f);
    o->dsp(blockSize, rate, layout);
    return o;
}

// Counts what is taken from the host from here on.
class MemoryWatch {
public:
    std::size_t held() const { return testhost::liveBytes() - before_; }
    // All of it given back, each block with its size.
    ::testing::AssertionResult allReturned() const {
        if (testhost::liveBytes() != before_)
            return ::testing::AssertionFailure() << testhost::liveBytes() - before_ << " bytes still held";
        if (testhost::badReleases() != badBefore_)
            return ::testing::AssertionFailure() << testhost::badReleases() - badBefore_ << " mismatched releases";
        return ::testing::AssertionSuccess();
    }

private:
    std::size_t before_ = testhost::liveBytes();
    int badBefore_ = testhost::badReleases();
};

// An object from `make` holds exactly `bytes` while it lives (and runs
// `blocks` blocks), and gives all of them back when it is freed.
inline void expectHoldsAndReturns(const Make& make, std::size_t bytes, int blocks = 0) {
    const MemoryWatch watch;
    {
        auto o = make();
        EXPECT_EQ(watch.held(), bytes);
        if (blocks > 0) o->run(blocks);
    }
    EXPECT_TRUE(watch.allReturned());
}

// A signal inlet, then a forwarding inlet for each selector (a method too),
// and one signal outlet. Use under ASSERT_NO_FATAL_FAILURE.
inline void expectInstrumentPorts(const sim::Object& o, const std::vector<std::string>& selectors) {
    ASSERT_EQ(o.inletCount(), int(selectors.size()) + 1);
    EXPECT_TRUE(o.inletIsSignal(0));
    for (int i = 1; i < o.inletCount(); ++i) {
        EXPECT_FALSE(o.inletIsSignal(i)) << i;
        EXPECT_EQ(o.inletSelector(i), selectors[i - 1]);
        EXPECT_TRUE(o.hasMethod(selectors[i - 1])) << selectors[i - 1];
    }
    ASSERT_EQ(o.outletCount(), 1);
    EXPECT_TRUE(o.outletIsSignal(0));
}

// Names for parameterised cases: a case's `name` with every character but
// letters and digits as '_'; a note's "<hz>Hz_at_<sr>".
struct ByName {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        std::string s = info.param.name;
        for (char& ch : s)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return s;
    }
};
struct ByNote {
    template <class P> std::string operator()(const ::testing::TestParamInfo<P>& info) const {
        return std::to_string(int(info.param.hz)) + "Hz_at_" + std::to_string(int(info.param.sr));
    }
};

// ---- messages -----------------------------------------------------------------

// A value for the object: "float" is a float at the first inlet, "bang" a bang
// (the value unused), anything else the message with that one argument.
inline void send(sim::Object& o, const std::string& selector, float value) {
    if (selector == "float") o.sendFloat(0, value);
    else if (selector == "bang") o.sendBang();
    else o.send(selector, {value});
}

using Messages = std::vector<std::pair<std::string, float>>;

inline void send(sim::Object& o, const Messages& messages) {
    for (const auto& [selector, value] : messages) send(o, selector, value);
}

// The values that break naive arithmetic, then those an instrument adds.
inline std::vector<float> badValues(std::initializer_list<float> more = {}) {
    std::vector<float> v = {kNaN, kInf, -kInf, 1e30f, -1e30f, 0.0f, -1.0f};
    v.insert(v.end(), more.begin(), more.end());
    return v;
}

// `check(selector, value)` for every selector with every value, each under a
// trace that names them.
inline void forEachBadInput(const std::vector<std::string>& selectors, const std::vector<float>& values,
                            const std::function<void(const std::string&, float)>& check) {
    for (const auto& selector : selectors)
        for (float v : values) {
            SCOPED_TRACE(::testing::Message() << selector << " " << v);
            check(selector, v);
        }
}

// ---- checks on audio -------------------------------------------------------------

inline ::testing::AssertionResult allFinite(const std::vector<float>& y) {
    for (std::size_t i = 0; i < y.size(); ++i)
        if (!std::isfinite(y[i])) return ::testing::AssertionFailure() << "sample " << i << " is " << y[i];
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult allZero(const float* x, std::size_t count, std::size_t from = 0) {
    for (std::size_t i = from; i < count; ++i)
        if (x[i] != 0.0f) return ::testing::AssertionFailure() << "sample " << i << " is " << x[i];
    return ::testing::AssertionSuccess();
}

// Exact silence from sample `from` on.
inline ::testing::AssertionResult allZero(const std::vector<float>& y, std::size_t from = 0) {
    return allZero(y.data(), y.size(), from);
}

// Every sample from `from` on below `limit` in magnitude (NaN is not).
inline ::testing::AssertionResult quieterThan(const std::vector<float>& y, std::size_t from, double limit) {
    for (std::size_t i = from; i < y.size(); ++i)
        if (!(std::fabs(y[i]) < limit)) return ::testing::AssertionFailure() << "sample " << i << " is " << y[i];
    return ::testing::AssertionSuccess();
}

// Each sample 0 or a normal number.
inline ::testing::AssertionResult noDenormals(const std::vector<float>& y) {
    for (std::size_t i = 0; i < y.size(); ++i)
        if (!(y[i] == 0.0f || std::fabs(y[i]) >= kSmallestNormal))
            return ::testing::AssertionFailure() << "sample " << i << " is " << y[i];
    return ::testing::AssertionSuccess();
}

// The same samples bit for bit (a zero's sign counts, NaN matches NaN), or
// where they first differ.
inline ::testing::AssertionResult sameSamples(const std::vector<float>& got, const std::vector<float>& want) {
    if (got.size() != want.size())
        return ::testing::AssertionFailure() << got.size() << " samples, not " << want.size();
    auto same = [](float a, float b) {
        return std::isnan(a) || std::isnan(b) ? std::isnan(a) && std::isnan(b)
                                              : a == b && std::signbit(a) == std::signbit(b);
    };
    for (std::size_t i = 0; i < got.size(); ++i)
        if (!same(got[i], want[i]))
            return ::testing::AssertionFailure() << "sample " << i << " (block " << i / 64 << "): " << got[i]
                                                 << " instead of " << want[i];
    return ::testing::AssertionSuccess();
}

// Every cell of a delay line's buffer 0.
template <class Line> ::testing::AssertionResult lineIsClear(const Line& d) {
    return allZero(d.buffer, std::size_t(d.length));
}

// A delay line's read and write positions within its buffer.
template <class Line> ::testing::AssertionResult positionsInRange(const Line& d) {
    if (d.outPoint < 0 || d.outPoint >= d.length || d.inPoint < 0 || d.inPoint >= d.length)
        return ::testing::AssertionFailure() << "in " << d.inPoint << ", out " << d.outPoint << " in a line of "
                                             << d.length;
    return ::testing::AssertionSuccess();
}

inline float peak(const std::vector<float>& y, std::size_t from = 0, std::size_t to = SIZE_MAX) {
    float m = 0;
    for (std::size_t i = from; i < y.size() && i < to; ++i) m = std::fmax(m, std::fabs(y[i]));
    return m;
}

struct Stats {
    bool finite = true;
    double peak = 0, mean = 0, rms = 0;
    double deviation = 0;  // the RMS about the mean
};

// Over samples [from, to); `to` 0 is the end.
inline Stats stats(const std::vector<float>& y, std::size_t from = 0, std::size_t to = 0) {
    if (to == 0) to = y.size();
    Stats s;
    const double n = double(to - from);
    double energy = 0;
    for (std::size_t i = from; i < to; ++i) {
        s.finite &= std::isfinite(y[i]);
        s.peak = std::max(s.peak, double(std::fabs(y[i])));
        s.mean += y[i];
        energy += double(y[i]) * y[i];
    }
    s.mean /= n;
    s.rms = std::sqrt(energy / n);
    for (std::size_t i = from; i < to; ++i) s.deviation += (y[i] - s.mean) * (y[i] - s.mean) / n;
    s.deviation = std::sqrt(s.deviation);
    return s;
}

enum class Level { Rms, Deviation };

// Finite, at a level (RMS, or RMS about the mean) above `minLevel`, with a
// peak below `maxPeak`.
inline ::testing::AssertionResult speaks(const Stats& s, double minLevel,
                                         double maxPeak = std::numeric_limits<double>::infinity(),
                                         Level level = Level::Rms) {
    const double v = level == Level::Rms ? s.rms : s.deviation;
    if (s.finite && v > minLevel && s.peak < maxPeak) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << (s.finite ? "finite" : "NOT finite") << ", "
                                         << (level == Level::Rms ? "rms " : "deviation ") << v << " (wanted > "
                                         << minLevel << "), peak " << s.peak << " (wanted < " << maxPeak << ")";
}

// ---- pitch -----------------------------------------------------------------------

inline double cents(double measured, double reference) { return 1200.0 * std::log2(measured / reference); }

// Fundamental by autocorrelation: the earliest lag whose peak reaches 90% of
// the largest between 60 Hz and 4 kHz, refined by a parabola.
inline double pitchByAutocorrelation(const std::vector<float>& y, std::size_t from, double rate) {
    const int minLag = int(rate / 4000), maxLag = int(rate / 60);
    const int window = int(y.size() - from) - maxLag - 2;
    std::vector<double> r(maxLag + 2);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i) r[lag] += double(y[from + i]) * y[from + i + lag];
    double largest = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) largest = std::max(largest, r[lag]);
    for (int lag = minLag; lag <= maxLag; ++lag)
        if (r[lag] >= 0.9 * largest && r[lag] >= r[lag - 1] && r[lag] >= r[lag + 1]) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            return rate / (lag + 0.5 * (a - c) / (a - 2 * b + c));
        }
    return 0;
}

// The same on the mean-free signal, looking past the first lobe: the earliest
// lag whose peak reaches 90% of the largest, refined by a parabola.
inline double pitchByMeanFreeAutocorrelation(const std::vector<float>& y, std::size_t from, double rate) {
    const double mean = stats(y, from).mean;
    const int minLag = int(rate / 4000), maxLag = int(rate / 60);
    const int window = int(y.size() - from) - maxLag - 2;
    std::vector<double> r(maxLag + 2);
    for (int lag = 0; lag <= maxLag + 1; ++lag)
        for (int i = 0; i < window; ++i) r[lag] += (y[from + i] - mean) * (y[from + i + lag] - mean);
    int start = 1;
    while (start < maxLag && r[start] > 0) ++start;
    start = std::max(start, minLag);
    const double best = *std::max_element(r.begin() + start, r.begin() + maxLag + 1);
    for (int lag = start; lag <= maxLag; ++lag)
        if (r[lag] > r[lag - 1] && r[lag] >= r[lag + 1] && r[lag] >= 0.9 * best) {
            const double a = r[lag - 1], b = r[lag], c = r[lag + 1];
            return rate / (lag + 0.5 * (a - c) / (a - 2 * b + c));
        }
    return 0;
}

// Fundamental of samples [from, to) from the normalised autocorrelation peak
// within 0.7..1.4 periods of `guess`, refined by a parabola through the peak.
inline double pitchNear(const std::vector<float>& y, std::size_t from, std::size_t to, double guess, double rate) {
    const int lo = int(0.7 * rate / guess), hi = int(1.4 * rate / guess) + 1;
    const int count = int(to - from) - hi - 1;
    double mean = 0;
    for (std::size_t i = from; i < to; ++i) mean += y[i];
    mean /= double(to - from);
    auto r = [&](int lag) {
        double s = 0, a = 0, b = 0;
        for (int i = 0; i < count; ++i) {
            const double x0 = y[from + i] - mean, x1 = y[from + i + lag] - mean;
            s += x0 * x1, a += x0 * x0, b += x1 * x1;
        }
        return s / std::sqrt(a * b);
    };
    int best = lo;
    double bestR = -2;
    for (int lag = lo; lag <= hi; ++lag) {
        const double v = r(lag);
        if (v > bestR) bestR = v, best = lag;
    }
    const double a = r(best - 1), b = bestR, c = r(best + 1);
    return rate / (best + 0.5 * (a - c) / (a - 2 * b + c));
}

// |DTFT|^2 of a (windowed) segment at `hz` (Goertzel, in double).
inline double power(const std::vector<double>& x, double hz, double sr) {
    const double c = 2.0 * std::cos(2.0 * M_PI * hz / sr);
    double s1 = 0, s2 = 0;
    for (double v : x) {
        const double s = v + c * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The frequency of the strongest partial within +-3% of `guess`, in the
// Hann-windowed segment [from, from + count): a coarse scan, then a
// golden-section search on the spectral peak. For a decaying string tone.
inline double peakFrequency(const std::vector<float>& x, std::size_t from, std::size_t count, double guess,
                            double sr) {
    std::vector<double> w(count);
    for (std::size_t i = 0; i < count; ++i) w[i] = x[from + i] * (0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / count));
    double best = guess, bestPower = -1;
    const double step = sr / count / 4;
    for (double f = guess * 0.97; f <= guess * 1.03; f += step) {
        const double p = power(w, f, sr);
        if (p > bestPower) bestPower = p, best = f;
    }
    double a = best - step, b = best + step;
    const double r = (std::sqrt(5.0) - 1) / 2;
    double c = b - r * (b - a), d = a + r * (b - a);
    double pc = power(w, c, sr), pd = power(w, d, sr);
    while (b - a > 1e-6) {
        if (pc > pd) {
            b = d, d = c, pd = pc;
            c = b - r * (b - a);
            pc = power(w, c, sr);
        } else {
            a = c, c = d, pc = pd;
            d = a + r * (b - a);
            pd = power(w, d, sr);
        }
    }
    return (a + b) / 2;
}

// ---- delay lines -------------------------------------------------------------------

// The delay an allpass line (whole samples and a fraction) is set to, from its
// read and write positions.
template <class Line> double allpassDelay(const Line& d) {
    int32_t whole = d.inPoint - d.outPoint;
    if (whole < 0) whole += d.length;
    return whole + double(d.alpha);
}

// The delay a linearly interpolating line is set to, from its read and write positions.
template <class Line> double linearDelay(const Line& d) {
    double lag = d.inPoint - (d.outPoint + static_cast<double>(d.alpha));
    while (lag < 0) lag += d.length;
    return lag;
}

// ---- the loops over a fresh object ---------------------------------------------------

// The generator's state after `draws` draws from `seed`.
inline std::uint32_t stateAfterDraws(std::uint32_t seed, int draws) {
    const std::uint32_t saved = rng::state;
    rng::seed(seed);
    for (int i = 0; i < draws; ++i) rng::draw();
    const std::uint32_t after = rng::state;
    rng::state = saved;
    return after;
}

// `blocks` blocks draw exactly one number a sample from the generator.
inline void expectOneDrawPerSample(sim::Object& o, int blocks, int blockSize = 64) {
    rng::seed(1);
    o.run(blocks);
    EXPECT_EQ(rng::state, stateAfterDraws(1, blocks * blockSize));
}

// A way to break an instrument's state, by name.
template <class State> struct Poisoning {
    const char* name;
    void (*poison)(State&);
};

// For each case (a `name` and a `poison(State&)`): a fresh object from `make`
// that has run `warmup` blocks is poisoned and handed to `judge(object, case)`,
// under a trace naming the case.
template <class State, class Cases, class MakeObject, class Judge>
void forEachPoisoning(const Cases& cases, MakeObject&& make, int warmup, Judge&& judge) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make();
        o->run(warmup);
        c.poison(o->template as<State>());
        judge(*o, c);
    }
}

// The same samples whether the first inlet is left open or fed `input` (a
// function of the sample index), in every buffer layout: `setUp` plays a fresh
// `className` for `blocks` blocks of 64 at 44.1 kHz, the generator at `seed`.
inline void expectFirstInletIgnored(const std::string& className, const std::function<void(sim::Object&)>& setUp,
                                    int blocks, const std::function<float(std::size_t)>& input,
                                    std::uint32_t seed = 1) {
    auto render = [&](bool fed, sim::Buffers layout) {
        auto o = makeAt(className, 44100.0f, 64, layout);
        rng::seed(seed);
        setUp(*o);
        std::vector<float> all;
        for (int b = 0; b < blocks; ++b) {
            std::vector<float> in;
            for (std::size_t i = 0; fed && i < 64; ++i) in.push_back(input(std::size_t(b) * 64 + i));
            const auto out = fed ? o->process({in}) : o->process();
            all.insert(all.end(), out[0].begin(), out[0].end());
        }
        return all;
    };
    const auto open = render(false, sim::Buffers::Separate);
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed})
        EXPECT_TRUE(sameSamples(render(true, layout), open)) << "layout " << int(layout);
}

// Rendering `blocks` blocks straight through, or rebuilding the chain at
// `rate` halfway, gives the same samples (each from the generator's load
// state). Returns the object rebuilt, for further checks.
inline std::unique_ptr<sim::Object> expectDspAgainKeepsTheNote(const Make& make, int blocks, float rate = 44100.0f,
                                                               int blockSize = 64) {
    rng::seed(1);
    const auto straight = make()->run(blocks);
    rng::seed(1);
    auto o = make();
    auto rebuilt = o->run(blocks / 2);
    o->dsp(blockSize, rate);
    const auto rest = o->run(blocks - blocks / 2);
    rebuilt.insert(rebuilt.end(), rest.begin(), rest.end());
    EXPECT_TRUE(sameSamples(rebuilt, straight));
    return o;
}

struct MicCase {
    float value;
    int mic;
};

// "setmic" selects body response `mic` at once and says so, as
// "<who>: setting mic: <mic>", on objects that `make` gives.
template <class State>
void expectSetmicSelects(const Make& make, const std::string& who, const std::vector<MicCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setmic " << c.value);
        auto o = make();
        testhost::clearConsole();
        o->send("setmic", {c.value});
        EXPECT_EQ(o->template as<State>().mic, c.mic);
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{who + ": setting mic: " + std::to_string(c.mic)});
    }
}

struct Forwarding {
    int inlet;
    const char* selector;
    float value;
};

// A float at each forwarding inlet plays as its message does, and unlike
// leaving it alone: `blocks` blocks from objects that `make` gives.
inline void expectFloatsAtInletsAsMessages(const Make& make, const std::vector<Forwarding>& cases, int blocks) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.selector);
        auto a = make(), b = make(), untouched = make();
        a->sendFloat(c.inlet, c.value);
        b->send(c.selector, {c.value});
        const auto y = a->run(blocks);
        EXPECT_EQ(y, b->run(blocks));
        EXPECT_NE(y, untouched->run(blocks));
    }
}

}  // namespace itest
