// The test twin of the host layer: captures console lines, counts memory
// and can make allocations fail.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace testhost {

struct Line {
    bool isError;
    std::string text;
};

std::vector<Line>& console();
std::vector<std::string> consoleTexts();  // texts only, errors prefixed "error: " as Pd prints them
void clearConsole();

// Make the next `count` allocations fail (count 0 cancels).
void failNextAllocations(int count = 1);
// Let `passing` allocations succeed, then make `count` fail.
void failAllocationsAfter(int passing, int count = 1);
std::size_t liveBytes();
std::size_t liveBlocks();
// Releases whose size or pointer did not match a live allocation.
int badReleases();
void resetMemory();  // forgets every record (does not free)

void setSampleRate(float sr);

struct OutletEvent {
    void* outlet;
    std::vector<float> values;  // one value for a float, several for a list
    bool isList;
};
std::vector<OutletEvent>& outletEvents();

}  // namespace testhost
