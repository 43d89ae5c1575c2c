/*
 * Sets both curves' starting coefficients; lastOutput stays unset until tick.
 */
#include "ugens/nonlinear.h"

void ReedTable::init() {
    offset = 0.6f;
    slope = -0.8f;
}

void BowTable::init() {
    offset = 0.0f;
    slope = 0.1f;
}
