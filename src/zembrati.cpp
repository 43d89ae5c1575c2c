// The library's entry point: the library object, every class in order, the banner.
#include <m_pd.h>

#include "registry.h"

namespace {
t_class* gLibraryClass;

void* libraryNew() { return pd_new(gLibraryClass); }
}  // namespace

extern "C" __attribute__((visibility("default"))) void zembrati_setup() {
    gLibraryClass = class_new(gensym("Zembrati"), reinterpret_cast<t_newmethod>(&libraryNew), nullptr,
                              sizeof(t_object), CLASS_DEFAULT, A_NULL);
    // File names are case-sensitive: [zembrati] loads the library and must then find a class.
    class_addcreator(reinterpret_cast<t_newmethod>(&libraryNew), gensym("zembrati"), A_NULL);
    zembrati::setupClasses();
    zembrati::postBanner();
}
