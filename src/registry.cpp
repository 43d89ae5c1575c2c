#include "registry.h"

#include "host/host.h"

void plucked_setup();
void mandolin_setup();
void flute_setup();
void clarinet_setup();
void bowed_setup();
void bowedbar_setup();
void blotar_setup();
void brass_setup();
void absmax_setup();
void absmin_setup();
void flip_setup();
void klutz_setup();
void waffle_setup();

namespace zembrati {

// Registration order is part of the library's interface: keep it.
const Setup kClassSetups[] = {
    plucked_setup,
    mandolin_setup,
    flute_setup,
    blotar_setup,
    bowed_setup,
    bowedbar_setup,
    clarinet_setup,
    brass_setup,
    // agogo~ marimba~ vibraphone~
    // bamboo~ cabasa~ guiro~ metashake~ sekere~ shaker~ sleigh~ tamb~ wuter~
    // gen5 gen7 gen9 gen10 gen17 gen24 gen25
    absmax_setup,
    absmin_setup,
    // escalator~
    flip_setup,
    // jitter~
    klutz_setup,
    // random~ chase~ terrain~
    waffle_setup,
    // weave~ dcblock~ gQ~ munger~ scrub~
};
const int kClassSetupCount = sizeof kClassSetups / sizeof kClassSetups[0];

void setupClasses() {
    for (Setup setup : kClassSetups) setup();
}

void postBanner() {
    static const char* const kLines[] = {
        "Zembrati: first written by the Zembrati authors, for another audio host",
        "Zembrati: Pd version by the Zembrati authors",
        "Zembrati: Linux version by the Zembrati authors",
        "Zembrati: help patches by the Zembrati authors",
        "Zembrati: version: 0.09",
        nullptr,  // build stamp
        "Zembrati: home: see README.md beside the library",
        "Zembrati: Physical Modeling: plucked~ mandolin~ flute~ bowed~ bowedbar~ ",
        "Zembrati:                    clarinet~ brass~",
        "Zembrati: Modal Synthesis:   agogo~ marimba~ vibraphone~",
        "Zembrati: VeDOZ:             bamboo~ cabasa~ guiro~ metashake~ sekere~",
        "Zembrati:                    shaker~ sleigh~ tamb~ wuter~",
        "Zembrati: VodUzoz:           gen5 gen7 gen9 gen10 gen17 gen24 gen25",
        "Zembrati: RAV:               absmax~ absmin~ escalator~ flip~ jitter~ ",
        "Zembrati:                    klutz~ random~ chase~ terrain~ waffle~ weave~",
        "Zembrati: Didera DID:        dcblock~ gQ~ munger~ scrub~",
    };
    for (const char* line : kLines) {
        if (line) host::post("%s", line);
        else host::post("Zembrati: compiled: %s, %s", __DATE__, __TIME__);
    }
}

}  // namespace zembrati
