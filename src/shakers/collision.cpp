// The collision shakers whose classes are their rows (shakers/voices.h).
#include "shakers/voices.h"

void bamboo_setup() { shakers::declare<shakers::kBambooClass>(); }
void cabasa_setup() { shakers::declare<shakers::kCabasaClass>(); }
void guiro_setup() { shakers::declare<shakers::kGuiroClass>(); }
void sekere_setup() { shakers::declare<shakers::kSekereClass>(); }
void sleigh_setup() { shakers::declare<shakers::kSleighClass>(); }
void tamb_setup() { shakers::declare<shakers::kTambClass>(); }
