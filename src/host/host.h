// The only doorway to the host: console, memory, sample rate and message outlets.
// The library build forwards these to Pd; the test build captures and counts them.
#pragma once
#include <cstddef>
#include <cstdint>

// The host's float size, a build choice: 32 (Pd) or 64 (Pd64). Only this
// layer and the binding layer see it; the classes compute in float.
#ifndef ZEMBRATI_FLOATSIZE
#define ZEMBRATI_FLOATSIZE 32
#endif

namespace host {

#if ZEMBRATI_FLOATSIZE == 64
using Float = double;
#elif ZEMBRATI_FLOATSIZE == 32
using Float = float;
#else
#error "ZEMBRATI_FLOATSIZE is 32 or 64"
#endif

void post(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// nullptr when memory is exhausted; the block comes cleared to zero (Pd's getbytes
// clears it, and so does the test twin); release() must be given the requested size
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes);

// Memory the binding layer keeps with an object (float copies of a wider
// host's vectors, the records of its channel copies): as allocate() and
// release(), counted apart from what the class itself holds.
void* allocateSignals(std::size_t bytes);
void releaseSignals(void* block, std::size_t bytes);

float sampleRate();

// While one lives, the console and the message outlets hear nothing: what an
// object's channel copies post and send is dropped.
struct Quiet {
    Quiet();
    ~Quiet();
    Quiet(const Quiet&) = delete;
};
bool quiet();

// A function of the running host looked up by name, or nullptr where this
// host has none (functions newer hosts added).
void (*hostFunction(const char* name))();

// Message outlets, created through the binding layer's Ports.
using Outlet = void*;
void outletFloat(Outlet outlet, float value);
void outletList(Outlet outlet, int count, const float* values);

// Named arrays of the patch, for reading. A handle is only good while its
// array lives: check that its name still gives it before each use.
using Symbol = const void*;
using Array = const void*;
Symbol symbol(const char* name);
const char* symbolName(Symbol name);
// The array bound to the name, or nullptr.
Array findArray(Symbol name);
// An element of an array as the host stores it: a host float in a word
// that could also hold a pointer.
union ArrayWord {
    Float f;
    const void* p;
};
// The array's samples, element i read as at(i) for i below length.
struct ArraySamples {
    const ArrayWord* words;
    int length;
    float at(std::int64_t i) const { return float(words[i].f); }
    // The same array seen from element `by` on: its at(i) is at(by + i) here.
    ArraySamples shifted(std::int64_t by) const { return {words + by, int(length - by)}; }
};
// False when the host cannot give them (the array does not hold plain floats).
bool arraySamples(Array array, ArraySamples* out);

}  // namespace host
