/*
 * Implements the host functions on plain global state, which the testhost functions set up and
 * read back. Memory goes through two ledgers of live blocks and sizes, so leaks and mismatched
 * releases show up as numbers. Console lines and outlet messages are stored instead of printed or
 * sent, and calls made while the performing flag is on are tallied. Named arrays are kept in a
 * list that outlives their deletion, which lets a stale handle be recognised. The state is shared
 * by the whole process and has no locking, so tests have to clear or compare it themselves.
 */
#include "host_test.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "host/host.h"

namespace {
std::vector<testhost::Line> gConsole;
std::map<void*, std::size_t> gLive;
std::map<void*, std::size_t> gSignalLive;  // the binding's signal memory
bool gFailSignals = false;
int gFailCount = 0;
// Counted down only while gFailCount is above 0.
int gPassCount = 0;  // allocations that succeed before the failing ones
int gBadReleases = 0;
float gSampleRate = 44100.0f;
std::vector<testhost::OutletEvent> gOutletEvents;
bool gPerforming = false;
testhost::PerformCalls gPerformCalls;

struct TestArray {
    std::string name;
    std::unique_ptr<host::ArrayWord[]> storage;
    int length = 0;
    bool dead = false, unreadable = false;

    // Each word's bytes beyond its float hold NaNs, so a reader that steps
    // by floats rather than words reads garbage.
    void fill(const std::vector<float>& samples) {
        // An array has at least one element: empty input gives a single 0.
        length = samples.empty() ? 1 : int(samples.size());
        storage = std::make_unique<host::ArrayWord[]>(std::size_t(length));
        for (int i = 0; i < length; ++i) {
            auto* bytes = reinterpret_cast<float*>(&storage[i]);
            for (std::size_t k = 0; k < sizeof(host::ArrayWord) / sizeof(float); ++k)
                bytes[k] = std::numeric_limits<float>::quiet_NaN();
            // Written after the NaN fill, which covers the whole word including its float.
            storage[i].f = i < int(samples.size()) ? samples[i] : 0.0f;
        }
    }
};
// Dead arrays stay listed, so that every handle ever given out is distinct.
std::vector<std::unique_ptr<TestArray>> gArrays;
int gDeadArrayUses = 0;

// Searches from the newest, so defining a name again hides the older array, and deleting the newer
// one brings the older back into view.
TestArray* liveArray(const std::string& name) {
    for (auto it = gArrays.rbegin(); it != gArrays.rend(); ++it)
        if (!(*it)->dead && (*it)->name == name) return it->get();
    return nullptr;
}

void* remember(std::map<void*, std::size_t>& live, std::size_t bytes) {
    // A request for 0 bytes still gets a distinct pointer, recorded with size 0, so it has to be
    // released with size 0 too.
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (p) live[p] = bytes;
    return p;
}

// Frees only when both pointer and size match the ledger. A null, foreign or already released
// block is counted as a bad release.
void forget(std::map<void*, std::size_t>& live, void* block, std::size_t bytes) {
    auto it = live.find(block);
    if (it == live.end() || it->second != bytes) {
        ++gBadReleases;
        return;  // leave it: a mismatched release is the fault under test
    }
    live.erase(it);
    std::free(block);
}

std::size_t total(const std::map<void*, std::size_t>& live) {
    std::size_t bytes = 0;
    for (const auto& [p, n] : live) bytes += n;
    return bytes;
}

std::string format(const char* fmt, va_list ap) {
    // Longer messages are cut to 2047 characters.
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    return buffer;
}
}  // namespace

namespace host {

namespace {
void line(bool isError, const char* fmt, va_list ap) {
    // Quiet lines are dropped before the tally, so they do not count as posted while performing.
    // The outlet functions below count first and then check.
    if (quiet()) return;
    gPerformCalls.lines += gPerforming;
    gConsole.push_back({isError, format(fmt, ap)});
}
}  // namespace

void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    line(false, fmt, ap);
    va_end(ap);
}

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    line(true, fmt, ap);
    va_end(ap);
}

void* allocate(std::size_t bytes) {
    // Counts attempts, so a refused allocation is included.
    gPerformCalls.allocations += gPerforming;
    // After failAllocationsAfter(2, 1), two calls succeed, the third returns null and the fourth
    // succeeds again.
    if (gFailCount > 0) {
        if (gPassCount > 0) {
            --gPassCount;
        } else {
            --gFailCount;
            return nullptr;
        }
    }
    return remember(gLive, bytes);
}

void release(void* block, std::size_t bytes) {
    gPerformCalls.releases += gPerforming;
    forget(gLive, block, bytes);
}

// Signal memory has its own ledger and failure switch, and stays out of the perform tally.
void* allocateSignals(std::size_t bytes) { return gFailSignals ? nullptr : remember(gSignalLive, bytes); }
void releaseSignals(void* block, std::size_t bytes) { forget(gSignalLive, block, bytes); }

float sampleRate() { return gSampleRate; }

void outletFloat(Outlet outlet, float value) {
    gPerformCalls.outlets += gPerforming;
    if (!quiet()) gOutletEvents.push_back({outlet, {value}, false});
}

void outletList(Outlet outlet, int count, const float* values) {
    gPerformCalls.outlets += gPerforming;
    if (!quiet()) gOutletEvents.push_back({outlet, std::vector<float>(values, values + count), true});
}

// The handle is the address of the string in the set. Set nodes do not move, so equal names give
// the same lasting handle.
Symbol symbol(const char* name) {
    static std::set<std::string> names;
    return &*names.insert(name).first;
}

const char* symbolName(Symbol name) { return static_cast<const std::string*>(name)->c_str(); }

Array findArray(Symbol name) { return liveArray(*static_cast<const std::string*>(name)); }

// `array` must be a handle from findArray. A dead one can still be read because its entry stays
// listed; `out` is written only on success.
bool arraySamples(Array array, ArraySamples* out) {
    const auto* a = static_cast<const TestArray*>(array);
    if (a->dead) {
        ++gDeadArrayUses;
        return false;
    }
    if (a->unreadable) return false;
    *out = {a->storage.get(), a->length};
    return true;
}

}  // namespace host

namespace testhost {

std::vector<Line>& console() { return gConsole; }

std::vector<std::string> consoleTexts() {
    std::vector<std::string> out;
    for (const auto& line : gConsole) out.push_back(line.isError ? "error: " + line.text : line.text);
    return out;
}

void clearConsole() { gConsole.clear(); }
void failNextAllocations(int count) { failAllocationsAfter(0, count); }
void failAllocationsAfter(int passing, int count) {
    gPassCount = passing;
    gFailCount = count;
}

std::size_t liveBytes() { return total(gLive); }

std::size_t liveBlocks() { return gLive.size(); }
std::size_t liveSignalBytes() { return total(gSignalLive); }
void failSignalAllocations(bool fail) { gFailSignals = fail; }
int badReleases() { return gBadReleases; }

// Blocks still held are forgotten, so releasing one afterwards counts as a bad release.
void resetMemory() {
    gLive.clear();
    gSignalLive.clear();
    gFailSignals = false;
    gBadReleases = 0;
    gFailCount = 0;
    gPassCount = 0;
}

void setSampleRate(float sr) { gSampleRate = sr; }
void setPerforming(bool on) { gPerforming = on; }
bool performing() { return gPerforming; }
PerformCalls performCalls() { return gPerformCalls; }
void clearPerformCalls() { gPerformCalls = {}; }
std::vector<OutletEvent>& outletEvents() { return gOutletEvents; }

void defineArray(const std::string& name, const std::vector<float>& samples) {
    auto a = std::make_unique<TestArray>();
    a->name = name;
    a->fill(samples);
    gArrays.push_back(std::move(a));
}

// The handle stays the same but the storage is replaced, so sample pointers obtained earlier
// become invalid. Resizing {1, 2, 3} to 5 gives 1, 2, 3, 0, 0. An unknown name does nothing.
void resizeArray(const std::string& name, int length) {
    TestArray* a = liveArray(name);
    if (!a) return;
    std::vector<float> kept(length < 1 ? 1 : length, 0.0f);
    for (int i = 0; i < a->length && i < int(kept.size()); ++i) kept[i] = float(a->storage[i].f);
    a->fill(kept);
}

void renameArray(const std::string& from, const std::string& to) {
    if (TestArray* a = liveArray(from)) a->name = to;
}

// Frees the samples at once but keeps the entry, so arraySamples can count later uses of the
// handle.
void deleteArray(const std::string& name) {
    if (TestArray* a = liveArray(name)) {
        a->dead = true;
        a->storage.reset();
    }
}

void setArrayUnreadable(const std::string& name, bool unreadable) {
    if (TestArray* a = liveArray(name)) a->unreadable = unreadable;
}

int deadArrayUses() { return gDeadArrayUses; }

// Entries stay listed here too, and the count of dead uses is not reset.
void deleteAllArrays() {
    for (auto& a : gArrays) {
        a->dead = true;
        a->storage.reset();
    }
}

}  // namespace testhost
