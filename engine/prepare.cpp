// Run preparation: the face frame, the trimming of the casting groups, the
// geometry dumps and the dates of a run.
//
// Geometry dump layout ("B4DeletedBelowZero.log", "DeletedBelowZero.log"),
// little-endian, no gaps:
//   int32  -1                      marker
//   int32  n                       vertex count of the face
//   n x (float64 x, y, z)          the face's vertices
//   for each polygon of Group1, then of Group2:
//     int32 m, then m x (float64 x, y, z)
// There is no polygon count and nothing between the two groups.
#include "engine/prepare.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>

#include "core/datetime.h"
#include "core/fileutil.h"
#include "core/geometry.h"
#include "exchange/report.h"

namespace umbra {
namespace {

constexpr char kDumpBeforeTrim[] = "B4DeletedBelowZero.log";
constexpr char kDumpAfterTrim[] = "DeletedBelowZero.log";

void PutInt32(std::string& out, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xFFu));
}

void PutFloat64(std::string& out, double v) {
  std::uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((u >> (8 * b)) & 0xFFu));
}

void PutPolygon(std::string& out, PolygonView ply) {
  PutInt32(out, static_cast<std::int32_t>(ply.size()));
  for (const point& p : ply) {
    PutFloat64(out, p.x);
    PutFloat64(out, p.y);
    PutFloat64(out, p.z);
  }
}

point ApplyToPoint(const point& p, const TransformHistTp& h) {
  switch (h.transform) {
    case TransformTp::rotate:
      return RotatePoint(p, h.ang, h.axis);
    case TransformTp::rotateRel:
      return RotatePointRel(p, h.relpnt, h.ang, h.axis);
    case TransformTp::Move:
      return MovePoint(p, h.vect);
  }
  return p;
}

// Replays one history entry on a polygon or a whole group's points, in place.
void ApplyToPolygon(PolygonSpan ply, const TransformHistTp& h) {
  for (point& p : ply) p = ApplyToPoint(p, h);
}

TransformHistTp Rotation(double ang, int ax) {
  TransformHistTp h;
  h.transform = TransformTp::rotate;
  h.ang = ang;
  h.axis = ax;
  return h;
}

TransformHistTp RotationRel(double ang, int ax, const point& relpnt) {
  TransformHistTp h;
  h.transform = TransformTp::rotateRel;
  h.ang = ang;
  h.axis = ax;
  h.relpnt = relpnt;
  return h;
}

// Records a rotation and applies it to the face and its side point.
void RecordAndApply(Study& rs, const TransformHistTp& h) {
  rs.TransformHist.push_back(h);
  ApplyToPolygon(rs.Surface, h);
  rs.SurfaceSide = ApplyToPoint(rs.SurfaceSide, h);
}

// Index of the vertex with the smallest (largest) coordinate; ties go to
// the earlier vertex.
size_t IndexOfMin(const pntarr& ply, int ax) {
  size_t best = 0;
  for (size_t i = 1; i < ply.size(); ++i)
    if (ply[i].v(ax) < ply[best].v(ax)) best = i;
  return best;
}
size_t IndexOfMax(const pntarr& ply, int ax) {
  size_t best = 0;
  for (size_t i = 1; i < ply.size(); ++i)
    if (ply[i].v(ax) > ply[best].v(ax)) best = i;
  return best;
}

// Carries the face into its own frame, recording every step.
void TransformSurface(Study& rs) {
  pntarr& Surface = rs.Surface;
  point minp, maxp;
  ply_extent(Surface, minp, maxp);
  rs.ReferencePoint = minp;

  bool RotateDone = true;
  if (RealEqual(minp.x, maxp.x)) {
    RecordAndApply(rs, Rotation(-halfpi, axis::y));
  } else if (RealEqual(minp.y, maxp.y)) {
    RecordAndApply(rs, Rotation(-halfpi, axis::x));
  } else if (RealEqual(minp.z, maxp.z)) {
    // level already
  } else {
    RotateDone = false;
    minp = Surface[IndexOfMin(Surface, axis::x)];
    maxp = Surface[IndexOfMax(Surface, axis::x)];
    double ang = std::atan((maxp.y - minp.y) / (maxp.x - minp.x));
    const TransformHistTp turn = RotationRel(-ang, axis::z, minp);
    RecordAndApply(rs, turn);
    maxp = ApplyToPoint(maxp, turn);

    double miny = Surface[0].y, maxy = Surface[0].y;
    for (const point& p : Surface) {
      if (p.y < miny) miny = p.y;
      if (p.y > maxy) maxy = p.y;
    }
    if (RealEqual(miny, maxy)) {
      RecordAndApply(rs, Rotation(-halfpi, axis::x));
      RotateDone = true;
    } else {
      ang = std::atan((maxp.z - minp.z) / (maxp.x - minp.x));
      RecordAndApply(rs, RotationRel(ang, axis::y, minp));
    }
  }

  if (!RotateDone) {
    minp = Surface[IndexOfMin(Surface, axis::y)];
    maxp = Surface[IndexOfMax(Surface, axis::y)];
    double ang = std::atan((maxp.z - minp.z) / (maxp.y - minp.y));
    // Two corners only tell the face's slope when they are apart across it:
    // a face left nearly upright by rounding (4-byte reals) can have its
    // extreme corners a hair apart at one height, and the face would be laid
    // on its edge. The slope of the face's own normal decides then.
    const point n = NewellNormal(Surface);
    if (n.z != 0.0 || n.y != 0.0) {
      const double byNormal = std::atan2(-n.y, n.z);
      if (std::fabs(std::remainder(byNormal - ang, pi)) > 1e-6) ang = std::atan(-n.y / n.z);
    }
    RecordAndApply(rs, Rotation(-ang, axis::x));
  }

  if (std::fabs(Surface[0].z) > NearZero) {
    TransformHistTp move;
    move.transform = TransformTp::Move;
    move.vect = point{0.0, 0.0, -Surface[0].z};
    rs.TransformHist.push_back(move);
    rs.SurfaceSide = MovePoint(rs.SurfaceSide, move.vect);
  }
  for (point& p : Surface) p.z = 0.0;

  if (rs.SurfaceSide.z < 0) {
    const TransformHistTp half = Rotation(pi, axis::x);
    rs.TransformHist.push_back(half);
    ApplyToPolygon(Surface, half);
  }

  FixPolygon(Surface, tDirection::clockwise);
}

// Moves v along its edge towards nb to where that edge meets z = 0.
void MoveToPlane(point& v, const point& nb) {
  const double ProportionToMove = -v.z / (nb.z - v.z);
  v.x += (nb.x - v.x) * ProportionToMove;
  v.y += (nb.y - v.y) * ProportionToMove;
  v.z = 0.0;
}

// Trims one polygon that has vertices on both sides of the plane. The walk
// sees the polygon as it stands: the vertices already walked (kept, moved or
// split, in out) followed by those not yet walked (ply from r on). Building
// out instead of erasing and inserting in place keeps a polygon of thousands
// of vertices behind the face linear rather than quadratic; out is the
// caller's, so that its memory serves every polygon of a group.
void TrimPolygon(pntarr& ply, pntarr& out) {
  out.clear();
  size_t r = 0;
  while (r < ply.size()) {
    point& v = ply[r];
    if (v.z > 0) {
      out.push_back(v);
      ++r;
      continue;
    }
    // neighbours in the polygon as it stands: the one before is the last
    // vertex when v is the first, the one after is the first when v is the last
    const point& prev = out.empty() ? ply.back() : out.back();
    const point& next = r + 1 < ply.size() ? ply[r + 1] : (out.empty() ? v : out.front());
    const bool prevAbove = prev.z > 0;
    const bool nextAbove = next.z > 0;
    if (!prevAbove && !nextAbove) {
      ++r;  // removed; the vertex after it is walked next
    } else if (prevAbove && nextAbove) {
      // split in two: v towards prev is kept, the copy towards next takes
      // v's place and is walked next
      point moved = v;
      point tmppnt = v;
      MoveToPlane(moved, prev);
      MoveToPlane(tmppnt, next);
      out.push_back(moved);
      v = tmppnt;
    } else {
      point moved = v;
      MoveToPlane(moved, prevAbove ? prev : next);
      out.push_back(moved);
      ++r;
    }
  }
  ply.assign(out.begin(), out.end());
}

std::string JoinPath(const std::string& dir, const char* name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool WriteDump(const std::string& path, const std::string& bytes) {
  AtomicFile f(path);
  return f.Open().ok() && f.Write(bytes).ok() && f.Commit().ok();
}

// Writes one dump into dumpDir, or into the current folder when dumpDir
// cannot be written; notes in memo where it went when it is not dumpDir.
// A dump that cannot be written anywhere is skipped with a note: the
// preparation always goes on.
void Dump(const Study& rs, const std::string& dumpDir, const char* name,
          std::vector<std::string>& memo) {
  const std::string bytes = GeometryDumpBytes(rs);
  if (WriteDump(JoinPath(dumpDir, name), bytes)) return;
  if (WriteDump(name, bytes)) {
    memo.push_back(std::string("Could not write ") + name + " to " + dumpDir +
                   "; written to the current folder instead");
    return;
  }
  memo.push_back(std::string("Could not write ") + name + " to " + dumpDir +
                 " or to the current folder");
}

}  // namespace

std::size_t DeleteBelow(PolygonList& Group) {
  // Carrying a polygon that lies in the face's plane into the face frame
  // leaves rounding noise of about 1e-13 on its z; counted as below, it would
  // trim the polygon away. Within the kernel's tolerance a vertex is on the plane.
  for (point& p : Group.points()) p.z = fixZero(p.z);

  // One pass that compacts the kept polygons to the front, in their order:
  // erasing each dropped one in place would move the rest every time, and a
  // group of many polygons behind the face would cost quadratic time.
  std::size_t inPlane = 0;
  pntarr trimmed;
  Group.rewrite([&trimmed, &inPlane](PolygonView ply, pntarr& out) -> std::optional<PolygonView> {
    if (ply.empty()) return std::nullopt;  // casts nothing, and lies in no plane
    bool flagabove = false, flagbelow = false, flagoff = false;
    for (const point& p : ply) {
      if (p.z >= 0) flagabove = true;
      if (p.z < 0) flagbelow = true;
      if (p.z != 0) flagoff = true;
    }
    // A polygon lying in the face's plane (ground under a garden, a wall
    // around a window) would project onto the face itself at every sun
    // position and cover what it touches: it casts no shadow on the face.
    if (!flagoff) {
      ++inPlane;
      return std::nullopt;
    }
    if (!flagabove) return std::nullopt;
    if (!flagbelow) return ply;
    out.assign(ply.begin(), ply.end());
    TrimPolygon(out, trimmed);
    if (out.empty()) return std::nullopt;
    return PolygonView(out);
  });
  return inPlane;
}

InPlaneCounts CountInFacePlane(const Study& rs) {
  if (rs.AlreadyTransformed) return rs.InPlane;
  // The face's frame alone, as PrepareGeometry finds it; each vertex is then
  // carried by the same steps in the same order, so the test sees the very
  // numbers the trimming would.
  Study frame;
  frame.Surface = rs.Surface;
  frame.SurfaceSide = rs.SurfaceSide;
  if (!frame.Surface.empty()) TransformSurface(frame);
  const auto count = [&frame](const PolygonList& group) {
    std::size_t n = 0;
    for (PolygonView ply : group) {
      bool off = false;
      for (const point& p : ply) {
        if (fixZero(ReplayHistory(p, frame.TransformHist).z) != 0) {
          off = true;
          break;
        }
      }
      if (!off && !ply.empty()) ++n;
    }
    return n;
  };
  return InPlaneCounts{count(rs.Group1), count(rs.Group2)};
}

std::string GeometryDumpBytes(const Study& rs) {
  std::string out;
  PutInt32(out, -1);
  PutPolygon(out, rs.Surface);
  for (PolygonView ply : rs.Group1) PutPolygon(out, ply);
  for (PolygonView ply : rs.Group2) PutPolygon(out, ply);
  return out;
}

std::string InPlaneLabel(const InPlaneCounts& counts) {
  return "Polygons in the face's plane, casting no shadow on it: " + std::to_string(counts.group1) + " existing, " +
         std::to_string(counts.group2) + " new";
}

PrepareOutput PrepareGeometry(Study& rs, bool debug, const std::string& dumpDir) {
  PrepareOutput out;
  if (rs.AlreadyTransformed) return out;
  rs.AlreadyTransformed = true;
  // The history describes this preparation only; the sun is replayed through it.
  rs.TransformHist.clear();
  if (!rs.Surface.empty()) TransformSurface(rs);

  for (const TransformHistTp& h : rs.TransformHist) {
    ApplyToPolygon(rs.Group1.points(), h);
    ApplyToPolygon(rs.Group2.points(), h);
  }

  if (debug) Dump(rs, dumpDir, kDumpBeforeTrim, out.memoLines);
  rs.InPlane.group1 = DeleteBelow(rs.Group1);
  rs.InPlane.group2 = DeleteBelow(rs.Group2);
  if (debug) {
    Dump(rs, dumpDir, kDumpAfterTrim, out.memoLines);
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("");
    out.memoLines.emplace_back("=========== DATA AFTER TRANSFORMATIONS: ============");
    out.listingAt = out.memoLines.size();
    for (std::string& line : ShowDebugData(rs, /*memoIsEmpty=*/false)) out.memoLines.push_back(std::move(line));
  }
  return out;
}

Status CheckPlanDates(RunPlan& plan) {
  const auto refuse = [](const char* message) { return Status::Error(StatusCode::Refused, message); };
  if (plan.dateMode == DateMode::List) {
    for (double d : plan.Dates)
      if (!std::isfinite(d)) return refuse(kInvalidDateMessage);
    if (plan.Dates.empty()) return refuse(kNoDatesMessage);
    return Status::OK();
  }
  const double start = std::floor(plan.startDate);
  const double stop = std::floor(plan.stopDate);
  // A calendar spans about 4 million days each way; IncMonth needs a real date.
  if (!std::isfinite(start) || !std::isfinite(stop) || std::fabs(start) > 2.9e6 || std::fabs(stop) > 2.9e6)
    return refuse(kInvalidDateMessage);
  if (start > stop) return refuse(kStopBeforeStartMessage);
  if (stop > IncMonth(start, 12)) return refuse(kMoreThanAYearMessage);
  plan.startDate = start;
  plan.stopDate = stop;
  return Status::OK();
}

point ReplayHistory(point p, const std::vector<TransformHistTp>& history) {
  for (const TransformHistTp& h : history) p = ApplyToPoint(p, h);
  return p;
}

}  // namespace umbra
