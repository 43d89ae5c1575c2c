// The host layer for the library build: everything forwards to Pd.
#include <m_pd.h>

#include <cstdarg>
#include <cstdio>

#include "host/host.h"

namespace host {

namespace {
void vline(bool isError, const char* format, va_list ap) {
    char buffer[MAXPDSTRING];
    std::vsnprintf(buffer, sizeof buffer, format, ap);
    if (isError) pd_error(nullptr, "%s", buffer);
    else ::post("%s", buffer);
}
}  // namespace

void post(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vline(false, format, ap);
    va_end(ap);
}

void error(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    vline(true, format, ap);
    va_end(ap);
}

void* allocate(std::size_t bytes) { return getbytes(bytes); }
void release(void* block, std::size_t bytes) { freebytes(block, bytes); }
float sampleRate() { return sys_getsr(); }

void outletFloat(Outlet outlet, float value) { outlet_float(static_cast<t_outlet*>(outlet), value); }

void outletList(Outlet outlet, int count, const float* values) {
    constexpr int kMax = 256;
    t_atom atoms[kMax];
    if (count > kMax) count = kMax;
    for (int i = 0; i < count; ++i) SETFLOAT(&atoms[i], values[i]);
    outlet_list(static_cast<t_outlet*>(outlet), &s_list, count, atoms);
}

}  // namespace host
