#include "host_test.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "host/host.h"

namespace {
std::vector<testhost::Line> gConsole;
std::map<void*, std::size_t> gLive;
int gFailCount = 0;
int gPassCount = 0;  // allocations that succeed before the failing ones
int gBadReleases = 0;
float gSampleRate = 44100.0f;
std::vector<testhost::OutletEvent> gOutletEvents;

std::string format(const char* fmt, va_list ap) {
    char buffer[2048];
    std::vsnprintf(buffer, sizeof buffer, fmt, ap);
    return buffer;
}
}  // namespace

namespace host {

void post(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    gConsole.push_back({false, format(fmt, ap)});
    va_end(ap);
}

void error(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    gConsole.push_back({true, format(fmt, ap)});
    va_end(ap);
}

void* allocate(std::size_t bytes) {
    if (gFailCount > 0) {
        if (gPassCount > 0) {
            --gPassCount;
        } else {
            --gFailCount;
            return nullptr;
        }
    }
    void* p = std::calloc(bytes ? bytes : 1, 1);
    if (p) gLive[p] = bytes;
    return p;
}

void release(void* block, std::size_t bytes) {
    auto it = gLive.find(block);
    if (it == gLive.end() || it->second != bytes) {
        ++gBadReleases;
        return;  // leave it: a mismatched release is the fault under test
    }
    gLive.erase(it);
    std::free(block);
}

float sampleRate() { return gSampleRate; }

void outletFloat(Outlet outlet, float value) { gOutletEvents.push_back({outlet, {value}, false}); }

void outletList(Outlet outlet, int count, const float* values) {
    gOutletEvents.push_back({outlet, std::vector<float>(values, values + count), true});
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

std::size_t liveBytes() {
    std::size_t total = 0;
    for (const auto& [p, n] : gLive) total += n;
    return total;
}

std::size_t liveBlocks() { return gLive.size(); }
int badReleases() { return gBadReleases; }

void resetMemory() {
    gLive.clear();
    gBadReleases = 0;
    gFailCount = 0;
    gPassCount = 0;
}

void setSampleRate(float sr) { gSampleRate = sr; }
std::vector<OutletEvent>& outletEvents() { return gOutletEvents; }

}  // namespace testhost
