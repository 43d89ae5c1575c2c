// The fill routines of the six list generators (see tablegen::Fill).
#pragma once
#include <cstdint>

namespace tablegen {

// Segments over an uncleared table: y0 L1 y1 L2 y2 … (gen5, gen7).
void fillExponential(float* table, int32_t size, const float* v, int32_t n);
void fillLinear(float* table, int32_t size, const float* v, int32_t n);
// Segments at breakpoint times over a cleared table: t0 y0 t1 y1 … (gen24).
void fillBreakpoints(float* table, int32_t size, const float* v, int32_t n);
// Sums over a cleared table: partial triples (gen9), harmonic amplitudes
// (gen10), Chebyshev weights (gen17).
void fillPartials(float* table, int32_t size, const float* v, int32_t n);
void fillHarmonics(float* table, int32_t size, const float* v, int32_t n);
void fillChebyshev(float* table, int32_t size, const float* v, int32_t n);

}  // namespace tablegen
