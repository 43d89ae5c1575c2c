/*
 * Holds the switch useV3() reads, false until something sets it.
 */
#include "host/cpu.h"

namespace cpu {
bool baselineOnly = false;
}
