// Runs scripted patches through the real Pd (batch mode) and the same
// scripts through the in-process host, so the two can be compared exactly.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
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

// A named array of the patch with its contents (a [table] in Pd, the test
// host's array in-process).
struct NamedArray {
    std::string name;
    std::vector<float> samples;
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
    std::vector<NamedArray> arrays = {};
    // Byte counts Pd's allocator refuses during the run (tests/pd/refuse.c).
    std::vector<std::size_t> refusedBytes = {};
    // A multichannel cord into each signal inlet (Pd 0.54 and later): its
    // channel count (missing ones: 1); that inlet's input then holds its
    // channels' whole signals one after another.
    std::vector<int> channels = {};
};

// A message that left a message outlet: "float", "list", "bang" or another
// selector, and its atoms.
struct Message {
    std::string selector;
    std::vector<sim::Arg> atoms;
};

struct Result {
    // One whole signal per signal outlet; several channels one after another.
    std::vector<std::vector<float>> outlets;
    std::vector<std::vector<Message>> messages;  // what each message outlet sent, in order
    // Pd's console lines after the banner; through Pd, what message outlet k
    // sends is printed there as "outlet<k>: ..."
    std::vector<std::string> console;
    int exitCode = -1;
};

// Through the real Pd: pd -nogui -noaudio -nrt -batch -r RATE ... -lib zembrati.
Result runInPd(const Script& script);
// Through the in-process host, with the buffer layout given, starting from
// the random generator's load state as a fresh Pd does.
Result runInSim(const Script& script, sim::Buffers layout = sim::Buffers::Separate);

// Runs a whole patch file text (the "#N canvas" line included) through Pd and
// returns its console; `extraArgs` go before the patch on the command line.
// With `gui`, Pd runs with its GUI on a virtual screen (in real time: the
// patch quits itself), where the canvases it opens take clicks in every Pd.
Result runPatch(const std::string& patchText, const std::string& extraArgs = "", bool gui = false);

// The start of a command line that runs Pd (with the sanitizer runtimes
// preloaded in a sanitizer build, and with an allocator that refuses the
// `refusedBytes` when there are any), and a runner that returns its output lines.
std::string pdCommand(const std::vector<std::size_t>& refusedBytes = {});
std::vector<std::string> outputLines(const std::string& command);

// A Pd the harness runs patches in, and the build of the library it loads.
struct Pd {
    std::string command;     // starts it: options and the patch follow
    std::string libraryDir;  // that build's library folder
    std::string ztestDir;    // and its test objects
    // Pd for Windows under wine: it loads no -lib while another is loading its
    // own (it takes that for a crash at start-up), so the patch declares them;
    // wine shows the program's console lines on its standard output.
    bool underWine = false;
    // With its GUI on a virtual screen, in real time, its console on its
    // standard error as in batch mode.
    bool withGui = false;
};
// The Pd under test, with the library it tests (refusing `refusedBytes`).
Pd pdUnderTest(const std::vector<std::size_t>& refusedBytes = {});

// The Pd the tests run: $ZEMBRATI_PD, else the system's.
std::string pdBinary();
// True when that Pd has multichannel cords (0.54 and later).
bool pdHasMultichannel();
// True when that Pd takes a click on a canvas only where its GUI has opened
// the canvas (0.54 and later): without the GUI, "consistency check failed: editor".
bool pdClicksNeedTheGui();
// The channel count of each signal outlet of the script's object.
int outputChannels(const Script& script);

// The raw 32-bit floats a [zcapture~] wrote.
std::vector<float> readRaw(const std::string& path);
// A fresh folder /tmp/zembrati-<what>-XXXXXX (throws when none can be made).
std::string makeTempDir(const std::string& what);
// A whole file's text ("" when there is none).
std::string readFile(const std::string& path);
// The lines, each ended by a newline: a console shown with a failure.
std::string joined(const std::vector<std::string>& lines);

// The build whose library the tests load: this one, or the cross build
// $ZEMBRATI_TARGET_BUILD (arm64), whose Pd $ZEMBRATI_PD runs under an
// emulator. Its library folder (binaries and help patches) and test objects.
std::string buildDir();
bool targetBuild();
std::string libraryDir();
std::string ztestDir();

// True when both have the same outlets with bit-identical samples and the
// same messages with bit-identical floats; otherwise explains the first
// difference in `why`.
bool identical(const Result& a, const Result& b, std::string* why);

// Runs the script through Pd and through the in-process host in every buffer
// layout: a clean exit, every block captured, the same samples bit for bit.
// Returns what Pd gave, for further checks.
Result expectPdMatchesSim(const Script& script);
// The same for a script that switches audio off for a while: the in-process
// host computes `blocksRun` blocks, Pd's capture holds at least those (only
// the blocks that ran), and they start with the same samples.
Result expectPdMatchesSimAcrossAPause(const Script& script, int blocksRun);
// Each script as above, each with a first outlet that sounds: a peak above `minPeak`.
void expectPdMatchesSimAndSounds(const std::vector<Script>& scripts, float minPeak);
// Pd with `input` at the first inlet gives, bit for bit, what the in-process
// host gives with that inlet open, in every buffer layout.
Result expectFirstInletIgnoredInPd(const Script& open, const std::vector<float>& input);

// The demo phrase examples/<className>-phrase.pd, wrapped as an abstraction as
// the renderer wraps it, playing for `milliseconds` once DSP runs: its left
// outlet, Pd's console and exit code.
Result renderPhrase(const std::string& className, int milliseconds);
// The phrase played for 4 s plays on its own: a clean exit with no console
// error, at least 3 s captured, finite, below full scale, at an RMS level above
// `minRms`.
void expectPhrasePlays(const std::string& className, double minRms);

// The object box text that creates `className` with no more arguments than it
// requires: a class whose first creation argument is a symbol gets a name.
std::string boxText(const std::string& className);

// "<rate> Hz, block <size>", for traces.
std::string describe(const Script& script);
// The largest magnitude on the first outlet from sample `from` on (0 without one).
float peakOf(const Result& result, std::size_t from = 0);
// `amplitude * sin(step * i)` for i below `count`.
std::vector<float> sine(std::size_t count, float step, float amplitude);
// The console holds `line`.
::testing::AssertionResult printed(const Result& result, const std::string& line);
// No console line holds "error" or "couldn't create".
::testing::AssertionResult noErrors(const Result& result);

}  // namespace pdtest
