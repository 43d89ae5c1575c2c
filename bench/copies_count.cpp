// One playing case of a class with two copies of its perform routine, run
// for a given count of samples in the copy asked for, through the in-process
// host: the program bench/arm64-copies.sh counts the instructions of, under
// qemu, at two lengths (their difference is the case's blocks alone).
//   zembrati_copies                        lists the cases
//   zembrati_copies CASE first|second SAMPLES  plays SAMPLES / the case's block size blocks
// prints the loudest sample played, so that a silent case shows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/cpu.h"
#include "host_test.h"
#include "sim.h"

namespace {

using Messages = std::vector<std::pair<const char*, float>>;

void send(sim::Object& o, const Messages& messages) {
    for (const auto& [selector, value] : messages) {
        if (std::strcmp(selector, "float") == 0) o.sendFloat(0, value);
        else if (std::strcmp(selector, "bang") == 0) o.sendBang();
        else o.send(selector, {value});  // a mode message takes no argument and ignores it
    }
}

enum class Again {
    Never,    // set once, then played on (1 s of it before the count)
    Message,  // the settings sent again every `every` blocks (a re-pluck)
    Restore,  // the record restored every `every` blocks (kept shaking, as bench_shakers)
};

struct Case {
    const char* name;
    const char* className;
    Messages settings;
    Again again = Again::Never;
    int every = 0;
    int blockSize = 64;
};

constexpr float kRate = 44100.0f;
constexpr int kSecond = 44100 / 64;

const Case kCases[] = {
    {"flute", "flute~", {{"float", 0.9f}, {"jd", 0.32f}}},
    {"clarinet", "clarinet~", {{"float", -0.3f}, {"maxPressure", 0.8f}, {"freq", 440}}},
    {"brass", "brass~", {{"float", 0.85f}, {"maxPressure", 0.15f}, {"vibrGain", 0.01f}, {"freq", 392}}},
    {"brass-high", "brass~", {{"float", 0.85f}, {"maxPressure", 1.0f}, {"vibrGain", 0.01f}, {"freq", 1568}}},
    {"blotar", "blotar~",
     {{"freq", 440}, {"jd", 880}, {"jr", 0.3f}, {"er", 0.7f}, {"ng", 0.02f}, {"va", 0.02f}, {"vf", 5}, {"bp", 0.9f}}},
    {"bowed", "bowed~", {{"va", 0.05f}}},
    {"bowed-high", "bowed~", {{"va", 0.05f}, {"freq", 1760}}},
    {"bowed-still", "bowed~", {{"va", 0.0f}}},
    {"bowedbar", "bowedbar~", {{"float", 3.0f}, {"bpos", 0.8f}, {"bv", 0.1f}}},
    {"bowedbar-high", "bowedbar~", {{"float", 3.0f}, {"bpos", 0.8f}, {"bv", 0.1f}, {"freq", 1760}}},
    {"mandolin", "mandolin~", {{"stringDamping", 0.995f}, {"bodySize", 1}, {"freq", 220}, {"bang", 0}},
     Again::Message, 128},
    {"mandolin-high", "mandolin~", {{"stringDamping", 0.995f}, {"bodySize", 1}, {"freq", 1760}, {"bang", 0}},
     Again::Message, 128},
    {"bamboo", "bamboo~", {{"shake_max", 10}}, Again::Restore, 32},
    {"cabasa", "cabasa~", {{"shake_max", 10}}, Again::Restore, 32},
    {"sleigh", "sleigh~", {{"shake_max", 10}}, Again::Restore, 32},
    {"guiro", "guiro~", {{"shake_damp", 0}, {"shake_max", 0.5f}}, Again::Restore, 32},
    {"sekere", "sekere~", {{"shake_max", 10}}, Again::Restore, 32},
    {"tamb", "tamb~", {{"shake_max", 10}}, Again::Restore, 32},
    {"shaker", "shaker~", {{"shake_speed", 5}, {"shake_max", 30}}, Again::Restore, 32},
    {"metashake", "metashake~", {{"shake_max", 10}}, Again::Restore, 32},
    {"metashake-tambourine", "metashake~", {{"tambourine", 0}, {"shake_max", 10}}, Again::Restore, 32},
    {"terrain", "terrain~", {}},
    {"terrain-block4", "terrain~", {}, Again::Never, 0, 4},
};

// terrain~ reads a 16-row terrain of 512-sample rows at positions that sweep
// it (as bench_utilities); the others play with their inputs at 0.
std::unique_ptr<sim::Object> make(const Case& c, std::vector<std::vector<float>>& in) {
    testhost::setSampleRate(kRate);
    const bool terrain = std::strcmp(c.className, "terrain~") == 0;
    std::vector<sim::Arg> args;
    if (terrain) {
        std::vector<float> land(512 * 16);
        for (std::size_t i = 0; i < land.size(); ++i) land[i] = std::sin(0.01f * float(i));
        testhost::defineArray("copies-land", land);
        args = {std::string("copies-land"), 512.0f, 16.0f};
    }
    auto o = sim::create(c.className, args);
    o->dsp(c.blockSize, kRate);
    in.assign(o->signalInlets(), std::vector<float>(c.blockSize));
    for (std::size_t j = 0; terrain && j < in.size(); ++j)
        for (int i = 0; i < c.blockSize; ++i) in[j][i] = 0.5f + 0.45f * std::sin(0.1f * float(i) * float(j + 1));
    o->process(in);  // the inputs stay in the host's vectors for tick()
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        for (const Case& c : kCases) std::printf("%s\n", c.name);
        return argc == 1 ? 0 : 2;
    }
    const Case* c = nullptr;
    for (const Case& k : kCases)
        if (std::strcmp(k.name, argv[1]) == 0) c = &k;
    const bool second = std::strcmp(argv[2], "second") == 0;
    const int blocks = std::atoi(argv[3]) / (c ? c->blockSize : 1);
    if (!c || (!second && std::strcmp(argv[2], "first") != 0) || blocks < 0) {
        std::fprintf(stderr, "usage: %s CASE first|second SAMPLES\n", argv[0]);
        return 2;
    }
    if (second && !cpu::secondCopiesRun()) {
        std::fprintf(stderr, "the second copies do not run here\n");
        return 1;
    }
    cpu::forced = second ? cpu::Copy::Second : cpu::Copy::First;
    std::vector<std::vector<float>> in;
    auto o = make(*c, in);
    send(*o, c->settings);
    std::vector<char> saved;
    const std::size_t bytes = sim::describe(c->className)->recordBytes;
    if (c->again == Again::Restore) {
        o->tick();
        saved.assign(static_cast<char*>(o->record()), static_cast<char*>(o->record()) + bytes);
    } else if (c->again == Again::Never) {
        for (int b = 0; b < kSecond * 64 / c->blockSize; ++b) o->tick();
    }
    for (int b = 0; b < blocks; ++b) {
        if (c->every && b % c->every == c->every - 1) {
            if (c->again == Again::Message) send(*o, c->settings);
            else std::memcpy(o->record(), saved.data(), bytes);
        }
        o->tick();
    }
    float loudest = 0.0f;
    // then a stretch as it went on (not counted: the same at every length)
    for (int b = 0; b < 32 * 64 / c->blockSize; ++b) {
        if (c->again == Again::Restore && b % c->every == c->every - 1) std::memcpy(o->record(), saved.data(), bytes);
        const auto played = o->process(in);
        for (float y : played[0]) loudest = std::fabs(y) > loudest ? std::fabs(y) : loudest;
    }
    std::printf("%g\n", loudest);
    return 0;
}
