/*
 * Counts the living Quiet objects, so overlapping ones keep silence until the last ends.
 */
#include "host/host.h"

namespace host {

namespace {
int gQuietDepth = 0;
}

Quiet::Quiet() { ++gQuietDepth; }
Quiet::~Quiet() { --gQuietDepth; }
bool quiet() { return gQuietDepth > 0; }

}  // namespace host
