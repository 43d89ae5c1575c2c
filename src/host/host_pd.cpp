// The host layer for the library build: everything forwards to Pd.
#include <m_pd.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstddef>
#include <cstdio>

#include "host/host.h"

namespace host {

namespace {
void vline(bool isError, const char* format, va_list ap) {
    if (quiet()) return;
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
void* allocateSignals(std::size_t bytes) { return getbytes(bytes); }
void releaseSignals(void* block, std::size_t bytes) { freebytes(block, bytes); }
float sampleRate() { return sys_getsr(); }

void outletFloat(Outlet outlet, float value) {
    if (!quiet()) outlet_float(static_cast<t_outlet*>(outlet), value);
}

void outletList(Outlet outlet, int count, const float* values) {
    if (quiet()) return;
    constexpr int kMax = 256;
    t_atom atoms[kMax];
    if (count > kMax) count = kMax;
    for (int i = 0; i < count; ++i) SETFLOAT(&atoms[i], values[i]);
    outlet_list(static_cast<t_outlet*>(outlet), &s_list, count, atoms);
}

void (*hostFunction(const char* name))() {
#ifdef _WIN32
    // the module that holds Pd's own functions: pd.dll, or pd64.dll for Pd64
    HMODULE pd = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCSTR>(&pd_new), &pd);
    return pd ? reinterpret_cast<void (*)()>(GetProcAddress(pd, name)) : nullptr;
#else
    return reinterpret_cast<void (*)()>(dlsym(RTLD_DEFAULT, name));
#endif
}

Symbol symbol(const char* name) { return gensym(name); }
const char* symbolName(Symbol name) { return static_cast<const t_symbol*>(name)->s_name; }

Array findArray(Symbol name) {
    auto* s = static_cast<t_symbol*>(const_cast<void*>(name));
    if (!s->s_thing) return nullptr;
    // A name bound to the array alone is answered without a search.
    if (*s->s_thing == garray_class) return s->s_thing;
    return pd_findbyclass(s, garray_class);
}

// The float words of the array: each element is a t_word (eight bytes on a
// 64-bit system), so garray_getfloatarray's plain float vector would be misread.
bool arraySamples(Array array, ArraySamples* out) {
    static_assert(sizeof(t_float) == sizeof(Float) && offsetof(t_word, w_float) == 0 &&
                  sizeof(t_word) == sizeof(ArrayWord));
    int length = 0;
    t_word* words = nullptr;
    if (!garray_getfloatwords(static_cast<t_garray*>(const_cast<void*>(array)), &length, &words)) return false;
    if (!words || length <= 0) return false;
    out->words = reinterpret_cast<const ArrayWord*>(words);
    out->length = length;
    return true;
}

}  // namespace host
