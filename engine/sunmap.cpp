// Per-point (or per-cell) counters of lit sun positions.
#include "engine/sunmap.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <stdexcept>

namespace umbra {
namespace {

// Counts of steps turned into hours with one rounding: lit * step_min and
// inside * 60 are exact integers, so a whole number of hours comes out whole.
double HoursOfCounts(std::uint64_t lit, std::uint64_t points, int step_min) {
  if (points == 0) return 0.0;
  return static_cast<double>(lit * static_cast<std::uint64_t>(step_min)) / static_cast<double>(points * 60);
}

double CellHours(std::uint32_t lit, std::uint32_t inside, int step_min) { return HoursOfCounts(lit, inside, step_min); }

double MeanHours(const SunMap& m, const std::vector<std::uint32_t>& lit) {
  std::uint64_t points = 0, litSum = 0;
  for (std::size_t k = 0; k < m.inside.size(); ++k) {
    points += m.inside[k];
    litSum += lit[k];
  }
  return HoursOfCounts(litSum, points, m.step_min);
}

// Largest value of the cells that hold an inside point (0 for none).
double MaxOverCells(const SunMap& m, double (SunMap::*hours)(int, int) const) {
  double best = 0;
  for (int i = 0; i < m.columns; ++i)
    for (int j = 0; j < m.rows; ++j)
      if (m.HasCell(i, j)) best = std::max(best, (m.*hours)(i, j));
  return best;
}

}  // namespace

double SunMap::HoursExisting(int i, int j) const {
  const std::size_t k = index(i, j);
  return CellHours(litExisting[k], inside[k], step_min);
}

double SunMap::HoursWithProposal(int i, int j) const {
  const std::size_t k = index(i, j);
  return CellHours(litWithProposal[k], inside[k], step_min);
}

double SunMap::MeanHoursExisting() const { return MeanHours(*this, litExisting); }
double SunMap::MeanHoursWithProposal() const { return MeanHours(*this, litWithProposal); }

double SunMap::MaxHoursExisting() const {
  return MaxOverCells(*this, &SunMap::HoursExisting);
}

double SunMap::MaxHoursLost() const {
  return MaxOverCells(*this, &SunMap::HoursLost);
}

bool InitSunMap(SunMap& map, const SampleGrid& grid, int step_min, std::int64_t pointLimit) {
  map = SunMap{};
  if (grid.nx <= 0 || grid.ny <= 0 || step_min <= 0) return false;
  if (grid.ShadeFlags.size() != static_cast<std::size_t>(grid.nx) * grid.ny) return false;
  int bin = 1;
  if (pointLimit < 1) pointLimit = 1;
  // the smallest square bin that brings the cells under the limit
  while (static_cast<std::int64_t>((grid.nx + bin - 1) / bin) * ((grid.ny + bin - 1) / bin) >
         pointLimit)
    ++bin;
  map.binX = map.binY = bin;
  map.columns = (grid.nx + bin - 1) / bin;
  map.rows = (grid.ny + bin - 1) / bin;
  map.step_min = step_min;
  const double divX = (grid.SurfMax.x - grid.SurfMin.x) / grid.nx;
  const double divY = (grid.SurfMax.y - grid.SurfMin.y) / grid.ny;
  map.x0 = grid.SurfMin.x;
  map.y0 = grid.SurfMin.y;
  map.cellW = divX * bin;
  map.cellH = divY * bin;
  map.xMax = grid.SurfMax.x;
  map.yMax = grid.SurfMax.y;
  const std::size_t cells = static_cast<std::size_t>(map.columns) * map.rows;
  try {
    map.inside.assign(cells, 0);
    map.litExisting.assign(cells, 0);
    map.litWithProposal.assign(cells, 0);
  } catch (const std::bad_alloc&) {
    map = SunMap{};
    return false;
  } catch (const std::length_error&) {
    map = SunMap{};
    return false;
  }
  for (int i = 0; i < grid.nx; ++i) {
    const std::size_t column = static_cast<std::size_t>(i / bin) * map.rows;
    const ShadeFlag* f = &grid.ShadeFlags[static_cast<std::size_t>(i) * grid.ny];
    for (int j = 0; j < grid.ny; ++j)
      if (f[j] != OutsideSurface) ++map.inside[column + j / bin];
  }
  return true;
}

// The flags lit for the existing objects are exactly the odd ones.
static_assert(NotShaded == 1 && ShadedG2 == 3 && OutsideSurface == 0 && ShadedG1 == 2 && ShadedG12 == 4);

void AddSunMapStep(SunMap& map, const SampleGrid& grid) {
  if (map.empty()) return;
  ++map.steps;
  const int ny = grid.ny;
  const auto flags = [&](int i) {
    return reinterpret_cast<const std::uint8_t*>(&grid.ShadeFlags[static_cast<std::size_t>(i) * ny]);
  };
  // plain loops the compiler vectorises: this pass runs at every step
  if (map.binX == 1 && map.binY == 1) {
    for (int i = 0; i < grid.nx; ++i) {
      const std::uint8_t* f = flags(i);
      std::uint32_t* e = &map.litExisting[map.index(i, 0)];
      std::uint32_t* p = &map.litWithProposal[map.index(i, 0)];
      for (int j = 0; j < ny; ++j) {
        e[j] += f[j] & 1u;
        p[j] += f[j] == NotShaded;
      }
    }
    return;
  }
  // coarse cells: the columns of a cell are added up per row first, then the
  // rows of each cell
  std::vector<std::uint32_t> rowE(static_cast<std::size_t>(ny)), rowP(static_cast<std::size_t>(ny));
  for (int ci = 0; ci < map.columns; ++ci) {
    std::fill(rowE.begin(), rowE.end(), 0u);
    std::fill(rowP.begin(), rowP.end(), 0u);
    const int i1 = std::min(grid.nx, (ci + 1) * map.binX);
    for (int i = ci * map.binX; i < i1; ++i) {
      const std::uint8_t* f = flags(i);
      for (int j = 0; j < ny; ++j) {
        rowE[static_cast<std::size_t>(j)] += f[j] & 1u;
        rowP[static_cast<std::size_t>(j)] += f[j] == NotShaded;
      }
    }
    std::uint32_t* e = &map.litExisting[map.index(ci, 0)];
    std::uint32_t* p = &map.litWithProposal[map.index(ci, 0)];
    for (int c = 0, j0 = 0; j0 < ny; ++c, j0 += map.binY) {
      const int j1 = std::min(ny, j0 + map.binY);
      std::uint32_t le = 0, lp = 0;
      for (int j = j0; j < j1; ++j) {
        le += rowE[static_cast<std::size_t>(j)];
        lp += rowP[static_cast<std::size_t>(j)];
      }
      e[c] += le;
      p[c] += lp;
    }
  }
}

}  // namespace umbra
