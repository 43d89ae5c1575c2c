// bowed~ driven in-process: construction, tuning and bow position, the
// block-start comparisons, vibrato, sample-rate changes, speaking settings
// and pitch, decay, bad input, poisoned state and memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "instrument_testing.h"
#include "physical/bowed.h"
#include "plain_units.h"

namespace {

using namespace itest;

// HandlersOnlyStore copies a whole Bowed by value. A trivially copyable type has a trivial
// destructor, so that copy frees no line memory when it goes out of scope.
static_assert(std::is_trivially_copyable_v<Bowed> && std::is_standard_layout_v<Bowed>);

std::unique_ptr<sim::Object> make(float rate = 44100) { return makeAt("bowed~", rate); }

TEST(Bowed, PortsAndGreeting) {
    testhost::clearConsole();
    auto o = sim::create("bowed~");
    EXPECT_EQ(testhost::consoleTexts(), std::vector<std::string>{"scritch, scritch, SCRITCH..."});
    ASSERT_NO_FATAL_FAILURE(expectInstrumentPorts(*o, {"bpos", "bv", "vf", "va", "freq"}));
    // There is no pluck here as in blotar~: a bang finds no handler and sendBang reports false.
    EXPECT_FALSE(o->sendBang());
}

TEST(Bowed, ConstructorState) {
    for (float rate : {44100.0f, 48000.0f}) {
        // The rate is needed only while the object is constructed. It goes back to 44100 before
        // the checks, so that no later test starts at 48000.
        testhost::setSampleRate(rate);
        auto o = sim::create("bowed~");
        testhost::setSampleRate(44100);
        const Bowed& b = o->as<Bowed>();
        EXPECT_EQ(b.frictionSlope, 0.5f);
        EXPECT_EQ(b.bowPosition, 0.15f);
        EXPECT_EQ(b.bowVelocity, 0.5f);
        EXPECT_EQ(b.vibratoFreq, 0.5f);
        EXPECT_EQ(b.vibratoAmp, 0.05f);
        EXPECT_EQ(b.frequency, 440.0f);
        EXPECT_EQ(b.lastFrequency, 440.0f);
        // This differs from the requested 0.15 on purpose: the block-start comparison then sees a
        // change in the first block and splits the string between the two lines. Were the two
        // equal, the bridge line would keep its delay of 0.
        EXPECT_EQ(b.appliedBowPosition, 0.127236f);
        EXPECT_EQ(b.sampleRate, rate);
        EXPECT_EQ(b.oneOverSampleRate, 1.0f / rate);
        // At 44100 this is 100.227 - 4 = 96.227 samples, at 48000 it is 109.091 - 4 = 105.091. The
        // checks by EXPECT_EQ are exact, so the mix of float division and double subtraction has
        // to stay as it is.
        EXPECT_EQ(b.baseDelay, static_cast<float>(rate / 440.0f - 4.0));
        EXPECT_EQ(b.neckDelay.length, 882);
        EXPECT_EQ(b.bridgeDelay.length, 441);
        // tuned while the applied bow position was still 0: all on the neck side
        EXPECT_NEAR(linearDelay(b.neckDelay), b.baseDelay, 1e-4);
        EXPECT_EQ(linearDelay(b.bridgeDelay), 0.0);
        // At 44100 the pole is 0.6 - 0.05 = 0.55, which makes the input gain 0.95 * 0.45 = 0.4275.
        const float pole = static_cast<float>(0.6 - 2205.0 / rate);
        EXPECT_EQ(b.reflectionFilter.pole, pole);
        EXPECT_EQ(b.reflectionFilter.gain, 0.95f);
        EXPECT_EQ(b.reflectionFilter.inputGain, 0.95f * (1 - pole));
        EXPECT_FLOAT_EQ(b.bodyFilter.poleCoeffs[0], float(2 * 0.85 * std::cos(6.283185307 * 500 / rate)));
        EXPECT_EQ(b.bodyFilter.poleCoeffs[1], -(0.85f * 0.85f));
        EXPECT_EQ(b.bodyFilter.zeroCoeffs[0], 0.0f);
        EXPECT_EQ(b.bodyFilter.zeroCoeffs[1], -1.0f);
        EXPECT_EQ(b.bodyFilter.gain, 0.2f);
        EXPECT_EQ(b.bowTable.offset, 0.0f);
        EXPECT_EQ(b.bowTable.slope, 3.0f);
        // About 0.1376 table steps per sample at 44100, with 1024 steps to a cycle. It lasts only
        // until the first block, which sets the rate from vf instead.
        EXPECT_EQ(b.vibrato.rate, 1024.0f * 5.925f * (1.0f / rate));
        EXPECT_EQ(b.vibrato.phase, 0.0f);
    }
}

// Slope, bow position and vibrato rate all start from constructor values that differ from the
// inlet values, so one block has to bring all three into line. The base delay of 96.227 then
// splits into 14.434 at the bridge and 81.793 at the neck.
TEST(Bowed, FirstBlockAppliesSlopePositionAndVibratoRate) {
    auto o = make();
    o->send("va", {0.0f});  // keeps the neck length still
    o->process();
    const Bowed& b = o->as<Bowed>();
    EXPECT_EQ(b.bowTable.slope, 0.5f);
    EXPECT_EQ(b.appliedBowPosition, 0.15f);
    EXPECT_NEAR(linearDelay(b.bridgeDelay), b.baseDelay * 0.15f, 1e-4);
    EXPECT_NEAR(linearDelay(b.neckDelay), b.baseDelay * (1 - 0.15f), 1e-4);
    // The factors stand in another order than in the constructor's rate. Float products round by
    // order, and the comparison is exact.
    EXPECT_EQ(b.vibrato.rate, 1024.0f * (1.0f / 44100) * 0.5f);
}

TEST(Bowed, FrequencySetting) {
    struct Case {
        float freq;
        float base;           // expected baseDelay
        double bridge, neck;  // expected delays at bow position 0.15
    };
    const float low = 44100.0f / 20 - 4;  // 2201
    // Traced for 20 Hz: the bridge gets 2201 * 0.15 = 330.15, which fits its 441 cells, but the
    // neck would need 1870.85 and stops at 881, one less than its length. For an infinite
    // frequency the period is 0 and the base -4, so the split gives -0.6 and -3.4.
    const Case cases[] = {
        {10, low, low * 0.15f, 881},  // raised to 20 Hz, neck side limited by its line
        {20, low, low * 0.15f, 881},
        {-300, low, low * 0.15f, 881},
        {-kInf, low, low * 0.15f, 881},
        {220, 44100.0f / 220 - 4, (44100.0f / 220 - 4) * 0.15f, (44100.0f / 220 - 4) * 0.85f},
        {1000, 40.1f, 40.1f * 0.15f, 40.1f * 0.85f},
        // a negative length reads ahead of the write position: the line's length minus it
        {kInf, -4, 441 - 0.6, 882 - 3.4},
        {1e30f, -4, 441 - 0.6, 882 - 3.4},
        // NaN lengths are taken as 0
        {kNaN, kNaN, 0, 0},
    };
    for (const Case& c : cases) {
        auto o = make();
        // With vibrato on, the neck delay is set anew at each sample and would not rest at the
        // expected value.
        o->send("va", {0.0f});
        o->send("freq", {c.freq});
        o->run(2);
        const Bowed& b = o->as<Bowed>();
        // NaN compares unequal even to itself, so that case needs its own check.
        if (std::isnan(c.base)) EXPECT_TRUE(std::isnan(b.baseDelay));
        else EXPECT_FLOAT_EQ(b.baseDelay, c.base) << c.freq;
        EXPECT_NEAR(linearDelay(b.bridgeDelay), c.bridge, 1e-3) << c.freq;
        EXPECT_NEAR(linearDelay(b.neckDelay), c.neck, 2e-3) << c.freq;
        // The odd lengths must also play: reading through a wrapped or limited delay may not bring
        // up a NaN or an infinity.
        auto y = o->run(100);
        EXPECT_TRUE(stats(y).finite) << c.freq;
    }
}

TEST(Bowed, FrequencyAppliedOnlyWhenChangedAndLastInBlockWins) {
    auto o = make();
    Bowed& b = o->as<Bowed>();
    o->dsp(64, 48000);  // the rate changes, the tuning does not
    EXPECT_EQ(b.sampleRate, 48000.0f);
    // After dsp the pole comes from the stored reciprocal of the rate, while the constructor
    // divides by the rate. The last bit can differ, so each check uses its own form.
    const float pole = static_cast<float>(0.6 - 2205.0 * (1.0f / 48000));
    EXPECT_EQ(b.reflectionFilter.pole, pole);
    EXPECT_EQ(b.reflectionFilter.inputGain, 0.95f * (1 - pole));
    // The comparison looks at the frequency alone, not at the rate. Sending 440 again therefore
    // leaves the length computed for 44100, 96.227 samples, although the object now runs at 48000.
    o->send("freq", {440.0f});  // equal to the last applied value
    o->run(2);
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 440 - 4.0));
    o->send("freq", {300.0f});
    o->send("freq", {441.0f});
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 440 - 4.0));  // stored only
    o->process();
    // Only now does the new rate reach the tuning: 48000 / 441 - 4 = 104.844. Had the 300 been
    // used, it would be 156.
    EXPECT_EQ(b.baseDelay, static_cast<float>(48000.0f / 441 - 4.0));
    EXPECT_EQ(b.lastFrequency, 441.0f);
}

TEST(Bowed, HandlersOnlyStore) {
    auto o = make();
    o->process();
    Bowed& b = o->as<Bowed>();
    // The copy holds the same buffer pointers as the object, so it can serve to compare plain
    // fields such as outPoint, but not the contents of the lines.
    const Bowed before = b;
    o->sendFloat(0, 2.0f);
    o->send("bpos", {0.3f});
    o->send("bv", {0.2f});
    o->send("vf", {6.0f});
    o->send("va", {0.01f});
    o->send("freq", {330.0f});
    EXPECT_EQ(b.frictionSlope, 2.0f);
    EXPECT_EQ(b.bowPosition, 0.3f);
    EXPECT_EQ(b.bowVelocity, 0.2f);
    EXPECT_EQ(b.vibratoFreq, 6.0f);
    EXPECT_EQ(b.vibratoAmp, 0.01f);
    EXPECT_EQ(b.frequency, 330.0f);
    EXPECT_EQ(b.bowTable.slope, before.bowTable.slope);
    EXPECT_EQ(b.appliedBowPosition, before.appliedBowPosition);
    EXPECT_EQ(b.baseDelay, before.baseDelay);
    EXPECT_EQ(b.vibrato.rate, before.vibrato.rate);
    // Setting a delay moves the read position, so an unchanged outPoint shows that no handler has
    // retuned the line.
    EXPECT_EQ(b.neckDelay.outPoint, before.neckDelay.outPoint);
    o->process();
    EXPECT_EQ(b.bowTable.slope, 2.0f);
    EXPECT_EQ(b.appliedBowPosition, 0.3f);
    EXPECT_EQ(b.baseDelay, static_cast<float>(44100.0f / 330 - 4.0));
    EXPECT_EQ(b.vibrato.rate, 1024.0f * (1.0f / 44100) * 6.0f);
}

TEST(Bowed, FloatAtEachInletEqualsItsMessage) {
    // The numbers are inlet positions in the port order checked by PortsAndGreeting. The first
    // inlet is left out because its float is the friction slope, which has no selector of its own.
    expectFloatsAtInletsAsMessages([] { return make(); },
                                   {{1, "bpos", 0.4f}, {2, "bv", 0.3f}, {3, "vf", 4.0f}, {4, "va", 0.02f},
                                    {5, "freq", 300.0f}},
                                   40);
}

TEST(Bowed, BowPositionZeroPutsTheWholeStringOnTheNeckSide) {
    // The three pitches give base delays of 96.227, 437 and 1466 samples. Only the last exceeds
    // the neck line and is cut to 881.
    for (float freq : {440.0f, 100.0f, 30.0f}) {
        auto o = make();
        o->send("va", {0.0f});
        o->send("freq", {freq});
        o->send("bpos", {0.0f});
        o->run(3);
        const Bowed& b = o->as<Bowed>();
        EXPECT_EQ(linearDelay(b.bridgeDelay), 0.0);
        EXPECT_NEAR(linearDelay(b.neckDelay), std::min(b.baseDelay, 881.0f), 1e-3) << freq;
        EXPECT_TRUE(stats(o->run(50)).finite);
    }
}

TEST(Bowed, VibratoTicksOnlyWhenItsDepthIsPositive) {
    for (float depth : {0.0f, -0.5f, -kInf}) {
        auto o = make();
        o->send("va", {depth});
        o->run(10);
        // The rate is above 0 here, as vf keeps its default of 0.5. A phase of exactly 0 after ten
        // blocks thus proves that the vibrato was never ticked, not that it stood still.
        EXPECT_EQ(o->as<Bowed>().vibrato.phase, 0.0f) << depth;
    }
    auto o = make();
    o->process();
    const Bowed& b = o->as<Bowed>();
    float phase = 0;
    // Summed step by step, as the object does, to follow its rounding. The 64 is the block size,
    // so the phase must advance once per sample, to about 0.743.
    for (int i = 0; i < 64; ++i) phase += b.vibrato.rate;
    EXPECT_FLOAT_EQ(b.vibrato.phase, phase);
}

TEST(Bowed, StillVibratoOffsetsTheNeckByAConstant) {
    auto o = make();
    Bowed& b = o->as<Bowed>();
    o->send("vf", {0.0f});
    o->send("va", {0.1f});
    // This can be written before the first block because a rate of 0 never moves it. The neck then
    // settles at (0.85 + 0.1) * 96.227 = 91.416 samples.
    b.vibrato.phase = 256;  // sine peak: v = 1
    o->run(3);
    EXPECT_EQ(b.vibrato.rate, 0.0f);
    EXPECT_EQ(b.vibrato.phase, 256.0f);
    EXPECT_NEAR(linearDelay(b.neckDelay), (1 - 0.15f) * b.baseDelay + 1.0f * 0.1f * b.baseDelay, 1e-3);
}

TEST(Bowed, SignalAtTheFirstInletChangesNothing) {
    expectFirstInletIgnored(
        "bowed~", [](sim::Object&) {}, 50, [](std::size_t n) { return std::sin(float(n % 64) * 0.7f) * 0.9f; });
}

TEST(Bowed, RebuildingTheChainKeepsTheState) { expectDspAgainKeepsTheNote([] { return make(); }, 20); }

// freq 440 at the bow's default sounds about 2.5 times higher (the bow locks
// onto the fifth partial); bowed at the middle it sounds about an octave
// below the requested frequency, as the string reflects at its neck end
// without inverting.
TEST(Bowed, SpeaksWithDefaultsAndHelpSettings) {
    {
        auto o = make();
        auto y = o->run(2 * 44100 / 64);
        // Only the second of the two seconds is judged, so the attack does not count.
        EXPECT_TRUE(speaks(stats(y, 44100), 0.1, 1.5));
    }
    const struct {
        float rate, freq;
    } notes[] = {{44100, 262}, {44100, 440}, {44100, 784}, {48000, 440}, {48000, 1047}};
    for (const auto& n : notes) {
        auto o = make(n.rate);
        o->send("bpos", {0.5f});
        o->send("bv", {0.3f});
        o->send("va", {0.005f});
        o->send("vf", {5.0f});
        o->send("freq", {n.freq});
        auto y = o->run(int(1.5 * n.rate / 64));
        EXPECT_TRUE(speaks(stats(y, size_t(n.rate / 2)), 0.05, 1.0)) << n.freq;
        // half the frequency of a loop of sr/f - 1 samples
        const double expected = n.freq / (2.0 * (1.0 - n.freq / n.rate));
        EXPECT_NEAR(pitchByAutocorrelation(y, size_t(n.rate / 2), n.rate) / expected, 1.0, 0.005) << n.freq;
    }
}

TEST(Bowed, LiftedBowLetsTheNoteDie) {
    for (float position : {0.15f, 0.5f}) {
        auto o = make();
        o->send("bpos", {position});
        o->run(200);
        // A bow at rest still touches the string: the velocity difference becomes the negated
        // string velocity, so the friction now works against the motion and damps it.
        o->send("bv", {0.0f});
        o->run(2 * 44100 / 64);
        const Stats s = stats(o->run(100));
        EXPECT_TRUE(s.finite);
        EXPECT_LT(s.peak, 1e-15) << position;
    }
}

TEST(Bowed, RecoversFromPoisonedState) {
    // Each case writes straight into the state between blocks. A NaN in a recursive filter or in
    // the string loop would feed itself for good, so a return of the sound shows that the state
    // was cleared.
    const Poisoning<Bowed> cases[] = {
        {"neck cells", [](Bowed& b) { b.neckDelay.buffer[b.neckDelay.outPoint] = kNaN; }},
        {"bridge output", [](Bowed& b) { b.bridgeDelay.lastOutput = kInf; }},
        {"reflection", [](Bowed& b) { b.reflectionFilter.previousOutput = kNaN; }},
        {"body", [](Bowed& b) { b.bodyFilter.state[0] = -kInf; }},
        {"everything",
         [](Bowed& b) {
             for (int32_t i = 0; i < b.bridgeDelay.length; ++i) b.bridgeDelay.buffer[i] = kNaN;
             b.neckDelay.lastOutput = kNaN;
             b.bodyFilter.state[1] = kNaN;
         }},
    };
    forEachPoisoning<Bowed>(cases, [] { return make(); }, 20, [](sim::Object& o, const auto&) {
        // These blocks are left for the clearing and the new attack and are not judged.
        o.run(50);
        EXPECT_TRUE(speaks(stats(o.run(200)), 0.05));
    });
}

TEST(Bowed, BadInputNeverBreaksIt) {
    const std::map<std::string, float> defaults = {{"float", 0.5f}, {"bpos", 0.15f}, {"bv", 0.5f},
                                                   {"vf", 0.5f},    {"va", 0.05f},   {"freq", 440.0f}};
    const std::vector<std::string> selectors = {"float", "bpos", "bv", "vf", "va", "freq"};
    // 1e-30 is added to the usual bad values as a number that is positive, and so passes a test
    // against 0, yet vanishes beside the other terms.
    forEachBadInput(selectors, badValues({1e-30f}), [&](const std::string& sel, float v) {
        auto o = make();
        send(*o, sel, v);
        o->run(30);
        const Bowed& b = o->as<Bowed>();
        // Checked while the bad value is still in force, since a position outside the buffer would
        // read or write foreign memory even if the sound later came back.
        for (const DlineL* d : {&b.neckDelay, &b.bridgeDelay}) ASSERT_TRUE(positionsInRange(*d));
        // back to its default, the string sounds again
        send(*o, sel, defaults.at(sel));
        o->run(100);
        // The default must take hold again even after a NaN, which works because a stored NaN
        // differs from any new value and so counts as a change.
        EXPECT_TRUE(speaks(stats(o->run(100)), 0.05));
    });
}

TEST(Bowed, MemoryIsReturnedAndAFailedLineLeavesItSilent) {
    const MemoryWatch memory;
    // Two lines of 882 and 441 floats make 5292 bytes.
    expectHoldsAndReturns([] { return make(); }, (882 + 441) * sizeof(float), 5);
    testhost::clearConsole();
    // Just one allocation fails, so one of the two lines is missing and the other is there. The
    // string is a loop through both, and the whole object has to stay silent.
    testhost::failNextAllocations(1);
    {
        auto o = sim::create("bowed~");
        testhost::failNextAllocations(0);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(testhost::consoleTexts(),
                  (std::vector<std::string>{"error: DlineA: out of memory", "scritch, scritch, SCRITCH..."}));
        // The object comes straight from sim::create and not from make, so the block size and rate
        // have to be set here before it runs.
        o->dsp(64, 44100);
        o->send("freq", {220.0f});
        ASSERT_TRUE(allZero(o->run(100)));
    }
    EXPECT_TRUE(memory.allReturned());
}

// bowed~ as its algorithm reads, in the test's own plain unit generators.
struct BowedReference {
    float frictionSlope = 0.5f, bowPosition = 0.15f, bowVelocity = 0.5f, vibratoFreq = 0.5f, vibratoAmp = 0.05f;
    float frequency = 440, lastFrequency = 440;
    plain::LinearLine neck{882}, bridge{441};
    plain::OnePole reflection;
    plain::BiQuad body;
    float slope = 3.0f;
    plain::Vibrato vibrato;
    // The applied position has to start at 0: the constructor's applyFrequency multiplies by it,
    // which puts the whole length on the neck side as ConstructorState expects.
    float baseDelay = 0, appliedBowPosition = 0, sampleRate, oneOverSampleRate;

    explicit BowedReference(float sr) : sampleRate(sr), oneOverSampleRate(1.0f / sr) {
        // Both starting delays are replaced by applyFrequency(440) below, which leaves 0 at the
        // bridge and the whole base delay at the neck.
        neck.setDelay(100.0f);
        bridge.setDelay(29.0f);
        reflection.setPole(float(0.6 - 2205.0 / sr));
        reflection.setGain(0.95f);
        body.resonance(500.0f, 0.85f, sr);
        body.equalGainZeroes();
        body.gain = 0.2f;
        applyFrequency(440);
        vibrato.rate = 1024.0f * 5.925f * oneOverSampleRate;
        // Assigned only after the tuning. Moved above applyFrequency, it would already split the
        // string in the constructor and the state would no longer match the object.
        appliedBowPosition = 0.127236f;
        reflection.setPole(float(0.6 - 2205.0 * oneOverSampleRate));  // "dsp"
    }
    void applyFrequency(float f) {
        // Written as "less than", so NaN passes and reaches baseDelay, as the NaN case in
        // FrequencySetting expects, while negative values and minus infinity become 20.
        if (f < 20.0f) f = 20.0f;
        baseDelay = float(sampleRate / f - 4.0);
        bridge.setDelay(appliedBowPosition * baseDelay);
        neck.setDelay((1.0f - appliedBowPosition) * baseDelay);
    }
    void set(const std::string& s, float v) {
        plain::store(s, v,
                     {{"float", &frictionSlope},
                      {"bpos", &bowPosition},
                      {"bv", &bowVelocity},
                      {"vf", &vibratoFreq},
                      {"va", &vibratoAmp},
                      {"freq", &frequency}});
    }
    float bowLast = 0;
    // Compares the inner state as well as the samples. The outlet hears only the bridge line
    // through the body filter, so a wrong neck cell would show there only after travelling round
    // the string.
    void expectSameState(sim::Object& o) const {
        const Bowed& b = o.as<Bowed>();
        plain::expectSameLine(b.neckDelay, neck, "neck");
        plain::expectSameLine(b.bridgeDelay, bridge, "bridge");
        plain::expectSameFilter(b.reflectionFilter, reflection);
        plain::expectSameFilter(b.bodyFilter, body);
        EXPECT_SAME_WORD(b.bowTable.lastOutput, bowLast);
        EXPECT_SAME_WORD(b.vibrato.phase, vibrato.phase);
        EXPECT_SAME_WORD(b.baseDelay, baseDelay);
    }
    void block(std::vector<float>& out, int n) {
        // This goes first because the bow position step below uses baseDelay. It splits by the
        // position applied so far, and if bpos changed in the same block the split is redone there
        // with the new length.
        if (frequency != lastFrequency) applyFrequency(frequency), lastFrequency = frequency;
        vibrato.rate = 1024.0f * oneOverSampleRate * vibratoFreq;
        slope = frictionSlope;
        if (bowPosition != appliedBowPosition) {
            appliedBowPosition = bowPosition;
            bridge.setDelay(baseDelay * bowPosition);
            neck.setDelay(baseDelay * (1.0f - appliedBowPosition));
        }
        for (int i = 0; i < n; ++i) {
            // The bridge end inverts the wave and the neck end does not. Both outputs are read
            // before either line is ticked, so the two sides use values from the same instant.
            const double bridgeReflection = -double(reflection.tick(bridge.last));
            const double neckReflection = neck.last;
            const double difference = bowVelocity - (neckReflection + bridgeReflection);
            // The table takes the difference rounded to float, but the product is formed in double
            // and rounded only on entering the lines. Rounding earlier would change the last bits.
            const double injected = difference * plain::bow(0.0f, slope, float(difference), bowLast);
            // The waves cross at the bow: what comes from the bridge goes into the neck line and
            // the other way round, each with the bow's push added.
            neck.tick(float(bridgeReflection + injected));
            bridge.tick(float(neckReflection + injected));
            // A depth of 0, below 0 or NaN skips the tick. Turning the vibrato off also leaves the
            // neck at its last offset until the frequency or the bow position changes.
            if (vibratoAmp > 0) {
                const float v = vibrato.tick();
                // With the defaults the swing is 0.05 * 96.227, or about 4.8 samples to each side
                // of 81.793. The bridge side keeps its length.
                neck.setDelay((1.0f - appliedBowPosition) * baseDelay + v * vibratoAmp * baseDelay);
            }
            out.push_back(body.tick(bridge.last));
        }
    }
};

// The defaults (vibrato included) from the first block, then the bow moved,
// the slope, velocity and vibrato changed, retuned mid-note, the vibrato
// switched off, and the bow lifted to let the note die, at two rates.
TEST(Bowed, SamplesMatchTheAlgorithmAsWritten) {
    // The 10 Hz cue is tuned as 20 Hz, so for ten blocks the neck runs at the limit of its line
    // before 523 Hz shortens it again.
    const std::vector<plain::Cue> cues = {
        {60, "bpos", 0.3f},  {90, "float", 1.5f}, {120, "bv", 0.3f},   {120, "vf", 5.0f}, {120, "va", 0.01f},
        {160, "freq", 262.0f}, {200, "va", 0.0f}, {220, "freq", 10.0f}, {230, "freq", 523.0f}, {260, "bv", 0.0f}};
    plain::expectSamplesAsWritten<BowedReference>(
        "bowed~", cues, 320,
        [](const std::vector<float>& got, int blockSize) {
            // The check stops at block 260, where the bow is lifted and the note begins to die.
            EXPECT_GT(peak(got, 0, 260 * blockSize), 0.1f);  // it spoke
        });
}

// A vibrato deep enough to swing the neck's delay below 0 and past the end
// of its line: those ticks take the out-of-line delay setting.
TEST(Bowed, DeepVibratoMatchesTheAlgorithmAsWritten) {
    // At the sine's low point the neck would be (0.85 - 1.5) * 96.227 = -62.5 samples long at
    // 44100, and after the change at block 80 (0.85 - 0.9) * 437 = -21.9.
    const std::vector<plain::Cue> cues = {{0, "va", 1.5f}, {0, "vf", 30.0f}, {80, "va", 0.9f}, {80, "freq", 100.0f}};
    plain::expectSamplesAsWritten<BowedReference>("bowed~", cues, 160, [](const std::vector<float>&, int) {});
}

// A NaN or an infinity in a line's cells, still to be read, plays out the
// same on both copies of the perform routine.
TEST(Bowed, BothCopiesAgreeWithPoisonInTheLoop) {
    // The poisoned cells lie 20 and 3 places ahead of the read positions, less than the delays of
    // about 82 and 14 samples, so they are read before the write position overwrites them. The
    // modulo keeps the index inside the line: 870 + 20 in the neck becomes 8.
    plain::expectCopiesAgreeWhenPoisoned<Bowed>("bowed~", [](sim::Object&) {},
                                             [](Bowed& b) { b.neckDelay.buffer[(b.neckDelay.outPoint + 20) % b.neckDelay.length] = kNaN; b.bridgeDelay.buffer[(b.bridgeDelay.outPoint + 3) % b.bridgeDelay.length] = kInf; });
}

}  // namespace
