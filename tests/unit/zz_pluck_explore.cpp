/*
 * Prints, without asserting, how far the plucked string's measured pitch lies from a predicted
 * one, at two sample rates.
 */
#include <gtest/gtest.h>
#include "sim.h"
#include "string_pitch.h"
#include "physical/plucked.h"
#include "host/random.h"
TEST(Explore, Plucked) {
  for (float sr : {44100.f, 48000.f}) for (float f : {60.f,110.f, 220.f, 440.f, 880.f, 1000.f, 1500.f}) {
    testhost::setSampleRate(sr);
    auto o = sim::create("plucked~");
    o->dsp(64, sr);
    o->send("freq", {f}); o->sendBang();
    auto y = o->run(int(sr * 1.5 / 64));
    // The predicted period is one sample longer than sr / f: 1000 Hz at 48000 gives 49 samples,
    // about 979.6 Hz.
    double expect = sr / (sr / f + 1.0);
    double m = stringpitch::peakFrequency(y, size_t(sr*0.25), size_t(sr), expect, sr);
    printf("sr %g f %g expect %.4f measured %.4f cents %.4f (vs requested %.2f)\n", sr, f, expect, m, stringpitch::cents(m, expect), stringpitch::cents(m,f));
  }
  // The loop ends with the host at 48000.
  testhost::setSampleRate(44100);
}
