// The only doorway to the host: console, memory, sample rate and message outlets.
// The library build forwards these to Pd; the test build captures and counts them.
#pragma once
#include <cstddef>

namespace host {

void post(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// nullptr when memory is exhausted; release() must be given the requested size
void* allocate(std::size_t bytes);
void release(void* block, std::size_t bytes);

float sampleRate();

// Message outlets, created through the binding layer's Ports.
using Outlet = void*;
void outletFloat(Outlet outlet, float value);
void outletList(Outlet outlet, int count, const float* values);

}  // namespace host
