// Notes left to ring for twenty seconds. A tail that decays toward silence
// through the loops' guards is where two builds, processors or Pds would part
// first (a flushed denormal, a state cleared a block earlier): through every
// Pd it must equal the in-process render bit for bit.
#include <gtest/gtest.h>

#include "harness.h"

namespace {

using pdtest::Script;

constexpr int kTwentySeconds = 44100 * 20 / 64;

Script ringing(const char* className, std::vector<pdtest::Event> events) {
    return {className, {}, std::move(events), kTwentySeconds, 64, 44100, {}};
}

TEST(TailsInPd, StruckPluckedAndShakenNotesRingOutAlike) {
    const std::vector<Script> scripts = {
        ringing("plucked~", {{0, 0, "bang"}}),
        ringing("mandolin~", {{0, 0, "bang"}}),
        ringing("blotar~", {{0, 3, "float", {0.9f}}, {690, 3, "float", {0.0f}}}),  // blown for a second
        ringing("vibraphone~", {{0, 0, "sa", {1.0f}}}),
        ringing("agogo~", {{0, 0, "spos", {0.3f}}, {0, 0, "sa", {0.6f}}}),
        ringing("cabasa~", {{0, 0, "shake_max", {3.0f}}}),
        ringing("sekere~", {{0, 0, "shake_max", {8.0f}}}),
        ringing("tamb~", {{0, 0, "shake_max", {10.0f}}}),
        ringing("sleigh~", {{0, 0, "shake_max", {9.0f}}}),
        ringing("bamboo~", {{0, 0, "shake_max", {10.0f}}}),
        ringing("guiro~", {{0, 0, "shake_damp", {0.001f}}}),
        ringing("shaker~", {{0, 0, "shake_max", {50.0f}}}),
        ringing("wuter~", {{0, 0, "float", {300.0f}}}),
    };
    expectPdMatchesSimAndSounds(scripts, 0.01f);
}

}  // namespace
