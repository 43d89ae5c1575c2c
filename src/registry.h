// The library's classes in registration order, and its banner.
#pragma once

namespace zembrati {

using Setup = void (*)();
extern const Setup kClassSetups[];
extern const int kClassSetupCount;

// Registers every class in order (the library object excepted).
void setupClasses();
void postBanner();

}  // namespace zembrati
