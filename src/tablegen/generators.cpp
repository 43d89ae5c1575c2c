// The six list generators: one row each, on the shared frame.
#include "tablegen/fills.h"
#include "tablegen/frame.h"

namespace {

using namespace tablegen;

// One named row per generator (a template argument names a whole object).
constexpr ListKind kGen5{"gen5", "help-gen5.pd", "gen5: exponential segments, by the Zembrati authors", fillExponential};
constexpr ListKind kGen7{"gen7", "help-gen7.pd", "gen7: linear segments, by the Zembrati authors", fillLinear};
constexpr ListKind kGen9{"gen9", "help-gen9.pd", "gen9: inharmonic partials, by the Zembrati authors", fillPartials};
constexpr ListKind kGen10{"gen10", "help-gen10.pd", "gen10: harmonic partials, by the Zembrati authors", fillHarmonics};
constexpr ListKind kGen17{"gen17", "help-gen17.pd", "gen17: Chebyshev transfer functions, by the Zembrati authors", fillChebyshev};
constexpr ListKind kGen24{"gen24", "help-gen24.pd", "gen24: segments at breakpoint times, by the Zembrati authors", fillBreakpoints};

}  // namespace

void gen5_setup() { ListGenerator<kGen5>::setup(); }
void gen7_setup() { ListGenerator<kGen7>::setup(); }
void gen9_setup() { ListGenerator<kGen9>::setup(); }
void gen10_setup() { ListGenerator<kGen10>::setup(); }
void gen17_setup() { ListGenerator<kGen17>::setup(); }
void gen24_setup() { ListGenerator<kGen24>::setup(); }
