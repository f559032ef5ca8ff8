// The casting index: each polygon's rectangle of directions, the run's
// directions in cells, and per cell the polygons that can shade the face.
#include "engine/cull.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace umbra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Relative margin on every bound: far beyond the few roundings of either side.
constexpr double kRel = 1e-9;
// Absolute widening of the face's box: the scans' boundary band, sqrt(NearZero);
// it also covers the absolute error of a quotient that underflows.
constexpr double kBand = 1e-3;
// Coordinates beyond this, and directions steeper than kMaxSlope or with a
// component beyond kMaxComponent, are not culled: the error bounds assume
// that no product or quotient of the scans overflows.
constexpr double kMaxCoord = 1e150;
constexpr double kMaxSlope = 1e12;
constexpr double kMinSz = 1e-100;
constexpr double kMaxComponent = 1e100;
// About this many directions per cell.
constexpr double kDirsPerCell = 48;
constexpr int kMaxCellsPerAxis = 64;

double Lower(double a) { return std::isfinite(a) ? a - kRel * std::fabs(a) : a; }
double Upper(double b) { return std::isfinite(b) ? b + kRel * std::fabs(b) : b; }

// The interval of one slope (ux or uy) for which the shadow box can meet
// [lo, hi] along that axis, from the polygon's coordinates c and heights z.
// false when a vertex rules out every bound (culling nothing for it).
struct Span {
  double a = kInf, b = -kInf;  // min of the lower bounds, max of the upper ones
  void Add(double c, double z, double lo, double hi) {
    const double m = kRel * (std::fabs(c) + std::fabs(lo) + std::fabs(hi));
    if (z > 0) {
      b = std::max(b, (c - lo + m) / z);
      a = std::min(a, (c - hi - m) / z);
    } else {  // on the plane: its shadow is itself, for every direction
      if (c - lo + m >= 0) b = kInf;
      if (c - hi - m <= 0) a = -kInf;
    }
  }
};

}  // namespace

CastingIndex::CastingIndex(const GroupSelection& Group1, const GroupSelection& Group2, const point& faceMin,
                           const point& faceMax, const std::vector<point>& directions)
    : n1_(Group1.size()), n2_(Group2.size()) {
  // ---- the directions, sorted for lookup, duplicates once ----
  struct Raw {
    point s;
    double ux, uy;
  };
  std::vector<Raw> raw;
  raw.reserve(directions.size());
  for (const point& S : directions) {
    if (!(S.z >= kMinSz) || !std::isfinite(S.z) || !(std::fabs(S.x) <= kMaxComponent) ||
        !(std::fabs(S.y) <= kMaxComponent))
      continue;
    const double ux = S.x / S.z, uy = S.y / S.z;
    if (!(std::fabs(ux) <= kMaxSlope) || !(std::fabs(uy) <= kMaxSlope)) continue;
    raw.push_back(Raw{S, ux, uy});
  }
  auto before = [](const Raw& a, const Raw& b) {
    if (a.s.x != b.s.x) return a.s.x < b.s.x;
    if (a.s.y != b.s.y) return a.s.y < b.s.y;
    return a.s.z < b.s.z;
  };
  std::sort(raw.begin(), raw.end(), before);
  raw.erase(std::unique(raw.begin(), raw.end(),
                        [&](const Raw& a, const Raw& b) { return !before(a, b) && !before(b, a); }),
            raw.end());
  keys_.reserve(raw.size());
  dirs_.reserve(raw.size());
  for (const Raw& r : raw) {
    keys_.push_back(r.s);
    dirs_.push_back(Dir{r.ux - kRel * std::fabs(r.ux), r.ux + kRel * std::fabs(r.ux), r.uy - kRel * std::fabs(r.uy),
                        r.uy + kRel * std::fabs(r.uy), 0});
  }

  // ---- cells: slabs of equal counts by ux, each cut into equal counts by uy ----
  const std::size_t D = dirs_.size();
  const int k = std::clamp(static_cast<int>(std::lround(std::sqrt(static_cast<double>(D) / kDirsPerCell))), 1,
                           kMaxCellsPerAxis);
  std::vector<std::uint32_t> order(D);
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return dirs_[a].xlo < dirs_[b].xlo; });
  struct Cell {
    double xlo = kInf, xhi = -kInf, ylo = kInf, yhi = -kInf;
    std::vector<std::uint32_t> dirs;
  };
  struct Slab {
    double xlo = kInf, xhi = -kInf;
    std::size_t cell0 = 0, cell1 = 0;
  };
  std::vector<Cell> cells;
  std::vector<Slab> slabs;
  for (int sx = 0; sx < k && D > 0; ++sx) {
    const std::size_t s0 = D * static_cast<std::size_t>(sx) / static_cast<std::size_t>(k);
    const std::size_t s1 = D * static_cast<std::size_t>(sx + 1) / static_cast<std::size_t>(k);
    if (s0 == s1) continue;
    std::sort(order.begin() + static_cast<std::ptrdiff_t>(s0), order.begin() + static_cast<std::ptrdiff_t>(s1),
              [&](std::uint32_t a, std::uint32_t b) { return dirs_[a].ylo < dirs_[b].ylo; });
    Slab slab;
    slab.cell0 = cells.size();
    const std::size_t n = s1 - s0;
    for (int sy = 0; sy < k; ++sy) {
      const std::size_t c0 = s0 + n * static_cast<std::size_t>(sy) / static_cast<std::size_t>(k);
      const std::size_t c1 = s0 + n * static_cast<std::size_t>(sy + 1) / static_cast<std::size_t>(k);
      if (c0 == c1) continue;
      Cell cell;
      for (std::size_t q = c0; q < c1; ++q) {
        Dir& d = dirs_[order[q]];
        d.cell = static_cast<std::uint32_t>(cells.size());
        cell.dirs.push_back(order[q]);
        cell.xlo = std::min(cell.xlo, d.xlo);
        cell.xhi = std::max(cell.xhi, d.xhi);
        cell.ylo = std::min(cell.ylo, d.ylo);
        cell.yhi = std::max(cell.yhi, d.yhi);
      }
      slab.xlo = std::min(slab.xlo, cell.xlo);
      slab.xhi = std::max(slab.xhi, cell.xhi);
      cells.push_back(std::move(cell));
    }
    slab.cell1 = cells.size();
    slabs.push_back(slab);
  }
  cellPolys_.resize(cells.size());
  if (D == 0) return;

  // ---- each polygon's rectangle, registered in the cells where it holds a direction ----
  const bool faceFinite = std::isfinite(faceMin.x) && std::isfinite(faceMin.y) && std::isfinite(faceMax.x) &&
                          std::isfinite(faceMax.y);
  const double wx = kBand + kRel * (std::fabs(faceMin.x) + std::fabs(faceMax.x));
  const double wy = kBand + kRel * (std::fabs(faceMin.y) + std::fabs(faceMax.y));
  const double fx0 = faceMin.x - wx, fx1 = faceMax.x + wx;
  const double fy0 = faceMin.y - wy, fy1 = faceMax.y + wy;

  auto add = [&](PolygonView g, std::uint32_t id) {
    if (g.empty()) return;  // no shadow at all
    Rect r{-kInf, kInf, -kInf, kInf, id};
    bool bounded = faceFinite;
    Span sx, sy;
    for (const point& p : g) {
      if (!(std::fabs(p.x) <= kMaxCoord && std::fabs(p.y) <= kMaxCoord && p.z >= 0 && p.z <= kMaxCoord)) {
        bounded = false;  // NaN too
        break;
      }
      sx.Add(p.x, p.z, fx0, fx1);
      sy.Add(p.y, p.z, fy0, fy1);
    }
    if (bounded) r = Rect{Lower(sx.a), Upper(sx.b), Lower(sy.a), Upper(sy.b), id};
    if (!(r.ax <= r.bx && r.ay <= r.by)) return;  // holds no direction
    bool kept = false;
    const auto at = static_cast<std::uint32_t>(rects_.size());
    for (const Slab& slab : slabs) {
      if (!(slab.xlo <= r.bx && r.ax <= slab.xhi)) continue;
      for (std::size_t c = slab.cell0; c < slab.cell1; ++c) {
        const Cell& cell = cells[c];
        if (!(cell.xlo <= r.bx && r.ax <= cell.xhi && cell.ylo <= r.by && r.ay <= cell.yhi)) continue;
        for (std::uint32_t d : cell.dirs) {
          if (Holds(r, dirs_[d])) {
            cellPolys_[c].push_back(at);
            ++entries_;
            kept = true;
            break;
          }
        }
      }
    }
    if (kept) rects_.push_back(r);
  };
  for (std::size_t i = 0; i < n1_; ++i) add(Group1[i], static_cast<std::uint32_t>(i));
  for (std::size_t i = 0; i < n2_; ++i) add(Group2[i], static_cast<std::uint32_t>(n1_ + i));
  rects_.shrink_to_fit();
  for (auto& list : cellPolys_) list.shrink_to_fit();
}

const CastingIndex::Dir* CastingIndex::Find(const point& S) const {
  const auto it = std::lower_bound(keys_.begin(), keys_.end(), S, [](const point& a, const point& b) {
    if (a.x != b.x) return a.x < b.x;
    if (a.y != b.y) return a.y < b.y;
    return a.z < b.z;
  });
  if (it == keys_.end() || it->x != S.x || it->y != S.y || it->z != S.z) return nullptr;
  return &dirs_[static_cast<std::size_t>(it - keys_.begin())];
}

bool CastingIndex::Covers(const point& S) const { return Find(S) != nullptr; }

bool CastingIndex::Candidates(const point& S, std::vector<std::uint32_t>& group1,
                              std::vector<std::uint32_t>& group2) const {
  group1.clear();
  group2.clear();
  const Dir* d = Find(S);
  if (d == nullptr) return false;
  for (std::uint32_t at : cellPolys_[d->cell]) {
    const Rect& r = rects_[at];
    if (!Holds(r, *d)) continue;
    if (r.id < n1_)
      group1.push_back(r.id);
    else
      group2.push_back(static_cast<std::uint32_t>(r.id - n1_));
  }
  return true;
}

}  // namespace umbra
