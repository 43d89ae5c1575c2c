#include "shakers/shakers.h"

#include <cmath>

namespace shakers {

void makePorts(zpd::Ports& ports, int outlets, std::initializer_list<const char*> inlets) {
    for (int i = 0; i < outlets; ++i) ports.signalOutlet();
    for (const char* selector : inlets) ports.forwardingInlet(selector);
}

// The attack is given in units of 1/22050 s; the decay is a step per sample.
void ADSR::setAllTimes(float attack, float decay, float sustain, float sampleRate) {
    attackRate = static_cast<float>(std::fabs(attack) * 22050.0 / sampleRate);
    decayRate = std::fabs(decay);
    sustainLevel = sustain < 0.0f ? 0.0f : sustain;
}

}  // namespace shakers
