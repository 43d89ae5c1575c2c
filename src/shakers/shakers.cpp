#include "shakers/shakers.h"

#include <cmath>

namespace shakers {

// The attack is given in units of 1/22050 s; the decay is a step per sample.
void ADSR::setAllTimes(float attack, float decay, float sustain, float sampleRate) {
    attackRate = static_cast<float>(std::fabs(attack) * 22050.0 / sampleRate);
    decayRate = std::fabs(decay);
    sustainLevel = sustain < 0.0f ? 0.0f : sustain;
}

}  // namespace shakers
