// munger~ in-process: its record and defaults, the engine against a plain
// step-by-step reference, values worked out by hand, the pitch and length
// rules, every control message with its console line, power and record,
// the read wrap, extreme controls and a missing buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "processors/munger.h"

namespace {

using namespace itest;

// Adds nothing to the shared fixture; it gathers the cases below under one test name.
class MungerTest : public InstrumentTest {};

// Creates the object and at once gives it a signal chain, so block size, rate and buffer layout
// are set before a test sends messages. With no arguments the object takes its own defaults. A
// test that needs the state before the first chain has to call sim::create itself.
std::unique_ptr<sim::Object> make(std::vector<sim::Arg> args = {}, int block = 64, float sr = 44100,
                                  sim::Buffers layout = sim::Buffers::Separate) {
    auto o = sim::create("munger~", args);
    o->dsp(block, sr, layout);
    return o;
}

// Returns the live record, not a copy, so a test can read fields and also force them, as the
// envelope test does with the scheduler. The reference is good for as long as the object lives.
Munger& engine(sim::Object& o) { return o.as<Munger>(); }

// A sound worth cutting up: two partials, not periodic in the buffer.
float tone(std::size_t i) { return 0.6f * std::sin(0.031f * float(i)) + 0.3f * std::sin(0.177f * float(i) + 1.0f); }

// ---- the reference ---------------------------------------------------------------

// The engine as its algorithm reads, one step after another, with its own
// buffer, grains and scheduler. It takes the parameters from the object at
// every block (the handlers are checked on their own below).
struct Reference {
    // One playing grain. start() fills in every field before the scheduler stores the position, so
    // the values given here matter only until a slot is first used.
    struct Grain {
        int length = 1000;
        double inc = 1.0, pos = 0.0;
        int dir = 1;
        bool on = false;
        int count = 0;
        // The ramp length is a float because half of an odd grain length is not a whole number.
        // rampStep is its reciprocal, kept so the fade multiplies as the engine does; dividing
        // instead could round differently and break the exact comparison.
        float lpan = 0.5f, rpan = 0.5f, rampLength = 0, rampStep = 0, gain = 1.0f;
    };
    std::vector<float> buffer;
    Grain grain[100];
    // Both the counter and the interval begin at 0, so the test 0 < 0 fails on the first powered
    // sample and a grain starts there.
    int writeIndex = 0, trigger = 0;
    float interval = 0;

    // The size is that of the object's buffer, zero filled, so places not yet recorded read as
    // silence.
    explicit Reference(int n) : buffer(n, 0.0f) {}

    // Turns a draw into a signed factor: 0 gives about -1, 16384 gives exactly 0 and 24576 about
    // 0.5. The constant is rounded, and its digits must stay as they are for the samples to match
    // exactly.
    static double bi(int d) { return (d - 16384) * 0.00006103516; }
    // Half the range of bi: a draw of 0 gives about -0.5. With 0.5 added and a full spread, the
    // pan therefore begins near 0.
    static double half(int d) { return (d - 16384) * 0.000030517578; }
    // An unsigned fraction: 0 gives 0, 16384 gives just under 0.5. It picks table entries and
    // random places.
    static double uni(int d) { return d * 0.000030517578; }

    // Sets up a grain and returns its start position, which may be negative or past the end
    // because readAt wraps it. The draws come in a fixed order: pitch, length, direction if
    // random, pan, gain, place if random. Pitch, length, pan and gain are drawn even when their
    // variation is 0, since skipping one would shift all later draws.
    double start(const Munger& p, Grain& g) {
        // the grain length routine: pitch, then length
        double inc;
        // Smooth mode spreads the speed evenly around gpitch: with gpitch 1 and gpitch_var 0.5 it
        // falls between about 0.5 and 1.5.
        if (p.smoothPitch) {
            inc = bi(rng::draw()) * p.gpitch_var + p.gpitch;
        } else {
            // The variation sets how far into the table a draw can reach. With gpitch_var 1 a draw
            // of 20000 gives 0.6104 * 10, so entry 6; it takes a variation near 10 to reach the
            // end of the table. The two checks after it keep the index within 0 to 99.
            int k = int(uni(rng::draw()) * p.gpitch_var * 100 * 0.1);
            if (k < 0) k = 0;
            if (k > 99) k = 99;
            // The entry is cut to a whole number of semitones before the power is taken, so an
            // entry of 7.9 transposes by 7.
            inc = std::pow(double(p.semitone), int(p.scaleTable[k])) * p.gpitch;
        }
        // Zero and negative speeds become a very slow positive one. This keeps the division by inc
        // below finite and leaves backward play to dir alone.
        if (inc < 0.001) inc = 0.001;
        g.inc = inc;
        // The sum is worked out in double and then rounded to float, and the limits below act on
        // that float. Keeping the rounding at this point is part of matching the engine.
        float L = float((p.glen + bi(rng::draw()) * p.glen_var) * p.samplesPerMs);
        if (L > p.maxGrainSpan) L = p.maxGrainSpan;
        // Limits the distance travelled rather than the duration. At speed 2 a 2000 ms grain is
        // first cut from 88200 to 44100 samples, then to 22050, because 2 * 22050 is the span.
        if (inc * L > p.maxGrainSpan) L = float(p.maxGrainSpan / inc);
        // This comes after the span limits, so the minimum wins when they conflict, and a very
        // fast grain can then travel farther than the span.
        if (L < p.minGrainLength) L = p.minGrainLength;
        g.length = int(L);

        // Only 0 spends a draw on the direction. -1 means backward, and any other value means
        // forward.
        if (p.ambidirectional == 0) g.dir = rng::draw() < 16384 ? -1 : 1;
        else if (p.ambidirectional == -1) g.dir = -1;
        else g.dir = 1;
        // With no spread the draw is multiplied by 0 and the pan is exactly 0.5. The right side is
        // the remainder, so the two factors add up to 1.
        g.lpan = float(half(rng::draw()) * p.gpan_spread + 0.5);
        g.rpan = 1 - g.lpan;
        g.on = true;
        g.count = 0;
        g.gain = float(bi(rng::draw()) * p.rand_gain + p.gain);
        // Two ramps must fit in the grain. The default ramp of 256 does not fit a 64-sample grain,
        // since 512 is more than 64, so it becomes 32 and the fades meet in the middle.
        float ramp = 2 * p.rampTime > float(g.length) ? float(g.length) / 2 : p.rampTime;
        // Keeps the reciprocal below finite if the ramp time in the record is not positive.
        if (ramp <= 0) ramp = 1;
        g.rampLength = ramp;
        g.rampStep = 1 / ramp;

        // From here on the place is chosen, counted back from the write index in delay lengths. A
        // position of -1 asks for a random place; other values are a fraction of the delay length.
        const double W = writeIndex, D = p.delayLength, pos = p.position;
        const bool fwd = g.dir == 1;
        if (p.record == 1 && pos == -1) {
            const double q = uni(rng::draw());
            // A grain faster than the writer gains on it, so it starts at least one delay length
            // back. Its travel is limited to the span, so unless the minimum length overrides that
            // limit it does not reach the point where the writer stood. Slower and backward grains
            // fall behind the writer and need no such distance. Speed 1 counts as slow.
            return fwd && inc > 1 ? W - D - D * q : W - D * q;
        }
        // A placed fast grain is moved back by its whole travel, the whole-number length times the
        // speed, so at position 0 it ends where the write index stood at its start.
        if (p.record == 1) return fwd && inc > 1 ? W - pos * D - float(g.length) * inc : W - pos * D;
        if (p.record == 0 && pos == -1) {
            const double q = uni(rng::draw());
            // With the buffer frozen the writer no longer moves away, so every forward grain
            // starts the extra delay length back, whatever its speed.
            return fwd ? W - D - D * q : W - D * q;
        }
        if (p.record == 0) return fwd ? W - D - pos * D : W - pos * D;
        // Any other record value gives position 0 and no draw for the place, although block() goes
        // on recording for every nonzero value.
        return 0;
    }

    // Reads between two cells by linear interpolation. The position is taken by reference and
    // stays wrapped afterwards, so the caller goes on from a value inside the buffer. The wrap
    // moves one buffer length at a time, which suits the moderate positions of the cases below but
    // not huge ones.
    float readAt(double& x) const {
        const int N = int(buffer.size());
        while (x < 0) x += N;
        while (x >= N) x -= N;
        // After the wrap x is not negative, so cutting off the fraction rounds down.
        const int k = int(x);
        const double f = x - k;
        // The cell after the last one is the first, which makes the interpolation continuous
        // across the seam.
        const float next = k + 1 >= N ? buffer[0] : buffer[k + 1];
        return float((1 - f) * buffer[k] + f * next);
    }

    // Adds one block to left and right rather than replacing them, so a whole run collects in two
    // vectors. Buffer, grains, counter and interval carry over between calls.
    void block(const Munger& p, const std::vector<float>& in, std::vector<float>& left, std::vector<float>& right) {
        const int n = int(in.size());
        // With the power off it returns before anything moves: no recording, no counting, no
        // draws.
        if (!p.power) {
            left.insert(left.end(), n, 0.0f);
            right.insert(right.end(), n, 0.0f);
            return;
        }
        // The rate is copied per block. Random steps add up on this copy within the block, and the
        // next block starts again from grate, so the block size affects the result once grate_var
        // is not 0.
        float rate = p.grate;
        for (int i = 0; i < n; ++i) {
            if (p.record) {
                // The wrap happens just before a write, not after it, so between samples
                // writeIndex may equal the buffer size. Start positions are computed from that
                // unwrapped value.
                if (writeIndex >= int(buffer.size())) writeIndex = 0;
                buffer[writeIndex++] = in[i];
            }
            // The interval is truncated for the comparison. At 44.1 the counter climbs to 44 and
            // the start falls on the next sample, giving a period of 45. An interval of 0 or less
            // starts a grain on every sample.
            if (trigger < int(interval)) {
                trigger++;
            } else {
                trigger = 0;
                // Takes the first free slot among the first p.voices. If none is free the start is
                // dropped, not delayed, and the grain's own draws do not happen.
                for (int j = 0; j < p.voices; ++j)
                    if (!grain[j].on) {
                        grain[j].pos = start(p, grain[j]);
                        break;
                    }
                // This draw happens even when no slot was free, and it comes after the draws of
                // the new grain. Both facts are needed for the generator states to agree.
                rate = float(rate + bi(rng::draw()) * p.grate_var);
                interval = float(rate * double(p.samplesPerMs));
            }
            double L = 0, R = 0;
            // Playback runs to maxvoices, not voices, so lowering voices lets the grains already
            // sounding finish. A grain in a slot at or above maxvoices stands still without
            // ending. A grain started on this sample is already included here.
            for (int j = 0; j < p.maxvoices; ++j) {
                Grain& g = grain[j];
                if (!g.on) continue;
                // The input sample was stored before this read, so a grain at the write position
                // hears the current input.
                float s = readAt(g.pos);
                const int c = g.count;
                // With length 64 and ramp 32 the factor is 0 at count 0, 31/32 at 31, 1 at 32 and
                // 1/32 at 63. The fade in is tested first, so the two are never multiplied
                // together.
                if (c < g.rampLength) s *= c * g.rampStep;
                else if (g.length - c < g.rampLength) s *= (g.length - c) * g.rampStep;
                // Each grain's product is rounded in float while the sum is kept in double until
                // it is stored. Changing either type would alter the last bits of the result.
                L += s * g.gain * g.lpan;
                R += s * g.gain * g.rpan;
                g.pos += g.dir * g.inc;
                // The grain plays exactly length samples, and its slot can be taken again from the
                // following sample.
                if (++g.count >= g.length) g.on = false;
            }
            left.push_back(float(L));
            right.push_back(float(R));
        }
    }
};

using Script = std::map<int, Messages>;  // messages sent before the block of that number

// One run: the creation arguments, then messages keyed by block number. Script times and the block
// count are in units of 64 samples, whatever block size the run really uses.
struct EngineCase {
    const char* name;
    std::vector<sim::Arg> args;
    Script script;
    // 120 units make 7680 samples, enough for the writer to pass the end of a 4410-sample buffer.
    int blocks = 120;
};

// The object and the reference fed the same input under the same messages,
// with the generator rewound so both draw the same numbers.
void expectMatchesReference(const EngineCase& c, int blockSize, float sr, sim::Buffers layout) {
    SCOPED_TRACE(::testing::Message() << c.name << ", block " << blockSize << ", " << sr << " Hz, layout "
                                      << int(layout));
    auto o = make(c.args, blockSize, sr, layout);
    // The length comes from the object, so this comparison does not test the length rule;
    // MaximumDelayGivesTheBufferAndItsBytesComeBack does that.
    Reference ref(engine(*o).bufferLength);
    std::vector<float> gotL, gotR, wantL, wantR;
    const int samples = c.blocks * 64;
    int starts = 0;
    // b counts real blocks and i samples. The last block may run past the total: with blocks of
    // 100, 7680 samples become 7700.
    for (int b = 0, i = 0; i < samples; ++b) {
        // At block size 64 the script numbers are the block numbers.
        if (blockSize == 64 && c.script.count(b)) send(*o, c.script.at(b));
        if (blockSize != 64)
            for (const auto& [at, messages] : c.script)
                if (at * 64 >= i && at * 64 < i + blockSize) send(*o, messages);
        // The tone is indexed by absolute sample number, so every block size feeds the same
        // signal.
        std::vector<float> in(blockSize);
        for (int k = 0; k < blockSize; ++k) in[k] = tone(std::size_t(i + k));
        // The object and the reference share one generator. Its state is saved before the object
        // runs and restored for the reference, which should then draw the same numbers and leave
        // the same state behind.
        const uint32_t before = rng::state;
        const auto y = o->process({in});
        const uint32_t after = rng::state;
        gotL.insert(gotL.end(), y[0].begin(), y[0].end());
        gotR.insert(gotR.end(), y[1].begin(), y[1].end());
        rng::state = before;
        // The reference reads its parameters from the record after the object has processed the
        // block. That works as long as processing does not change those parameters itself.
        ref.block(engine(*o), in, wantL, wantR);
        // Checked in each block, because one draw too many or too few would spoil everything after
        // it; this names the first block that differs instead of a distant sample.
        ASSERT_EQ(rng::state, after) << "draws differ in block " << b;
        // Adds up the voices active at each block's end, so a grain lasting several blocks is
        // counted several times. The only use is to show that grains did play.
        for (const auto& g : engine(*o).voice) starts += g.active;
        i += blockSize;
    }
    ASSERT_TRUE(sameSamples(gotL, wantL));
    ASSERT_TRUE(sameSamples(gotR, wantR));
    // Guards against a case that agrees merely because both sides are silent.
    EXPECT_GT(peak(gotL) + peak(gotR), 0.01f) << "the case should sound";
    EXPECT_GT(starts, 0);
}

// Most changes come in the middle of a run, so grains started under the old settings go on playing
// under the new ones. A setting stays in force until a later entry replaces it.
const EngineCase kEngineCases[] = {
    {"defaults", {100.0f}, {}},
    {"varied rate, length, pitch, pan, gain",
     {100.0f},
     {{0,
       {{"float", 3.0f},
        {"grate_var", 2.5f},
        {"glen", 30.0f},
        {"glen_var", 20.0f},
        {"gpitch", 1.3f},
        {"gpitch_var", 0.8f},
        {"gpan_spread", 1.0f},
        {"rand_gain", 0.4f},
        {"voices", 20.0f}}},
      {40, {{"ramptime", 3.0f}, {"gain", 0.7f}}}}},
    {"scale modes",
     {200.0f},
     {{0, {{"tempered", 0}, {"gpitch_var", 2.0f}, {"glen", 20.0f}, {"float", 4.0f}}},
      {30, {{"scale", -5.0f}}},
      {60, {{"smooth", 0}, {"gpitch_var", 0.3f}}}}},
    {"every voice busy, the rate drawn all the same",
     {100.0f},
     {{0, {{"float", 0.0f}, {"glen", 80.0f}, {"grate_var", 0.5f}, {"voices", 20.0f}, {"gpan_spread", 0.5f}}}}},
    {"frozen buffer, fixed and random places",
     {150.0f},
     {{0, {{"glen", 15.0f}, {"gpitch", 1.7f}, {"gpitch_var", 0.5f}}},
      {20, {{"record", 0.0f}}},
      {40, {{"position", 0.3f}}},
      {60, {{"ambidirectional", -1.0f}}},
      {80, {{"position", -1.0f}, {"ambidirectional", 1.0f}}}}},
    {"recording, fixed places, fast forward grains",
     {100.0f},
     {{0, {{"position", 0.5f}, {"gpitch", 2.5f}, {"glen", 10.0f}, {"ambidirectional", 1.0f}}},
      {50, {{"position", 0.0f}, {"gpitch", 0.5f}}},
      {80, {{"ambidirectional", 0.0f}, {"position", 1.0f}}}}},
    {"record 2 starts every grain at 0", {100.0f}, {{0, {{"record", 2.0f}, {"glen", 12.0f}}}}},
    {"short delay length, long minimum, voices above maxvoices",
     {100.0f},
     {{0, {{"delaylength_ms", 5.0f}, {"minsize", 500.0f}, {"voices", 20.0f}, {"glen", 40.0f}}},
      {30, {{"maxvoices", 6.0f}}},
      {60, {{"maxvoices", 100.0f}, {"voices", 100.0f}, {"float", 0.2f}}}}},
    {"power off and on",
     {100.0f},
     {{0, {{"glen", 20.0f}, {"gpitch_var", 0.5f}}}, {30, {{"power", 0.0f}}}, {45, {{"power", 1.0f}}}}},
};

TEST_F(MungerTest, EngineMatchesTheReference) {
    for (const auto& c : kEngineCases) expectMatchesReference(c, 64, 44100, sim::Buffers::Separate);
}

// Repeats all cases with different ways of calling the object. Blocks of one sample show whether
// state survives between calls, blocks of 3 and 100 do not line up with the script, and the other
// rates change samples per millisecond against a buffer sized in the object's own units.
TEST_F(MungerTest, EngineMatchesTheReferenceAtOtherRatesBlocksAndLayouts) {
    const struct {
        int block;
        float sr;
        sim::Buffers layout;
    } runs[] = {{1, 44100, sim::Buffers::InPlace},
                {3, 48000, sim::Buffers::Separate},
                {64, 22050, sim::Buffers::Crossed},
                {256, 96000, sim::Buffers::InPlace},
                {100, 44100, sim::Buffers::Crossed}};
    for (const auto& r : runs)
        for (const auto& c : kEngineCases) expectMatchesReference(c, r.block, r.sr, r.layout);
}

// ---- construction ----------------------------------------------------------------

TEST_F(MungerTest, PortsAndDefaults) {
    auto o = make();
    // Compares the whole console, so an extra line would fail as well.
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"munger: maxdelay = 3000.000000 milliseconds"});
    ASSERT_EQ(o->inletCount(), 7);
    EXPECT_TRUE(o->inletIsSignal(0));
    const char* selectors[] = {"grate_var", "glen", "glen_var", "gpitch", "gpitch_var", "gpan_spread"};
    for (int i = 1; i < 7; ++i) {
        EXPECT_FALSE(o->inletIsSignal(i));
        EXPECT_EQ(o->inletSelector(i), selectors[i - 1]);
    }
    ASSERT_EQ(o->outletCount(), 2);
    EXPECT_TRUE(o->outletIsSignal(0) && o->outletIsSignal(1));

    const Munger& m = engine(*o);
    // 3000 ms at 44.1 samples each gives 132300 samples, and the delay length is a third of that,
    // 44100.
    EXPECT_EQ(m.bufferLength, 132300);
    EXPECT_EQ(m.delayLength, 44100.0f);
    EXPECT_EQ(m.maxGrainSpan, 44100.0f);
    EXPECT_EQ(m.minGrainLength, 64.0f);
    EXPECT_EQ(m.rampTime, 256.0f);
    EXPECT_EQ(m.voices, 10);
    EXPECT_EQ(m.maxvoices, 20);
    EXPECT_EQ(m.grate, 1.0f);
    EXPECT_EQ(m.glen, 1.0f);
    EXPECT_EQ(m.gpitch, 1.0f);
    EXPECT_EQ(m.gain, 1.0f);
    EXPECT_EQ(m.position, -1.0f);
    EXPECT_EQ(m.smoothPitch, 1);
    EXPECT_EQ(m.semitone, 1.05946309f);
    EXPECT_EQ(m.power, 1);
    EXPECT_EQ(m.record, 1);
    EXPECT_EQ(m.samplesPerMs, 44.1f);
    for (const MungerVoice& v : m.voice) {
        EXPECT_EQ(v.length, 1000);
        EXPECT_EQ(v.increment, 1.0);
        EXPECT_EQ(v.direction, 1);
        EXPECT_EQ(v.active, 0);
        EXPECT_EQ(v.leftPan, 0.5f);
        EXPECT_EQ(v.gain, 1.0f);
    }
    EXPECT_EQ(rng::state, 0u) << "creation reseeds the shared generator";
}

TEST_F(MungerTest, MaximumDelayGivesTheBufferAndItsBytesComeBack) {
    // Arguments below 100 ms, negative ones and NaN give the default of 3000 ms, and 100 is
    // accepted. The sample count is cut off, not rounded: 101 * 44.1 is 4454.1, so 4454 cells.
    const struct {
        std::vector<sim::Arg> args;
        const char* line;
        int32_t samples;
    } cases[] = {
        {{}, "munger: maxdelay = 3000.000000 milliseconds", 132300},
        {{50.0f}, "munger: maxdelay = 3000.000000 milliseconds", 132300},
        {{99.9f}, "munger: maxdelay = 3000.000000 milliseconds", 132300},
        {{-1e30f}, "munger: maxdelay = 3000.000000 milliseconds", 132300},
        {{kNaN}, "munger: maxdelay = 3000.000000 milliseconds", 132300},
        {{100.0f}, "munger: maxdelay = 100.000000 milliseconds", 4410},
        {{101.0f}, "munger: maxdelay = 101.000000 milliseconds", 4454},
        {{500.0f}, "munger: maxdelay = 500.000000 milliseconds", 22050},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testhost::clearConsole();
        // The expected size is one float per sample, so 100 ms should hold 4410 * 4 = 17640 bytes.
        expectHoldsAndReturns(
            [&] {
                auto o = make(c.args);
                EXPECT_EQ(engine(*o).bufferLength, c.samples);
                EXPECT_EQ(engine(*o).delayLength, c.samples / 3.0f);
                return o;
            },
            std::size_t(c.samples) * sizeof(float), 10);
        EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{c.line});
    }
}

// No buffer: an error line, then silence; nothing recorded, no grain, no draw.
TEST_F(MungerTest, WithoutABufferItIsSilentAndAlive) {
    for (float arg : {0.0f, kInf, 1e30f}) {  // the last two saturate the length rather than overflow
        SCOPED_TRACE(arg);
        testhost::clearConsole();
        testhost::failNextAllocations(1);
        // Taken before the inner scope opens, so the object is already destroyed when the balance
        // is checked at its end.
        const MemoryWatch watch;
        {
            auto o = make({arg});
            EXPECT_EQ(testhost::consoleTexts().back(), "error: munger: out of memory");
            EXPECT_EQ(engine(*o).buffer, nullptr);
            // The length stays at the requested value although there is no buffer, so the pointer,
            // not the length, tells whether there is anything to read.
            EXPECT_EQ(engine(*o).bufferLength, arg == 0 ? 132300 : INT32_MAX);
            // These settings would start a grain on every sample if there were a buffer, so
            // silence here cannot come from a quiet scheduler.
            send(*o, {{"float", 0.0f}, {"glen", 50.0f}, {"voices", 20.0f}, {"record", 0.0f}, {"record", 1.0f}});
            // A seed other than 0 shows that the state was left alone and not merely reset.
            rng::seed(5);
            for (int b = 0; b < 20; ++b) {
                const auto y = o->process({std::vector<float>(64, 0.5f)});
                ASSERT_TRUE(allZero(y[0]) && allZero(y[1]));
            }
            EXPECT_EQ(rng::state, 5u);
            EXPECT_EQ(engine(*o).writeIndex, 0);
            for (const MungerVoice& v : engine(*o).voice) EXPECT_EQ(v.active, 0);
        }
        EXPECT_TRUE(watch.allReturned());
    }
}

// ---- values worked out by hand ---------------------------------------------------

// With the defaults a grain starts every 45 samples (1 ms is 44.1 samples,
// truncated to 44, and the counter runs to it before the next start), lasts
// 64 samples (44.1 raised to the minimum) and fades over 32 in and 32 out.
TEST_F(MungerTest, DefaultGrainsByHand) {
    // Blocks of one sample let the test look at the counter after every sample.
    auto o = make({}, 1);
    std::vector<int> startsAt;
    for (int i = 0; i < 400; ++i) {
        o->process();
        // The counter is 0 only after a sample on which the interval ran out. It is 1 one sample
        // later, so each start is noted once.
        if (engine(*o).triggerCounter == 0) startsAt.push_back(i);
    }
    ASSERT_GE(startsAt.size(), 8u);
    for (std::size_t k = 0; k < startsAt.size(); ++k) EXPECT_EQ(startsAt[k], int(45 * k));
    const MungerVoice& v = engine(*o).voice[0];
    EXPECT_EQ(v.length, 64);
    EXPECT_EQ(v.rampLength, 32.0f);
    EXPECT_EQ(v.rampStep, 1.0f / 32);
    // The interval keeps its fraction in the record; only the comparison with the counter cuts it
    // to 44.
    EXPECT_EQ(engine(*o).grainInterval, 44.1f);
}

// One voice over a buffer of ones shows a grain's envelope: silent first
// sample, 32 steps up, 32 down, the last sample at one step; half to each side.
TEST_F(MungerTest, OneGrainsEnvelopeByHand) {
    auto o = make({100.0f});
    // 70 blocks are 4480 samples, more than the 4410 cells, so every place holds 1 and a grain's
    // output is simply its envelope times pan, wherever it starts.
    for (int b = 0; b < 4410 / 64 + 2; ++b) o->process({std::vector<float>(64, 1.0f)});
    // Recording stops so that later blocks cannot overwrite the ones. One voice leaves slot 0 as
    // the only place for a new grain.
    send(*o, {{"record", 0.0f}, {"voices", 1.0f}});
    // restart the scheduler so the first grain starts at sample 0
    engine(*o).triggerCounter = 0;
    // With 0 in both fields the comparison fails at once, so a grain starts on the next sample.
    engine(*o).grainInterval = 0;
    // Lowering voices does not stop grains already playing in the higher slots. They must be
    // cleared, or they would add to the envelope being measured.
    for (MungerVoice& v : engine(*o).voice) v.active = 0;
    auto y = o->process();
    auto more = o->process();
    y[0].insert(y[0].end(), more[0].begin(), more[0].end());
    y[1].insert(y[1].end(), more[1].begin(), more[1].end());
    for (int c = 0; c < 64; ++c) {
        // At count 32 neither fade applies: 32 is not below the ramp length, and neither is 64 -
        // 32.
        const float factor = c < 32 ? c / 32.0f : c == 32 ? 1.0f : (64 - c) / 32.0f;
        // The gain is 1 and each side gets half, so the peak is 0.5. The products are exact in
        // float, which allows a comparison for equality.
        EXPECT_EQ(y[0][c], 0.5f * factor) << c;
    }
    EXPECT_EQ(y[0][63], 0.5f / 32);
    EXPECT_TRUE(allZero(std::vector<float>(y[0].begin() + 64, y[0].begin() + 90)))
        << "the grain at 45 found its only slot busy";
    // Sample 90 is itself silent, because a grain's first sample has factor 0; the first audible
    // step comes at 91.
    EXPECT_EQ(y[0][91], 0.5f / 32) << "the next grain started at 90";
    EXPECT_EQ(y[0], y[1]);
}

// With no spread both outlets carry the same samples, whatever else varies.
TEST_F(MungerTest, NoSpreadMeansIdenticalOutlets) {
    auto o = make({100.0f});
    // gpan_spread stays at its default. Pan is still drawn for each grain, but a spread of 0 turns
    // every draw into 0.5.
    send(*o, {{"glen", 20.0f}, {"gpitch_var", 1.0f}, {"rand_gain", 0.5f}, {"grate_var", 1.0f}});
    for (int b = 0; b < 150; ++b) {
        std::vector<float> in(64);
        for (int k = 0; k < 64; ++k) in[k] = tone(std::size_t(b * 64 + k));
        const auto y = o->process({in});
        ASSERT_EQ(y[0], y[1]) << b;
    }
}

// ---- transposition heard ---------------------------------------------------------

// Power of y at frequency f (a Hann-windowed single-bin transform).
double powerAt(const std::vector<float>& y, double f, double sr) {
    double re = 0, im = 0;
    const std::size_t n = y.size();
    for (std::size_t i = 0; i < n; ++i) {
        // The window fades both ends so that a strong tone between candidates leaks less into the
        // others. The result is not scaled by length, so only values from signals of equal length
        // may be compared.
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * (i + 0.5) / n);
        re += w * y[i] * std::cos(2 * M_PI * f * i / sr);
        im += w * y[i] * std::sin(2 * M_PI * f * i / sr);
    }
    return re * re + im * im;
}

// A 440 Hz sine cut into long overlapping grains comes out at the speed's
// pitch, forward or backward: the strongest of a set of candidate pitches,
// and near where the spectrum peaks.
TEST_F(MungerTest, GrainsSoundAtTheirSpeed) {
    // The exact semitone differs slightly from the engine's float constant; the tolerances in
    // cents absorb that.
    const double kSemitone = std::pow(2.0, 1 / 12.0);
    // In the last case the variation has no effect, because scale puts the same entry everywhere
    // in the table. Twelve semitones below 440 Hz is 220 Hz.
    const struct {
        const char* name;
        Messages settings;
        double hz;
    } cases[] = {
        {"as recorded", {}, 440},
        {"twice the speed", {{"gpitch", 2.0f}}, 880},
        {"half the speed", {{"gpitch", 0.5f}}, 220},
        {"backward at 1.5", {{"gpitch", 1.5f}, {"ambidirectional", -1.0f}}, 660},
        {"scale 7 semitones", {{"scale", 7.0f}}, 440 * std::pow(kSemitone, 7)},
        {"scale -12 semitones", {{"scale", -12.0f}, {"gpitch_var", 5.0f}}, 220},
    };
    // 659.3 and 660 are only about 2 cents apart: seven tempered semitones against a speed of 1.5.
    // The 3 cent tolerance lets either stand for the other, while every other pair is far enough
    // apart to tell.
    const double candidates[] = {220, 277.2, 330, 440, 554.4, 587.3, 659.3, 660, 880, 1320};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make();
        // A grain of 80 ms every 15 ms means five or six sound together, well within the 20
        // voices, so no start is lost.
        send(*o, {{"float", 15.0f}, {"glen", 80.0f}, {"voices", 20.0f}});
        send(*o, c.settings);
        std::vector<float> y;
        // Three seconds of input. The phase runs on across blocks because the sine uses the
        // absolute sample number.
        for (int b = 0; b < 3 * 44100 / 64; ++b) {
            std::vector<float> in(64);
            for (int k = 0; k < 64; ++k) in[k] = float(0.5 * std::sin(2 * M_PI * 440 * (b * 64 + k) / 44100));
            const auto out = o->process({in});
            // Grains can start a full delay length of 44100 samples behind the writer, so the
            // first second and 100 more blocks are left out. That leaves 1278 blocks, 81792
            // samples, more than the 32768 used for the peak search.
            if (b >= 44100 / 64 + 100) y.insert(y.end(), out[0].begin(), out[0].end());  // once grains read input
        }
        // The starting power is below any real one, so the first candidate is always taken.
        double best = 0, bestPower = -1;
        for (double f : candidates)
            if (const double p = powerAt(y, f, 44100); p > bestPower) best = f, bestPower = p;
        EXPECT_NEAR(cents(best, c.hz), 0, 3) << "strongest at " << best << " Hz";
        // the grains' random phases widen the line: within a third of a semitone
        EXPECT_NEAR(cents(peakFrequency(y, 0, 32768, c.hz, 44100), c.hz), 0, 30);
    }
}

// ---- pitch and length -------------------------------------------------------------

TEST_F(MungerTest, ScaleModeTransposesByTableEntries) {
    auto o = make();
    Munger& m = engine(*o);
    // The same float constant as the engine's, widened to double, so the powers below can be
    // compared exactly.
    const double r = m.semitone;
    o->send("tempered");
    // A variation of 1 limits the draw to the first ten table entries.
    o->send("gpitch_var", {1.0f});
    o->send("gpitch", {0.5f});
    std::map<int, int> seen;
    // A voice outside the object's own array: the routine is called directly, without scheduler or
    // sound.
    MungerVoice v{};
    for (int k = 0; k < 4000; ++k) {
        m.grainLength(v);
        // Undoes the transposition: dividing by gpitch and taking the logarithm to base r gives
        // the semitones, rounded to a whole number. The next line then checks the speed exactly.
        const int s = int(std::lround(std::log(v.increment / 0.5) / std::log(r)));
        EXPECT_EQ(v.increment, std::pow(r, s) * 0.5f);
        ++seen[s];
    }
    // Ten entries with 0 twice give nine different values, -4 to 4.
    ASSERT_EQ(seen.size(), 9u);
    for (const auto& [s, count] : seen) {
        EXPECT_LE(std::abs(s), 4);
        // 4000 draws over ten entries is about 400 each and 800 for the double one. Creation
        // leaves the generator at a fixed state, so the counts repeat from run to run.
        EXPECT_NEAR(count, s == 0 ? 800 : 400, 90) << s;  // 0 is in the table twice
    }

    // The table keeps 7.9 as sent, and the fraction is dropped when a grain uses it. All entries
    // being equal, any draw gives 7 semitones.
    o->send("scale", {7.9f});
    for (int k = 0; k < 20; ++k) {
        m.grainLength(v);
        EXPECT_EQ(v.increment, std::pow(r, 7) * 0.5f);
    }
    o->send("smooth");
    m.grainLength(v);
    EXPECT_NE(v.increment, std::pow(r, 7) * 0.5f);
    EXPECT_EQ(m.scaleTable[50], 7.9f) << "smooth leaves the table";
    o->send("tempered");
    // tempered writes the table anew. Entries 50 and 51 holding 25 and -25 fit a layout of pairs,
    // k at 2k and -k at 2k + 1, which also puts 0 in the first two places.
    EXPECT_EQ(m.scaleTable[50], 25.0f);
    EXPECT_EQ(m.scaleTable[51], -25.0f);
    EXPECT_EQ(m.smoothPitch, 0);
}

TEST_F(MungerTest, GrainLengthRoutine) {
    // Each row sets one limit against another. With both variations at 0 the draws have no
    // influence, so length and speed are exact. For example, a delay length of 0.1 s is 4410
    // samples, and the span is a third of it, 1470.
    const struct {
        const char* name;
        Messages settings;
        double increment;
        float length;
    } cases[] = {
        {"defaults: 44.1 raised to 64", {}, 1.0, 64.0f},
        {"100 ms", {{"glen", 100.0f}}, 1.0, float(100 * double(44.1f))},
        {"limited to the span", {{"glen", 5000.0f}}, 1.0, 44100.0f},
        {"at twice the speed, length x increment is the span", {{"glen", 2000.0f}, {"gpitch", 2.0f}}, 2.0, 22050.0f},
        {"at a third of the speed, only the span limits", {{"glen", 2000.0f}, {"gpitch", 1 / 3.0f}},
         double(1 / 3.0f), 44100.0f},
        {"too fast for the minimum: the minimum wins", {{"glen", 100.0f}, {"gpitch", 1000.0f}}, 1000.0, 64.0f},
        {"negative pitch plays at 0.001", {{"gpitch", -3.0f}}, 0.001, 64.0f},
        {"zero pitch plays at 0.001", {{"gpitch", 0.0f}, {"glen", 10.0f}}, 0.001, float(10 * double(44.1f))},
        {"negative length is the minimum", {{"glen", -20.0f}}, 1.0, 64.0f},
        {"the minimum raised", {{"minsize", 1000.0f}}, 1.0, 1000.0f},
        {"a shorter delay length shortens", {{"delaylength", 0.1f}, {"glen", 1000.0f}}, 1.0, 1470.0f},
    };
    for (const auto& c : cases) {
        auto o = make();
        send(*o, c.settings);
        MungerVoice v{};
        // The call must come first, because it is what fills in the increment checked on the next
        // line.
        EXPECT_EQ(engine(*o).grainLength(v), c.length) << c.name;
        EXPECT_EQ(v.increment, c.increment) << c.name;
    }
}

// A grain's start position for every row of the table, with its draws.
TEST_F(MungerTest, StartPositions) {
    // The write index is far smaller than the delay length, so the expected places are mostly
    // negative: startGrain returns them before any wrap. L is the default grain length after the
    // minimum.
    const double W = 1000, D = 44100, L = 64;
    // Every row fixes the direction, so no draw is spent on it. expected receives the random
    // fraction q, which the placed rows ignore. A speed of exactly 1 belongs to the slow row.
    const struct {
        const char* name;
        Messages settings;
        int direction;
        bool drawsPlace;
        double (*expected)(double W, double D, double L, double inc, double q);
    } cases[] = {
        {"recording, random, forward fast", {{"gpitch", 2.0f}, {"ambidirectional", 1.0f}}, 1, true,
         [](double W, double D, double, double, double q) { return W - D - D * q; }},
        {"recording, random, forward slow", {{"gpitch", 1.0f}, {"ambidirectional", 1.0f}}, 1, true,
         [](double W, double D, double, double, double q) { return W - D * q; }},
        {"recording, random, backward fast", {{"gpitch", 2.0f}, {"ambidirectional", -1.0f}}, -1, true,
         [](double W, double D, double, double, double q) { return W - D * q; }},
        {"recording, placed, forward fast",
         {{"gpitch", 2.0f}, {"ambidirectional", 1.0f}, {"position", 0.25f}},
         1,
         false,
         [](double W, double D, double L, double inc, double) { return W - 0.25 * D - L * inc; }},
        {"recording, placed, backward", {{"gpitch", 2.0f}, {"ambidirectional", -1.0f}, {"position", 0.25f}}, -1, false,
         [](double W, double D, double, double, double) { return W - 0.25 * D; }},
        {"frozen, random, forward", {{"record", 0.0f}, {"ambidirectional", 1.0f}}, 1, true,
         [](double W, double D, double, double, double q) { return W - D - D * q; }},
        {"frozen, random, backward", {{"record", 0.0f}, {"ambidirectional", -1.0f}}, -1, true,
         [](double W, double D, double, double, double q) { return W - D * q; }},
        {"frozen, placed, forward", {{"record", 0.0f}, {"ambidirectional", 1.0f}, {"position", 0.75f}}, 1, false,
         [](double W, double D, double, double, double) { return W - D - 0.75 * D; }},
        {"frozen, placed, backward", {{"record", 0.0f}, {"ambidirectional", -1.0f}, {"position", 0.75f}}, -1, false,
         [](double W, double D, double, double, double) { return W - 0.75 * D; }},
        {"record 3", {{"record", 3.0f}, {"ambidirectional", 1.0f}}, 1, false,
         [](double, double, double, double, double) { return 0.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto o = make();
        send(*o, c.settings);
        Munger& m = engine(*o);
        // Nothing has been recorded in this object, so the index is set by hand.
        m.writeIndex = int32_t(W);
        rng::seed(77);
        // pitch, length, pan, gain (the direction is fixed), then the place
        int d[5];
        // Looks ahead at the numbers the grain will draw; the seed is then set again so that
        // startGrain meets the same ones.
        for (int& x : d) x = rng::draw();
        rng::seed(77);
        MungerVoice v{};
        const double got = m.startGrain(v);
        EXPECT_EQ(v.direction, c.direction);
        EXPECT_EQ(v.length, int32_t(L));
        // A fixed or zero place must leave the fifth draw unused. An extra draw would not change
        // this grain but would change all later ones.
        EXPECT_EQ(rng::state, stateAfterDraws(77, c.drawsPlace ? 5 : 4));
        EXPECT_DOUBLE_EQ(got, c.expected(W, D, L, v.increment, d[4] * 0.000030517578));
    }
}

// Direction, pan and gain come from their draws in order: pitch, length,
// direction, pan, gain, place.
TEST_F(MungerTest, GrainDrawOrder) {
    auto o = make();
    // ambidirectional keeps its default, so the direction is drawn as well and the count comes to
    // six.
    send(*o, {{"gpitch_var", 0.5f}, {"glen", 10.0f}, {"glen_var", 5.0f}, {"gpan_spread", 0.8f}, {"rand_gain", 0.3f}});
    Munger& m = engine(*o);
    // Different seeds, so that a wrong order cannot pass through one lucky set of numbers.
    for (uint32_t seed : {3u, 11u, 12345u}) {
        rng::seed(seed);
        int d[6];
        for (int& x : d) x = rng::draw();
        rng::seed(seed);
        MungerVoice v{};
        m.startGrain(v);
        // The expressions repeat the engine's constants and order of operations, since the
        // comparison is for equality and not for closeness.
        EXPECT_EQ(v.increment, (d[0] - 16384) * 0.00006103516 * 0.5f + 1.0);
        // The settings give lengths of about 5 to 15 ms, some 220 to 661 samples, clear of both
        // the minimum of 64 and the span, so no limit hides the effect of the draw.
        EXPECT_EQ(v.length, int32_t(float((10.0f + (d[1] - 16384) * 0.00006103516 * 5.0f) * m.samplesPerMs)));
        EXPECT_EQ(v.direction, d[2] < 16384 ? -1 : 1);
        EXPECT_EQ(v.leftPan, float((d[3] - 16384) * 0.000030517578 * 0.8f + 0.5));
        EXPECT_EQ(v.rightPan, 1.0f - v.leftPan);
        EXPECT_EQ(v.gain, float((d[4] - 16384) * 0.00006103516 * 0.3f + 1.0f));
        EXPECT_EQ(rng::state, stateAfterDraws(seed, 6));
    }
}

// ---- control messages ------------------------------------------------------------

TEST_F(MungerTest, MessagesAndTheirLines) {
    using Check = bool (*)(const Munger&);
    // Each row gives messages, the exact lines they print and a check on the record; an empty list
    // means nothing may be printed. A delay length of 0.01 s is 441 samples, raised to 1280: the
    // line shows 1280 / 44100 = 0.029025 s and the record holds a third. A minimum size of 10
    // becomes 64 samples, or 1.451247 ms. voices is cut to the current maxvoices, so maxvoices has
    // to be sent first.
    const struct {
        Messages messages;
        std::vector<std::string> lines;
        Check check;
    } cases[] = {
        {{{"float", 7.5f}}, {}, [](const Munger& m) { return m.grate == 7.5f; }},
        {{{"grate_var", 2}, {"glen", 3}, {"glen_var", 4}, {"gpitch", 5}, {"gpitch_var", 6}, {"gpan_spread", 0.5f}},
         {},
         [](const Munger& m) {
             return m.grate_var == 2 && m.glen == 3 && m.glen_var == 4 && m.gpitch == 5 && m.gpitch_var == 6 &&
                    m.gpan_spread == 0.5f;
         }},
        {{{"ramptime", 10.7f}}, {"munger: setting ramp to: 10 ms"},
         [](const Munger& m) { return m.rampTime == float(10.7f * double(44.1f)); }},
        {{{"ramptime", 0}}, {"munger: setting ramp to: 0 ms"}, [](const Munger& m) { return m.rampTime == 1; }},
        // past 32 bits, the same line on every system
        {{{"ramptime", 3e9f}}, {"munger: setting ramp to: 3000000000 ms"},
         [](const Munger& m) { return m.rampTime == float(3e9f * double(44.1f)); }},
        {{{"ramptime", -5}}, {"munger: setting ramp to: -5 ms"}, [](const Munger& m) { return m.rampTime == 1; }},
        {{{"hanning", 0}}, {"munger: hanning window is busted"}, [](const Munger& m) { return m.rampTime == 256; }},
        {{{"delaylength", 0.01f}},
         {"munger: setting delaylength to: 0.029025 seconds"},
         [](const Munger& m) { return m.delayLength == float(1280 / 3.0) && m.maxGrainSpan == m.delayLength; }},
        {{{"delaylength", 100}},
         {"munger: setting delaylength to: 3.000000 seconds"},
         [](const Munger& m) { return m.delayLength == 44100 && m.maxGrainSpan == 44100; }},
        {{{"delaylength", 1}},
         {"munger: setting delaylength to: 1.000000 seconds"},
         [](const Munger& m) { return m.delayLength == 14700; }},
        {{{"delaylength_ms", 500}},
         {"munger: setting delaylength to: 0.500000 seconds"},
         [](const Munger& m) { return m.delayLength == float(500 * double(44.1f) / 3); }},
        {{{"voices", 50}}, {}, [](const Munger& m) { return m.voices == 20; }},
        {{{"voices", 7.9f}}, {}, [](const Munger& m) { return m.voices == 7; }},
        {{{"voices", -2}}, {}, [](const Munger& m) { return m.voices == 0; }},
        {{{"maxvoices", 150}, {"voices", 150}}, {}, [](const Munger& m) { return m.maxvoices == 100 && m.voices == 100; }},
        {{{"maxvoices", -3}}, {}, [](const Munger& m) { return m.maxvoices == 0 && m.voices == 10; }},
        {{{"minsize", 10}}, {"munger: setting min grain size to: 1.451247 ms"},
         [](const Munger& m) { return m.minGrainLength == 64; }},
        {{{"minsize", 441}}, {"munger: setting min grain size to: 10.000000 ms"},
         [](const Munger& m) { return m.minGrainLength == 441; }},
        {{{"minsize", 200000}},
         {"munger error: minsize too large!", "munger: setting min grain size to: 1.451247 ms"},
         [](const Munger& m) { return m.minGrainLength == 64; }},
        {{{"power", 0.9f}}, {"munger: setting power: 0"}, [](const Munger& m) { return m.power == 0; }},
        {{{"power", 2}}, {"munger: setting power: 2"}, [](const Munger& m) { return m.power == 2; }},
        {{{"ambidirectional", -1}}, {"munger: setting ambidirectional: -1"},
         [](const Munger& m) { return m.ambidirectional == -1; }},
        {{{"ambidirectional", 65535}}, {"munger: setting ambidirectional: 65535"},
         [](const Munger& m) { return m.ambidirectional == -1; }},  // kept in 16 bits
        {{{"record", 0}}, {"munger: setting record: 0"}, [](const Munger& m) { return m.record == 0; }},
        {{{"record", -1.5f}}, {"munger: setting record: -1"}, [](const Munger& m) { return m.record == -1; }},
        {{{"gain", 0.25f}}, {"munger: setting gain to: 0.250000 "}, [](const Munger& m) { return m.gain == 0.25f; }},
        {{{"rand_gain", -2}}, {"munger: setting rand_gain to: -2.000000 "},
         [](const Munger& m) { return m.rand_gain == -2; }},
        {{{"position", 2}}, {}, [](const Munger& m) { return m.position == 1; }},
        {{{"position", -0.5f}}, {}, [](const Munger& m) { return m.position == 0; }},
        {{{"position", 0.4f}, {"position", -1}}, {"munger: random positioning"},
         [](const Munger& m) { return m.position == -1; }},
        {{{"position", -3}}, {}, [](const Munger& m) { return m.position == 0; }},
        {{{"scale", 3.5f}},
         {},
         [](const Munger& m) { return m.smoothPitch == 0 && m.scaleTable[0] == 3.5f && m.scaleTable[99] == 3.5f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.messages.front().first + " " + std::to_string(c.messages.front().second));
        // A new object for each row, so that no setting carries over; clearing the console then
        // removes the line printed at creation.
        auto o = make();
        testhost::clearConsole();
        send(*o, c.messages);
        EXPECT_EQ(testhost::consoleTexts(), c.lines);
        EXPECT_TRUE(c.check(engine(*o)));
    }
}

// The delay length follows the rate of the latest chain; a missing float is 0.
TEST_F(MungerTest, MessagesUseTheLatestRate) {
    auto o = make({}, 64, 48000);
    testhost::clearConsole();
    // One second at 48000 Hz. The printed time is the same as it would be at 44100, but the sample
    // count behind it is not.
    o->send("delaylength", {1.0f});
    // With no argument the value is 0, which is raised to the minimum of 1280 samples: 1280 /
    // 48000 = 0.026667 s.
    o->send("delaylength_ms", {});
    o->send("gain", {});
    EXPECT_EQ(testhost::consoleTexts(), (std::vector<std::string>{"munger: setting delaylength to: 1.000000 seconds",
                                                                  "munger: setting delaylength to: 0.026667 seconds",
                                                                  "munger: setting gain to: 0.000000 "}));
    EXPECT_EQ(engine(*o).delayLength, float(1280 / 3.0));
    EXPECT_EQ(engine(*o).samplesPerMs, 48.0f);
}

// Before any chain the messages use the host's rate at creation; a chain at
// another rate changes only the rate and samples per millisecond, never a
// length already counted in samples (the buffer keeps 44.1 a millisecond).
TEST_F(MungerTest, CreationRateUntilTheChainThenOnlyTheRateChanges) {
    // The host rate is changed only while the object is created and then put back, so the checks
    // below show that the object took the rate at that moment.
    testhost::setSampleRate(22050.0f);
    auto o = sim::create("munger~", {});
    testhost::setSampleRate(44100.0f);
    Munger& m = engine(*o);
    EXPECT_EQ(m.sampleRate, 22050.0f);
    EXPECT_EQ(m.samplesPerMs, 22.05f);
    // The buffer has the default 132300 cells although the rate is 22050.
    EXPECT_EQ(m.bufferLength, 132300);
    testhost::clearConsole();
    send(*o, {{"delaylength", 1.0f}, {"ramptime", 10.0f}, {"minsize", 300.0f}});
    // At 22.05 samples per millisecond one second is 22050 samples, a third of which is 7350; 10
    // ms is 220.5 samples; and 300 samples are 13.605443 ms.
    EXPECT_EQ(testhost::consoleTexts(),
              (std::vector<std::string>{"munger: setting delaylength to: 1.000000 seconds", "munger: setting ramp to: 10 ms",
                                        "munger: setting min grain size to: 13.605443 ms"}));
    EXPECT_EQ(m.delayLength, 7350.0f);
    EXPECT_EQ(m.rampTime, 220.5f);

    // The first chain arrives only now. Settings stored in samples keep their counts, so from here
    // on they last a different time.
    o->dsp(64, 48000);
    EXPECT_EQ(m.sampleRate, 48000.0f);
    EXPECT_EQ(m.samplesPerMs, 48.0f);
    EXPECT_EQ(m.bufferLength, 132300);
    EXPECT_EQ(m.delayLength, 7350.0f);
    EXPECT_EQ(m.maxGrainSpan, 7350.0f);
    EXPECT_EQ(m.rampTime, 220.5f);
    EXPECT_EQ(m.minGrainLength, 300.0f);
}

// A float at each forwarding inlet leaves the record as its message does.
TEST_F(MungerTest, FloatsAtTheInletsAreTheirMessages) {
    // The order must follow the inlets: inlet i belongs to entry i - 1.
    const char* selectors[] = {"grate_var", "glen", "glen_var", "gpitch", "gpitch_var", "gpan_spread"};
    for (int inlet = 1; inlet <= 6; ++inlet) {
        auto a = make(), b = make(), untouched = make();
        a->sendFloat(inlet, 0.375f);
        b->send(selectors[inlet - 1], {0.375f});
        // Copies, so that clearing the buffer pointers below leaves the live objects as they are.
        Munger records[3] = {engine(*a), engine(*b), engine(*untouched)};
        for (Munger& m : records) m.buffer = nullptr;  // each has its own
        // Compares the whole record, which also catches an inlet that changes some other field as
        // well as its own.
        EXPECT_EQ(std::memcmp(&records[0], &records[1], sizeof(Munger)), 0) << selectors[inlet - 1];
        // Without this the check above could pass if neither way did anything. The value sent has
        // to differ from each default.
        EXPECT_NE(std::memcmp(&records[0], &records[2], sizeof(Munger)), 0) << selectors[inlet - 1];
    }
}

// ---- switches ----------------------------------------------------------------------

std::vector<float> toneBlock(int b) {
    // Block b goes on where block b - 1 stopped, so consecutive numbers make one unbroken tone.
    std::vector<float> in(64);
    for (int k = 0; k < 64; ++k) in[k] = tone(std::size_t(b * 64 + k));
    return in;
}

// Off: silent at once, nothing recorded or drawn; on again it goes on as if
// the blocks off had never been.
TEST_F(MungerTest, PowerFreezesEverything) {
    auto straight = make({100.0f}), paused = make({100.0f});
    Messages settings = {{"glen", 20.0f}, {"gpitch_var", 0.5f}, {"gpan_spread", 1.0f}};
    send(*straight, settings);
    send(*paused, settings);
    std::vector<float> a, b;
    // Both objects draw from the same generator, so each gets its own saved state, restored before
    // its blocks and saved after them. Both begin at 0, the state creation leaves.
    uint32_t sa = 0, sb = 0;
    for (int k = 0; k < 100; ++k) {
        rng::state = sa;
        const auto y = straight->process({toneBlock(k)});
        sa = rng::state;
        a.insert(a.end(), y[1].begin(), y[1].end());
    }
    // k counts all blocks and fed only those with the power on, so the tone continues at block 40
    // after the pause. The loop takes 115 passes, 15 of them off.
    for (int k = 0, fed = 0; fed < 100; ++k) {
        rng::state = sb;
        if (k == 40) paused->send("power", {0.0f});
        if (k == 55) paused->send("power", {1.0f});
        const bool off = k >= 40 && k < 55;
        // The loud constant fed during the pause would show up in later grains if any of it were
        // recorded.
        const auto y = paused->process({off ? std::vector<float>(64, 9.0f) : toneBlock(fed)});
        if (off) {
            ASSERT_TRUE(allZero(y[0]) && allZero(y[1]));
            ASSERT_EQ(rng::state, sb);
        } else {
            b.insert(b.end(), y[1].begin(), y[1].end());
            ++fed;
        }
        sb = rng::state;
    }
    EXPECT_TRUE(sameSamples(b, a));
}

// Frozen, the input is not read: what arrives changes nothing.
TEST_F(MungerTest, RecordZeroFreezesTheBuffer) {
    // Both renders are the same up to the freeze and differ afterwards only in the input level.
    auto render = [](float level) {
        auto o = make({100.0f});
        // The same seed gives both renders the same grains.
        rng::seed(0);
        // 80 blocks are 5120 samples, so all 4410 cells are filled before the freeze.
        for (int k = 0; k < 80; ++k) o->process({toneBlock(k)});
        o->send("record", {0.0f});
        std::vector<float> y;
        for (int k = 0; k < 100; ++k) {
            const auto out = o->process({std::vector<float>(64, level)});
            y.insert(y.end(), out[0].begin(), out[0].end());
        }
        return y;
    };
    const auto y = render(0.0f);
    EXPECT_TRUE(sameSamples(render(5.0f), y));
    // Two silent renders would agree too, so the sound itself is checked.
    EXPECT_GT(peak(y), 0.1f);
}

// The second output may be the input's memory too: the input sample is
// taken before either output is written.
TEST_F(MungerTest, EitherOutputMayShareTheInput) {
    auto a = make({100.0f}), b = make({100.0f});
    send(*a, {{"gpan_spread", 1.0f}, {"glen", 10.0f}});
    send(*b, {{"gpan_spread", 1.0f}, {"glen", 10.0f}});
    std::vector<float> shared(64), other(64), l(64), r(64);
    for (int k = 0; k < 120; ++k) {
        const auto in = toneBlock(k);
        const uint32_t s = rng::state;
        // perform is called directly to choose the memory freely. This first call has separate
        // buffers and gives the expected result.
        engine(*a).perform(in.data(), l.data(), r.data(), 64);
        rng::state = s;
        // Filled again in each pass, because the previous call left the right output in it.
        shared = in;
        engine(*b).perform(shared.data(), other.data(), shared.data(), 64);
        ASSERT_EQ(other, l) << k;
        ASSERT_EQ(shared, r) << k;
    }
}

// ---- the read and extreme controls ------------------------------------------------

// Any position lands inside the buffer; one past the last cell reads the first.
TEST_F(MungerTest, ReadWrapsAnyPosition) {
    for (float arg : {100.0f, 101.0f, 3000.0f}) {
        auto o = make({arg});
        Munger& m = engine(*o);
        const int32_t N = m.bufferLength;
        // Each cell holds its own index, so the value read tells the position it came from.
        for (int32_t i = 0; i < N; ++i) m.buffer[i] = float(i);
        // N - 0.5 lies halfway between the last cell and the first, which holds 0, so it reads
        // half of N - 1. -0.25 wraps to N - 0.25 and reads a quarter of it.
        const struct {
            double x, value;
        } exact[] = {{0, 0}, {N - 0.5, (N - 1) * 0.5}, {-0.25, (N - 1) * 0.25}, {N + 2.5, 2.5}, {-3.0 * N + 7, 7},
                     {5.0 * N + 7.5, 7.5}};
        for (const auto& c : exact) {
            // read takes its position by reference and rewrites it, so it gets a copy and the row
            // stays intact for the message.
            double x = c.x;
            EXPECT_NEAR(m.read(x), c.value, 1e-3) << c.x;
        }
        // Tiny negative values are the subtle ones: adding N to -1e-20 rounds to N itself, one
        // past the last cell, so a single correction is not enough. The huge values, infinities
        // and NaN must come back within range as well.
        for (double x : {1e30, -1e30, 1e300, -1e-300, -1e-20, double(N), std::nextafter(double(N), 0.0), 1.0 * INT32_MAX,
                         -1.0 * INT32_MAX * 3, double(kInf), -double(kInf), double(kNaN)}) {
            double p = x;
            const float y = m.read(p);
            EXPECT_TRUE(p >= 0 && p < N) << x << " became " << p;
            EXPECT_TRUE(std::isfinite(y)) << x;
        }
    }
}

// Long runs with every control pushed past its range: no hang, no read or
// write outside the buffer (the sanitizer build watches), every grain ends,
// and the output stays finite while the gains do.
TEST_F(MungerTest, ExtremeControlsNeverBreakIt) {
    // gain, rand_gain and gpan_spread are missing because they scale the output directly, so a bad
    // value there could make it infinite.
    const std::vector<std::string> selectors = {"float",      "grate_var", "glen",     "glen_var",        "gpitch",
                                                "gpitch_var", "ramptime",  "scale",    "delaylength",     "delaylength_ms",
                                                "voices",     "maxvoices", "minsize",  "ambidirectional", "record",
                                                "position"};
    forEachBadInput(selectors, badValues({-1000.0f, 1e9f, 0.5f}), [](const std::string& selector, float v) {
        // Runs each value with the smooth pitch and again with the table, since the two compute
        // the speed differently.
        for (bool scale : {false, true}) {
            auto o = make({100.0f});
            // A start every 9 samples with grains of 1323 samples asks for more than 100 voices at
            // once, so every slot comes into use.
            send(*o, {{"voices", 100.0f}, {"maxvoices", 100.0f}, {"glen", 30.0f}, {"float", 0.2f}});
            if (scale) send(*o, {{"tempered", 0}, {"gpitch_var", 3.0f}});
            send(*o, selector, v);
            if (selector == "scale") o->send("gpitch_var", {1.0f});
            for (int k = 0; k < 100; ++k) {
                const auto y = o->process({toneBlock(k)});
                ASSERT_TRUE(allFinite(y[0]) && allFinite(y[1])) << "block " << k;
            }
        }
    });
}

// Every voice busy with the longest grains, at the highest speeds and the
// slowest, forward and back, from the smallest buffer to the default.
TEST_F(MungerTest, AllVoicesBusyAtExtremeSpeeds) {
    for (float arg : {100.0f, 3000.0f})
        for (float pitch : {0.0f, -5.0f, 1e-30f, 7.0f, 1e6f, 1e30f, kInf})
            for (float ambi : {-1.0f, 0.0f, 1.0f}) {
                SCOPED_TRACE(::testing::Message() << arg << " ms, pitch " << pitch << ", direction " << ambi);
                auto o = make({arg});
                // maxvoices goes first because voices is limited by it. A negative rate starts a
                // grain on every sample, and the huge length is cut by the span.
                send(*o, {{"maxvoices", 100.0f}, {"voices", 100.0f}, {"float", -1.0f}, {"glen", 1e6f}, {"gpitch", pitch},
                          {"gpitch_var", 2.0f}, {"ambidirectional", ambi}, {"gpan_spread", 1.0f}});
                int busy = 0;
                for (int k = 0; k < 60; ++k) {
                    const auto y = o->process({toneBlock(k)});
                    ASSERT_TRUE(allFinite(y[0]) && allFinite(y[1]));
                }
                for (const MungerVoice& v : engine(*o).voice) busy += v.active;
                // A 64-sample grain is still active after up to 63 of its samples, so the last 63
                // starts are active at the end even when the minimum length applies.
                EXPECT_GE(busy, 63);  // a start every sample, each grain at least 64 long
            }
}

// Seven seconds with every voice busy while the controls jump between
// extremes: the write index wraps twice and grains outlive their settings.
TEST_F(MungerTest, LongRunThroughExtremes) {
    // A 300 ms grain is 13230 samples, below the span of 14700 that this buffer gives, so it keeps
    // its full length at speed 1.
    auto o = make({1000.0f});
    send(*o, {{"maxvoices", 100.0f}, {"voices", 100.0f}, {"float", 0.0f}, {"glen", 300.0f}, {"gpan_spread", 1.0f}});
    // Each turn changes only what it names, so earlier values stay and combine with later ones;
    // recording, for example, remains stopped for two turns.
    const Messages turns[] = {{{"gpitch", 1e30f}},
                              {{"gpitch", -1.0f}, {"ambidirectional", -1.0f}},
                              {{"gpitch", 0.0f}, {"position", 1.0f}, {"record", 0.0f}},
                              {{"tempered", 0}, {"gpitch_var", 1e30f}, {"gpitch", 3.0f}},
                              {{"scale", -1e30f}, {"record", 1.0f}, {"position", -1.0f}},
                              {{"smooth", 0}, {"gpitch_var", 50.0f}, {"delaylength", 1e30f}, {"ambidirectional", 0.0f}},
                              {{"gpitch", kInf}, {"delaylength", -1.0f}, {"minsize", 1e9f}},
                              {{"gpitch", kNaN}, {"glen", kInf}, {"record", 7.0f}},
                              {{"gpitch", 1.5f}, {"glen", -1e30f}, {"glen_var", 1e30f}, {"float", -1e30f}},
                              {{"glen", 300.0f}, {"glen_var", 0.0f}, {"float", 1e30f}, {"maxvoices", 3.0f}},
                              {{"float", 0.0f}, {"maxvoices", 100.0f}, {"ramptime", kNaN}}};
    const int blocks = 7 * 44100 / 64;
    for (int k = 0; k < blocks; ++k) {
        // A turn lasts 100 blocks, 6400 samples, less than half of a 300 ms grain, so grains run
        // on through changed settings. The list starts over after its last entry.
        if (k % 100 == 0) send(*o, turns[(k / 100) % std::size(turns)]);
        const auto y = o->process({toneBlock(k)});
        ASSERT_TRUE(allFinite(y[0]) && allFinite(y[1])) << "block " << k;
    }
    const Munger& m = engine(*o);
    // Equality is allowed because the index returns to 0 just before the next write, not after the
    // last one.
    EXPECT_TRUE(m.writeIndex >= 0 && m.writeIndex <= m.bufferLength);
}

}  // namespace
