// Runs scripted patches through the real Pd (batch mode) and the same
// scripts through the in-process host, so the two can be compared exactly.
#pragma once
#include <string>
#include <vector>

#include "sim.h"

namespace pdtest {

// A message to the object under test, delivered before block `block` is computed.
//   {3, 0, "freq", {220.0f}}   "freq 220" at the first inlet
//   {3, 1, "float", {220.0f}}  a float 220 at inlet 1
//   {0, 0, "bang"}             a bang at the first inlet
//   {9, -1, "dsp", {0.0f}}     "; pd dsp 0" (switches audio off; 1 switches it on again)
struct Event {
    int block;
    int inlet;
    std::string selector;
    std::vector<sim::Arg> args = {};
};

struct Script {
    std::string className;
    std::vector<sim::Arg> args;
    std::vector<Event> events;
    int blocks = 64;
    int blockSize = 64;  // other sizes run in a subpatch with [block~ N]
    int sampleRate = 44100;
    // One whole signal per signal inlet, fed exactly; inlets without one are
    // left unconnected. The first inlet of an instrument may be fed too.
    std::vector<std::vector<float>> inputs;
};

struct Result {
    std::vector<std::vector<float>> outlets;  // one whole signal per signal outlet
    std::vector<std::string> console;         // Pd's console lines after the banner
    int exitCode = -1;
};

// Through the real Pd: pd -nogui -noaudio -nrt -batch -r RATE ... -lib zembrati.
Result runInPd(const Script& script);
// Through the in-process host, with the buffer layout given, starting from
// the random generator's load state as a fresh Pd does.
Result runInSim(const Script& script, sim::Buffers layout = sim::Buffers::Separate);

// Runs a whole patch file text (the "#N canvas" line included) through Pd and
// returns its console; `extraArgs` go before the patch on the command line.
Result runPatch(const std::string& patchText, const std::string& extraArgs = "");

// The start of a command line that runs Pd (with the sanitizer runtimes
// preloaded in a sanitizer build), and a runner that returns its output lines.
std::string pdCommand();
std::vector<std::string> outputLines(const std::string& command);

// Where the library folder (binary and help patches) was built.
std::string libraryDir();

// True when both have the same outlets with bit-identical samples; otherwise
// explains the first difference in `why`.
bool identical(const Result& a, const Result& b, std::string* why);

}  // namespace pdtest
