// The fast shadow scan: marks exactly the points the literal scan marks,
// computing per sample column the rows inside each projected polygon (and
// within the boundary tolerance of its edges) instead of testing each point.
#pragma once

#include "engine/shading.h"

namespace umbra {

// Same contract and result as ScanLiteral.
ShadeCounts ScanFast(SampleGrid& grid, const PolygonList& Group1, const PolygonList& Group2,
                     const point& S, ShadowTp& buffer);

// Same result as ClassifyGrid.
bool ClassifyGridFast(SampleGrid& grid, const pntarr& Surface);

// Threads that ScanFast and ClassifyGridFast may use: 1 (the caller's only)
// or 2 (the caller's and one persistent helper, the default). Other values
// are taken as the nearer of the two. Results never depend on it.
void SetFastScanThreads(int threads);

}  // namespace umbra
