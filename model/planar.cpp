#include "model/planar.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>
#include <utility>


namespace umbra {
namespace {

// Vertices closer than the tolerance are one: a hash grid of cells of the
// tolerance's size, each vertex compared with those of the 27 cells around it.
class Welder {
 public:
  explicit Welder(double tolerance) : tol_(tolerance) {}

  std::uint32_t Id(const point& p) {
    const std::int64_t cx = Cell(p.x), cy = Cell(p.y), cz = Cell(p.z);
    for (std::int64_t dx = -1; dx <= 1; ++dx)
      for (std::int64_t dy = -1; dy <= 1; ++dy)
        for (std::int64_t dz = -1; dz <= 1; ++dz) {
          auto it = cells_.find(Key(cx + dx, cy + dy, cz + dz));
          if (it == cells_.end()) continue;
          for (std::uint32_t id : it->second)
            if (norm(vertices_[id] - p) <= tol_) return id;
        }
    const auto id = static_cast<std::uint32_t>(vertices_.size());
    vertices_.push_back(p);
    cells_[Key(cx, cy, cz)].push_back(id);
    return id;
  }
  const point& Vertex(std::uint32_t id) const { return vertices_[id]; }

 private:
  std::int64_t Cell(double v) const { return static_cast<std::int64_t>(std::floor(v / tol_)); }
  static std::uint64_t Key(std::int64_t x, std::int64_t y, std::int64_t z) {
    // a hash of the cell; cells that share a key are told apart by the distance test
    std::uint64_t h = static_cast<std::uint64_t>(x) * 0x9E3779B97F4A7C15ull;
    h ^= static_cast<std::uint64_t>(y) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
    h ^= static_cast<std::uint64_t>(z) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
    return h;
  }

  double tol_;
  std::vector<point> vertices_;
  std::unordered_map<std::uint64_t, std::vector<std::uint32_t>> cells_;
};

std::uint64_t EdgeKey(std::uint32_t a, std::uint32_t b) { return (std::uint64_t{a} << 32) | b; }

struct Tri {
  std::array<std::uint32_t, 3> v;
  point normal;  // unit
};

// Two normals this close (about 1e-4 radians apart) count as one direction.
constexpr double kSameDirection = 1.0 - 5e-9;

// The region's outer ring, or false when its boundary is not one simple loop.
bool RegionRing(const std::vector<Tri>& tris, const std::vector<std::size_t>& region,
                std::vector<std::uint32_t>& ring) {
  std::unordered_map<std::uint64_t, int> edges;  // directed edge -> times used
  for (std::size_t t : region)
    for (int k = 0; k < 3; ++k) ++edges[EdgeKey(tris[t].v[k], tris[t].v[(k + 1) % 3])];
  std::unordered_map<std::uint32_t, std::uint32_t> next;
  std::size_t boundaryEdges = 0;
  for (const auto& [key, count] : edges) {
    const auto a = static_cast<std::uint32_t>(key >> 32), b = static_cast<std::uint32_t>(key & 0xFFFFFFFFu);
    auto rev = edges.find(EdgeKey(b, a));
    const int reverse = rev == edges.end() ? 0 : rev->second;
    if (count == reverse) continue;  // inside the region
    if (count != 1 || reverse != 0) return false;
    if (!next.emplace(a, b).second) return false;  // two parts meet at a
    ++boundaryEdges;
  }
  if (next.empty()) return false;
  const std::uint32_t start = next.begin()->first;
  ring.clear();
  std::uint32_t v = start;
  do {
    ring.push_back(v);
    auto it = next.find(v);
    if (it == next.end() || ring.size() > boundaryEdges) return false;
    v = it->second;
  } while (v != start);
  return ring.size() == boundaryEdges;  // a second loop: a hole
}

// Drops the vertices that lie on the straight line between their neighbours.
pntarr Simplify(pntarr ring, double tolerance) {
  bool changed = true;
  while (changed && ring.size() > 3) {
    changed = false;
    for (std::size_t i = 0; i < ring.size() && ring.size() > 3; ++i) {
      const point& prev = ring[(i + ring.size() - 1) % ring.size()];
      const point& cur = ring[i];
      const point& nxt = ring[(i + 1) % ring.size()];
      const point along = nxt - prev;
      const double len = norm(along);
      if (len <= 0.0) continue;
      const double offLine = norm(cross(along, cur - prev)) / len;
      const double t = dot(cur - prev, along) / (len * len);
      if (offLine <= tolerance && t > 0.0 && t < 1.0) {
        ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        --i;
      }
    }
  }
  return ring;
}

}  // namespace

PolygonList MergeCoplanar(const std::vector<Triangle>& triangles, double tolerance, MergeCounts& counts) {
  Welder welder(tolerance);
  std::vector<Tri> tris;
  tris.reserve(triangles.size());
  for (const Triangle& t : triangles) {
    Tri w{{welder.Id(t[0]), welder.Id(t[1]), welder.Id(t[2])}, {}};
    const point& a = welder.Vertex(w.v[0]);
    const point& b = welder.Vertex(w.v[1]);
    const point& c = welder.Vertex(w.v[2]);
    const point n = cross(b - a, c - a);
    const double twiceArea = norm(n);
    const double longest = std::max({norm(b - a), norm(c - b), norm(a - c)});
    // a triangle whose height is within the tolerance has no area worth casting
    if (w.v[0] == w.v[1] || w.v[1] == w.v[2] || w.v[2] == w.v[0] || twiceArea <= tolerance * longest) {
      ++counts.degenerate;
      continue;
    }
    w.normal = {n.x / twiceArea, n.y / twiceArea, n.z / twiceArea};
    tris.push_back(w);
  }

  // directed edge -> its triangle, or -1 when more than one triangle uses it
  std::unordered_map<std::uint64_t, std::ptrdiff_t> owner;
  for (std::size_t i = 0; i < tris.size(); ++i)
    for (int k = 0; k < 3; ++k) {
      auto [it, added] = owner.emplace(EdgeKey(tris[i].v[k], tris[i].v[(k + 1) % 3]),
                                       static_cast<std::ptrdiff_t>(i));
      if (!added) it->second = -1;
    }

  PolygonList out;
  std::vector<bool> taken(tris.size(), false);
  std::vector<std::size_t> region, ring;
  std::vector<std::uint32_t> ringIds;
  for (std::size_t seed = 0; seed < tris.size(); ++seed) {
    if (taken[seed]) continue;
    // grow the region against the seed's plane, so that it cannot drift
    const point n = tris[seed].normal;
    const double d = dot(n, welder.Vertex(tris[seed].v[0]));
    region.assign(1, seed);
    taken[seed] = true;
    for (std::size_t r = 0; r < region.size(); ++r) {
      const Tri& t = tris[region[r]];
      for (int k = 0; k < 3; ++k) {
        const std::uint32_t a = t.v[k], b = t.v[(k + 1) % 3];
        if (owner.at(EdgeKey(a, b)) < 0) continue;  // an edge of more than two triangles
        auto it = owner.find(EdgeKey(b, a));
        if (it == owner.end() || it->second < 0) continue;
        const auto other = static_cast<std::size_t>(it->second);
        if (taken[other]) continue;
        const Tri& o = tris[other];
        if (dot(o.normal, n) < kSameDirection) continue;
        bool inPlane = true;
        for (std::uint32_t v : o.v) inPlane = inPlane && std::fabs(dot(n, welder.Vertex(v)) - d) <= tolerance;
        if (!inPlane) continue;
        taken[other] = true;
        region.push_back(other);
      }
    }
    if (region.size() > 1 && RegionRing(tris, region, ringIds)) {
      pntarr poly;
      poly.reserve(ringIds.size());
      for (std::uint32_t v : ringIds) poly.push_back(welder.Vertex(v));
      out.push_back(Simplify(std::move(poly), tolerance));
      continue;
    }
    for (std::size_t t : region) {
      const point tri[3] = {welder.Vertex(tris[t].v[0]), welder.Vertex(tris[t].v[1]), welder.Vertex(tris[t].v[2])};
      out.push_back(PolygonView(tri));
    }
  }
  return out;
}

PlanarPart PolygonAreaNormal(PolygonView polygon) {
  // Newell's sums taken about the first vertex, so that a model far from
  // its origin keeps its precision
  point n;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const point a = polygon[i] - polygon[0];
    const point b = polygon[(i + 1) % polygon.size()] - polygon[0];
    n.x += (a.y - b.y) * (a.z + b.z);
    n.y += (a.z - b.z) * (a.x + b.x);
    n.z += (a.x - b.x) * (a.y + b.y);
  }
  const double len = norm(n);
  if (len <= 0.0) return {};
  return {len / 2.0, {n.x / len, n.y / len, n.z / len}};
}

void TriangleExtent::Add(const std::vector<Triangle>& triangles) {
  for (const Triangle& t : triangles)
    for (const point& p : t)
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], p[a]);
        hi[a] = std::max(hi[a], p[a]);
        far = std::max(far, std::fabs(p[a]));
      }
}

double TriangleExtent::Diagonal() const { return std::hypot(hi.x - lo.x, hi.y - lo.y, hi.z - lo.z); }

double TriangleExtent::MergeTolerance() const { return std::max(1e-6 * Diagonal(), 1e-12 * far); }

}  // namespace umbra
