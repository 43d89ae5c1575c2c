/*
 * Holds the ordered table of class setup functions, runs it and prints the console banner.
 * setupClasses walks the table from first to last, and postBanner works from its own list of
 * lines, so neither depends on the other having run.
 */
#include "registry.h"

#include "host/host.h"

// Declared by hand at global scope, where the setup functions are defined; inside the namespace
// these would name different functions. A declaration without a definition shows up only at link
// time, once the table refers to it.
void plucked_setup();
void mandolin_setup();
void flute_setup();
void blotar_setup();
void bowed_setup();
void bowedbar_setup();
void clarinet_setup();
void brass_setup();

void agogo_setup();
void marimba_setup();
void vibraphone_setup();

void bamboo_setup();
void cabasa_setup();
void guiro_setup();
void metashake_setup();
void sekere_setup();
void shaker_setup();
void sleigh_setup();
void tamb_setup();
void wuter_setup();

void gen5_setup();
void gen7_setup();
void gen9_setup();
void gen10_setup();
void gen17_setup();
void gen24_setup();
void gen25_setup();

void absmax_setup();
void absmin_setup();
void escalator_setup();
void flip_setup();
void jitter_setup();
void klutz_setup();
void random_setup();
void chase_setup();
void terrain_setup();
void waffle_setup();
void weave_setup();

void dcblock_setup();
void gQ_setup();
void munger_setup();
void scrub_setup();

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

    agogo_setup,
    marimba_setup,
    vibraphone_setup,

    bamboo_setup,
    cabasa_setup,
    guiro_setup,
    metashake_setup,
    sekere_setup,
    shaker_setup,
    sleigh_setup,
    tamb_setup,
    wuter_setup,

    gen5_setup,
    gen7_setup,
    gen9_setup,
    gen10_setup,
    gen17_setup,
    gen24_setup,
    gen25_setup,

    absmax_setup,
    absmin_setup,
    escalator_setup,
    flip_setup,
    jitter_setup,
    klutz_setup,
    random_setup,
    chase_setup,
    terrain_setup,
    waffle_setup,
    weave_setup,

    dcblock_setup,
    gQ_setup,
    munger_setup,
    scrub_setup,
};
// Derived from the table, so a new entry needs no second edit. Both constants are visible to other
// sources only because registry.h declares them extern; a const at namespace scope is otherwise
// local to its source file.
const int kClassSetupCount = sizeof kClassSetups / sizeof kClassSetups[0];

void setupClasses() {
    for (Setup setup : kClassSetups) setup();
}

// The class names in these lines are plain text, so a change to the table does not reach them.
// ZEMBRATI_VERSION has to be a string literal, since it is joined to its neighbour at compile
// time.
void postBanner() {
    static const char* const kLines[] = {
        "Zembrati: first written by the Zembrati authors, for another audio host",
        "Zembrati: Pd version by the Zembrati authors",
        "Zembrati: Linux version by the Zembrati authors",
        "Zembrati: help patches by the Zembrati authors",
        "Zembrati: version: " ZEMBRATI_VERSION,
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
        // Text goes through "%s" so that a percent sign in a line would print as it is. The null
        // entry marks where the build stamp goes, and its date and time are those of compiling
        // this source file.
        if (line) host::post("%s", line);
        else host::post("Zembrati: compiled: %s, %s", __DATE__, __TIME__);
    }
}

}  // namespace zembrati
