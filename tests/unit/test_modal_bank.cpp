// The four-mode engine: against its algorithm written out plainly, tick by
// tick and block by block; folding, fixed modes, strikes, damping and the
// vibrato worked out by hand; the block-start guard.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "instrument_testing.h"
#include "modal/modal_bank.h"
#include "modal_reference.h"
#include "ugens/sample_tables.h"

namespace {

using namespace itest;

// The angle is worked out in double and narrowed to float once, at the end of a1For, so expected
// coefficients can be compared with the engine's bit for bit.
constexpr double kTwoPi = 6.283185307;

// An engine at `sr` with a strike table, as an instrument sets it up.
struct Engine {
    // Value-initialised, so the bank starts from zeros wherever its members give no defaults,
    // before init() and the strike table are applied.
    ModalBank bank{};
    explicit Engine(float sr = 44100, const float* table = tables::stick, int n = tables::kStickLength) {
        bank.init(sr);
        bank.strikeWave.init(table, n, "oneshot");
    }
    // The test engine releases both waves itself: the strike wave set up in the constructor and
    // the vibrato wave inside the bank.
    ~Engine() {
        bank.strikeWave.free();
        bank.vibrato.free();
    }
    // A copy would run the same two free() calls from its own destructor, so copying is ruled out.
    Engine(const Engine&) = delete;
};

// The first pole coefficient of a two-pole resonator, 2·r·cos(2π·hz/sr). It accepts frequencies
// above half the rate, where the cosine mirrors them: 30000 Hz at 44100 gives the same value as
// 14100 Hz. The tests on unfolded tunings rely on this.
float a1For(double hz, double radius, double sr) { return float(2.0 * radius * std::cos(kTwoPi * hz / sr)); }

// ---- against the algorithm as written --------------------------------------

// One operation on both engines (the library's and the plain one).
struct Step {
    // Steps must be listed in ascending order and lie below the script's sample count. The runner
    // waits for an exact match with its sample index, so a step placed before its predecessor
    // would stop it from advancing. Steps with an equal index run in list order.
    int at;  // sample index
    std::function<void(ModalBank&)> bank;
    std::function<void(modalref::Bank&)> ref;
};

struct Script {
    const char* name;
    float sr;
    const float* table;
    int count;
    // Takes both engines at once, so that a tuning cannot be given to one side and forgotten on
    // the other.
    std::function<void(ModalBank&, modalref::Bank&)> setUp;
    std::vector<Step> steps;
    int samples;
};

// The amplitude is captured by value, because the step runs long after this function has returned.
Step strikeAt(int at, float a) { return {at, [a](ModalBank& b) { b.strike(a); }, [a](modalref::Bank& r) { r.hit(a); }}; }
Step baseAt(int at, float f) {
    return {at, [f](ModalBank& b) { b.setBaseFrequency(f); }, [f](modalref::Bank& r) { r.setBaseFrequency(f); }};
}
Step noteOnAt(int at, float f, float a) {
    return {at, [=](ModalBank& b) { b.noteOn(f, a); }, [=](modalref::Bank& r) { r.noteOn(f, a); }};
}
Step noteOffAt(int at, float a) {
    return {at, [a](ModalBank& b) { b.noteOff(a); }, [a](modalref::Bank& r) { r.noteOff(a); }};
}
Step dampAt(int at, float d) { return {at, [d](ModalBank& b) { b.damp(d); }, [d](modalref::Bank& r) { r.damp(d); }}; }
// Each engine turns hz into a table step with its own sample rate, so the same step works in the
// 44.1 and 48 kHz scripts. A depth of 0 also freezes the vibrato's phase, and a negative hz runs
// the table backwards.
Step vibratoAt(int at, float hz, float depth) {
    return {at,
            [=](ModalBank& b) {
                b.vibrato.setFreq(hz, b.sampleRate);
                b.vibratoGain = depth;
            },
            [=](modalref::Bank& r) {
                r.vibrato.setFreq(hz, r.sampleRate);
                r.vibratoGain = depth;
            }};
}
// Changes the playback speed of the strike sample without restarting it, so a step can alter the
// speed in the middle of a pass.
Step rateAt(int at, float rate) {
    return {at, [rate](ModalBank& b) { b.strikeWave.setRate(rate); },
            [rate](modalref::Bank& r) { r.strike.setRate(rate); }};
}

// The tuning a marimba-like instrument gives the engine.
void barModes(ModalBank& b, modalref::Bank& r) {
    // The last ratio lies far above half the rate on purpose: at the initial 440 Hz it asks for
    // 1074920 Hz and is stored as 2443/64, while its resonator keeps the unfolded tuning until the
    // next strike, damp or change of base.
    const float ratio[4] = {1.0f, 3.99f, 10.65f, 2443.0f}, radius[4] = {0.9996f, 0.9994f, 0.9994f, 0.999f},
                gain[4] = {0.04f, 0.01f, 0.01f, 0.008f};
    for (int i = 0; i < 4; ++i) b.setMode(i, ratio[i], radius[i]), r.setMode(i, ratio[i], radius[i]);
    for (int i = 0; i < 4; ++i) b.setModeGain(i, gain[i]), r.gain[i] = gain[i];
    b.directMix = r.directMix = 0.1f;
    b.strikeWave.setRate(0.5f), r.strike.setRate(0.5f);
}
// A bell with a fixed mode and a strong direct share.
void bellModes(ModalBank& b, modalref::Bank& r) {
    // The negative last entry is a frequency in Hz, so that mode stays at 3725 Hz whatever base
    // the script sets. The mode gains are not touched here and stay at 0.01.
    const float ratio[4] = {1.0f, 4.08f, 6.669f, -3725.0f};
    for (int i = 0; i < 4; ++i) b.setMode(i, ratio[i], 0.999f), r.setMode(i, ratio[i], 0.999f);
    b.directMix = r.directMix = 0.25f;
    b.excitationGain = r.excitationGain = 1.3f;
    b.strikeWave.setRate(7.0f), r.strike.setRate(7.0f);
}

// Retuning leaves traces that later steps build on. In the second script the base of 30000 Hz
// halves mode 0's ratio to 0.5, so the 330 Hz set 100 samples later tunes that mode to 165 Hz.
// Moving or reordering steps therefore changes everything after them.
const Script kScripts[] = {
    {"defaults, struck twice, the vibrato at its creation depth",
     44100,
     tables::stick,
     tables::kStickLength,
     [](ModalBank&, modalref::Bank&) {},
     {strikeAt(10, 0.8f), strikeAt(3000, 0.3f)},
     6000},
    {"a bar: folding, retuning while it rings, damping, a note off and on",
     44100,
     tables::stick,
     tables::kStickLength,
     barModes,
     {vibratoAt(0, 0.0f, 0.0f), strikeAt(0, 0.9f), baseAt(700, 220.0f), baseAt(1500, 30000.0f), baseAt(1600, 330.0f),
      dampAt(2000, 0.99f), noteOffAt(2500, 1.0f), noteOnAt(3000, 523.25f, 0.5f), strikeAt(3001, 0.0f),
      noteOffAt(4000, 0.0f), strikeAt(4500, 1.0f)},
     6000},
    {"a bar: a note on at a pitch that folds two modes, rung on the unfolded tunings until the next strike",
     44100,
     tables::stick,
     tables::kStickLength,
     barModes,
     {strikeAt(0, 0.9f), noteOnAt(800, 6000.0f, 0.8f), strikeAt(2500, 0.5f)},
     4000},
    {"a bell at 48 kHz: a fixed mode, strikes above 1, vibrato on and off",
     48000,
     tables::bell,
     tables::kBellLength,
     bellModes,
     {strikeAt(5, 1.8f), vibratoAt(100, 5.5f, 0.3f), baseAt(900, 110.0f), rateAt(1000, 2.25f), strikeAt(1000, 0.6f),
      vibratoAt(2000, 7.0f, 0.0f), vibratoAt(2600, -3.0f, 0.5f), noteOffAt(3500, 0.6f), strikeAt(4200, 0.05f)},
     5000},
};

// Three engines run side by side: one library bank advanced by tick(), one by render(), and the
// plain reference. Both library outputs must equal the reference, and the two banks must also end
// in the same state.
TEST(ModalBank, MatchesTheAlgorithmAsWritten) {
    for (const Script& s : kScripts) {
        SCOPED_TRACE(s.name);
        Engine ticked(s.sr, s.table, s.count), rendered(s.sr, s.table, s.count);
        modalref::Bank ref;
        ref.init(s.sr, tables::sine, s.table, s.count);
        s.setUp(ticked.bank, ref);
        // setUp needs a pair of engines, so this spare reference takes the other half of the
        // second call. It is never played, and ref is set up exactly once.
        modalref::Bank unused;
        unused.init(s.sr, tables::sine, s.table, s.count);
        s.setUp(rendered.bank, unused);

        std::vector<float> byTick, byRender, want;
        std::size_t next = 0;
        for (int i = 0; i < s.samples;) {
            // A loop and not a single test, because steps may share an index: the bell script
            // changes the rate and then strikes, both at sample 1000.
            while (next < s.steps.size() && s.steps[next].at == i) {
                s.steps[next].bank(ticked.bank);
                s.steps[next].bank(rendered.bank);
                s.steps[next].ref(ref);
                ++next;
            }
            // Rendering stops at the next step, so each step falls on a block boundary and reaches
            // the rendered bank at the same sample as the ticked one.
            const int until = next < s.steps.size() ? s.steps[next].at : s.samples;
            // blocks of uneven length, one sample included
            for (int start = i; i < until;) {
                // From each step the lengths run 1, 2, 4, 8, 16, 32, 64, 31 and so on, since 1 +
                // 127 % 97 is 31. The last block is cut short to end exactly at `until`.
                const int n = std::min(until - i, 1 + (i - start) % 97);
                std::vector<float> block(n);
                rendered.bank.render(block.data(), n, nullptr);
                byRender.insert(byRender.end(), block.begin(), block.end());
                // This loop also advances i, which is why the block loop around it has no
                // increment of its own.
                for (int k = 0; k < n; ++k, ++i) byTick.push_back(ticked.bank.tick()), want.push_back(ref.tick());
            }
        }
        EXPECT_TRUE(sameSamples(byTick, want));
        EXPECT_TRUE(sameSamples(byRender, want));
        // Silent outputs would agree with each other too, so the script has to have made a sound.
        EXPECT_GT(peak(want), 0.05f);
        // Equal samples do not prove equal memories. A difference left in the resonators would
        // show only in later blocks, so they are compared directly.
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(rendered.bank.modes[k].state[0], ticked.bank.modes[k].state[0]) << k;
            EXPECT_EQ(rendered.bank.modes[k].state[1], ticked.bank.modes[k].state[1]) << k;
            EXPECT_EQ(rendered.bank.modes[k].lastOutput, ticked.bank.modes[k].lastOutput) << k;
        }
        EXPECT_EQ(rendered.bank.strikeWave.time, ticked.bank.strikeWave.time);
        EXPECT_EQ(rendered.bank.vibrato.time, ticked.bank.vibrato.time);
        EXPECT_EQ(rendered.bank.envelope.value, ticked.bank.envelope.value);
    }
}

// The side-by-side loop gives the bits tick() gives (NaN for NaN) when
// things go wrong too: an unstable strike filter, overflowing resonators,
// signed zeros, denormal state.
TEST(ModalBank, RenderMatchesTickOnExtremeValues) {
    // Each setUp is applied alike to both banks. Strike 3, for instance, gives the strike filter a
    // pole of 1 - 3 = -2, so its memory doubles and changes sign at every sample and soon leaves
    // the float range.
    struct Case {
        const char* name;
        void (*setUp)(ModalBank&);
    } cases[] = {
        {"strike 3: the strike filter is unstable", [](ModalBank& b) { b.strike(3.0f); }},
        {"strike -1e30", [](ModalBank& b) { b.strike(-1e30f); }},
        {"strike NaN", [](ModalBank& b) { b.strike(kNaN); }},
        {"negative gains and zero input", [](ModalBank& b) {
             // A negative gain times a zero input is -0.0, which makes the sign of zero visible in
             // the comparison below.
             for (int i = 0; i < 4; ++i) b.setModeGain(i, -0.5f);
             b.setBaseFrequency(15000.0f);
             b.strike(0.0f);
         }},
        {"denormal state", [](ModalBank& b) {
             // These values lie below the smallest normal float, about 1.18e-38. The bank is not
             // struck, so nothing larger covers them.
             for (BiQuad& m : b.modes) m.state[0] = 1e-40f, m.state[1] = -3e-41f;
             b.strikeFilter.previousOutput = -1e-42f;
         }},
        {"radius above 1", [](ModalBank& b) {
             // The squared radius is 1.0201, so the ringing grows by about one per cent a sample
             // instead of dying away, roughly 9e12 times over 3000 samples.
             b.setMode(1, 1.3f, 1.01f);
             b.strike(1.0f);
         }},
        {"infinite excitation gain", [](ModalBank& b) {
             b.excitationGain = kInf;
             b.strike(0.5f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Engine ticked, rendered;
        // Vibrato and direct share are switched on first so that both paths take part in every
        // case; setUp comes last and may override them.
        for (ModalBank* b : {&ticked.bank, &rendered.bank}) b->vibratoGain = 0.2f, b->directMix = 0.3f, c.setUp(*b);
        std::vector<float> a, r;
        // Lengths climb from 1 to 67 and start again at 1. i must move on by the old n before n
        // changes, or the total would no longer match the samples rendered.
        for (int i = 0, n = 1; i < 3000; i += n, n = n % 67 + 1) {
            std::vector<float> block(n);
            rendered.bank.render(block.data(), n, nullptr);
            r.insert(r.end(), block.begin(), block.end());
            for (int k = 0; k < n; ++k) a.push_back(ticked.bank.tick());
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Plain equality fails for NaN and treats -0.0 as equal to 0.0, so NaN is matched by
            // kind and the sign bit is compared separately. A NaN in r alone fails through the
            // equality.
            const bool same = std::isnan(a[i]) ? std::isnan(r[i]) : std::signbit(a[i]) == std::signbit(r[i]) && a[i] == r[i];
            ASSERT_TRUE(same) << "sample " << i << ": " << r[i] << " instead of " << a[i];
        }
    }
}

// A doubled strike plays the sample again as soon as the first pass is over.
TEST(ModalBank, RenderRestartsAFinishedStrikeWhileRepeatsRemain) {
    // Both banks get the same strike; only the repeat count passed to render() differs.
    Engine plain, doubled;
    for (ModalBank* b : {&plain.bank, &doubled.bank}) b->strikeWave.setRate(0.5f), b->strike(1.0f);
    // Counts the passes still to come and is updated by render(): 1 asks for one more pass and is
    // 0 once that pass has begun. A null pointer plays the sample once.
    int32_t repeats = 1;
    std::vector<float> once(2000), twice(2000);
    plain.bank.render(once.data(), 2000, nullptr);
    doubled.bank.render(twice.data(), 2000, &repeats);
    EXPECT_EQ(repeats, 0);
    // 255 samples at half speed: the first pass ends on sample 510
    EXPECT_EQ(std::vector<float>(once.begin(), once.begin() + 510), std::vector<float>(twice.begin(), twice.begin() + 510));
    // By now the second pass feeds new input to the resonators, while the plain bank is only
    // ringing on.
    EXPECT_NE(once[515], twice[515]);
    // Two passes take 1020 samples, well within the 2000 rendered, so the wave has stopped at its
    // end position.
    EXPECT_EQ(doubled.bank.strikeWave.finished, 1);
    EXPECT_EQ(doubled.bank.strikeWave.time, 255.0f);
}

// ---- values worked out by hand -------------------------------------------------

TEST(ModalBank, InitialState) {
    // 48000 instead of the default shows that the rate given to init() reaches the coefficients
    // and the vibrato step.
    Engine e(48000);
    const ModalBank& b = e.bank;
    EXPECT_EQ(b.sampleRate, 48000.0f);
    EXPECT_EQ(b.envelope.value, 0.0f);
    EXPECT_EQ(b.envelope.target, 0.0f);
    EXPECT_EQ(b.envelope.rate, 0.001f);
    EXPECT_EQ(b.envelope.state, 0);
    EXPECT_EQ(b.strikeFilter.pole, 0.9f);
    EXPECT_EQ(b.vibrato.looping, 1);
    EXPECT_EQ(b.vibrato.length, 2047);
    // The table step per sample for 6 Hz, 0.255875 positions. The order of the factors matters,
    // because the comparison is exact and float products round.
    EXPECT_EQ(b.vibrato.rate, 2047.0f / 48000.0f * 6.0f);
    EXPECT_EQ(b.vibratoGain, 0.05f);
    EXPECT_EQ(b.directMix, 0.0f);
    EXPECT_EQ(b.excitationGain, 1.0f);
    EXPECT_EQ(b.baseFrequency, 440.0f);
    const float ratios[4] = {1.0f, 1.3f, 1.77f, 2.37f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.modeRatio[i], ratios[i]);
        EXPECT_EQ(b.modeRadius[i], 0.9997f);
        EXPECT_EQ(b.modes[i].gain, 0.01f);
        EXPECT_EQ(b.modes[i].zeroCoeffs[0], 0.0f);
        // With the zeros at 0 and -1 a resonator subtracts its older memory, which
        // ModesSumInDoubleInOrder uses to set an output by hand.
        EXPECT_EQ(b.modes[i].zeroCoeffs[1], -1.0f);
        EXPECT_EQ(b.modes[i].poleCoeffs[1], -(0.9997f * 0.9997f));
        EXPECT_EQ(b.modes[i].poleCoeffs[0], a1For(ratios[i] * 440.0f, 0.9997f, 48000));
    }
}

// The vibrato keeps its creation depth here, so this also shows that it scales the sound and adds
// nothing of its own.
TEST(ModalBank, SilentUntilTheFirstStrike) {
    Engine e;
    std::vector<float> y(512);
    e.bank.render(y.data(), 512, nullptr);
    for (int i = 0; i < 64; ++i) y.push_back(e.bank.tick());
    EXPECT_TRUE(allZero(y));
}

TEST(ModalBank, FoldingKeepsModesBelowHalfTheRate) {
    struct Case {
        const char* name;
        float sr, base, ratio, stored;
    } cases[] = {
        {"2443 at 440 Hz folds six times", 44100, 440, 2443, 2443.0f / 64},  // 16795.625 Hz
        {"exactly half keeps the ratio", 44100, 441, 50, 50},
        {"just above half halves once", 44100, 441, std::nextafter(50.0f, 60.0f), std::nextafter(50.0f, 60.0f) / 2},
        {"below half is kept", 44100, 440, 50, 50},
        {"a negative ratio is a frequency", 44100, 440, -30000, -30000},
        {"at 8 kHz", 8000, 440, 10.65f, 10.65f / 2},
        {"NaN base keeps the ratio", 44100, kNaN, 3.99f, 3.99f},
        {"a negative base keeps the ratio", 44100, -440, 3.99f, 3.99f},
        {"an infinite base keeps the ratio", 44100, kInf, 3.99f, 3.99f},
        {"1e30 folds far down", 44100, 1e30f, 1.0f, std::ldexp(1.0f, -86)},
        // 2443 * 1e36 overflows a float, yet halving 117 times brings it to 14699 Hz
        {"a product past the float range folds too", 44100, 1e36f, 2443, std::ldexp(2443.0f, -117)},
    };
    for (const auto& c : cases) {
        Engine e(c.sr);
        // The base has to come first, since setMode folds against the base in force. Folding of
        // the default ratios by this call does not matter, as setMode then replaces mode 2.
        e.bank.setBaseFrequency(c.base);
        e.bank.setMode(2, c.ratio, 0.999f);
        EXPECT_EQ(e.bank.modeRatio[2], c.stored) << c.name;
        // The bound makes no sense for a NaN or infinite base, and a fixed mode is exempt from
        // folding: -30000 stays at 30000 Hz, above half the rate.
        if (std::isfinite(c.base) && c.ratio >= 0) {
            EXPECT_LE(e.bank.modeFrequency(2), c.sr / 2) << c.name;
        }
    }
    EXPECT_EQ(2443.0f / 64 * 440, 16795.625f);
}

// The resonator keeps the ratio as given until the next strike, damp or
// change of base; a ratio once halved stays halved.
TEST(ModalBank, FoldedRatioReachesTheResonatorLater) {
    Engine e;
    ModalBank& b = e.bank;
    b.setMode(3, 2443.0f, 0.999f);
    // setMode stores the folded ratio but tunes the resonator with the one it was given, here
    // 1074920 Hz.
    EXPECT_EQ(b.modes[3].poleCoeffs[0], a1For(2443.0 * 440, 0.999f, 44100));
    const float folded = a1For(16795.625, 0.999f, 44100);
    // Makes sure the two tunings differ as floats; otherwise the check after the strike would
    // prove nothing.
    EXPECT_NE(b.modes[3].poleCoeffs[0], folded);
    b.strike(0.5f);
    EXPECT_EQ(b.modes[3].poleCoeffs[0], folded);

    b.setMode(0, 1.0f, 0.9996f);
    b.setBaseFrequency(30000.0f);  // stored as 0.5, the resonator at 30 kHz until the next change
    EXPECT_EQ(b.modeRatio[0], 0.5f);
    EXPECT_EQ(b.modes[0].poleCoeffs[0], a1For(30000, 0.9996f, 44100));
    // Halving is not undone when the base comes down again: 0.5 × 440 leaves mode 0 at 220 Hz, an
    // octave below its original ratio.
    b.setBaseFrequency(440.0f);
    EXPECT_EQ(b.modeRatio[0], 0.5f);
    EXPECT_EQ(b.modes[0].poleCoeffs[0], a1For(220, 0.9996f, 44100));

    // A note on strikes, then tunes: at a pitch that folds a mode, the
    // resonator is left on the unfolded tuning, 3.99 × 6000 = 23940 Hz.
    Engine n;
    // At the initial 440 Hz this mode lies at 1755.6 Hz and is not folded, so the halving seen
    // below comes from the note on alone.
    n.bank.setMode(1, 3.99f, 0.9994f);
    n.bank.noteOn(6000.0f, 0.8f);
    EXPECT_EQ(n.bank.modeRatio[1], 3.99f / 2);
    EXPECT_EQ(n.bank.modes[1].poleCoeffs[0], a1For(3.99f * 6000.0f, 0.9994f, 44100));
}

TEST(ModalBank, FixedModeIgnoresTheBaseFrequency) {
    Engine e;
    ModalBank& b = e.bank;
    b.setMode(3, -3725.0f, 0.999f);
    const float a1 = a1For(3725, 0.999f, 44100);
    EXPECT_EQ(b.modes[3].poleCoeffs[0], a1);
    for (float f : {100.0f, 30000.0f, 440.0f}) {
        b.setBaseFrequency(f);
        EXPECT_EQ(b.modeRatio[3], -3725.0f) << f;
        EXPECT_EQ(b.modeFrequency(3), 3725.0f) << f;
        EXPECT_EQ(b.modes[3].poleCoeffs[0], a1) << f;
    }
    // Full note off scales the radius by 0.97 and thereby the coefficient; the strike must bring
    // back the undamped value at the same frequency.
    b.noteOff(1.0f);
    b.strike(1.0f);
    EXPECT_EQ(b.modes[3].poleCoeffs[0], a1);
}

TEST(ModalBank, StrikeSetsEnvelopeFilterAndSample) {
    struct Case {
        float amplitude;
        // The pole is 1 - amplitude and the input gain 1 - |pole|. Amplitude 2.5 gives -1.5 and
        // -0.5, and a negative amplitude pushes the pole above 1.
        float pole, inputGain;
        // The envelope moves by at most 1 per step and the strike itself takes the first one, so
        // 2.5 is reached as 1, 2, 2.5.
        std::vector<float> envelope;  // after the strike, then three ticks
    } cases[] = {
        {0.0f, 1.0f, 0.0f, {0, 0, 0, 0}},
        {0.5f, 0.5f, 0.5f, {0.5f, 0.5f, 0.5f, 0.5f}},
        {1.0f, 0.0f, 1.0f, {1, 1, 1, 1}},
        {2.5f, -1.5f, -0.5f, {1, 2, 2.5f, 2.5f}},  // input gain 2 - amplitude
        {-0.5f, 1.5f, -0.5f, {-0.5f, -0.5f, -0.5f, -0.5f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amplitude);
        Engine e;
        ModalBank& b = e.bank;
        // Brings the bank into a used state first: a sample played out, an envelope returned to 0
        // and halved radii. Only then do the checks show that the strike resets all of these, and
        // the expected envelopes can count from 0.
        b.strike(0.7f);
        std::vector<float> y(300);
        b.render(y.data(), 300, nullptr);  // the sample has finished
        b.noteOff(0.0f);
        b.tick();  // the envelope is back at 0
        b.damp(0.5f);
        b.strike(c.amplitude);
        EXPECT_EQ(b.strikeFilter.pole, c.pole);
        EXPECT_EQ(b.strikeFilter.inputGain, c.inputGain);
        EXPECT_EQ(b.strikeWave.finished, 0);
        EXPECT_EQ(b.strikeWave.time, 0.0f);
        EXPECT_EQ(b.envelope.rate, 1.0f);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(b.modes[i].poleCoeffs[1], -(0.9997f * 0.9997f)) << "radii restored";
        std::vector<float> env = {b.envelope.value};
        for (int i = 0; i < 3; ++i) b.tick(), env.push_back(b.envelope.value);
        EXPECT_EQ(env, c.envelope);
    }
}

// With pole 1 and input gain 0 the strike filter holds its output: nothing
// new enters the resonators, though the sample restarts.
TEST(ModalBank, StrikeAtZeroAddsNothing) {
    Engine e;
    ModalBank& b = e.bank;
    b.strike(0.8f);
    for (int i = 0; i < 40; ++i) b.tick();
    const float held = b.strikeFilter.lastOutput;
    // A held value of 0 would let the loop below pass even if the filter had merely been silent.
    ASSERT_NE(held, 0.0f);
    b.strike(0.0f);
    for (int i = 0; i < 40; ++i) {
        b.tick();
        ASSERT_EQ(b.strikeFilter.lastOutput, held) << i;
    }
    // One position per tick since the second strike; without the restart the time would be 80.
    EXPECT_EQ(b.strikeWave.time, 40.0f);
}

// Full strength passes the sample unfiltered; the first sample worked out:
// every mode is fed x = s[0], each resonator's first output is gain * x.
TEST(ModalBank, StrikeAtOnePassesTheSampleUnfiltered) {
    Engine e;
    ModalBank& b = e.bank;
    b.directMix = 0.25f;
    // With the vibrato off the output is exactly twice the blend, so the sum below can be compared
    // without a tolerance.
    b.vibratoGain = 0.0f;
    b.strike(1.0f);
    const float s = b.strikeWave.data[0];
    const float x = s;
    // The cast makes the whole sum run in double, while each product is still a float, as a
    // resonator's output is.
    const double resonators = double(0.01f * x) + 0.01f * x + 0.01f * x + 0.01f * x;
    const double blend = resonators - resonators * 0.25 + x * 0.25;
    EXPECT_EQ(b.tick(), float(2.0 * blend));
    EXPECT_EQ(b.strikeFilter.lastOutput, s);
}

TEST(ModalBank, NoteOffDampsAndReleases) {
    // The factor is 1 - 0.03 × amplitude, so 0.5 gives 0.985, and a note off at 0 releases the
    // envelope without damping.
    struct Case {
        float amplitude, factor;
    } cases[] = {{0.0f, 1.0f}, {1.0f, 0.97f}, {0.5f, 0.985f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.amplitude);
        Engine e;
        ModalBank& b = e.bank;
        b.strike(0.8f);
        float before[4];
        for (int i = 0; i < 4; ++i) before[i] = b.modes[i].poleCoeffs[0];
        b.noteOff(c.amplitude);
        EXPECT_EQ(b.envelope.target, 0.0f);
        EXPECT_EQ(b.envelope.state, 1);
        for (int i = 0; i < 4; ++i) {
            const float r = 0.9997f * c.factor;
            EXPECT_EQ(b.modes[i].poleCoeffs[1], -(r * r)) << i;
            if (c.factor == 1.0f) {
                EXPECT_EQ(b.modes[i].poleCoeffs[0], before[i]) << i;
            }
            // Damping goes into the coefficients only. The stored radius is what the next strike
            // rebuilds them from, so changing it here would make the damping permanent.
            EXPECT_EQ(b.modeRadius[i], 0.9997f) << "the radius itself is kept";
        }
        // The strike left the envelope rate at 1, so one tick covers the whole fall from 0.8.
        b.tick();
        EXPECT_EQ(b.envelope.value, 0.0f) << "falls within a sample";
        EXPECT_EQ(b.envelope.state, 0);
    }
}

// Depth 0: exactly twice the blend, and the vibrato's phase stands still.
TEST(ModalBank, VibratoOffLeavesItsPhaseAlone) {
    Engine with, without;
    with.bank.vibratoGain = 0.5f;
    without.bank.vibratoGain = 0.0f;
    for (ModalBank* b : {&with.bank, &without.bank}) b->directMix = 0.3f, b->strike(0.9f);
    for (int i = 0; i < 200; ++i) {
        const float y = without.bank.tick();
        double sum = without.bank.modes[0].lastOutput;
        for (int k = 1; k < 4; ++k) sum += without.bank.modes[k].lastOutput;
        const double x = without.bank.strikeFilter.lastOutput;
        // The mix is the float 0.3f widened to double. The double literal 0.3 is a slightly
        // different number and could break the exact comparison.
        ASSERT_EQ(y, float(2.0 * (sum - sum * 0.3f + x * 0.3f))) << i;
        with.bank.tick();
    }
    EXPECT_EQ(without.bank.vibrato.time, 0.0f);
    EXPECT_NE(with.bank.vibrato.time, 0.0f);
    // render() has its own loop, so the frozen phase is checked there as well.
    std::vector<float> y(100);
    without.bank.render(y.data(), 100, nullptr);
    EXPECT_EQ(without.bank.vibrato.time, 0.0f);
}

// The modes are summed in double, mode 0 first: ((y0 + y1) + y2) + y3. With
// modes that cancel, any other order, or a float sum, gives other bits;
// render() and tick() give these, on every CPU. Each mode is set to put out
// its y once: no pole, and the older memory at -y.
TEST(ModalBank, ModesSumInDoubleInOrder) {
    // Too small to survive next to 1 even in a double, which holds 53 bits: 1 + 2^-60 is 1. That
    // loss is what makes the order of summing visible.
    const float tiny = std::ldexp(1.0f, -60);
    struct Case {
        const char* name;
        float y[4];
        float sum;
    } cases[] = {
        // pairwise, interleaved or reversed: 0, 3 * tiny / 2, 0
        {"modes 0 and 2 cancel after mode 1 is lost in mode 0", {1.0f, tiny, -1.0f, tiny / 2}, tiny / 2},
        // in float, 1 + 2^-30 is 1
        {"mode 1 is kept in double", {1.0f, std::ldexp(1.0f, -30), -1.0f, 0.0f}, std::ldexp(1.0f, -30)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine ticked, rendered;
        for (ModalBank* b : {&ticked.bank, &rendered.bank}) {
            b->vibratoGain = 0.0f;
            // With no poles and no input the output is -1 times the older memory, so storing -y
            // puts out y. The bank has not been struck, so its excitation adds nothing.
            for (int k = 0; k < 4; ++k) b->modes[k].setPoleCoeffs(0.0f, 0.0f), b->modes[k].state[1] = -c.y[k];
        }
        float y = 0.0f;
        rendered.bank.render(&y, 1, nullptr);
        // Doubling a power of two is exact, so the expected value carries no rounding of its own.
        EXPECT_EQ(y, 2.0f * c.sum);
        EXPECT_EQ(ticked.bank.tick(), 2.0f * c.sum);
    }
}

TEST(ModalBank, ClearStateKeepsCoefficients) {
    Engine e;
    ModalBank& b = e.bank;
    b.strike(1.0f);
    for (int i = 0; i < 50; ++i) b.tick();
    const float a1 = b.modes[1].poleCoeffs[0], g = b.modes[1].gain;
    b.clearState();
    EXPECT_EQ(b.strikeFilter.previousOutput, 0.0f);
    // The last output is cleared along with both memories, while tuning and gain stay, so the bank
    // can be struck again without being set up anew.
    for (const BiQuad& m : b.modes) EXPECT_TRUE(m.state[0] == 0 && m.state[1] == 0 && m.lastOutput == 0);
    EXPECT_EQ(b.modes[1].poleCoeffs[0], a1);
    EXPECT_EQ(b.modes[1].gain, g);
}

// A resonator is cleared as a whole: when both its memories are below
// silence, or either is bad.
TEST(ModalBank, GuardClearsOnlySilentOrBadMemories) {
    Engine e;
    ModalBank& b = e.bank;
    // In the first row one memory is tiny but its partner is not, so both must stay: zeroing one
    // alone would alter a mode that is still ringing. The second and fourth rows each have one bad
    // value that condemns the pair.
    const float states[4][2] = {{0.25f, 1e-21f}, {kNaN, 0.5f}, {1e-21f, -1e-40f}, {-kInf, 0.0f}};
    const bool cleared[4] = {false, true, true, true};
    for (int i = 0; i < 4; ++i) b.modes[i].state[0] = states[i][0], b.modes[i].state[1] = states[i][1];
    b.strikeFilter.previousOutput = kInf;
    // Shows that for the strike filter the guard resets the memory it feeds back and leaves the
    // last output as it was.
    b.strikeFilter.lastOutput = -1e-19f;
    b.guardState();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(b.modes[i].state[0], cleared[i] ? 0.0f : states[i][0]) << i;
        EXPECT_EQ(b.modes[i].state[1], cleared[i] ? 0.0f : states[i][1]) << i;
    }
    EXPECT_EQ(b.strikeFilter.previousOutput, 0.0f);
    EXPECT_EQ(b.strikeFilter.lastOutput, -1e-19f);
}

}  // namespace
