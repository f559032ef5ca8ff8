// The fast shadow scan and grid classification.
//
// PntInPly(p) >= 0 for a sample point p comes down to two questions that a
// whole sample column can answer at once from the polygon's edges:
//   band:   is p within the boundary tolerance of an edge (squared distance to
//           the edge's line below NearZero, the foot on the segment)?
//   parity: is the number of edge crossings between p and the outside odd?
// When PntInPly's pass is clean (its test ray meets no vertex and runs along
// no edge) it checks the band of every edge and then counts crossings, and a
// clean ray from outside crosses the outline an odd number of times exactly
// when a vertical ray does. So per column: the rows between pairs of
// crossings of the column line with the edges, and the rows of each edge's
// band (an interval in closed form; rows near its ends are settled with the
// very DisFromSegment2 that PntInPly calls). The final flag of a point
// depends only on whether it is inside the face and on the union of each
// group's rows, so each column's flags are written once, after its rows are
// known: the literal reset, group 1 and group 2 in one pass.
//
// Where PntInPly can end without a clean pass its answer is not that of the
// two questions. A pass is degenerate only when the ray passes within
// NearZero of a vertex, runs along an edge, or meets an edge shorter than
// about 1e-5 / (ray length); each degenerate crossing raises the ray's
// outer end by a 37th of the polygon's height, which turns the ray about p.
// All 21 passes can be degenerate only for points very close to a vertex (the
// ray's turn at the vertex is proportional to the distance), close to a
// tiny edge, or in polygons too thin for the raise to matter. There the
// literal answer follows the retry rule (a crossing at a vertex counts for
// one of its two edges only) and can differ from both questions: the tests'
// "reversed corner" fixture, a convex corner 1e-9 from a sample, is such a
// point. Points within such a radius of a vertex (RiskRadius) are decided by
// PntInPly itself, and so are thin polygons, polygons with coordinates beyond
// 1e7 (where rounding of the ray's crossing exceeds the tolerance that
// PntInPly's range tests allow) and polygons with non-finite coordinates.
//
// Known residual, not met by the differential tests: a clean ray that passes
// a vertex at almost exactly NearZero can, through rounding (about 1e-12 at
// these magnitudes), count a crossing just beyond the vertex that PointsEqual
// no longer calls degenerate; that needs the ray to hit a strip about 1e-12
// wide at a distance of 1e-6 from a vertex. More than ten vertices each
// turning a different pass degenerate could likewise exhaust the passes
// outside every RiskRadius; no fixture has been found that does.
#include "engine/fastscan.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/geometry.h"

namespace umbra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Coordinates beyond this are handed to PntInPly: its ray crossing is then
// computed less precisely than its range tests allow.
constexpr double kMaxFastCoord = 1.0e7;
// Polygons no higher than this are handed to PntInPly (few rows, and the
// ray's raise is too small to be reasoned about).
constexpr double kMinFastHeight = 0.001;
// Relative slack around closed-form band limits; rows inside it are settled
// by DisFromSegment2 itself.
constexpr double kRel = 1.0e-12;
// Columns are shared out between the threads in blocks of about this many flag bytes.
constexpr std::size_t kBlockBytes = 128 * 1024;
// Below this many flag bytes one thread does it all.
constexpr std::size_t kParallelMinWork = 200000;

struct EdgeRec {
  point a, b;  // a is the previous vertex (PntInPly's ply[j]), b is ply[i]
  double c = 0, d = 0, len2 = 0, len = 0;
  double slope = 0;         // d / c: the column crossing
  double bandXlo = 0, bandXhi = 0;  // columns that can meet the band
  double lenOverC = 0, halfWidth = 0;  // len / |c|, band half-height in a column
  double cOverD = 0, len2OverD = 0, lenOverD = 0;  // where the foot leaves the segment
  double cOverLen2 = 0;     // the foot's position for a horizontal edge
  bool tiny = false;
};

struct PolyRec {
  int v0 = 0, nv = 0;  // vertices in Context::verts, edges in Context::edges
  int i0 = 0, i1 = 0;  // columns [i0, i1) within the box
  int j0 = 0, j1 = 0;  // rows [j0, j1) within the box
  double minx = 0, maxx = 0, miny = 0, maxy = 0;
  double h = 0;       // maxy - miny
  double coordMax = 0;
  double riskMax = 0;  // RiskRadius over all columns and vertices
  bool literal = false;
};

// Rows [a, b) of one column.
struct RowSpan {
  int a, b;
};

// One thread's working buffers; on its own cache lines, as the two threads
// write theirs all the time.
struct alignas(64) Scratch {
  std::vector<double> ys;
  std::vector<RowSpan> rows[2];  // per group: its rows in the current column
  std::vector<RowSpan> own;   // one polygon's rows, before its risky rows are cut out
  std::vector<int> risky;
  pntarr lit;
  const PolyRec* litPoly = nullptr;
  std::vector<int> active[2];  // per group: polygons reaching the current block
  std::size_t cursor[2] = {0, 0};
  ShadeCounts counts;
};

// Sorted positions with a near-uniform step: index lookups by estimate.
struct Axis {
  const double* p = nullptr;
  int n = 0;
  double inv = 0;

  void Init(const std::vector<double>& pos) {
    p = pos.data();
    n = static_cast<int>(pos.size());
    inv = (n > 1 && pos.back() > pos.front()) ? (n - 1) / (pos.back() - pos.front()) : 0.0;
  }
  int Estimate(double v) const {
    const double e = (v - p[0]) * inv;
    if (!(e > 0)) return 0;
    if (e >= n - 1) return n - 1;
    return static_cast<int>(e);
  }
  // First index whose position is above v (n when none).
  int FirstAbove(double v) const {
    if (n == 0 || v < p[0]) return 0;
    if (!(v < p[n - 1])) return n;
    int k = Estimate(v);
    while (k > 0 && p[k - 1] > v) --k;
    while (k < n && p[k] <= v) ++k;
    return k;
  }
  // First index whose position is at or above v (n when none).
  int FirstAtOrAbove(double v) const {
    if (n == 0 || !(v > p[0])) return 0;
    if (v > p[n - 1]) return n;
    int k = Estimate(v);
    while (k > 0 && p[k - 1] >= v) --k;
    while (k < n && p[k] < v) ++k;
    return k;
  }
};

// ---- flag bytes, eight at a time ----

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;

inline std::uint64_t Load8(const ShadeFlag* f) {
  std::uint64_t x;
  std::memcpy(&x, f, 8);
  return x;
}
inline void Store8(ShadeFlag* f, std::uint64_t x) { std::memcpy(f, &x, 8); }
// High bit set in each byte of x that equals the byte value v.
inline std::uint64_t BytesEqual(std::uint64_t x, std::uint64_t v) {
  const std::uint64_t y = x ^ (v * kOnes);
  return ~(((y & kLow7) + kLow7) | y) & kHigh;
}
// Number of bytes of a BytesEqual-style mask (high bits only) that are set.
inline int Count(std::uint64_t highBits) { return static_cast<int>(((highBits >> 7) * kOnes) >> 56); }

#if defined(__SSE2__)
// The sum of the two 64-bit lanes of byte sums.
inline std::int64_t AddLanes(__m128i s) {
  return _mm_cvtsi128_si64(s) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(s, s));
}
#endif

// Rows [a, b) of one column get their final flag in one pass: inside flags
// become v (NotShaded, ShadedG1, ShadedG2 or ShadedG12), OutsideSurface stays.
// Returns the number of inside flags.
std::int64_t FillSegment(ShadeFlag* f, int a, int b, ShadeFlag v) {
  std::int64_t inside = 0;
  int k = a;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  const __m128i val = _mm_set1_epi8(static_cast<char>(v));
  __m128i acc = zero;
  for (; k + 16 <= b; k += 16) {
    __m128i* q = reinterpret_cast<__m128i*>(f + k);
    const __m128i out = _mm_cmpeq_epi8(_mm_loadu_si128(q), zero);  // all ones where outside
    _mm_storeu_si128(q, _mm_andnot_si128(out, val));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_andnot_si128(out, one), zero));
  }
  inside += AddLanes(acc);
#else
  const std::uint64_t val = kOnes * v;
  for (; k + 8 <= b; k += 8) {
    const std::uint64_t x = Load8(f + k);
    const std::uint64_t in = ~BytesEqual(x, 0) & kHigh;  // high bit where inside
    Store8(f + k, ((in >> 7) * 0xFF) & val);
    inside += Count(in);
  }
#endif
  for (; k < b; ++k) {
    if (f[k] != OutsideSurface) {
      f[k] = v;
      ++inside;
    }
  }
  return inside;
}

// Number of NotShaded flags in f[a, b).
std::int64_t CountNotShaded(const ShadeFlag* f, int a, int b) {
  std::int64_t n = 0;
  int k = a;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i one = _mm_set1_epi8(1);
  __m128i acc = zero;
  for (; k + 16 <= b; k += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(f + k));
    acc = _mm_add_epi64(acc, _mm_sad_epu8(_mm_and_si128(_mm_cmpeq_epi8(x, one), one), zero));
  }
  n += AddLanes(acc);
#endif
  for (; k < b; ++k) n += f[k] == NotShaded;
  return n;
}

// ---- the per-column geometry ----

bool InBand(const EdgeRec& e, double X, double Y) {
  bool on = false;
  return DisFromSegment2(e.a, e.b, point{X, Y, 0.0}, on) < NearZero && on;
}

// Rows of edge e's band in column X: [sureLo, sureHi] certainly in, and
// [candLo, candHi] possibly in (outside it certainly out). Empty when lo > hi.
void BandLimits(const EdgeRec& e, double X, double& candLo, double& candHi, double& sureLo,
                double& sureHi) {
  candLo = sureLo = -kInf;
  candHi = sureHi = kInf;
  const double dx0 = X - e.a.x;
  const double scale = 1.0 + std::fabs(X) + std::fabs(e.a.x) + std::fabs(e.a.y) + e.len;
  auto limit = [&](double lo, double hi, double m) {
    if (!(std::isfinite(lo) && std::isfinite(hi) && std::isfinite(m))) {
      sureLo = kInf;  // out of range (an edge nearly along the column): test every row
      sureHi = -kInf;
      return;
    }
    candLo = std::max(candLo, lo - m);
    candHi = std::min(candHi, hi + m);
    sureLo = std::max(sureLo, lo + m);
    sureHi = std::min(sureHi, hi - m);
  };
  // distance to the line below the tolerance
  if (e.c != 0.0) {
    const double centre = e.a.y + dx0 * e.slope;
    const double m = kRel * (scale + std::fabs(centre) + e.halfWidth) * e.lenOverC;
    limit(centre - e.halfWidth, centre + e.halfWidth, m);
  } else {
    const double q = dx0 * dx0;
    if (q > NearZero * (1.0 + 1e-9)) {
      candLo = sureLo = kInf;  // none
      candHi = sureHi = -kInf;
      return;
    }
    if (!(q < NearZero * (1.0 - 1e-9))) {
      sureLo = kInf;  // every row a candidate, none certain
      sureHi = -kInf;
    }
  }
  // foot on the segment
  if (e.d != 0.0) {
    const double y0 = e.a.y - dx0 * e.cOverD;
    const double y1 = y0 + e.len2OverD;
    const double lo = std::min(y0, y1), hi = std::max(y0, y1);
    const double m = kRel * (scale + std::fabs(lo) + std::fabs(hi)) * e.lenOverD;
    limit(lo, hi, m);
  } else {
    const double t = dx0 * e.cOverLen2;
    if (t < -1e-9 || t > 1.0 + 1e-9) {
      candLo = sureLo = kInf;
      candHi = sureHi = -kInf;
      return;
    }
    if (!(t > 1e-9 && t < 1.0 - 1e-9)) {
      sureLo = kInf;
      sureHi = -kInf;
    }
  }
}

// Radius around a vertex within which PntInPly may end without a clean pass,
// in column X (see the top of the file). tinyEdge: the vertex ends an edge
// so short that any ray through its neighbourhood runs "along" it.
double RiskRadius(const PolyRec& p, double X, bool tinyEdge) {
  const double dx = X - (p.minx - 1.0);  // horizontal length of the test ray
  const double q = dx / p.h + 4.0 * p.h / dx;
  double r = 1.0e-5 + 1.1e-5 * q + 1.0e-9 * p.coordMax;
  if (tinyEdge) r += 1.4e-6 * q * q;
  return r;
}

struct Job {
  SampleGrid* grid = nullptr;
  Axis xs, ys;
  const std::vector<point>* verts = nullptr;
  std::vector<PolyRec>* polys = nullptr;
  std::vector<EdgeRec>* edges = nullptr;
  const std::vector<int>* order[2] = {nullptr, nullptr};  // per group, by i0
  Scratch* scratch = nullptr;  // two
  // Counting only: per column its runs of inside rows (column i's are
  // insideRuns[runStart[i] .. runStart[i + 1])); the flags are not written.
  const RowSpan* insideRuns = nullptr;
  const int* runStart = nullptr;
  int blockCols = 1;
  int nblocks = 0;
  alignas(64) std::atomic<int> next{0};  // the next block to take
  char pad[64 - sizeof(std::atomic<int>)] = {};
  // classification
  const pntarr* surface = nullptr;
  std::atomic<std::int64_t> inside{0};
};

const pntarr& LiteralPolygon(const Job& job, Scratch& s, const PolyRec& p) {
  if (s.litPoly != &p) {
    s.lit.assign(job.verts->begin() + p.v0, job.verts->begin() + p.v0 + p.nv);
    s.litPoly = &p;
  }
  return s.lit;
}

// Calls visit(a, b) for the rows [a, b) (within [j0, j1)) between pairs of
// crossings of column X with the polygon's edges.
template <typename Visit>
void InsideSpans(const Job& job, Scratch& s, const PolyRec& p, double X, int j0, int j1,
                 Visit visit) {
  s.ys.clear();
  const EdgeRec* e = job.edges->data() + p.v0;
  for (int k = 0; k < p.nv; ++k) {
    if ((e[k].a.x > X) != (e[k].b.x > X)) s.ys.push_back(e[k].a.y + (X - e[k].a.x) * e[k].slope);
  }
  if (s.ys.size() < 2) return;
  if (s.ys.size() == 2) {
    if (s.ys[0] > s.ys[1]) std::swap(s.ys[0], s.ys[1]);
  } else {
    std::sort(s.ys.begin(), s.ys.end());
  }
  for (std::size_t k = 0; k + 1 < s.ys.size(); k += 2) {
    const int a = std::max(j0, job.ys.FirstAbove(s.ys[k]));
    const int b = std::min(j1, job.ys.FirstAbove(s.ys[k + 1]));
    if (a < b) visit(a, b);
  }
}

// Calls sure(a, b) for rows certainly in an edge's band and maybe(j, edge)
// for rows that DisFromSegment2 must settle.
template <typename Sure, typename Maybe>
void BandRows(const Job& job, const PolyRec& p, double X, int j0, int j1, Sure sure, Maybe maybe) {
  const EdgeRec* e = job.edges->data() + p.v0;
  for (int k = 0; k < p.nv; ++k) {
    const EdgeRec& ed = e[k];
    if (ed.len2 == 0.0) continue;  // DisFromSegment2: never on the segment
    if (X < ed.bandXlo || X > ed.bandXhi) continue;
    double cLo, cHi, sLo, sHi;
    BandLimits(ed, X, cLo, cHi, sLo, sHi);
    if (!(cLo <= cHi)) continue;
    const int ca = std::max(j0, job.ys.FirstAtOrAbove(cLo));
    const int cb = std::min(j1, job.ys.FirstAbove(cHi));
    if (ca >= cb) continue;
    int sa = cb, sb = cb;  // no row certain
    if (sLo <= sHi) {
      sa = std::max(ca, job.ys.FirstAbove(sLo));
      sb = std::min(cb, job.ys.FirstAtOrAbove(sHi));
      if (sa >= sb) sa = sb = cb;
    }
    for (int j = ca; j < sa; ++j) maybe(j, ed);
    if (sa < sb) sure(sa, sb);
    for (int j = sb; j < cb; ++j) maybe(j, ed);
  }
}

// Calls risky(j) for rows near a vertex, where PntInPly itself decides.
template <typename Risky>
void RiskyRows(const Job& job, const PolyRec& p, double X, int j0, int j1, Risky risky) {
  const EdgeRec* e = job.edges->data() + p.v0;
  double rPlain = -1.0, rTiny = -1.0;
  for (int k = 0; k < p.nv; ++k) {
    const point& v = e[k].b;
    if (std::fabs(v.x - X) > p.riskMax) continue;  // the usual case: far from every vertex
    // vertex k is e[k].b; it ends edges k and k + 1
    const bool tiny = e[k].tiny || e[(k + 1) % p.nv].tiny;
    double& r = tiny ? rTiny : rPlain;
    if (r < 0) r = RiskRadius(p, X, tiny);
    if (std::fabs(v.x - X) > r) continue;
    const int a = std::max(j0, job.ys.FirstAtOrAbove(v.y - r));
    const int b = std::min(j1, job.ys.FirstAbove(v.y + r));
    for (int j = a; j < b; ++j) risky(j);
  }
}

// Sorts rows [a, b) intervals and merges those that touch or overlap.
void Merge(std::vector<RowSpan>& v) {
  if (v.size() < 2) return;
  std::sort(v.begin(), v.end(), [](const RowSpan& x, const RowSpan& y) { return x.a < y.a; });
  std::size_t w = 0;
  for (std::size_t k = 1; k < v.size(); ++k) {
    if (v[k].a <= v[w].b)
      v[w].b = std::max(v[w].b, v[k].b);
    else
      v[++w] = v[k];
  }
  v.resize(w + 1);
}

// The rows of column i that polygon p shades, appended to out: its spans
// and bands, less the rows near its vertices, which PntInPly decides. Rows
// outside the face are not tested one by one (nothing can change there).
void PolygonRows(const Job& job, Scratch& s, const PolyRec& p, int i, const ShadeFlag* col,
                 std::vector<RowSpan>& out) {
  const double X = job.xs.p[i];
  if (p.literal) {
    const pntarr& ply = LiteralPolygon(job, s, p);
    for (int j = p.j0; j < p.j1; ++j)
      if (col[j] != OutsideSurface && PntInPly(point{X, job.ys.p[j], 0.0}, ply) >= 0)
        out.push_back({j, j + 1});
    return;
  }
  s.risky.clear();
  RiskyRows(job, p, X, p.j0, p.j1, [&](int j) { s.risky.push_back(j); });
  std::vector<RowSpan>& to = s.risky.empty() ? out : s.own;
  s.own.clear();
  InsideSpans(job, s, p, X, p.j0, p.j1, [&](int a, int b) { to.push_back({a, b}); });
  BandRows(
      job, p, X, p.j0, p.j1, [&](int a, int b) { to.push_back({a, b}); },
      [&](int j, const EdgeRec& ed) {
        if (col[j] != OutsideSurface && InBand(ed, X, job.ys.p[j])) to.push_back({j, j + 1});
      });
  if (s.risky.empty()) return;

  std::sort(s.risky.begin(), s.risky.end());
  s.risky.erase(std::unique(s.risky.begin(), s.risky.end()), s.risky.end());
  Merge(s.own);
  // the polygon's rows with the risky ones cut out
  std::size_t r = 0;
  for (const RowSpan& span : s.own) {
    int a = span.a;
    while (r < s.risky.size() && s.risky[r] < span.b) {
      if (s.risky[r] >= a) {
        if (a < s.risky[r]) out.push_back({a, s.risky[r]});
        a = s.risky[r] + 1;
      }
      ++r;
    }
    if (a < span.b) out.push_back({a, span.b});
  }
  const pntarr& ply = LiteralPolygon(job, s, p);
  for (int j : s.risky)
    if (col[j] != OutsideSurface && PntInPly(point{X, job.ys.p[j], 0.0}, ply) >= 0)
      out.push_back({j, j + 1});
}

// One column: the rows each group shades (the union over its polygons), then
// one pass that writes every flag's final state and counts. The final state
// depends only on inside or not and on the two unions: a point is tested
// again by later polygons of its group only to no effect, and group 2 marks
// whatever group 1 left, so the literal order of marking changes nothing.
void ScanColumn(const Job& job, Scratch& s, int i) {
  SampleGrid& g = *job.grid;
  ShadeFlag* col = g.ShadeFlags.data() + static_cast<std::size_t>(i) * g.ny;
  const std::vector<PolyRec>& polys = *job.polys;
  for (int group = 0; group < 2; ++group) {
    std::vector<RowSpan>& rows = s.rows[group];
    rows.clear();
    for (int pi : s.active[group]) {
      const PolyRec& p = polys[static_cast<std::size_t>(pi)];
      if (i < p.i0 || i >= p.i1) continue;
      const std::size_t before = rows.size();
      PolygonRows(job, s, p, i, col, rows);
      // a polygon that covers the whole column leaves nothing for the rest
      bool all = false;
      for (std::size_t k = before; k < rows.size() && !all; ++k) all = rows[k].a <= 0 && rows[k].b >= g.ny;
      if (all) {
        rows.assign(1, RowSpan{0, g.ny});
        break;
      }
    }
    Merge(rows);
  }
  // sweep the two unions together
  const std::vector<RowSpan>& r1 = s.rows[0];
  const std::vector<RowSpan>& r2 = s.rows[1];
  std::size_t k1 = 0, k2 = 0;
  int pos = 0;
  while (pos < g.ny) {
    while (k1 < r1.size() && r1[k1].b <= pos) ++k1;
    while (k2 < r2.size() && r2[k2].b <= pos) ++k2;
    const bool in1 = k1 < r1.size() && r1[k1].a <= pos;
    const bool in2 = k2 < r2.size() && r2[k2].a <= pos;
    int next = g.ny;
    if (k1 < r1.size()) next = std::min(next, in1 ? r1[k1].b : r1[k1].a);
    if (k2 < r2.size()) next = std::min(next, in2 ? r2[k2].b : r2[k2].a);
    std::int64_t n = 0;
    if (job.insideRuns == nullptr) {
      const ShadeFlag v = static_cast<ShadeFlag>(NotShaded + (in1 ? 1 : 0) + (in2 ? 2 : 0));
      n = FillSegment(col, pos, next, v);
    } else if (in1 || in2) {
      for (int r = job.runStart[i]; r < job.runStart[i + 1]; ++r)
        n += std::max(0, std::min(next, job.insideRuns[r].b) - std::max(pos, job.insideRuns[r].a));
    }
    if (in1) s.counts.G1 += n;
    if (in2) s.counts.G2 += n;
    if (in1 || in2) s.counts.G12 += n;
    pos = next;
  }
}

// The face against one column: NotShaded strictly inside, else OutsideSurface.
// The column starts all OutsideSurface.
std::int64_t ClassifyColumn(const Job& job, Scratch& s, const PolyRec& p, int i) {
  SampleGrid& g = *job.grid;
  ShadeFlag* col = g.ShadeFlags.data() + static_cast<std::size_t>(i) * g.ny;
  const double X = job.xs.p[i];
  std::int64_t n = 0;
  if (p.literal) {
    const pntarr& ply = *job.surface;
    for (int j = 0; j < g.ny; ++j) {
      if (PntInPly(point{X, job.ys.p[j], 0.0}, ply) == 1) {
        col[j] = NotShaded;
        ++n;
      }
    }
    return n;
  }
  if (X < p.minx || X > p.maxx) return 0;
  InsideSpans(job, s, p, X, p.j0, p.j1, [&](int a, int b) {
    std::memset(col + a, NotShaded, static_cast<std::size_t>(b - a));
  });
  // the boundary band is not strictly inside
  BandRows(
      job, p, X, p.j0, p.j1,
      [&](int a, int b) { std::memset(col + a, OutsideSurface, static_cast<std::size_t>(b - a)); },
      [&](int j, const EdgeRec& ed) {
        if (col[j] != OutsideSurface && InBand(ed, X, job.ys.p[j])) col[j] = OutsideSurface;
      });
  RiskyRows(job, p, X, p.j0, p.j1, [&](int j) {
    col[j] = PntInPly(point{X, job.ys.p[j], 0.0}, *job.surface) == 1 ? NotShaded : OutsideSurface;
  });
  return n + CountNotShaded(col, p.j0, p.j1);
}

// Adds to the group's active list the polygons that reach the block [c0, c1)
// and drops those that ended before it. Blocks come in increasing order per
// thread, and the group's order is by first column.
void Advance(const Job& job, Scratch& s, int group, int c0, int c1) {
  const std::vector<PolyRec>& polys = *job.polys;
  const std::vector<int>& order = *job.order[group];
  std::vector<int>& active = s.active[group];
  std::size_t& cursor = s.cursor[group];
  for (; cursor < order.size() && polys[static_cast<std::size_t>(order[cursor])].i0 < c1; ++cursor)
    if (polys[static_cast<std::size_t>(order[cursor])].i1 > c0) active.push_back(order[cursor]);
  std::size_t w = 0;
  for (std::size_t k = 0; k < active.size(); ++k)
    if (polys[static_cast<std::size_t>(active[k])].i1 > c0) active[w++] = active[k];
  active.resize(w);
}

void ScanWork(void* arg, int t) {
  Job& job = *static_cast<Job*>(arg);
  Scratch& s = job.scratch[t];
  SampleGrid& g = *job.grid;
  s.counts = ShadeCounts{};
  for (int group = 0; group < 2; ++group) {
    s.active[group].clear();
    s.cursor[group] = 0;
  }
  for (;;) {
    const int b = job.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= job.nblocks) break;
    const int c0 = b * job.blockCols;
    const int c1 = std::min(g.nx, c0 + job.blockCols);
    for (int group = 0; group < 2; ++group) Advance(job, s, group, c0, c1);
    for (int i = c0; i < c1; ++i) ScanColumn(job, s, i);
  }
}

void ClassifyWork(void* arg, int t) {
  Job& job = *static_cast<Job*>(arg);
  Scratch& s = job.scratch[t];
  const PolyRec& p = (*job.polys)[0];
  std::int64_t n = 0;
  for (;;) {
    const int b = job.next.fetch_add(1, std::memory_order_relaxed);
    if (b >= job.nblocks) break;
    const int c0 = b * job.blockCols;
    const int c1 = std::min(job.grid->nx, c0 + job.blockCols);
    for (int i = c0; i < c1; ++i) n += ClassifyColumn(job, s, p, i);
  }
  job.inside.fetch_add(n, std::memory_order_relaxed);
}

// ---- the second thread ----

// One persistent helper thread that runs the second half of a job. A caller
// that finds it busy (another thread scanning) does the whole job itself.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Runs fn(arg, 0) on this thread and fn(arg, 1) on the helper when it is
  // free; returns when both are done. fn shares the work out dynamically, so
  // when this thread has done it all before the helper got going (a busy
  // machine), the helper's part is called off instead of waited for.
  void Run(void (*fn)(void*, int), void* arg) {
    std::unique_lock<std::mutex> use(use_, std::try_to_lock);
    if (!use.owns_lock() || !Start()) {
      fn(arg, 0);
      return;
    }
    {
      std::lock_guard<std::mutex> l(m_);
      fn_ = fn;
      arg_ = arg;
      state_ = State::kPosted;
      ++seq_;
      ++shared_;
    }
    cv_.notify_one();
    fn(arg, 0);
    std::unique_lock<std::mutex> l(m_);
    if (state_ == State::kPosted) {
      state_ = State::kCancelled;
      return;
    }
    doneCv_.wait(l, [&] { return state_ == State::kDone; });
  }

  // Jobs shared out with the helper, and those it took its part of.
  ScanContext::HelperUse Use() {
    std::lock_guard<std::mutex> l(m_);
    return ScanContext::HelperUse{shared_, helped_};
  }

  ~Helper() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard<std::mutex> l(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }

 private:
  bool Start() {
    if (thread_.joinable()) return true;
    try {
      thread_ = std::thread([this] { Loop(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Loop() {
    unsigned long seen = 0;
    for (;;) {
      void (*fn)(void*, int) = nullptr;
      void* arg = nullptr;
      {
        std::unique_lock<std::mutex> l(m_);
        cv_.wait(l, [&] { return stop_ || seq_ != seen; });
        if (stop_) return;
        seen = seq_;
        if (state_ != State::kPosted) continue;  // called off
        state_ = State::kTaken;
        ++helped_;
        fn = fn_;
        arg = arg_;
      }
      fn(arg, 1);
      {
        std::lock_guard<std::mutex> l(m_);
        state_ = State::kDone;
      }
      doneCv_.notify_one();
    }
  }

  std::mutex use_;
  std::mutex m_;
  std::condition_variable cv_, doneCv_;
  void (*fn_)(void*, int) = nullptr;
  void* arg_ = nullptr;
  unsigned long seq_ = 0;
  unsigned long shared_ = 0, helped_ = 0;
  enum class State { kDone, kPosted, kTaken, kCancelled };
  State state_ = State::kDone;
  bool stop_ = false;
  std::thread thread_;
};

// ---- buffers kept from call to call ----

struct Context {
  // the inside runs of the grid whose scans only count (ScanContext::CountOnly)
  const ShadeFlag* countFlags = nullptr;
  int countNx = 0, countNy = 0;
  std::vector<RowSpan> insideRuns;
  std::vector<int> runStart;

  std::vector<PolyRec> polys;
  std::vector<EdgeRec> edges;
  std::vector<int> order[2];
  Scratch scratch[2];
};

// Fills p's box and flags from verts[p.v0 .. p.v0 + p.nv).
void DescribeBox(PolyRec& p, const std::vector<point>& verts) {
  const point* v = verts.data() + p.v0;
  p.minx = p.maxx = v[0].x;
  p.miny = p.maxy = v[0].y;
  bool finite = true;
  double cmax = 0;
  for (int k = 0; k < p.nv; ++k) {
    p.minx = std::min(p.minx, v[k].x);
    p.maxx = std::max(p.maxx, v[k].x);
    p.miny = std::min(p.miny, v[k].y);
    p.maxy = std::max(p.maxy, v[k].y);
    finite = finite && std::isfinite(v[k].x) && std::isfinite(v[k].y);
    cmax = std::max(cmax, std::max(std::fabs(v[k].x), std::fabs(v[k].y)));
  }
  p.h = p.maxy - p.miny;
  p.coordMax = cmax + 1.0;
  p.literal = !finite || !(p.h > kMinFastHeight) || cmax > kMaxFastCoord;
}

// Fills p's edges (after DescribeBox).
void DescribeEdges(const PolyRec& p, const std::vector<point>& verts, std::vector<EdgeRec>& edges) {
  const point* v = verts.data() + p.v0;
  const double w1 = p.maxx - p.minx + 1.0;
  const double lmax = std::sqrt(w1 * w1 + 4.0 * p.h * p.h);
  for (int k = 0; k < p.nv; ++k) {
    EdgeRec& e = edges[static_cast<std::size_t>(p.v0 + k)];
    e.a = v[k == 0 ? p.nv - 1 : k - 1];
    e.b = v[k];
    e.c = e.b.x - e.a.x;
    e.d = e.b.y - e.a.y;
    e.len2 = e.c * e.c + e.d * e.d;
    e.len = std::sqrt(e.len2);
    e.slope = e.c != 0.0 ? e.d / e.c : 0.0;
    const double half = std::sqrt(NearZero);
    e.bandXlo = std::min(e.a.x, e.b.x) - 2 * half;
    e.bandXhi = std::max(e.a.x, e.b.x) + 2 * half;
    e.lenOverC = e.c != 0.0 ? e.len / std::fabs(e.c) : 0.0;
    e.halfWidth = half * e.lenOverC;
    e.cOverD = e.d != 0.0 ? e.c / e.d : 0.0;
    e.len2OverD = e.d != 0.0 ? e.len2 / e.d : 0.0;
    e.lenOverD = e.d != 0.0 ? e.len / std::fabs(e.d) : 0.0;
    e.cOverLen2 = e.len2 != 0.0 ? e.c / e.len2 : 0.0;
    e.tiny = e.len * lmax < 1.0e-4;
  }
}

// RiskRadius is largest at either end of the polygon's columns.
void SetRiskMax(PolyRec& p, const std::vector<EdgeRec>& edges) {
  bool tiny = false;
  for (int k = 0; k < p.nv; ++k) tiny = tiny || edges[static_cast<std::size_t>(p.v0 + k)].tiny;
  p.riskMax = std::max(RiskRadius(p, p.minx, tiny), RiskRadius(p, p.maxx, tiny));
}

// Gives each vector of both scratches the larger of their two capacities.
void EvenOut(Scratch& a, Scratch& b) {
  auto even = [](auto& x, auto& y) {
    const std::size_t n = std::max(x.capacity(), y.capacity());
    x.reserve(n);
    y.reserve(n);
  };
  even(a.ys, b.ys);
  even(a.rows[0], b.rows[0]);
  even(a.rows[1], b.rows[1]);
  even(a.own, b.own);
  even(a.risky, b.risky);
  even(a.lit, b.lit);
}

// The columns or rows [first, last) whose positions lie in [lo, hi].
void IndexRange(const std::vector<double>& pos, double lo, double hi, int& first, int& last) {
  first = static_cast<int>(std::lower_bound(pos.begin(), pos.end(), lo) - pos.begin());
  last = static_cast<int>(std::upper_bound(pos.begin(), pos.end(), hi) - pos.begin());
  if (last < first) last = first;
}

void SetupBlocks(Job& job, const SampleGrid& g) {
  const std::size_t ny = static_cast<std::size_t>(std::max(1, g.ny));
  int cols = static_cast<int>(std::max<std::size_t>(1, kBlockBytes / ny));
  // enough blocks for the two threads to share the work evenly
  cols = std::min(cols, std::max(1, g.nx / 16));
  job.blockCols = cols;
  job.nblocks = (g.nx + cols - 1) / cols;
}

}  // namespace

struct ScanContext::State {
  Context buffers;
  Helper helper;  // started at the first job big enough to share
};

ScanContext::ScanContext(int threads, bool reference)
    : state_(std::make_unique<State>()), threads_(threads <= 1 ? 1 : 2), reference_(reference) {}

ScanContext::HelperUse ScanContext::helperUse() const { return state_->helper.Use(); }
ScanContext::~ScanContext() = default;

void ScanContext::CountOnly(const SampleGrid& grid) {
  Context& ctx = state_->buffers;
  ctx.insideRuns.clear();
  ctx.runStart.assign(1, 0);
  for (int i = 0; i < grid.nx; ++i) {
    const ShadeFlag* col = grid.ShadeFlags.data() + static_cast<std::size_t>(i) * grid.ny;
    for (int j = 0; j < grid.ny;) {
      if (col[j] == OutsideSurface) {
        ++j;
        continue;
      }
      const int a = j;
      while (j < grid.ny && col[j] != OutsideSurface) ++j;
      ctx.insideRuns.push_back(RowSpan{a, j});
    }
    ctx.runStart.push_back(static_cast<int>(ctx.insideRuns.size()));
  }
  ctx.countFlags = grid.ShadeFlags.data();
  ctx.countNx = grid.nx;
  ctx.countNy = grid.ny;
}

ShadeCounts ScanContext::Scan(SampleGrid& grid, const GroupSelection& Group1, const GroupSelection& Group2,
                              const point& S) {
  return reference_ ? ScanLiteral(grid, Group1, Group2, S, shadow_) : ScanFast(*this, grid, Group1, Group2, S);
}

bool ScanContext::Classify(SampleGrid& grid, const pntarr& Surface) {
  return reference_ ? ClassifyGrid(grid, Surface) : ClassifyGridFast(*this, grid, Surface);
}

bool ClassifyGridFast(SampleGrid& grid, const pntarr& Surface) {
  ScanContext ctx(2, false);
  return ClassifyGridFast(ctx, grid, Surface);
}

ShadeCounts ScanFast(ScanContext& context, SampleGrid& grid, const GroupSelection& Group1,
                     const GroupSelection& Group2, const point& S) {
  if (grid.nx <= 0 || grid.ny <= 0 ||
      grid.ShadeFlags.size() != static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny))
    return ShadeCounts{};
  Context& ctx = context.state_->buffers;

  // Project every polygon of both groups into one reused buffer.
  std::size_t total = 0;
  for (std::size_t k = 0; k < Group1.size(); ++k) total += Group1[k].size();
  for (std::size_t k = 0; k < Group2.size(); ++k) total += Group2[k].size();
  std::vector<point>& verts = context.shadow_.ply;
  verts.resize(total);
  if (ctx.edges.size() < total) ctx.edges.resize(total);
  ctx.polys.clear();
  ctx.order[0].clear();
  ctx.order[1].clear();
  std::size_t at = 0;
  const double invSz = 1.0 / S.z;
  const double sMag = std::fabs(S.x) + std::fabs(S.y);
  const GroupSelection* groups[2] = {&Group1, &Group2};
  for (int gi = 0; gi < 2; ++gi) {
    for (std::size_t k = 0; k < groups[gi]->size(); ++k) {
      const PolygonView g = (*groups[gi])[k];
      // PntInPly never gives a polygon of fewer than 3 points a point
      if (g.size() < 3) continue;
      // Most polygons cast far from the face: a box found with a product
      // instead of the quotient, widened by far more than the difference,
      // rules them out before the exact projection.
      if (std::isfinite(invSz)) {
        double lx = kInf, hx = -kInf, ly = kInf, hy = -kInf, mag = 0;
        for (const point& q : g) {
          const double hp = q.z * invSz;
          const double x = q.x - hp * S.x;
          const double y = q.y - hp * S.y;
          lx = std::min(lx, x);
          hx = std::max(hx, x);
          ly = std::min(ly, y);
          hy = std::max(hy, y);
          mag = std::max(mag, std::fabs(q.x) + std::fabs(q.y) + std::fabs(hp) * sMag);
        }
        const double m = 1e-9 * (mag + 1.0);
        if (hx + m < grid.SurfMin.x || lx - m > grid.SurfMax.x || hy + m < grid.SurfMin.y ||
            ly - m > grid.SurfMax.y)
          continue;  // (a vertex with a NaN is left out here and left to the exact box)
      }
      const std::size_t v0 = at;
      // the box as ply_extent finds it (std::min and std::max, in order)
      double minx = 0, maxx = 0, miny = 0, maxy = 0;
      for (const point& q : g) {
        verts[at] = ProjectAlongSun(q, S);
        const double x = verts[at].x, y = verts[at].y;
        if (at == v0) {
          minx = maxx = x;
          miny = maxy = y;
        } else {
          minx = std::min(minx, x);
          maxx = std::max(maxx, x);
          miny = std::min(miny, y);
          maxy = std::max(maxy, y);
        }
        ++at;
      }
      const bool meets = grid.SurfMax.x >= minx && grid.SurfMin.x <= maxx &&
                         grid.SurfMax.y >= miny && grid.SurfMin.y <= maxy;
      if (!meets) continue;
      PolyRec p;
      p.v0 = static_cast<int>(v0);
      p.nv = static_cast<int>(g.size());
      DescribeBox(p, verts);
      IndexRange(grid.Xflagpos, p.minx, p.maxx, p.i0, p.i1);
      IndexRange(grid.Yflagpos, p.miny, p.maxy, p.j0, p.j1);
      if (p.i0 >= p.i1 || p.j0 >= p.j1) continue;
      if (!p.literal) {
        DescribeEdges(p, verts, ctx.edges);
        SetRiskMax(p, ctx.edges);
      }
      ctx.order[gi].push_back(static_cast<int>(ctx.polys.size()));
      ctx.polys.push_back(p);
    }
  }
  for (auto& order : ctx.order)
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      return ctx.polys[static_cast<std::size_t>(a)].i0 < ctx.polys[static_cast<std::size_t>(b)].i0;
    });

  Job job;
  job.grid = &grid;
  job.xs.Init(grid.Xflagpos);
  job.ys.Init(grid.Yflagpos);
  job.verts = &verts;
  job.polys = &ctx.polys;
  job.edges = &ctx.edges;
  job.order[0] = &ctx.order[0];
  job.order[1] = &ctx.order[1];
  job.scratch = ctx.scratch;
  if (ctx.countFlags != nullptr && ctx.countFlags == grid.ShadeFlags.data() && ctx.countNx == grid.nx &&
      ctx.countNy == grid.ny) {
    job.insideRuns = ctx.insideRuns.data();
    job.runStart = ctx.runStart.data();
  }
  for (Scratch& s : ctx.scratch) {
    s.litPoly = nullptr;
    // an active list never holds more than its group (no growth mid-scan)
    s.active[0].reserve(ctx.order[0].size());
    s.active[1].reserve(ctx.order[1].size());
  }
  SetupBlocks(job, grid);

  const std::size_t work = grid.ShadeFlags.size();
  ctx.scratch[1].counts = ShadeCounts{};
  if (work >= kParallelMinWork && job.nblocks > 1 && context.threads() > 1)
    context.state_->helper.Run(ScanWork, &job);
  else
    ScanWork(&job, 0);

  // Either thread may take any column next time: give both the room either needed.
  EvenOut(ctx.scratch[0], ctx.scratch[1]);

  ShadeCounts c;
  for (const Scratch& s : ctx.scratch) {
    c.G1 += s.counts.G1;
    c.G2 += s.counts.G2;
    c.G12 += s.counts.G12;
  }
  return c;
}

bool ClassifyGridFast(ScanContext& context, SampleGrid& grid, const pntarr& Surface) {
  grid.PntsInSurface = 0;
  // Free the old flags first so that a rebuild never holds two grids.
  std::vector<ShadeFlag>().swap(grid.ShadeFlags);
  try {
    grid.ShadeFlags.resize(static_cast<std::size_t>(grid.nx) * static_cast<std::size_t>(grid.ny),
                           OutsideSurface);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  if (grid.nx <= 0 || grid.ny <= 0 || Surface.size() < 3) return true;

  Context& ctx = context.state_->buffers;
  std::vector<point> verts(Surface.begin(), Surface.end());
  if (ctx.edges.size() < verts.size()) ctx.edges.resize(verts.size());
  ctx.polys.assign(1, PolyRec{});
  PolyRec& p = ctx.polys[0];
  p.v0 = 0;
  p.nv = static_cast<int>(verts.size());
  DescribeBox(p, verts);
  DescribeEdges(p, verts, ctx.edges);
  SetRiskMax(p, ctx.edges);
  p.i0 = 0;
  p.i1 = grid.nx;
  IndexRange(grid.Yflagpos, p.miny, p.maxy, p.j0, p.j1);

  Job job;
  job.grid = &grid;
  job.xs.Init(grid.Xflagpos);
  job.ys.Init(grid.Yflagpos);
  job.verts = &verts;
  job.polys = &ctx.polys;
  job.edges = &ctx.edges;
  job.scratch = ctx.scratch;
  job.surface = &Surface;
  SetupBlocks(job, grid);
  if (grid.ShadeFlags.size() >= kParallelMinWork && job.nblocks > 1 &&
      context.threads() > 1)
    context.state_->helper.Run(ClassifyWork, &job);
  else
    ClassifyWork(&job, 0);
  grid.PntsInSurface = job.inside.load();
  return true;
}

}  // namespace umbra
