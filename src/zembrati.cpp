// The library's entry point: the library object, every class in order, the banner.
#include <m_pd.h>

#include "registry.h"

// The entry point is the binary's only export.
#ifdef _WIN32
#define ZEMBRATI_EXPORT __declspec(dllexport)
#else
#define ZEMBRATI_EXPORT __attribute__((visibility("default")))
#endif

namespace {
t_class* gLibraryClass;

void* libraryNew() { return pd_new(gLibraryClass); }
}  // namespace

extern "C" ZEMBRATI_EXPORT void zembrati_setup() {
    gLibraryClass = class_new(gensym("Zembrati"), reinterpret_cast<t_newmethod>(&libraryNew), nullptr,
                              sizeof(t_object), CLASS_DEFAULT, A_NULL);
    // File names are case-sensitive: [zembrati] loads the library and must then find a class.
    class_addcreator(reinterpret_cast<t_newmethod>(&libraryNew), gensym("zembrati"), A_NULL);
    // One overview, zembrati-help.pd, for both names: a second file whose
    // name differs only in case would be the same file where names ignore case.
    class_sethelpsymbol(gLibraryClass, gensym("zembrati"));
    zembrati::setupClasses();
    zembrati::postBanner();
}
