// scrub~ in-process: the buffers and their memory, the messages in samples,
// the segments worked out by hand, every sample against a plain reference of
// the algorithm, the frozen buffers at speed 0, and long runs with extreme
// controls.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "processors/scrub.h"

namespace {

using namespace itest;
using Lines = std::vector<std::string>;

// Length of each buffer in samples: 3 seconds at 44.1 kHz, and 132300 floats of 4 bytes make the
// 529200 bytes that the memory test counts per buffer.
constexpr int kCells = 132300;

class ScrubTest : public MemoryCheckedTest {
protected:
    // The host's rate is shared state that make() changes for a moment, so it is put back to 44100
    // on both sides of a test; a failed test cannot leave another rate to the next one.
    void SetUp() override {
        MemoryCheckedTest::SetUp();
        testhost::setSampleRate(44100.0f);
    }
    void TearDown() override {
        MemoryCheckedTest::TearDown();
        testhost::setSampleRate(44100.0f);
    }
};

// The algorithm step by step, with the three buffers by name.
struct Reference {
    // Y and Z are copied from X, so X must stay declared first; all three start as zeros.
    std::vector<float> X = std::vector<float>(kCells), Y = X, Z = X;
    float s = 1, pX = 0, pY = 0, pZ = 0;
    // W is the write index and phase names the buffer being recorded. Since W starts at 0, the
    // very first tick begins a segment and moves phase from 0 to 1, so Y records first.
    int W = 0, phase = 0, power = 1;
    float F = 4410, O = 4410, R = 4410, invF = 1 / 4410.0f, invR = 1 / 4410.0f;
    // Dreq holds what delay() asked for. D and latched take it over only when a segment starts,
    // and LX, LY and LZ keep the length each buffer was recorded with, so an old recording still
    // wraps at its own length after the delay changes.
    float LX = kCells, LY = kCells, LZ = kCells, Dreq = kCells, D = kCells, latched = kCells;
    float msToSamples;

    explicit Reference(float sr) : msToSamples(float(sr * 0.001)) {}

    // The comparison is false for NaN, so NaN gives 10 as well. std::max could give a different
    // result depending on the order of its arguments.
    static float atLeast10(float ms) { return ms > 10 ? ms : 10; }
    void delay(float ms) { Dreq = std::min(atLeast10(ms) * msToSamples, float(kCells)); }
    // No upper limit here: tick() cuts the fade to half the segment when the next one starts, and
    // O keeps the full value.
    void overlap(float ms) { O = atLeast10(ms) * msToSamples; }
    // Acts at once, even in the middle of a segment, and is therefore limited by the latched
    // length, not by a delay still waiting. At 48 kHz, 3000 ms is 144000 samples, cut to 66150
    // while 132300 is latched.
    void ramp(float ms) {
        R = std::min(atLeast10(ms) * msToSamples, 0.5f * latched);
        invR = 1 / R;
    }

    // Linear interpolation in a ring of L samples. p is a reference, so the wrapped position is
    // kept for the next tick.
    static float read(const std::vector<float>& buf, float& p, float L) {
        while (p < 0) p += L;
        while (p >= L) p -= L;
        const int k = int(p);
        const float f = p - float(k);
        // L may be fractional: with L = 480.48 and k = 480, k + 1 is past the end and the
        // neighbour is buf[0]. As L is at most kCells, this test also keeps k + 1 inside the
        // vector.
        const float next = k + 1 >= L ? buf[0] : buf[k + 1];
        return (1 - f) * buf[k] + f * next;
    }

    float tick(float x) {
        // Positions move before anything is read, so at speed 1 a new segment starts playing at
        // cell 1, not cell 0.
        pX += s, pY += s, pZ += s;
        // W is 0 only at the start of a segment, and this is where waiting settings come into
        // force. R is shortened in place and stays short when the delay grows again, while F is
        // worked out afresh from O each time.
        if (W == 0) {
            phase = (phase + 1) % 3;
            D = Dreq;
            if (R > 0.5f * Dreq) R = 0.5f * Dreq;
            F = std::min(O, 0.5f * Dreq);
            invR = 1 / R, invF = 1 / F;
            latched = Dreq;
        }
        // The whole samples left in the segment, rounded down. For D = 480, w = 479 leaves 1; for
        // D = 480.48, the extra sample w = 480 leaves 0.
        const float w = float(W), left = float(int(D - w));
        // The newer recording fades in over the first F samples and the older one fades out over
        // the last F. Between the fades both play at full level and add up.
        const float in = W < F ? w * invF : 1, out = left < F ? left * invF : 1;
        float rec = x;
        // The recording itself is ramped up from 0 and down again, so the point where its end
        // meets its start is quiet when playback wraps. With R = 240 and D = 480, cell 120 gets
        // half the input and cell 240 all of it.
        if (W < R) rec = x * w * invR;
        else if (left < R) rec = x * left * invR;
        // Must run after w and left are taken, because it advances W. The recording buffer's
        // position follows the one fading in, so playback carries on from there in the next
        // segment. It is copied before read() wraps it and may lie outside the length until it is
        // read itself.
        auto record = [&](std::vector<float>& buf, float& L, float& p, float from) {
            buf[W] = rec;
            if (++W >= D) W = 0;
            L = latched;
            p = from;
        };
        // The roles rotate: a buffer records for one segment, fades in during the next and fades
        // out at the end of the third. X records while Z enters and Y leaves, then Y records while
        // X enters and Z leaves.
        switch (phase) {
            case 0: record(X, LX, pX, pZ); return read(Z, pZ, LZ) * in + read(Y, pY, LY) * out;
            case 1: record(Y, LY, pY, pX); return read(X, pX, LX) * in + read(Z, pZ, LZ) * out;
            default: record(Z, LZ, pZ, pY); return read(Y, pY, LY) * in + read(X, pX, LX) * out;
        }
    }

    // With power 0 tick() is not called at all, so positions, write index and phase stand still
    // and the input is lost.
    void block(const std::vector<float>& x, std::vector<float>& y) {
        for (float v : x) y.push_back(power ? tick(v) : 0.0f);
    }
};

// The host has the rate `sr` only while the object is created. The console is cleared last, so a
// test sees just the messages it causes.
std::unique_ptr<sim::Object> make(float sr = 44100, int block = 64, sim::Buffers layout = sim::Buffers::Separate) {
    testhost::setSampleRate(sr);
    auto o = sim::create("scrub~");
    testhost::setSampleRate(44100);
    o->dsp(block, sr, layout);
    testhost::clearConsole();
    return o;
}

// Depends only on the absolute sample index, so the input is the same however it is cut into
// blocks. The click every 997 samples makes a shift by one sample show up.
float tone(std::size_t i) {
    return 0.6f * std::sin(0.013f * float(i)) + 0.3f * std::sin(0.29f * float(i) + 0.5f) + (i % 997 == 0 ? 0.5f : 0);
}

std::vector<float> render(sim::Object& o, std::size_t from, int block) {
    std::vector<float> in(block);
    for (int i = 0; i < block; ++i) in[i] = tone(from + i);
    return o.process({in})[0];
}

TEST_F(ScrubTest, ThreeBuffersFromTheHostReleasedWithTheirSize) {
    const MemoryWatch watch;
    {
        auto o = make();
        EXPECT_EQ(watch.held(), 3 * 529200u);
        EXPECT_EQ(testhost::liveBlocks(), 3u);
        ASSERT_EQ(o->inletCount(), 2);
        EXPECT_TRUE(o->inletIsSignal(0));
        EXPECT_EQ(o->inletSelector(1), "scrub");
        ASSERT_EQ(o->outletCount(), 1);
        EXPECT_TRUE(o->outletIsSignal(0));
        o->run(10);
    }
    EXPECT_TRUE(watch.allReturned());
}

// Without any one buffer the object is silent and alive, says so once, and
// gives back exactly what it got.
TEST_F(ScrubTest, WithoutABufferItIsSilentAndAlive) {
    // `got` is the number of buffers obtained before the failure, so each of the three allocations
    // fails once.
    for (int got = 0; got < 3; ++got) {
        SCOPED_TRACE(::testing::Message() << got << " buffers allocated");
        const MemoryWatch watch;
        testhost::clearConsole();
        testhost::failAllocationsAfter(got, 1);
        {
            auto o = sim::create("scrub~");
            testhost::failNextAllocations(0);
            EXPECT_EQ(testhost::consoleTexts(), Lines{"error: scrub: out of memory"});
            EXPECT_EQ(watch.held(), got * Scrub::kBufferBytes) << "stops at the first failure";
            o->dsp();
            o->sendFloat(0, 2.0f);
            o->send("delay", {20.0f});
            EXPECT_TRUE(allZero(o->run(50)));
            std::vector<float> in(64, 0.5f);
            EXPECT_TRUE(allZero(o->process({in})[0]));
            testhost::clearConsole();
            o->send("zero");
            o->send("power", {1.0f});
            EXPECT_EQ(testhost::consoleTexts(), (Lines{"scrub: zeroing delay lines", "scrub: setting power: 1"}));
        }
        EXPECT_TRUE(watch.allReturned());
    }
}

TEST_F(ScrubTest, DefaultsAreFixedSampleCounts) {
    // The same counts at both rates: 132300 samples last 3 s at 44.1 kHz but about 1.38 s at 96
    // kHz. Only samplesPerMs follows the rate.
    for (float sr : {44100.0f, 96000.0f}) {
        auto o = make(sr);
        const Scrub& s = o->as<Scrub>();
        EXPECT_EQ(s.speed, 1.0f);
        EXPECT_EQ(s.fade, 4410.0f);
        EXPECT_EQ(s.overlap, 4410.0f);
        EXPECT_EQ(s.ramp, 4410.0f);
        EXPECT_EQ(s.inverseRamp, 1 / 4410.0f);
        EXPECT_EQ(s.requestedDelay, 132300.0f);
        EXPECT_EQ(s.delay, 132300.0f);
        EXPECT_EQ(s.latched, 132300.0f);
        EXPECT_EQ(s.lengths[1], 132300.0f);
        EXPECT_EQ(s.power, 1);
        EXPECT_EQ(s.phase, 0);
        EXPECT_EQ(s.samplesPerMs, float(sr * 0.001));
        for (const float* b : s.buffers) EXPECT_TRUE(allZero(b, kCells));
    }
}

// The messages in samples, as the perform routine will find them.
TEST_F(ScrubTest, MessagesInSamples) {
    struct Case {
        const char* name;
        float sr;
        std::vector<std::pair<std::string, float>> messages;
        // A pointer to member, so each row can name the field it checks.
        float Scrub::*field;
        float expected;
    } cases[] = {
        {"delay 5 is delay 10", 44100, {{"delay", 5}}, &Scrub::requestedDelay, 10 * float(44100 * 0.001)},
        {"delay NaN is delay 10", 48000, {{"delay", kNaN}}, &Scrub::requestedDelay, 480},
        {"delay 4000 is limited to the buffer", 44100, {{"delay", 4000}}, &Scrub::requestedDelay, 132300},
        {"delay inf", 44100, {{"delay", kInf}}, &Scrub::requestedDelay, 132300},
        {"delay waits for the next segment", 48000, {{"delay", 100}}, &Scrub::delay, 132300},
        {"overlap 50 at 48 kHz", 48000, {{"overlap", 50}}, &Scrub::overlap, 2400},
        {"overlap -3 is overlap 10", 48000, {{"overlap", -3}}, &Scrub::overlap, 480},
        {"overlap has no upper limit", 48000, {{"overlap", 1e6f}}, &Scrub::overlap, 4.8e7f},
        {"overlap waits for the next segment", 48000, {{"overlap", 50}}, &Scrub::fade, 4410},
        {"ramp 20 at 48 kHz", 48000, {{"ramp", 20}}, &Scrub::ramp, 960},
        {"ramp is at most half the latched length", 48000, {{"ramp", 3000}}, &Scrub::ramp, 66150},
        {"ramp NaN is ramp 10", 48000, {{"ramp", kNaN}}, &Scrub::ramp, 480},
        {"scrub sets the speed", 44100, {{"scrub", -2.5f}}, &Scrub::speed, -2.5f},
        {"a float sets the speed", 44100, {{"float", 1e30f}}, &Scrub::speed, 1e30f},
    };
    // No block is processed before the check, so the fields show what the message did by itself;
    // delay and fade still hold their defaults.
    for (const auto& c : cases) {
        auto o = make(c.sr);
        send(*o, c.messages.back().first, c.messages.back().second);
        EXPECT_EQ(o->as<Scrub>().*(c.field), c.expected) << c.name;
    }
    // the edge case: a latched length of 44100 samples (918.75 ms at 48 kHz), then ramp 1000
    auto o = make(48000);
    o->send("delay", {918.75f});
    // One block is needed to start a segment and latch the 44100 samples; without it the ramp
    // would be limited by the default 132300.
    o->process();
    o->send("ramp", {1000.0f});
    EXPECT_EQ(o->as<Scrub>().latched, 44100.0f);
    EXPECT_EQ(o->as<Scrub>().ramp, 22050.0f);
    EXPECT_EQ(o->as<Scrub>().inverseRamp, 1 / 22050.0f) << "at once";
    // a delay still waiting for the next segment does not limit it: 1000 ms
    // is 48000 samples, within half of the latched 132300 but not of the 960 asked
    auto waiting = make(48000);
    waiting->send("delay", {20.0f});
    waiting->send("ramp", {1000.0f});
    EXPECT_EQ(waiting->as<Scrub>().ramp, 48000.0f);
}

TEST_F(ScrubTest, PowerAndZero) {
    // The argument is cut towards zero, so -0.9 is off and 2.7 is 2; NaN gives 0 and values out of
    // range stop at the ends of int32.
    struct Case {
        float arg;
        int power;
    } cases[] = {{0.5f, 0}, {1, 1}, {-0.9f, 0}, {2.7f, 2}, {-3, -3}, {kNaN, 0}, {1e30f, INT32_MAX}, {-kInf, INT32_MIN}};
    for (const auto& c : cases) {
        auto o = make();
        o->send("power", {c.arg});
        EXPECT_EQ(o->as<Scrub>().power, c.power) << c.arg;
        EXPECT_EQ(testhost::consoleTexts(), Lines{"scrub: setting power: " + std::to_string(c.power)});
    }
    // power 0 freezes everything and is silent; power 1 resumes where it stopped
    auto on = make(48000), paused = make(48000);
    for (auto* o : {on.get(), paused.get()}) o->send("delay", {10.0f});
    std::vector<float> a, b;
    for (int blk = 0; blk < 40; ++blk) {
        // Block 12 starts at sample 768, which is 288 samples into the second segment of 480, so
        // the pause falls in the middle of a segment.
        if (blk == 12) paused->send("power", {0.0f});
        if (blk == 20) paused->send("power", {1.0f});
        const auto y = render(*paused, std::size_t(blk) * 64, 64);
        if (blk >= 12 && blk < 20) {
            EXPECT_TRUE(allZero(y)) << blk;
            continue;
        }
        b.insert(b.end(), y.begin(), y.end());
    }
    for (int blk = 0; blk < 32; ++blk) {
        const int from = blk < 12 ? blk : blk + 8;  // the same input as the paused one got
        const auto y = render(*on, std::size_t(from) * 64, 64);
        a.insert(a.end(), y.begin(), y.end());
    }
    EXPECT_TRUE(sameSamples(b, a));
    EXPECT_GT(peak(a), 0.1f);
    // zero clears every buffer at once
    testhost::clearConsole();
    on->send("zero");
    EXPECT_EQ(testhost::consoleTexts(), Lines{"scrub: zeroing delay lines"});
    for (const float* buf : on->as<Scrub>().buffers) EXPECT_TRUE(allZero(buf, kCells));
    EXPECT_TRUE(allZero(on->run(20)));
}

// At 48 kHz, delay 10 is 480 samples; the fades are then limited to 240.
// Fed 1.0: the first segment records into Y and plays the empty X and Z;
// the second plays Y fading in, one sample ahead: sample 480 + j is
// (j / 240) * Y[j + 1], where Y ramps up over 240 samples and down again.
TEST_F(ScrubTest, SegmentsWorkedOutByHand) {
    // The block is as long as the segment, so each process() call covers exactly one segment.
    auto o = make(48000, 480);
    o->send("delay", {10.0f});
    const std::vector<float> ones(480, 1.0f);
    const auto first = o->process({ones})[0];
    const Scrub& s = o->as<Scrub>();
    EXPECT_TRUE(allZero(first));
    // The phase moves on with the first sample of a segment, not the last of the one before: write
    // is already back at 0 here, but the phase is still 1.
    EXPECT_EQ(s.phase, 1) << "Y records first";
    EXPECT_EQ(s.delay, 480.0f);
    EXPECT_EQ(s.ramp, 240.0f);
    EXPECT_EQ(s.fade, 240.0f);
    EXPECT_EQ(s.write, 0);
    EXPECT_TRUE(allZero(s.buffers[0], kCells));
    EXPECT_TRUE(allZero(s.buffers[2], kCells));
    const float* Y = s.buffers[1];
    // Cell 240 is the top: the rise covers cells 0 to 239, and from 241 on fewer than 240 samples
    // are left. Cell 479 has one left, giving 1/240.
    const struct {
        int w;
        double value;
    } recorded[] = {{0, 0}, {1, 1 / 240.0}, {120, 0.5}, {239, 239 / 240.0}, {240, 1}, {241, 239 / 240.0}, {479, 1 / 240.0}};
    for (const auto& r : recorded) EXPECT_NEAR(Y[r.w], r.value, 1e-6) << "Y[" << r.w << "]";
    EXPECT_EQ(Y[480], 0.0f);

    const auto second = o->process({ones})[0];
    // Fade gain times Y[j + 1]. At j = 300 the gain is 1 and Y[301] has 179 samples left, giving
    // 179/240. At j = 479 the position wraps to Y[0], which is 0.
    const struct {
        int j;
        double value;
    } played[] = {{0, 0}, {1, (1 / 240.0) * (2 / 240.0)}, {120, 0.5 * (121 / 240.0)}, {239, (239 / 240.0) * 1},
                  {240, 239 / 240.0}, {300, 179 / 240.0}, {478, 1 / 240.0}, {479, 0}};
    for (const auto& p : played) EXPECT_NEAR(second[p.j], p.value, 1e-6) << "sample " << 480 + p.j;
    EXPECT_EQ(s.phase, 2);
}

// At 48 kHz delay 10.01 is 480.48 samples: a segment lasts 481.
TEST_F(ScrubTest, ASegmentIsTheDelayRoundedUp) {
    // Blocks of one sample, so a change of phase can be placed exactly.
    auto o = make(48000, 1);
    o->send("delay", {10.01f});
    const Scrub& s = o->as<Scrub>();
    ASSERT_NEAR(s.requestedDelay, 480.48, 1e-4);
    int starts = 0, last = -1;
    for (int i = 0; i < 481 * 5; ++i) {
        const int phase = s.phase;
        o->process({{0.5f}});
        if (s.phase != phase) {
            // The first start, at i = 0, has no earlier one to measure from. The others come at
            // 481, 962, 1443 and 1924, which makes five.
            if (last >= 0) {
                EXPECT_EQ(i - last, 481);
            }
            last = i, ++starts;
        }
    }
    EXPECT_EQ(starts, 5);
}

// A session of speeds (forward, frozen, backward, fast), delays, overlaps and
// ramps, power and zero: every sample as the reference gives it, in each
// layout and block size.
TEST_F(ScrubTest, SamplesMatchTheAlgorithmAsWritten) {
    struct Step {
        int at;  // sample
        std::string selector;
        float value;
    };
    // Speed 1400 is more than the 485.1 samples of the 11 ms delay, so a single step can wrap more
    // than once.
    const std::vector<Step> script = {
        {0, "delay", 30},       {0, "ramp", 12},      {0, "overlap", 20},      {2000, "float", 0.5f},
        {3500, "scrub", -1.0f}, {5000, "delay", 45},  {5000, "overlap", 100},  {6100, "float", 0},
        {7000, "scrub", 2.75f}, {7800, "ramp", 500},  {9000, "power", 0},      {9500, "power", 1},
        {9700, "zero", 0},      {10000, "delay", 11}, {10000, "scrub", -3.3f}, {11000, "overlap", 5},
        {12000, "float", 1400}, {12500, "delay", 60},   {12500, "ramp", 40},     {13000, "delay", 4000},
        {13000, "scrub", -0.7f},
    };
    const int total = 16000;
    for (int block : {64, 1, 7, 256})
        for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace}) {
            SCOPED_TRACE(::testing::Message() << "block " << block << " layout " << int(layout));
            auto o = make(44100, block, layout);
            Reference ref(44100);
            std::vector<float> got, want;
            for (int at = 0; at < total; at += block) {
                for (const auto& st : script) {
                    // A message is applied before the block that contains its sample: with blocks
                    // of 256, the one at 2000 acts from 1792. The result therefore depends on the
                    // block size, and each size is compared with its own reference run.
                    if (st.at < at || st.at >= at + block) continue;
                    send(*o, st.selector, st.value);
                    if (st.selector == "delay") ref.delay(st.value);
                    if (st.selector == "ramp") ref.ramp(st.value);
                    if (st.selector == "overlap") ref.overlap(st.value);
                    if (st.selector == "float" || st.selector == "scrub") ref.s = st.value;
                    if (st.selector == "power") ref.power = int(st.value);
                    // Only the contents are cleared; positions, lengths and the write index go on
                    // as they were.
                    if (st.selector == "zero")
                        for (auto* b : {&ref.X, &ref.Y, &ref.Z}) std::fill(b->begin(), b->end(), 0.0f);
                }
                std::vector<float> in(block);
                for (int i = 0; i < block; ++i) in[i] = tone(at + i);
                const auto y = o->process({in})[0];
                got.insert(got.end(), y.begin(), y.end());
                ref.block(in, want);
            }
            EXPECT_TRUE(sameSamples(got, want));
            EXPECT_GT(peak(got), 0.3f);
        }
}

// Frozen, each playing buffer gives the sample at its position: between the
// fades the output holds one value.
TEST_F(ScrubTest, SpeedZeroHoldsEachBuffer) {
    auto o = make(48000);
    o->send("delay", {100.0f});  // 4800 samples
    o->send("overlap", {10.0f});  // fades of 480
    o->send("ramp", {10.0f});
    std::size_t at = 0;
    // Three whole segments fill all three buffers. The loop ends at 15424, which is 1024 samples
    // into the fourth, past its fade-in of 480.
    for (; at < 4800 * 3 + 1000; at += 64) render(*o, at, 64);
    o->sendFloat(0, 0.0f);
    const Scrub& s = o->as<Scrub>();
    std::vector<float> held;
    for (int b = 0; b < 30; ++b, at += 64) {
        const auto y = render(*o, at, 64);
        // Keeps only blocks clear of both fades. The 30 blocks take the write index from 1024 to
        // at most 2944, so no new segment starts while the output is held.
        if (s.write > 600 && s.write < 4200) held.insert(held.end(), y.begin(), y.end());
    }
    ASSERT_GT(held.size(), 1000u);
    EXPECT_NE(held[0], 0.0f);
    for (float v : held) ASSERT_EQ(v, held[0]);
}

// Long runs with extreme controls: no hang, every read and write inside a
// buffer (the sanitizer build checks), finite output for finite input, and
// read positions within their lengths.
TEST_F(ScrubTest, ExtremeControlsNeverHangOrReachOutside) {
    const float speeds[] = {0, -1, 1e7f, -132300.5f, 3.3e5f, 1e30f, -1e30f, kInf, -kInf, kNaN, 1e-30f, 132300};
    const std::vector<std::pair<std::string, float>> settings[] = {
        {{"delay", 10}, {"ramp", 1e30f}, {"overlap", 1e30f}},
        {{"delay", kNaN}, {"ramp", kNaN}, {"overlap", kNaN}},
        {{"delay", -1e30f}, {"ramp", -kInf}, {"overlap", kInf}},
        {{"delay", 4000}, {"ramp", 10}, {"overlap", 10}},
        {{"delay", 10.01f}, {"ramp", 5.0f}, {"overlap", 3000}},
    };
    for (const auto& set : settings)
        for (float speed : speeds) {
            SCOPED_TRACE(::testing::Message() << set[0].second << " ms, speed " << speed);
            auto o = make(44100, 61);
            send(*o, set);
            o->sendFloat(0, speed);
            const Scrub& s = o->as<Scrub>();
            // 300 blocks of 61 are 18300 samples, about 41 segments at 10 ms, and segment ends
            // fall at changing places within the blocks.
            for (int b = 0; b < 300; ++b) {
                const auto y = render(*o, std::size_t(b) * 61, 61);
                ASSERT_TRUE(allFinite(y)) << b;
                for (int k = 0; k < 3; ++k) {
                    // The recording buffer is left out: in the reference its position is a copy
                    // taken before wrapping, so it need not lie within the length.
                    if (k != s.phase) {
                        ASSERT_TRUE(s.positions[k] >= 0.0f && s.positions[k] < s.lengths[k]) << k;
                    }
                }
                ASSERT_TRUE(s.write >= 0 && float(s.write) < s.delay);
            }
        }
    // odd rates: a delay below one sample, and a rate of 0
    for (float sr : {1.0f, 0.0f, 1e6f}) {
        SCOPED_TRACE(sr);
        auto o = make(sr, 64);
        send(*o, {{"delay", 10}, {"overlap", 0}, {"ramp", 0}, {"scrub", -0.3f}});
        for (int b = 0; b < 40; ++b) ASSERT_TRUE(allFinite(render(*o, std::size_t(b) * 64, 64)));
    }
}

}  // namespace
