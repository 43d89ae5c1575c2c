// Runs the fuzzer's inputs without the fuzzing engine: with any compiler, for
// the corpora and the regressions in the test suite, and for coverage.
//   zembrati-fuzz-replay CLASS FILE-OR-FOLDER...   runs each input once
//   zembrati-fuzz-replay --write-seeds FOLDER      writes FOLDER/<class>/<seed> for every class
//   zembrati-fuzz-replay --check-corpus FOLDER     fails unless every class has seeds there
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fuzz_input.h"
#include "sim.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using fuzz::Writer;

// The creation: host rate 44100, no refused allocation, the arguments given
// (0, or the empty symbol, for the rest).
void creation(Writer& w, const zpd::ClassDesc& d, const std::vector<float>& numbers, int refuse = 255) {
    w.rate(44100).byte(refuse);
    std::size_t next = 0;
    for (int i = 0; i < d.ctorArgCount; ++i) {
        if (d.ctorArgs[i] == zpd::Arg::Symbol) w.symbol("t1");
        else w.number(next < numbers.size() ? numbers[next++] : 0.0f);
    }
}

void restart(Writer& w, int block, float rate, int layout = 0) { w.op(fuzz::Restart).blockSize(block).rate(rate).byte(layout); }

void blocks(Writer& w, const zpd::ClassDesc& d, int count, int inlets, fuzz::Source source, int seed = 1) {
    if (!d.dsp) return;
    w.op(fuzz::Blocks).byte(count - 1);
    for (int b = 0; b < count; ++b)
        for (int i = 0; i < inlets; ++i) {
            w.byte(source);
            if (source == fuzz::Noise) w.byte(seed + b);
            if (source == fuzz::Constant) w.number(0.5f);
            if (source == fuzz::EdgeCycle) w.byte(seed + b);
        }
}

void message(Writer& w, const zpd::ClassDesc& d, int m, float value) {
    w.op(fuzz::Message).byte(m);
    const zpd::MethodDesc& md = d.methods[m];
    if (md.argCount == 1 && md.args[0] == zpd::Arg::List) {
        // A short list of breakpoints or partials.
        const float list[] = {value, 1, 0.5f, 0.25f, 3, -1, 0.1f};
        w.byte(7);
        for (float v : list) w.number(v);
        return;
    }
    for (int a = 0; a < md.argCount; ++a) {
        if (md.args[a] == zpd::Arg::Symbol) w.symbol("t1");
        else w.number(value);
    }
}

std::vector<std::vector<std::uint8_t>> seedsFor(const std::string& name) {
    const zpd::ClassDesc& d = *sim::describe(name);
    const auto probe = sim::create(name);
    const int inlets = probe->signalInlets();
    std::vector<std::vector<std::uint8_t>> seeds;

    // Made with its defaults, played, each message once with a plain value.
    Writer plain;
    creation(plain, d, {});
    restart(plain, 64, 44100);
    plain.op(fuzz::Bang).op(fuzz::InletFloat).byte(0).number(1);
    blocks(plain, d, 8, inlets, fuzz::Noise);
    for (int m = 0; m < d.methodCount; ++m) {
        message(plain, d, m, m % 2 ? 0.5f : 440.0f);
        plain.op(fuzz::Bang);
        blocks(plain, d, 2, inlets, fuzz::Noise, m);
    }
    seeds.push_back(plain.bytes);

    // Every message and inlet with edge values, edge signals between them.
    Writer edges;
    creation(edges, d, {-1.0f, 1e9f, 0.5f});
    restart(edges, 64, 44100);
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), -1.0f, 1e9f, 0.0f,
                            std::numeric_limits<float>::infinity(), 1e-40f};
    int cycle = 0;
    for (float v : values) {
        for (int m = 0; m < d.methodCount; ++m) message(edges, d, m, v);
        for (int i = 0; i < probe->inletCount(); ++i) edges.op(fuzz::InletFloat).byte(i).number(v);
        edges.op(fuzz::Bang);
        blocks(edges, d, 2, inlets, fuzz::EdgeCycle, cycle += 11);
    }
    seeds.push_back(edges.bytes);

    // DSP restarts at the extremes of block size and rate, on both code paths
    // and with the buffers shared.
    Writer restarts;
    creation(restarts, d, {2.0f, 3.0f, 1.0f});
    restarts.op(fuzz::Bang);
    restart(restarts, 1, 768000);
    blocks(restarts, d, 8, inlets, fuzz::Noise);
    restart(restarts, 8192, 1, 4);
    blocks(restarts, d, 2, inlets, fuzz::Noise);
    restart(restarts, 3, 22050, 1);
    restarts.op(fuzz::Bang);
    blocks(restarts, d, 4, inlets, fuzz::Impulse);
    restart(restarts, 1000, 192000, 2);
    blocks(restarts, d, 2, inlets, fuzz::Ramp);
    seeds.push_back(restarts.bytes);

    // Every block size of the table in turn, each at a rate of its own.
    Writer sizes;
    creation(sizes, d, {});
    sizes.op(fuzz::Bang);
    const auto& rates = fuzz::rateTable();
    for (int k = 0; k < int(fuzz::blockTable().size()); ++k) {
        const int n = fuzz::blockTable()[std::size_t(k)];
        if (n > 1024) continue;  // the restarts above have the largest
        restart(sizes, n, rates[std::size_t(k) % rates.size()], (k + 1) % 8);
        blocks(sizes, d, 2, inlets, k % 2 ? fuzz::EdgeCycle : fuzz::Noise, k + 1);
    }
    seeds.push_back(sizes.bytes);

    // Refused allocations at creation, at a recreation, at a restart and at each message.
    Writer refused;
    creation(refused, d, {}, 0);
    restart(refused, 64, 44100);
    blocks(refused, d, 2, inlets, fuzz::Noise);
    refused.op(fuzz::Recreate);
    creation(refused, d, {100.0f, 2.0f}, 1);
    refused.op(fuzz::Refuse).byte(0).byte(0);
    restart(refused, 128, 48000);
    for (int m = 0; m < d.methodCount; ++m) {
        refused.op(fuzz::Refuse).byte(0).byte(0);
        message(refused, d, m, 2000.0f);
    }
    refused.op(fuzz::Bang);
    blocks(refused, d, 2, inlets, fuzz::Noise);
    seeds.push_back(refused.bytes);

    // Arrays made, read, resized, renamed, made unreadable and deleted under the object.
    Writer arrays;
    creation(arrays, d, {64.0f, 4.0f});
    arrays.op(fuzz::ArrayChange).byte(fuzz::Define).symbol("t1").byte(0).byte(0x10).byte(0).number(0.5f);
    restart(arrays, 64, 44100);
    blocks(arrays, d, 2, inlets, fuzz::Ramp);
    const std::pair<int, int> changes[] = {{fuzz::Resize, 7}, {fuzz::Rename, 0}, {fuzz::Unreadable, 1}, {fuzz::Delete, 0}};
    for (auto [what, operand] : changes) {
        arrays.op(fuzz::ArrayChange).byte(what).symbol("t1");
        if (what == fuzz::Resize) arrays.byte(0).byte(operand);
        else if (what == fuzz::Rename) arrays.symbol("t2");
        else if (what == fuzz::Unreadable) arrays.byte(operand);
        blocks(arrays, d, 2, inlets, fuzz::Ramp);
        for (int m = 0; m < d.methodCount; ++m)
            if (d.methods[m].argCount == 1 && d.methods[m].args[0] == zpd::Arg::Symbol) message(arrays, d, m, 0);
        blocks(arrays, d, 1, inlets, fuzz::Ramp);
    }
    seeds.push_back(arrays.bytes);
    return seeds;
}

int writeSeeds(const fs::path& folder) {
    for (const std::string& name : sim::classNames()) {
        const fs::path dir = folder / name;
        fs::create_directories(dir);
        int k = 0;
        for (const auto& seed : seedsFor(name)) {
            std::ofstream out(dir / ("seed-" + std::to_string(++k)), std::ios::binary);
            out.write(reinterpret_cast<const char*>(seed.data()), std::streamsize(seed.size()));
        }
    }
    return 0;
}

int checkCorpus(const fs::path& folder) {
    int missing = 0;
    for (const std::string& name : sim::classNames())
        if (!fs::is_directory(folder / name) || fs::is_empty(folder / name)) {
            std::fprintf(stderr, "no seeds for %s in %s\n", name.c_str(), folder.c_str());
            ++missing;
        }
    return missing ? 1 : 0;
}

void runFile(const fs::path& file) {
    std::ifstream f(file, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--write-seeds") return writeSeeds(argv[2]);
    if (argc == 3 && std::string(argv[1]) == "--check-corpus") return checkCorpus(argv[2]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CLASS FILE-OR-FOLDER... | --write-seeds FOLDER\n", argv[0]);
        return 2;
    }
    setenv("ZEMBRATI_FUZZ_CLASS", argv[1], 1);
    LLVMFuzzerInitialize(&argc, &argv);
    int inputs = 0;
    for (int a = 2; a < argc; ++a) {
        const fs::path p = argv[a];
        if (!fs::exists(p)) continue;  // a class with no regressions yet
        if (fs::is_directory(p)) {
            std::vector<fs::path> files;
            for (const auto& e : fs::directory_iterator(p))
                if (e.is_regular_file()) files.push_back(e.path());
            std::sort(files.begin(), files.end());
            for (const auto& file : files) runFile(file), ++inputs;
        } else {
            runFile(p), ++inputs;
        }
    }
    std::printf("%s: %d inputs run\n", argv[1], inputs);
    return 0;
}
