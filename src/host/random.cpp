/*
 * Holds the one state that seed(), draw() and draws() share.
 */
#include "host/random.h"

namespace rng {
// From 1, the first draw() gives 41.
std::uint32_t state = 1;
}
