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
// The binding's memory for an object's signals (float copies of a 64-bit
// host's vectors), counted apart from liveBytes(); it can be refused too.
std::size_t liveSignalBytes();
void failSignalAllocations(bool fail = true);

void setSampleRate(float sr);

// Perform routines must not allocate, release, post or send: Object::tick
// marks the time they run, and what they ask of the host meanwhile is counted.
struct PerformCalls {
    int allocations = 0, releases = 0, lines = 0, outlets = 0;
};
void setPerforming(bool on);
bool performing();
PerformCalls performCalls();
void clearPerformCalls();

struct OutletEvent {
    void* outlet;
    std::vector<float> values;  // one value for a float, several for a list
    bool isList;
};
std::vector<OutletEvent>& outletEvents();

// Named arrays, as the host gives them to host::findArray. Each definition
// makes a new array with a new handle; elements are host words, as in Pd,
// their bytes beyond the float holding NaN.
void defineArray(const std::string& name, const std::vector<float>& samples);
// Moves the samples to new memory of `length` elements (at least 1, as in
// Pd), keeping the leading ones; new elements are 0.
void resizeArray(const std::string& name, int length);
void renameArray(const std::string& from, const std::string& to);
// Frees the samples; the handle stays recognisable as a dead one.
void deleteArray(const std::string& name);
// host::arraySamples fails for this array (as for one without plain floats).
void setArrayUnreadable(const std::string& name, bool unreadable = true);
// host::arraySamples called with the handle of a deleted array.
int deadArrayUses();
void deleteAllArrays();

}  // namespace testhost
