// Hours of direct sun per sample point of the face over a study, for the
// existing objects alone and with the proposal: the counts behind the sun-hours
// maps. Filled by the worker from the same scans that give the rows.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/shading.h"

namespace umbra {

// Sample points up to which the map keeps a counter per point; larger grids
// are counted in cells of several points (the map is then coarser than the
// grid, and says so).
inline constexpr std::int64_t kSunMapPointLimit = 4'000'000;

struct SunMap {
  int columns = 0, rows = 0;  // cells; cell (i, j) is at index i * rows + j
  int binX = 1, binY = 1;     // sample columns and rows per cell
  // Cell (i, j) covers x in [x0 + i * cellW, x0 + (i + 1) * cellW] and y in
  // [y0 + j * cellH, ...] of the face frame, the last column and row cut at
  // xMax and yMax.
  double x0 = 0, y0 = 0, cellW = 0, cellH = 0, xMax = 0, yMax = 0;
  int step_min = 0;
  std::int64_t steps = 0;                 // sun positions counted
  std::vector<std::uint32_t> inside;      // sample points inside the face, per cell
  std::vector<std::uint32_t> litExisting;      // point-steps lit with group 1 alone
  std::vector<std::uint32_t> litWithProposal;  // point-steps lit with both groups

  bool empty() const { return inside.empty(); }
  bool coarse() const { return binX > 1 || binY > 1; }
  std::size_t index(int i, int j) const { return static_cast<std::size_t>(i) * rows + j; }
  // Whether cell (i, j) holds a sample point inside the face.
  bool HasCell(int i, int j) const { return inside[index(i, j)] > 0; }
  // Mean hours of sun of the cell's inside points (0 for a cell without one).
  double HoursExisting(int i, int j) const;
  double HoursWithProposal(int i, int j) const;
  double HoursLost(int i, int j) const { return HoursExisting(i, j) - HoursWithProposal(i, j); }
  // Mean over every inside sample point of the face.
  double MeanHoursExisting() const;
  double MeanHoursWithProposal() const;
  // Largest cell value of each kind (0 for an empty map).
  double MaxHoursExisting() const;
  double MaxHoursLost() const;
};

// Sets the map up for a classified grid, all counts zero: a cell per sample
// point when the grid has at most pointLimit points, else square-ish cells
// of the fewest points that bring the cells under the limit. false when the
// counters cannot be had (the map is left empty).
bool InitSunMap(SunMap& map, const SampleGrid& grid, int step_min,
                std::int64_t pointLimit = kSunMapPointLimit);

// Counts one scanned sun position from the grid's flags: a point is lit for
// the existing objects when it is NotShaded or ShadedG2, and with the
// proposal when it is NotShaded. REQUIRES: map set up by InitSunMap for grid.
void AddSunMapStep(SunMap& map, const SampleGrid& grid);

}  // namespace umbra
