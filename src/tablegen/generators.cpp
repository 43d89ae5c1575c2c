// The six list generators: one row each, on the shared frame.
#include "tablegen/fills.h"
#include "tablegen/frame.h"

namespace {

using namespace tablegen;

// Each row is a template argument by reference, so every generator becomes a class of its own with
// its fill fixed at compile time. The setup functions pick rows by index: after a reorder or an
// insertion, those indices must change too, or a setup function registers another generator's name
// and fill.
constexpr ListKind kKinds[] = {
    {"gen5", "help-gen5.pd", "gen5: exponential segments, by the Zembrati authors", fillExponential},
    {"gen7", "help-gen7.pd", "gen7: linear segments, by the Zembrati authors", fillLinear},
    {"gen9", "help-gen9.pd", "gen9: inharmonic partials, by the Zembrati authors", fillPartials},
    {"gen10", "help-gen10.pd", "gen10: harmonic partials, by the Zembrati authors", fillHarmonics},
    {"gen17", "help-gen17.pd", "gen17: Chebyshev transfer functions, by the Zembrati authors", fillChebyshev},
    {"gen24", "help-gen24.pd", "gen24: segments at breakpoint times, by the Zembrati authors", fillBreakpoints},
};

}  // namespace

void gen5_setup() { ListGenerator<kKinds[0]>::setup(); }
void gen7_setup() { ListGenerator<kKinds[1]>::setup(); }
void gen9_setup() { ListGenerator<kKinds[2]>::setup(); }
void gen10_setup() { ListGenerator<kKinds[3]>::setup(); }
void gen17_setup() { ListGenerator<kKinds[4]>::setup(); }
void gen24_setup() { ListGenerator<kKinds[5]>::setup(); }
