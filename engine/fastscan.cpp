// Forwards to the literal scan until the fast scan lands.
#include "engine/fastscan.h"

namespace umbra {

ShadeCounts ScanFast(SampleGrid& grid, const PolygonList& Group1, const PolygonList& Group2,
                     const point& S, ShadowTp& buffer) {
  return ScanLiteral(grid, Group1, Group2, S, buffer);
}

bool ClassifyGridFast(SampleGrid& grid, const pntarr& Surface) { return ClassifyGrid(grid, Surface); }

}  // namespace umbra
