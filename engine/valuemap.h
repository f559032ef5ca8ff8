// A value per sample point of a face, before and with the proposal (the sky
// components of an area, per cent): the cells of a sun-hours map, each with
// the value at one sample point of it, for the same pictures.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/point.h"
#include "engine/sunmap.h"

namespace umbra {

// Cells up to which every inside sample point gets its own value; a larger
// grid is taken in cells of several points, each valued at one of its
// points: each value is an exact evaluation, which costs far more than a
// sun step (up to milliseconds in a large context), and 64 x 64 cells show
// a façade's daylight far finer than it varies.
inline constexpr std::int64_t kValueMapPointLimit = 4'096;

struct ValueMap {
  SunMap cells;  // the layout and the inside points per cell; its sun counts stay 0
  // Per cell: the value at the cell's sample point, NaN for a cell without one.
  std::vector<double> existing, withProposal;
  // Per cell: where its value was taken, in the drawing's frame (a cell
  // without a point keeps (0, 0, 0)).
  std::vector<point> at;
  // The rule's threshold, drawn as a contour when set (NaN: none).
  double threshold = std::nan("");

  bool empty() const { return cells.empty(); }
  double Existing(int i, int j) const { return existing[cells.index(i, j)]; }
  double WithProposal(int i, int j) const { return withProposal[cells.index(i, j)]; }
  // Means over the inside sample points (each cell weighted by its points).
  double Mean(const std::vector<double>& v) const {
    double sum = 0, n = 0;
    for (std::size_t k = 0; k < v.size() && k < cells.inside.size(); ++k) {
      if (cells.inside[k] == 0 || std::isnan(v[k])) continue;
      sum += v[k] * cells.inside[k];
      n += cells.inside[k];
    }
    return n > 0 ? sum / n : 0;
  }
  double MeanExisting() const { return Mean(existing); }
  double MeanWithProposal() const { return Mean(withProposal); }
};

}  // namespace umbra
