/*
 * Plays a test script through a real Pd process and through an in-process host, and compares what
 * comes out bit by bit. runInPd writes the script as a patch with sources, captures, timed
 * messages and a delayed quit; runAndRead runs it and gathers the files it left into a Result.
 * runInSim plays the same script block by block, and identical reports the first difference
 * between two results. The in-process side works on global testhost state, which runInSim resets
 * before it creates its object. The Pd binary, build folder and sanitizer preloads can be chosen
 * through environment variables.
 */
#include "harness.h"

#include "host/random.h"
#include "instrument_testing.h"
#include "windows_twin.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace pdtest {

namespace {

// Nine significant digits are enough to bring back the same float. Values beyond 3.4e38 in size,
// the infinities among them, are written as 1e39, a plain number past the float range.
std::string formatFloat(float f) {
    if (f != f) return "0";  // NaN cannot be typed into a patch
    if (f > 3.4e38f) return "1e39";
    if (f < -3.4e38f) return "-1e39";
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.9g", f);
    return buffer;
}

// Each atom brings its own leading space, so the result can be put straight behind a class name or
// selector, and no arguments give an empty string.
std::string atoms(const std::vector<sim::Arg>& args) {
    std::string s;
    for (const auto& a : args) {
        s += ' ';
        if (const float* f = std::get_if<float>(&a)) s += formatFloat(*f);
        else s += std::get<std::string>(a);
    }
    return s;
}

// A negative inlet marks a message to Pd itself, sent from the message box by the escaped
// semicolon. A float is written as the bare number, with substr dropping the leading space; it
// needs at least one argument, as substr(1) throws on an empty string.
std::string messageText(const Event& e) {
    if (e.inlet < 0) return "\\; pd " + e.selector + atoms(e.args);
    if (e.selector == "float") return atoms(e.args).substr(1);
    return e.selector + atoms(e.args);
}

// Plain 32-bit floats in the machine's own byte order, with no header; readRaw reads the same form
// back.
void writeRaw(const std::string& path, const std::vector<float>& v) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * sizeof(float)));
}


std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written on Windows
        lines.push_back(line);
    }
    return lines;
}

// The lines [zmessages] wrote: a selector, then floats in hex or 'symbols.
std::vector<Message> readMessages(const std::string& path) {
    std::vector<Message> messages;
    for (const auto& line : readLines(path)) {
        std::istringstream in(line);
        Message m;
        in >> m.selector;
        std::string atom;
        while (in >> atom) {
            // The quote mark decides the type, so '12 stays a symbol although it looks like a
            // number. strtof understands the hex form, which carries a float without rounding.
            if (atom[0] == '\'') m.atoms.emplace_back(atom.substr(1));
            else m.atoms.emplace_back(std::strtof(atom.c_str(), nullptr));
        }
        messages.push_back(std::move(m));
    }
    return messages;
}

// A patch being written: objects are numbered in creation order.
struct Canvas {
    std::ostringstream text;
    // Connect lines name objects by this number, so it must go up once for each object or message
    // written to the text, in the same order.
    int count = 0;
    int obj(const std::string& body) {
        // Eight to a row: number 9 lands at x 100 (10 + 1 * 90) and y 40 (10 + 1 * 30).
        text << "#X obj " << 10 + (count % 8) * 90 << ' ' << 10 + (count / 8) * 30 << ' ' << body << ";\n";
        return count++;
    }
    int msg(const std::string& body) {
        text << "#X msg " << 10 + (count % 8) * 90 << ' ' << 10 + (count / 8) * 30 << ' ' << body << ";\n";
        return count++;
    }
    void connect(int from, int outlet, int to, int inlet) {
        text << "#X connect " << from << ' ' << outlet << ' ' << to << ' ' << inlet << ";\n";
    }
};

// Keeps spaces and dollar signs from the shell. The text itself must not hold a single quote,
// which would end the quoting.
std::string quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// A variable that is set but empty counts as not set.
std::string pdBinary() {
    const char* chosen = std::getenv("ZEMBRATI_PD");
    return chosen && *chosen ? chosen : ZEMBRATI_PD_BINARY;
}

namespace {
// True when the Pd the tests run is 0.54 or later.
bool pdIsAtLeast054() {
    // The first line of the form Pd-0.54 decides. If there is none, for instance because Pd did
    // not start, the answer is false.
    for (const auto& l : outputLines(quote(pdBinary()) + " -version 2>&1")) {
        int major = 0, minor = 0;
        if (std::sscanf(l.c_str(), "Pd-%d.%d", &major, &minor) == 2) return major > 0 || minor >= 54;
    }
    return false;
}
}  // namespace

// Both questions below rest on the same version check, and each call starts Pd anew to ask it.
bool pdHasMultichannel() { return pdIsAtLeast054(); }
bool pdClicksNeedTheGui() { return pdIsAtLeast054(); }

int outputChannels(const Script& s) {
    const zpd::ClassDesc* desc = sim::describe(s.className);
    std::vector<int> in(s.channels);
    // A channel count of zero or less stands for an ordinary single channel.
    for (int& c : in) c = c > 0 ? c : 1;
    return desc ? zpd::outputChannels(*desc, in.data(), int(in.size())) : 1;
}

namespace {
// The index counts signal inlets only, not all inlets of the object. Inlets past the end of the
// list have one channel.
int channelsOf(const Script& s, int inlet) {
    return inlet < (int)s.channels.size() && s.channels[inlet] > 1 ? s.channels[inlet] : 1;
}
}  // namespace

// Builds the start of a shell command: variable settings, then `timeout`, then the binary, so that
// options can be appended. Sizes 64 and 128 give ZEMBRATI_REFUSE_BYTES=64,128. A Pd that hangs is
// ended after 120 seconds and then shows up as a non-zero exit code.
std::string pdCommand(const std::vector<std::size_t>& refusedBytes) {
    std::string preload, refused;
    for (std::size_t bytes : refusedBytes) refused += (refused.empty() ? "" : ",") + std::to_string(bytes);
    // the refusing calloc must come before the sanitizer's, which then serves the rest
    if (!refused.empty()) preload = buildDir() + "/tests/pd/zrefuse.so";
    const char* sanitizers = std::getenv("ZEMBRATI_PD_PRELOAD");
    const bool sanitized = sanitizers && *sanitizers;
    if (sanitized) preload += (preload.empty() ? "" : ":") + std::string(sanitizers);
    std::string cmd;
    if (sanitized)
        cmd += std::string("ASAN_OPTIONS=detect_leaks=0:abort_on_error=1") +
               (refused.empty() ? "" : ":verify_asan_link_order=0") + " ";
    if (!refused.empty()) cmd += "ZEMBRATI_REFUSE_BYTES=" + refused + " ";
    // an emulated Pd is handed its preloads by its starter (tools/arm64-sysroot.sh), not the emulator
    if (!preload.empty()) cmd += (targetBuild() ? "ZEMBRATI_PD_TARGET_PRELOAD=" : "LD_PRELOAD=") + quote(preload) + " ";
    return cmd + "timeout 120 " + quote(pdBinary());
}

Pd pdUnderTest(const std::vector<std::size_t>& refusedBytes) {
    return {pdCommand(refusedBytes), libraryDir(), ztestDir()};
}

// Reads until the command closes its output and drops its exit status; a command that cannot be
// started gives no lines. A line longer than the buffer arrives as several entries.
std::vector<std::string> outputLines(const std::string& command) {
    std::vector<std::string> lines;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return lines;
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, p)) {
        std::string l(buffer);
        if (!l.empty() && l.back() == '\n') l.pop_back();
        lines.push_back(l);
    }
    pclose(p);
    return lines;
}

namespace {

// Has the patch file load the library and the test objects itself (after its
// first line).
void declareLibraries(const std::string& patchPath) {
    // The file is read whole and closed before it is opened for writing, since opening it that way
    // empties it. The first line has to stay first because it opens the canvas that the
    // declaration belongs to.
    std::ifstream in(patchPath);
    std::string first, rest;
    std::getline(in, first);
    rest.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    in.close();
    std::ofstream(patchPath) << first << "\n#X declare -lib zembrati -lib ztest;\n" << rest;
}

// Runs the patch DIR/PATCH through `pd`, with its console to `consolePath`.
int runPd(const Pd& pd, const std::string& dir, const std::string& patch, int sampleRate, const std::string& extra,
          const std::string& consolePath) {
    std::ostringstream cmd;
    if (pd.withGui) {
        // Pd's own GUI (beside its binary, in ../lib/puredata/tcl), started
        // without the preloads meant for Pd, and so that what the X client says
        // as the screen goes away at the end stays out of Pd's console.
        const std::string tcl = std::filesystem::canonical(pdBinary()).parent_path().parent_path().string() +
                                "/lib/puredata/tcl/pd-gui.tcl";
        // The temporary stream closes at the end of this statement, so the script is complete
        // before it is made executable and run.
        std::ofstream(dir + "/gui.sh") << "#!/bin/sh\nunset LD_PRELOAD\nexec wish " << quote(tcl)
                                       << " \"$@\" 2> /dev/null\n";
        std::filesystem::permissions(dir + "/gui.sh", std::filesystem::perms::owner_all);
        cmd << "mkdir -p " << quote(dir + "/home") << " && HOME=" << quote(dir + "/home")
            << " xvfb-run -a -s '-screen 0 1366x768x24 -nolisten tcp' env " << pd.command << " -guicmd "
            << quote(dir + "/gui.sh") << " -stderr";
    } else {
        cmd << pd.command << " -nogui -batch";
    }
    cmd << " -noaudio -nomidi -nrt -noprefs -nostdpath -r " << sampleRate << " -path " << quote(pd.libraryDir)
        << " -path " << quote(pd.ztestDir);
    // Either way both libraries get loaded: by a line written into the patch file itself, or by
    // options on the command line.
    if (pd.underWine) declareLibraries(dir + "/" + patch);
    else cmd << " -lib zembrati -lib ztest";
    // Under Wine both output streams go to the console file; otherwise only standard error does,
    // and standard output is thrown away.
    cmd << ' ' << extra << ' ' << quote(dir + "/" + patch) << (pd.underWine ? " > " : " 2> ") << quote(consolePath)
        << (pd.underWine ? " 2>&1" : " > /dev/null");
    int status = std::system(cmd.str().c_str());
    // -1 stands for a shell that could not be started or did not exit normally.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Drops what Pd prints up to and including the library's banner, so that results hold only what
// came after loading. Without a banner all lines are kept, so the reason for a failed load stays
// visible.
std::vector<std::string> afterBanner(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& l : lines) {
        if (!seen) {
            seen = l.rfind("Zembrati: Didera DID:", 0) == 0;
            continue;
        }
        out.push_back(l);
    }
    return seen ? out : lines;
}

// Runs a patch written in DIR through Pd and reads what it left there into a
// Result (`read` reads the captures); where the tests run beside a Windows
// Pd, runs it there too and expects the same. Removes DIR.
Result runAndRead(const std::string& dir, const std::string& patch, int sampleRate, const std::string& extra,
                  const std::vector<std::size_t>& refusedBytes, const std::function<void(Result&)>& read,
                  const Script* script = nullptr, bool exactSamples = true, bool gui = false) {
    // Reading belongs to the run: the next one writes its console to the same file, so everything
    // must be in the Result before that starts.
    auto once = [&](const Pd& pd) {
        Result result;
        result.exitCode = runPd(pd, dir, patch, sampleRate, extra, dir + "/console.txt");
        result.console = afterBanner(readLines(dir + "/console.txt"));
        read(result);
        return result;
    };
    Pd pd = pdUnderTest(refusedBytes);
    pd.withGui = gui;
    // This run comes before the twin's because a run under Wine rewrites the patch file with its
    // declare line.
    Result result = once(pd);
    // Pd's allocator is made to refuse only on Linux; the Windows Pd runs without its GUI
    if (const Pd* twin = windows::pd(); twin && refusedBytes.empty() && !gui)
        windows::expectSame(script, result, once(*twin), exactSamples);
    std::system(("rm -rf " + quote(dir)).c_str());
    return result;
}

}  // namespace

std::string buildDir() {
    const char* target = std::getenv("ZEMBRATI_TARGET_BUILD");
    return target && *target ? target : ZEMBRATI_BUILD_DIR;
}
// Compares the folder names as text, so naming the built-in folder in the variable does not count
// as a target build.
bool targetBuild() { return buildDir() != ZEMBRATI_BUILD_DIR; }
std::string libraryDir() { return buildDir() + "/zembrati"; }
std::string ztestDir() { return buildDir() + "/tests/pd/ztest"; }

// A missing file gives an empty vector, and a last piece shorter than one float is dropped.
std::vector<float> readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<float> v;
    float f;
    while (in.read(reinterpret_cast<char*>(&f), sizeof f)) v.push_back(f);
    return v;
}
std::string makeTempDir(const std::string& what) {
    std::string pattern = "/tmp/zembrati-" + what + "-XXXXXX";
    // mkdtemp writes the real name over the X's in place, so the string returned is the folder's
    // path. Removing the folder is left to the caller.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder like " + pattern);
    return pattern;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

// Turns the script into a patch, runs it and reads back the captures. If the class cannot be
// created in the in-process host, an untouched Result is returned and Pd is not started.
Result runInPd(const Script& s) {
    testhost::setSampleRate(float(s.sampleRate));
    // This instance processes no audio: it only tells how many inlets and outlets there are and
    // which carry signals. The sample rate is global, so it is set back right after the object is
    // made.
    auto probe = sim::create(s.className, s.args);
    testhost::setSampleRate(44100.0f);
    Result result;
    if (!probe) return result;

    const std::string dir = makeTempDir("pd");
    Canvas c;
    // Pd computes in blocks of 64 by default; any other size needs a subpatch with its own block~.
    const bool reblock = s.blockSize != 64;
    std::ostringstream head;
    head << "#N canvas 0 0 900 600 12;\n";
    if (reblock) {
        // Opens the subpatch that the restore line at the end closes. All objects of the Canvas
        // then lie inside it, which keeps their numbers counting from 0 there, with block~ as the
        // first.
        head << "#N canvas 0 0 900 600 sub 0;\n";
        c.obj("block~ " + std::to_string(s.blockSize));
    }
    const int dspOn = c.msg("\\; pd dsp 1");
    c.connect(c.obj("loadbang"), 0, dspOn, 0);
    const int object = c.obj(s.className + atoms(s.args));
    for (const NamedArray& a : s.arrays) {
        c.obj("table " + a.name + " " + std::to_string(a.samples.size()));
        // The 0 is the index at which the list of values starts to be written into the table.
        std::string fill = "\\; " + a.name + " 0";
        for (float v : a.samples) fill += " " + formatFloat(v);
        const int bang = c.obj("loadbang");
        c.connect(bang, 0, c.msg(fill), 0);
    }

    // Samples for one channel: 10 blocks of 64 make 640.
    const std::size_t total = std::size_t(s.blocks) * s.blockSize;
    int signalIn = 0;
    for (int i = 0; i < probe->inletCount(); ++i) {
        if (!probe->inletIsSignal(i)) continue;
        // An input that is missing or empty leaves its inlet without a cord. signalIn still goes
        // up below, so the inputs after it stay matched to their inlets.
        if (signalIn < (int)s.inputs.size() && !s.inputs[signalIn].empty()) {
            const int channels = channelsOf(s, signalIn);
            // several channels: one source each, gathered into one cord
            const int into = channels > 1 ? c.obj("snake~ in " + std::to_string(channels)) : object;
            for (int ch = 0; ch < channels; ++ch) {
                const std::string path = dir + "/in" + std::to_string(signalIn) + "-" + std::to_string(ch) + ".raw";
                // A multichannel input holds its channels end to end, `total` samples each: with a
                // total of 640, channel 1 is samples 640 to 1279. Limiting both ends to the
                // input's size makes a short input give short or empty files instead of reading
                // past its end.
                const auto from = s.inputs[signalIn].begin() + std::min(s.inputs[signalIn].size(), ch * total);
                const auto to = channels > 1 ? s.inputs[signalIn].begin() +
                                                   std::min(s.inputs[signalIn].size(), (ch + 1) * total)
                                             : s.inputs[signalIn].end();
                writeRaw(path, std::vector<float>(from, to));
                // Into snake~ the inlet is the channel; straight into the object it is i, the
                // place among all inlets, not signalIn.
                c.connect(c.obj("zsource~ " + path), 0, into, channels > 1 ? ch : i);
            }
            if (channels > 1) c.connect(into, 0, object, i);
        }
        ++signalIn;
    }
    const int outChannels = outputChannels(s);
    int signalOut = 0, messageOut = 0;
    for (int k = 0; k < probe->outletCount(); ++k) {
        // message outlets print to the console as "outlet<k>: ..." and are
        // captured exactly by [zmessages]
        if (probe->outletIsSignal(k)) {
            // Files are numbered by signal outlet, not by k, so that the reading step can count
            // from 0 without knowing where message outlets lie.
            const std::string out = dir + "/out" + std::to_string(signalOut++);
            if (outChannels == 1) {
                c.connect(object, k, c.obj("zcapture~ " + out + "-0.raw"), 0);
                continue;
            }
            const int split = c.obj("snake~ out " + std::to_string(outChannels));
            c.connect(object, k, split, 0);
            for (int ch = 0; ch < outChannels; ++ch)
                c.connect(split, ch, c.obj("zcapture~ " + out + "-" + std::to_string(ch) + ".raw"), 0);
            continue;
        }
        c.connect(object, k, c.obj("print outlet" + std::to_string(k)), 0);
        c.connect(object, k, c.obj("zmessages " + dir + "/messages" + std::to_string(messageOut++) + ".txt"), 0);
    }
    for (const Event& e : s.events) {
        const int bang = c.obj("loadbang");
        // With "1 samp" as its unit the delay counts samples: an event at block 3 with blocks of
        // 64 waits 192.
        const int wait = c.obj("delay " + std::to_string(e.block * s.blockSize) + " 1 samp");
        const int message = c.msg(messageText(e));
        c.connect(bang, 0, wait, 0);
        c.connect(wait, 0, message, 0);
        // Messages to Pd itself go out through their semicolon and need no cord.
        if (e.inlet >= 0) c.connect(message, 0, object, e.inlet);
    }
    const int quitBang = c.obj("loadbang");
    // Run on a little past the end so every wanted block is computed whatever the blocking.
    const int spare = 2 * std::max(64, s.blockSize);
    // The total is rounded up to whole blocks of 64 before the spare is added: 5 blocks of 16 are
    // 80 samples, which become 128 + 128 = 256.
    const int quitWait = c.obj("delay " + std::to_string((int(total) + 63) / 64 * 64 + spare) + " 1 samp");
    const int quit = c.msg("\\; pd quit");
    c.connect(quitBang, 0, quitWait, 0);
    c.connect(quitWait, 0, quit, 0);

    std::string patch = head.str() + c.text.str();
    // The subpatch closes only after all objects and cords have been written.
    if (reblock) patch += "#X restore 10 400 pd sub;\n";
    std::ofstream(dir + "/test.pd") << patch;

    return runAndRead(
        dir, "test.pd", s.sampleRate, "", s.refusedBytes,
        [&](Result& r) {
            for (int k = 0; k < signalOut; ++k) {
                std::vector<float> all;
                for (int ch = 0; ch < outChannels; ++ch) {
                    auto v = readRaw(dir + "/out" + std::to_string(k) + "-" + std::to_string(ch) + ".raw");
                    // The patch runs past the wanted end, so what was captured beyond it is cut
                    // off. The last channel is not filled up, so a capture that is too short keeps
                    // its short length and fails the comparison.
                    if (v.size() > total) v.resize(total);
                    // a channel cut short keeps its place: the next starts a whole signal on
                    if (ch + 1 < outChannels) v.resize(total, std::nanf(""));
                    all.insert(all.end(), v.begin(), v.end());
                }
                r.outlets.push_back(std::move(all));
            }
            for (int k = 0; k < messageOut; ++k)
                r.messages.push_back(readMessages(dir + "/messages" + std::to_string(k) + ".txt"));
        },
        &s);
}

// Plays the script block by block through an object in this process, with the buffer arrangement
// given by `layout`. Audio comes out in the same form as from runInPd: one vector for each signal
// outlet, its channels end to end.
Result runInSim(const Script& s, sim::Buffers layout) {
    Result result;
    // Console, outlet events, arrays and random numbers are global and would otherwise carry over
    // from the run before.
    testhost::clearConsole();
    testhost::outletEvents().clear();
    rng::seed(1);  // as a freshly loaded library
    testhost::deleteAllArrays();
    for (const NamedArray& a : s.arrays) testhost::defineArray(a.name, a.samples);
    testhost::setSampleRate(float(s.sampleRate));
    auto o = sim::create(s.className, s.args);
    testhost::setSampleRate(44100.0f);
    if (!o) return result;
    o->dsp(s.blockSize, float(s.sampleRate), layout, s.channels);
    const int outChannels = o->outputChannels();
    const std::size_t total = std::size_t(s.blocks) * s.blockSize;
    result.outlets.assign(o->signalOutlets(), std::vector<float>(total * outChannels, 0.0f));
    int blocksRun = 0;
    bool running = true;
    for (int b = 0; b < s.blocks; ++b) {
        // Events of a block take effect before its audio is computed.
        for (const Event& e : s.events) {
            if (e.block != b) continue;
            if (e.inlet < 0) {
                // An event with a negative inlet is taken as the audio switch whatever its
                // selector: its first argument must be a float, and zero pauses. Switching on
                // prepares the object again, even if it was already running.
                running = std::get<float>(e.args.at(0)) != 0.0f;
                if (running) o->dsp(s.blockSize, float(s.sampleRate), layout, s.channels);
            } else if (e.selector == "float") o->sendFloat(e.inlet, std::get<float>(e.args.at(0)));
            else if (e.selector == "bang") o->sendBang();
            else o->send(e.selector, e.args);
        }
        // A paused block still uses up its stretch of the input, because the input position
        // follows b, while the output position follows blocksRun and so leaves no gap.
        if (!running) continue;
        std::vector<std::vector<float>> in(s.inputs.size());
        for (size_t j = 0; j < s.inputs.size(); ++j)
            for (int ch = 0; ch < channelsOf(s, int(j)); ++ch)
                for (int i = 0; i < s.blockSize; ++i) {
                    // Start of the channel, plus start of the block, plus sample; past the end of
                    // the input the object gets silence.
                    const size_t at = ch * total + size_t(b) * s.blockSize + i;
                    in[j].push_back(at < s.inputs[j].size() ? s.inputs[j][at] : 0.0f);
                }
        auto out = o->process(in);
        // process returns the channels of one block side by side, while the result keeps them
        // `total` apart: with a total of 640 and blocks of 64, channel 1 of the third block goes
        // to 640 + 128 = 768.
        for (size_t k = 0; k < out.size(); ++k)
            for (int ch = 0; ch < outChannels; ++ch)
                std::copy(out[k].begin() + std::size_t(ch) * s.blockSize,
                          out[k].begin() + std::size_t(ch + 1) * s.blockSize,
                          result.outlets[k].begin() + ch * total + std::size_t(blocksRun) * s.blockSize);
        ++blocksRun;
    }
    // Only the blocks that ran, as Pd captures them.
    if (blocksRun < s.blocks)
        for (auto& v : result.outlets) {
            // Each channel was laid out for the full length, so its unused tail is taken out and
            // the channels move up against each other.
            std::vector<float> kept;
            for (int ch = 0; ch < outChannels; ++ch)
                kept.insert(kept.end(), v.begin() + ch * total, v.begin() + ch * total + std::size_t(blocksRun) * s.blockSize);
            v = std::move(kept);
        }
    result.console = testhost::consoleTexts();
    for (host::Outlet outlet : o->messageOutlets()) {
        std::vector<Message> sent;
        // The events of all outlets lie in one list in the order they were sent; picking out one
        // outlet keeps that order.
        for (const auto& e : testhost::outletEvents()) {
            if (e.outlet != outlet) continue;
            Message m{e.isList ? "list" : "float", {}};
            for (float v : e.values) m.atoms.emplace_back(v);
            sent.push_back(std::move(m));
        }
        result.messages.push_back(std::move(sent));
    }
    // Set only here, so a result for an object that could not be created keeps its default exit
    // code.
    result.exitCode = 0;
    return result;
}

// Runs a patch given as text, without captures: only the exit code and the console of the Result
// are filled in.
Result runPatch(const std::string& patchText, const std::string& extraArgs, bool gui) {
    const std::string dir = makeTempDir("pd");
    std::ofstream(dir + "/patch.pd") << patchText;
    return runAndRead(dir, "patch.pd", 44100, extraArgs, {}, [](Result&) {}, nullptr, true, gui);
}

// Compares messages first, then audio, and stops at the first difference, which it puts into `why`
// unless that is null. Exit codes and consoles are not compared.
bool identical(const Result& a, const Result& b, std::string* why) {
    auto say = [&](const std::string& s) {
        if (why) *why = s;
        return false;
    };
    if (a.outlets.size() != b.outlets.size())
        return say("outlet counts differ: " + std::to_string(a.outlets.size()) + " vs " +
                   std::to_string(b.outlets.size()));
    if (a.messages.size() != b.messages.size())
        return say("message outlet counts differ: " + std::to_string(a.messages.size()) + " vs " +
                   std::to_string(b.messages.size()));
    // Two results without any outlet would otherwise count as equal, and a run that captured
    // nothing would pass.
    if (a.outlets.empty() && a.messages.empty()) return say("no outlet captured");
    for (size_t k = 0; k < a.messages.size(); ++k) {
        const auto &x = a.messages[k], &y = b.messages[k];
        // Going up to the longer of the two lists lets a missing or surplus message show as
        // "(none)" on one side.
        for (size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
            std::ostringstream o;
            o.precision(9);
            o << "message outlet " << k << " message " << i << ": ";
            auto text = [&](const std::vector<Message>& m) {
                if (i >= m.size()) return std::string("(none)");
                std::ostringstream t;
                t.precision(9);
                t << m[i].selector;
                for (const auto& atom : m[i].atoms) {
                    if (const float* f = std::get_if<float>(&atom)) t << ' ' << *f;
                    else t << " '" << std::get<std::string>(atom);
                }
                return t.str();
            };
            bool same = i < x.size() && i < y.size() && x[i].selector == y[i].selector &&
                        x[i].atoms.size() == y[i].atoms.size();
            for (size_t j = 0; same && j < x[i].atoms.size(); ++j) {
                const float *f = std::get_if<float>(&x[i].atoms[j]), *g = std::get_if<float>(&y[i].atoms[j]);
                // the text form keeps no NaN payload
                same = (f && g) ? std::memcmp(f, g, sizeof(float)) == 0 || (std::isnan(*f) && std::isnan(*g))
                                : x[i].atoms[j] == y[i].atoms[j];
            }
            if (!same) return say(o.str() + text(x) + " vs " + text(y));
        }
    }
    for (size_t k = 0; k < a.outlets.size(); ++k) {
        const auto &x = a.outlets[k], &y = b.outlets[k];
        if (x.size() != y.size())
            return say("outlet " + std::to_string(k) + " lengths differ: " + std::to_string(x.size()) + " vs " +
                       std::to_string(y.size()));
        // Bits are compared, not values: a NaN matches the same NaN, and 0 does not match -0.
        for (size_t i = 0; i < x.size(); ++i)
            if (std::memcmp(&x[i], &y[i], sizeof(float)) != 0) {
                std::ostringstream o;
                o.precision(9);
                o << "outlet " << k << " sample " << i << " (block " << i / 64 << "): " << x[i] << " vs " << y[i];
                return say(o.str());
            }
    }
    return true;
}

namespace {

// Pd's capture against the in-process host in every layout; `blocksRun` 0
// when audio runs throughout.
void compareWithSim(const Script& s, const Result& pd, int blocksRun) {
    ASSERT_EQ(pd.exitCode, 0) << joined(pd.console);
    // Length over all channels: 10 blocks of 64 with two channels make 1280.
    const std::size_t samples = std::size_t(blocksRun ? blocksRun : s.blocks) * s.blockSize * outputChannels(s);
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed}) {
        const Result in = runInSim(s, layout);
        ASSERT_EQ(pd.outlets.size(), in.outlets.size()) << s.className;
        // A fresh copy for each layout, since the captures may be cut below and the next layout
        // needs them whole.
        Result captured = pd;
        for (std::size_t k = 0; k < in.outlets.size(); ++k) {
            ASSERT_EQ(in.outlets[k].size(), samples) << s.className << " outlet " << k;
            // After a pause Pd's capture can be longer than the blocks asked about, because the
            // patch runs on for a while before it quits. It must hold at least that many samples,
            // and the rest is cut off.
            if (blocksRun) {
                ASSERT_GE(captured.outlets[k].size(), samples) << s.className << " outlet " << k;
                captured.outlets[k].resize(samples);
            } else {
                ASSERT_EQ(captured.outlets[k].size(), samples) << s.className << " outlet " << k;
            }
        }
        std::string why;
        EXPECT_TRUE(identical(captured, in, &why)) << s.className << " layout " << int(layout) << ": " << why;
    }
}

}  // namespace

// Pd runs once, and its one result is held against the in-process host once for each buffer
// layout.
Result expectPdMatchesSim(const Script& s) {
    SCOPED_TRACE(s.className + ", " + describe(s));
    Result pd = runInPd(s);
    compareWithSim(s, pd, 0);
    return pd;
}

// blocksRun is the number of blocks for which the script's own events leave audio switched on. It
// must not be 0, which compareWithSim takes to mean that there was no pause.
Result expectPdMatchesSimAcrossAPause(const Script& s, int blocksRun) {
    SCOPED_TRACE(s.className + ", " + describe(s));
    Result pd = runInPd(s);
    compareWithSim(s, pd, blocksRun);
    return pd;
}

void expectPdMatchesSimAndSounds(const std::vector<Script>& scripts, float minPeak) {
    for (const auto& s : scripts)
        EXPECT_GT(peakOf(expectPdMatchesSim(s)), minPeak) << s.className << ", " << describe(s);
}

// Only Pd is given the input; the in-process host plays the script as it was passed in. Equal
// output therefore shows that the signal at the inlet made no difference.
Result expectFirstInletIgnoredInPd(const Script& open, const std::vector<float>& input) {
    SCOPED_TRACE(open.className + " fed at its first inlet");
    Script fed = open;
    fed.inputs = {input};
    Result pd = runInPd(fed);
    EXPECT_EQ(pd.exitCode, 0) << joined(pd.console);
    for (auto layout : {sim::Buffers::Separate, sim::Buffers::InPlace, sim::Buffers::Crossed}) {
        std::string why;
        EXPECT_TRUE(identical(pd, runInSim(open, layout), &why)) << "layout " << int(layout) << ": " << why;
    }
    return pd;
}

// Plays the abstraction named after the class with "-phrase" added, found through the examples
// folder on the path, and captures its first outlet. The connect lines count objects from 0 in the
// order written: phrase, capture, loadbang, audio on, delay, quit. The delay has no unit given and
// so counts milliseconds.
Result renderPhrase(const std::string& className, int milliseconds) {
    const std::string dir = makeTempDir("pd");
    const std::string capture = dir + "/out.raw";
    const std::string patch = "#N canvas 0 0 600 400 12;\n"
                              "#X obj 10 10 " + className + "-phrase;\n"
                              "#X obj 10 60 zcapture~ " + capture + ";\n"
                              "#X obj 200 10 loadbang;\n"
                              "#X msg 200 40 \\; pd dsp 1;\n"
                              "#X obj 200 70 delay " + std::to_string(milliseconds) + ";\n"
                              "#X msg 200 100 \\; pd quit;\n"
                              "#X connect 0 0 1 0;\n#X connect 2 0 3 0;\n#X connect 2 0 4 0;\n#X connect 4 0 5 0;\n";
    std::ofstream(dir + "/patch.pd") << patch;
    // A phrase's vanilla objects (mtof, osc~) compute with each Pd's own C
    // library: on Windows its samples are not Linux's.
    return runAndRead(dir, "patch.pd", 44100, "-path " + quote(std::string(ZEMBRATI_SOURCE_DIR) + "/examples"), {},
                      [&](Result& r) { r.outlets.push_back(readRaw(capture)); }, nullptr, false);
}

// Four seconds are rendered but only three are required, which leaves room for the start and end
// of the run. The sound must be finite, louder than minRms and below full scale at its peak.
void expectPhrasePlays(const std::string& className, double minRms) {
    const Result r = renderPhrase(className, 4000);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(noErrors(r));
    const auto& y = r.outlets.at(0);
    ASSERT_GE(y.size(), std::size_t(3 * 44100));
    ASSERT_TRUE(itest::allFinite(y));
    const auto s = itest::stats(y);
    EXPECT_GT(s.rms, minRms);
    EXPECT_LT(s.peak, 1.0);
}

// A class whose first argument is a symbol gets a placeholder name behind it; a class the host
// does not know is returned as it is.
std::string boxText(const std::string& className) {
    const zpd::ClassDesc* d = sim::describe(className);
    const bool needsName = d && d->ctorArgCount > 0 && d->ctorArgs[0] == zpd::Arg::Symbol;
    return needsName ? className + " some-name" : className;
}

std::string describe(const Script& s) {
    return std::to_string(s.sampleRate) + " Hz, block " + std::to_string(s.blockSize);
}

// Looks at the first outlet only. No outlets, or a start past the end, give 0, and NaN samples are
// passed over because no comparison with them is true.
float peakOf(const Result& r, std::size_t from) {
    float m = 0;
    if (r.outlets.empty()) return m;
    for (std::size_t i = from; i < r.outlets[0].size(); ++i) m = std::max(m, std::fabs(r.outlets[0][i]));
    return m;
}

// The step is the phase advance in radians for each sample, that is 2 pi times the frequency
// divided by the sample rate.
std::vector<float> sine(std::size_t count, float step, float amplitude) {
    std::vector<float> v(count);
    for (std::size_t i = 0; i < count; ++i) v[i] = amplitude * std::sin(step * float(i));
    return v;
}

::testing::AssertionResult printed(const Result& r, const std::string& line) {
    // The whole line has to match; a line that merely contains the text does not count.
    if (std::find(r.console.begin(), r.console.end(), line) != r.console.end()) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no line \"" << line << "\" in\n" << joined(r.console);
}

::testing::AssertionResult noErrors(const Result& r) {
    // Stops at the first line that holds either text anywhere in it and returns that line as the
    // failure message; upper and lower case matter.
    for (const auto& line : r.console)
        if (line.find("error") != std::string::npos || line.find("couldn't create") != std::string::npos)
            return ::testing::AssertionFailure() << line;
    return ::testing::AssertionSuccess();
}

}  // namespace pdtest
